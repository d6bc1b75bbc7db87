# Exception handler at 0xBFC00180 for cdrom_read: on a CD-ROM interrupt it
# makes the next answer current (index 1), records (type << 8 | first byte)
# in results[2 + n] and counts it in results[1], reads the answer's other
# bytes, acknowledges it (7 to register 3), returns the index to 0,
# acknowledges line 2 in I_STAT and returns to EPC.
#include "guest.h"
    .set noreorder
    .set noat
    .section .text.vector, "ax"
    .globl exception
exception:
    lui $26, 0x1F80
    lw $27, 0x1070($26)
    nop
    andi $27, $27, 4
    beq $27, $0, 3f
    nop
    li $27, GUEST_RESULTS + 0x200
    sw $8, 0($27)
    sw $9, 4($27)
    sw $10, 8($27)
    li $8, 1
    sb $8, 0x1800($26)
    lbu $9, 0x1803($26)
    nop
    andi $9, $9, 7
    lbu $10, 0x1801($26)
    sll $9, $9, 8
    or $9, $9, $10
1:  lbu $10, 0x1800($26)
    nop
    andi $10, $10, 0x20
    beq $10, $0, 2f
    nop
    lbu $10, 0x1801($26)
    b 1b
    nop
2:  li $8, 7
    sb $8, 0x1803($26)
    sb $0, 0x1800($26)
    li $27, GUEST_RESULTS
    lw $8, 4($27)
    nop
    sltiu $10, $8, 32
    beq $10, $0, 4f
    sll $10, $8, 2
    addu $10, $10, $27
    sw $9, 8($10)
4:  addiu $8, $8, 1
    sw $8, 4($27)
    li $8, 0xFFFFFFFB
    sw $8, 0x1070($26)
    li $27, GUEST_RESULTS + 0x200
    lw $8, 0($27)
    lw $9, 4($27)
    lw $10, 8($27)
3:  mfc0 $26, $14
    nop
    jr $26
    rfe
