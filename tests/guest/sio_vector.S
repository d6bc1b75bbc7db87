# Exception handler at 0xBFC00180 for the serial-port guests: counts the
# serial port's acknowledges (line 7) at GUEST_RESULTS + 0x3F0 and vblanks
# (line 0) at GUEST_RESULTS + 0x3F4, acknowledges those lines in I_STAT and
# returns to EPC.
#include "guest.h"
    .set noreorder
    .set noat
    .section .text.vector, "ax"
    .globl exception
exception:
    li $26, GUEST_RESULTS + 0x3E0
    sw $8, 0($26)
    sw $9, 4($26)
    lui $27, 0x1F80
    lw $8, 0x1070($27)          # I_STAT
    nop
    andi $9, $8, 0x80
    beq $9, $0, 1f
    nop
    lw $9, 0x10($26)
    nop
    addiu $9, $9, 1
    sw $9, 0x10($26)
1:  andi $9, $8, 0x01
    beq $9, $0, 2f
    nop
    lw $9, 0x14($26)
    nop
    addiu $9, $9, 1
    sw $9, 0x14($26)
2:  andi $8, $8, 0x81
    nor $8, $8, $0
    sw $8, 0x1070($27)          # acknowledge what was counted
    lw $8, 0($26)
    lw $9, 4($26)
    mfc0 $26, $14
    nop
    jr $26
    rfe
