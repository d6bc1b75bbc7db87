# A loop for the debugger's tests, run from RAM: each pass counts in s0,
# calls bump, which reads the word at counter, adds 3 and writes it back,
# stores the pass behind the counter in a delay slot, and starts a DMA transfer of the "ClearOTagR" kind (channel 6) when its
# device is there. main first records where the tests find the loop's parts:
# results[1] the loop, [2] the call, [3] the return point, [4] bump, [5] its
# load, [6] its store, [7] the counter, [8] the DMA start.
#include "guest.h"
    .set noreorder

# Stores a label's address at an offset from $8.
.macro record label, offset
    la $9, \label
    sw $9, \offset($8)
.endm

    .text
    .globl main
main:
    li $8, GUEST_RESULTS
    record loop, 4
    record call_bump, 8
    record after_call, 12
    record bump, 16
    record load_counter, 20
    record store_counter, 24
    record counter, 28
    record start_dma, 32
    move $16, $zero
    la $9, loop
    jr $9
    nop

    .section .ramtext, "ax"
loop:
    addiu $16, $16, 1
call_bump:
    jal bump
    nop
after_call:
    # Channel 6 clears an ordering table of 4 entries ending at 0x80020010.
    li $10, 0x1F8010E0
    li $11, 0x80020010
    sw $11, 0($10)
    li $11, 4
    sw $11, 4($10)
    li $11, 0x11000002
start_dma:
    sw $11, 8($10)
    b loop
    sw $16, 4($8)              # the pass, behind the counter
bump:
    addiu $sp, $sp, -8
    sw $ra, 4($sp)
    la $8, counter
load_counter:
    lw $9, 0($8)
    nop
    addiu $9, $9, 3
store_counter:
    sw $9, 0($8)
    lw $ra, 4($sp)
    addiu $sp, $sp, 8
    jr $ra
    nop

    .data
counter:
    .word 0, 0
