# Every MIPS I instruction class with edge values (the table in
# cpu_classes.def), then branch and jump rules, exceptions with RFE, the boot
# exception vectors, cache isolation and COP0 write rules. Table results go to
# GUEST_RESULTS + 4 on, the other checks to GUEST_RESULTS + 0x800 on (see
# tests/cpu/r3000_guest_test.cpp), exceptions log at RAM 0xF00.
#include "guest.h"
    .set noreorder
    .set noat

    .macro rr op, a, b
    li $8, \a
    li $9, \b
    li $10, 0xDEADBEEF
    \op $10, $8, $9
    sw $10, 0($20)
    addiu $20, $20, 4
    .endm

    .macro ri op, a, imm
    li $8, \a
    li $10, 0xDEADBEEF
    \op $10, $8, \imm
    sw $10, 0($20)
    addiu $20, $20, 4
    .endm

    .macro md op, a, b
    li $8, \a
    li $9, \b
    .ifc \op, div
    div $0, $8, $9
    .else
    .ifc \op, divu
    divu $0, $8, $9
    .else
    \op $8, $9
    .endif
    .endif
    mfhi $10
    sw $10, 0($20)
    mflo $10
    sw $10, 4($20)
    addiu $20, $20, 8
    .endm

    .macro ld op, offset
    li $10, 0xAABBCCDD
    \op $10, \offset($21)
    sw $10, 0($20)
    addiu $20, $20, 4
    .endm

    .macro st op, offset
    li $11, 0x11223344
    sw $11, 0($22)
    li $10, 0xAABBCCDD
    \op $10, \offset($22)
    lw $11, 0($22)
    sw $11, 0($20)
    addiu $20, $20, 4
    .endm

    .macro put reg
    sw \reg, 0($23)
    addiu $23, $23, 4
    .endm

#define X_RR(op, a, b, e) rr op, a, b
#define X_RI(op, a, imm, e) ri op, a, imm
#define X_MD(op, a, b, hi, lo) md op, a, b
#define X_LD(op, offset, e) ld op, offset
#define X_ST(op, offset, e) st op, offset

    .text
    .globl main
main:
    move $30, $31
    li $20, GUEST_RESULTS + 4
    li $23, GUEST_RESULTS + 0x800
    la $21, load_data
    la $22, store_word
#include "cpu_classes.def"

    # 0: the delay slot of a taken branch runs, the instruction after it not.
    li $10, 0
    beq $0, $0, 1f
    addiu $10, $10, 1
    addiu $10, $10, 100
1:  put $10
    # 1: a branch not taken runs its delay slot and the next instruction.
    li $10, 0
    bne $0, $0, 1f
    addiu $10, $10, 1
    addiu $10, $10, 10
1:  put $10
    # 2: bltzal not taken still links: r31 minus the address after the slot.
    li $31, 0
    li $8, 1
    bltzal $8, 1f
    nop
1:  la $9, 1b
    subu $10, $31, $9
    put $10
    # 3: bgezal taken links and branches (the skipped word would add 5).
    li $10, 0
    li $8, 0
    bgezal $8, 1f
    nop
    addiu $10, $10, 5
1:  la $9, 1b - 4
    subu $9, $31, $9
    addu $10, $10, $9
    put $10
    # 4: jalr r31,r31 continues at its own link address.
    li $10, 0
    la $31, 3f
    .word 0x03E0F809        # jalr $31, $31
    nop
    addiu $10, $10, 1
    b 4f
    nop
3:  addiu $10, $10, 50
4:  put $10
    # 5: j keeps the segment of the delay slot's address: the link of a bal
    # after it lies in 0xBFC0xxxx.
    j 1f
    nop
1:  bal 2f
    nop
2:  put $31
    # 6: a backward loop: 5 + 4 + 3 + 2 + 1.
    li $8, 5
    li $10, 0
1:  addu $10, $10, $8
    bgtz $8, 1b
    addiu $8, $8, -1
    put $10
    # 7-8: mfhi and mflo after mthi and mtlo.
    li $8, 0x1234
    mthi $8
    li $8, 0x5678
    mtlo $8
    mfhi $10
    put $10
    mflo $10
    put $10
    # 9-12: syscall: SR at entry, cause, EPC minus the syscall's address, SR after rfe.
    sw $0, 0xF08($0)
sys1:
    syscall 0x40
    lw $10, 0xF0C($0)
    put $10
    lw $10, 0xF00($0)
    put $10
    lw $10, 0xF04($0)
    la $9, sys1
    subu $10, $10, $9
    put $10
    mfc0 $10, $12
    put $10
    # 13-14: break: cause, EPC minus the break's address (EPC is after it).
brk1:
    break
    lw $10, 0xF00($0)
    put $10
    lw $10, 0xF04($0)
    la $9, brk1
    subu $10, $10, $9
    put $10
    # 15-16: syscall in a delay slot: cause (BD set), EPC minus the branch's address.
br1:
    beq $0, $0, 1f
    syscall
1:  lw $10, 0xF00($0)
    put $10
    lw $10, 0xF04($0)
    la $9, br1
    subu $10, $10, $9
    put $10
    # 17: exceptions taken so far.
    lw $10, 0xF08($0)
    put $10
    # 18: with BEV clear a syscall vectors to 0x80000080: a stub copied there
    # jumps to the handler after marking 0xF10.
    la $8, ram_stub
    li $9, 0x80000080
    lw $10, 0($8)
    sw $10, 0($9)
    lw $10, 4($8)
    sw $10, 4($9)
    lw $10, 8($8)
    sw $10, 8($9)
    lw $10, 12($8)
    sw $10, 12($9)
    sw $0, 0xF10($0)
    mfc0 $8, $12
    li $9, 0xFFBFFFFF
    and $8, $8, $9
    mtc0 $8, $12
    syscall
    lw $10, 0xF10($0)
    put $10
    # 19: stores with the cache isolated reach no memory.
    la $8, store_word
    li $9, 0x11223344
    sw $9, 0($8)
    mfc0 $11, $12
    li $9, 0x10000
    or $9, $11, $9
    mtc0 $9, $12
    li $9, 0x55555555
    sw $9, 0($8)
    sb $9, 1($8)
    mtc0 $11, $12
    lw $10, 0($8)
    put $10
    # 20-22: EPC and PRId ignore writes; Cause takes only bits 8 and 9.
    mfc0 $11, $14
    li $9, 0x12345678
    mtc0 $9, $14
    mfc0 $10, $14
    subu $10, $10, $11
    put $10
    li $9, 0x12345678
    mtc0 $9, $15
    mfc0 $10, $15
    put $10
    mfc0 $11, $13
    li $9, 0xFFFFFFFF
    mtc0 $9, $13
    mfc0 $10, $13
    xor $10, $10, $11
    put $10
    mtc0 $0, $13
    # Done.
    move $31, $30
    jr $31
    li $2, 0x600D

# Copied to 0x80000080.
ram_stub:
    la $26, ram_vector
    jr $26
    nop
ram_vector:
    li $26, 1
    b exception
    sw $26, 0xF10($0)

    .data
load_data:
    .word 0x11223344, 0x8899AABB
store_word:
    .word 0

# The exception handler of the boot vectors, at 0xBFC00180: logs cause, EPC
# and SR, counts, and returns past a syscall, to EPC otherwise, and past the
# branch and its slot for an exception in a delay slot.
    .section .text.vector, "ax"
    .globl exception
exception:
    mfc0 $26, $13
    nop
    sw $26, 0xF00($0)
    mfc0 $27, $14
    nop
    sw $27, 0xF04($0)
    mfc0 $26, $12
    nop
    sw $26, 0xF0C($0)
    lw $26, 0xF08($0)
    nop
    addiu $26, $26, 1
    sw $26, 0xF08($0)
    mfc0 $26, $13
    nop
    bltz $26, 2f
    andi $26, $26, 0x7C
    addiu $26, $26, -0x20
    bne $26, $0, 1f
    nop
    b 1f
    addiu $27, $27, 4
2:  addiu $27, $27, 8
1:  jr $27
    rfe
