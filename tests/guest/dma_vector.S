# Exception handler at 0xBFC00180 for dma_ot_gpu: on a DMA interrupt it
# counts in results[1], acknowledges line 3 in I_STAT and the channel flags in
# DICR (written back as read), and returns to EPC.
#include "guest.h"
    .set noreorder
    .set noat
    .section .text.vector, "ax"
    .globl exception
exception:
    lui $26, 0x1F80
    lw $27, 0x1070($26)
    nop
    andi $27, $27, 8
    beq $27, $0, 1f
    nop
    li $27, 0xFFFFFFF7
    sw $27, 0x1070($26)
    lw $27, 0x10F4($26)
    nop
    sw $27, 0x10F4($26)
    lw $27, 0x1004($0)
    nop
    addiu $27, $27, 1
    sw $27, 0x1004($0)
1:  mfc0 $27, $14
    nop
    jr $27
    rfe
