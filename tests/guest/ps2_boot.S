# Both PS2 processors start at the reset vector of one image: crt0 sets up
# each one's own RAM and calls main here, which sends the IOP (PRId 0x1F) to
# iop_main and the EE to ee_main. Only MIPS I instructions run before the
# split.
#include "guest.h"
    .set noreorder
    .text
    .globl main
main:
    mfc0 $v0, $15
    nop
    sltiu $t0, $v0, 0x100
    bnez $t0, 1f
    nop
    j ee_main
    nop
1:  j iop_main
    nop

# The EE's interrupt vector, copied to 0x80000200 by ee_main: jumps into the
# image, which a J from RAM cannot reach.
    .globl ee_vector_start
    .globl ee_vector_end
ee_vector_start:
    lui $k0, %hi(ee_interrupt)
    addiu $k0, $k0, %lo(ee_interrupt)
    jr $k0
    nop
ee_vector_end:

# Acknowledges every line, counts the interrupt and, for timer 0 (line 9)
# and the GS's VBON (line 2), its kind; timer 0 runs on with EQUF cleared.
# Only k0 and k1 are used.
ee_interrupt:
    lui $k0, 0x8000
    lw $k1, 0x1100($k0)
    addiu $k1, $k1, 1
    sw $k1, 0x1100($k0)
    lui $k0, 0xB001
    lw $k1, -0x1000($k0)
    sw $k1, -0x1000($k0)
    andi $k0, $k1, 0x200
    beqz $k0, 1f
    nop
    lui $k0, 0x8000
    lw $k1, 0x1104($k0)
    addiu $k1, $k1, 1
    sw $k1, 0x1104($k0)
    lui $k0, 0xB000
    ori $k1, $zero, 0x5C1
    sw $k1, 0x10($k0)
    lui $k0, 0xB001
    lw $k1, -0x1000($k0)
1:  andi $k0, $k1, 0x4
    beqz $k0, 2f
    nop
    lui $k0, 0x8000
    lw $k1, 0x1108($k0)
    addiu $k1, $k1, 1
    sw $k1, 0x1108($k0)
2:  sync.p
    eret
    nop
