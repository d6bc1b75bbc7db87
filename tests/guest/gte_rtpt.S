# Three vertices through the GTE as a game's code sends them: a rotation of
# 90 degrees about Z with a translation, the screen set-up, the vertices by
# LWC2, RTPT, NCLIP, and the results stored with SWC2, MFC2 and CFC2 at
# GUEST_RESULTS + 4 on (tests/cpu/gte_guest_test.cpp holds the expected
# words).
#include "guest.h"
    .set noreorder
    .set noat

    .text
    .globl main
main:
    # Rotation [0 -1 0; 1 0 0; 0 0 1] in 1.3.12.
    li $8, 0xF0000000          # R11 = 0, R12 = -1.0
    ctc2 $8, $0
    li $8, 0x10000000          # R13 = 0, R21 = 1.0
    ctc2 $8, $1
    ctc2 $0, $2                # R22 = 0, R23 = 0
    ctc2 $0, $3                # R31 = 0, R32 = 0
    li $8, 0x1000              # R33 = 1.0
    ctc2 $8, $4
    li $8, 0x10                # TRX, TRY, TRZ
    ctc2 $8, $5
    li $8, 0x20
    ctc2 $8, $6
    li $8, 0x300
    ctc2 $8, $7
    li $8, 160 << 16           # OFX, OFY: the centre of a 320 x 240 screen
    ctc2 $8, $24
    li $8, 120 << 16
    ctc2 $8, $25
    li $8, 0x200               # H
    ctc2 $8, $26
    li $8, 0x100               # DQA, DQB
    ctc2 $8, $27
    ctc2 $0, $28

    la $9, vertices
    lwc2 $0, 0($9)             # VXY0, VZ0, VXY1, VZ1, VXY2, VZ2
    lwc2 $1, 4($9)
    lwc2 $2, 8($9)
    lwc2 $3, 12($9)
    lwc2 $4, 16($9)
    lwc2 $5, 20($9)
    c2 0x0280030               # RTPT, sf

    li $20, GUEST_RESULTS + 4
    swc2 $12, 0($20)           # SXY0-2
    swc2 $13, 4($20)
    swc2 $14, 8($20)
    mfc2 $10, $17              # SZ1-3
    mfc2 $11, $18
    sw $10, 12($20)
    mfc2 $10, $19
    sw $11, 16($20)
    sw $10, 20($20)
    mfc2 $10, $24              # MAC0, IR0, FLAG
    mfc2 $11, $8
    sw $10, 24($20)
    cfc2 $10, $31
    sw $11, 28($20)
    sw $10, 32($20)

    c2 0x1400006               # NCLIP
    mfc2 $10, $24
    cfc2 $11, $31
    sw $10, 36($20)
    sw $11, 40($20)

    jr $31
    li $2, 0x600D

    .section .rodata
    .align 2
vertices:
    .half 0x100, 0x80, 0x100, 0
    .half -0x100, 0x100, 0x200, 0
    .half 0, -0x100, 0x100, 0
