# Exception handler at 0xBFC00180 for busy_machine: counts every pending,
# enabled interrupt line in results[8 + line]; for the CD-ROM it takes the
# answer (index 1, type from register 3, the other bytes drained) and
# acknowledges it, counting it in results[1]; for DMA it acknowledges the
# channel flags in DICR. Then it clears the lines it saw in I_STAT and
# returns to EPC.
#include "guest.h"
    .set noreorder
    .set noat
    .section .text.vector, "ax"
    .globl exception
exception:
    li $27, GUEST_RESULTS + 0x300
    sw $8, 0($27)
    sw $9, 4($27)
    sw $10, 8($27)
    sw $11, 12($27)
    lui $26, 0x1F80
    lw $8, 0x1070($26)
    lw $9, 0x1074($26)
    nop
    and $8, $8, $9          # the lines to take
    li $27, GUEST_RESULTS
    li $9, 0                # line number
1:  srlv $10, $8, $9
    andi $10, $10, 1
    beq $10, $0, 2f
    sll $10, $9, 2
    addu $10, $10, $27
    lw $11, 32($10)
    nop
    addiu $11, $11, 1
    sw $11, 32($10)
2:  addiu $9, $9, 1
    sltiu $10, $9, 11
    bne $10, $0, 1b
    nop
    andi $10, $8, 4         # CD-ROM answer
    beq $10, $0, 4f
    nop
    li $9, 1
    sb $9, 0x1800($26)
3:  lbu $10, 0x1800($26)
    nop
    andi $10, $10, 0x20
    beq $10, $0, 5f
    nop
    lbu $10, 0x1801($26)
    b 3b
    nop
5:  li $9, 7
    sb $9, 0x1803($26)
    sb $0, 0x1800($26)
    lw $9, 4($27)
    nop
    addiu $9, $9, 1
    sw $9, 4($27)
4:  andi $10, $8, 8         # DMA: writing the flags back acknowledges them
    beq $10, $0, 6f
    nop
    lw $9, 0x10F4($26)
    nop
    sw $9, 0x10F4($26)
6:  nor $8, $8, $0
    sw $8, 0x1070($26)
    li $27, GUEST_RESULTS + 0x300
    lw $8, 0($27)
    lw $9, 4($27)
    lw $10, 8($27)
    lw $11, 12($27)
    mfc0 $26, $14
    nop
    jr $26
    rfe
