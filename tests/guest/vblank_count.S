# Counts interrupts: root counter 2 runs at clock / 8 with a target of 1000
# counts and resets there, and both the vblank line and the counter's line are
# enabled. The handler counts vblanks at GUEST_RESULTS + 4 and counter 2
# interrupts at GUEST_RESULTS + 8, acknowledges the lines it saw and returns. The main
# program idles in a loop.
#include "guest.h"
    .set noreorder
    .set noat

    .text
    .globl main
main:
    li $t0, 0x1F801100
    li $t1, 1000
    sw $t1, 0x28($t0)          # counter 2 target
    li $t1, 0x258              # clock / 8, reset at target, interrupt enabled
    sw $t1, 0x24($t0)          # counter 2 mode
    li $t0, 0x1F801070
    li $t1, 0x41               # I_MASK: vblank and counter 2
    sw $t1, 4($t0)
    mfc0 $t1, $12
    nop
    ori $t1, $t1, 0x401        # IEc and the controller's input
    mtc0 $t1, $12
idle:
    b idle
    nop

# The exception vector of the boot vectors (BEV stays set).
    .section .text.vector, "ax"
vector:
    li $k0, GUEST_RESULTS + 0x100
    sw $t0, 0($k0)
    sw $t1, 4($k0)
    li $t0, 0x1F801070
    lw $k1, 0($t0)             # I_STAT
    li $k0, GUEST_RESULTS
    andi $t1, $k1, 0x01
    beqz $t1, 1f
    nop
    lw $t1, 4($k0)
    nop
    addiu $t1, $t1, 1
    sw $t1, 4($k0)
1:  andi $t1, $k1, 0x40
    beqz $t1, 2f
    nop
    lw $t1, 8($k0)
    nop
    addiu $t1, $t1, 1
    sw $t1, 8($k0)
2:  andi $k1, $k1, 0x41
    nor $t1, $k1, $zero        # acknowledge only the lines seen
    sw $t1, 0($t0)
    li $k0, GUEST_RESULTS + 0x100
    lw $t0, 0($k0)
    lw $t1, 4($k0)
    mfc0 $k0, $14              # EPC
    nop
    jr $k0
    rfe
