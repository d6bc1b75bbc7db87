# Start-up of every guest program: set up RAM sections and the stack, call
# main, store its result at GUEST_RESULTS and stop with the breakpoint word.
#include "guest.h"
    .set noreorder
    .section .text.reset, "ax"
    .globl _start
_start:
    la $sp, __stack_top
    # The GTE is usable (SR bit 30), as the BIOS leaves it.
    mfc0 $t0, $12
    lui $t1, 0x4000
    or $t0, $t0, $t1
    mtc0 $t0, $12
    # Copy .ramtext and .data from the image, clear .bss.
    la $t0, __ramtext_load
    la $t1, __ramtext_start
    la $t2, __ramtext_end
1:  beq $t1, $t2, 2f
    nop
    lw $t3, 0($t0)
    addiu $t0, $t0, 4
    sw $t3, 0($t1)
    b 1b
    addiu $t1, $t1, 4
2:  la $t0, __data_load
    la $t1, __data_start
    la $t2, __data_end
3:  beq $t1, $t2, 4f
    nop
    lw $t3, 0($t0)
    addiu $t0, $t0, 4
    sw $t3, 0($t1)
    b 3b
    addiu $t1, $t1, 4
4:  la $t1, __bss_start
    la $t2, __bss_end
5:  beq $t1, $t2, 6f
    nop
    sw $zero, 0($t1)
    b 5b
    addiu $t1, $t1, 4
6:  jal main
    nop
    li $t0, GUEST_RESULTS
    sw $v0, 0($t0)
    .globl guest_stop
guest_stop:
    .word GUEST_STOP_WORD
    b guest_stop
    nop
