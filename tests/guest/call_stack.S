# Three nested calls from the image into RAM code: main -> f1 -> f2 -> f3,
# which stops inside its body. main first records the addresses the walker
# must find: results[1] the jal in f2, results[2] the jal in f1, results[3]
# the stop in f3.
#include "guest.h"
    .set noreorder
    .text
    .globl main
main:
    addiu $sp, $sp, -8
    sw $ra, 4($sp)
    li $8, GUEST_RESULTS
    la $9, call_f3
    sw $9, 4($8)
    la $9, call_f2
    sw $9, 8($8)
    la $9, stop_f3
    sw $9, 12($8)
    la $9, f1
    jalr $9
    nop
    lw $ra, 4($sp)
    addiu $sp, $sp, 8
    jr $ra
    nop

    .section .ramtext, "ax"
f1:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
call_f2:
    jal f2
    nop
    lw $ra, 20($sp)
    addiu $sp, $sp, 24
    jr $ra
    nop
f2:
    addiu $sp, $sp, -32
    sw $ra, 28($sp)
call_f3:
    jal f3
    nop
    lw $ra, 28($sp)
    addiu $sp, $sp, 32
    jr $ra
    nop
f3:
    addiu $sp, $sp, -16
    sw $ra, 12($sp)
stop_f3:
    .word GUEST_STOP_WORD
    lw $ra, 12($sp)
    addiu $sp, $sp, 16
    jr $ra
    nop
