# Reads a status register of every PS1 device in a loop, as games poll them,
# with the vblank and root counter 2 interrupts running as in vblank_count.S:
# a register access every few instructions, the most a guest gives a log.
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
    li $s0, 0x1F801000
poll:
    lw $t2, 0x070($s0)         # I_STAT
    lw $t2, 0x814($s0)         # GPUSTAT
    lw $t2, 0x120($s0)         # counter 2
    lw $t2, 0x0F4($s0)         # DICR
    lhu $t2, 0xDAE($s0)        # SPUSTAT
    lbu $t2, 0x800($s0)        # CD-ROM status
    lhu $t2, 0x044($s0)        # SIO status
    lw $t2, 0x824($s0)         # MDEC status
    li $t1, 0x41
    sw $t1, 0x074($s0)         # I_MASK again
    b poll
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
    lw $t1, 4($k0)
    nop
    addiu $t1, $t1, 1
    sw $t1, 4($k0)
    andi $k1, $k1, 0x41
    nor $t1, $k1, $zero        # acknowledge only the lines seen
    sw $t1, 0($t0)
    li $k0, GUEST_RESULTS + 0x100
    lw $t0, 0($k0)
    lw $t1, 4($k0)
    mfc0 $k0, $14              # EPC
    nop
    jr $k0
    rfe
