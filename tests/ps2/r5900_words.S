# R5900 instructions as GNU as assembles them; the disassembler test reads
# the words back and compares its text with the table beside it.
        .set noreorder
        .set noat
        .text
start:
        addiu   $2, $0, 5
        addiu   $2, $3, -1
        daddiu  $4, $5, 0x10
        addi    $2, $3, -2
        slti    $2, $3, 7
        sltiu   $2, $3, 0xffff
        andi    $2, $3, 0x8001
        lui     $2, 0x8000
        lw      $3, -4($29)
        ld      $4, 8($5)
        sq      $6, 0x20($7)
        lq      $6, -0x10($7)
        addu    $2, $3, $4
        daddu   $2, $3, $4
        dsubu   $2, $3, $4
        movn    $2, $3, $4
        sll     $2, $3, 4
        dsra32  $2, $3, 31
        sllv    $2, $3, $4
        dsrav   $2, $3, $4
        mult    $2, $3, $4
        multu   $2, $3, $4
        div     $0, $3, $4
        mfhi    $2
        mtlo    $3
        jr      $31
        nop
        jalr    $31, $4
        nop
        beq     $2, $3, start
        nop
        bgezal  $4, start
        nop
        j       start
        nop
        syscall
        break   7
        sync
        teq     $2, $3
        tgeiu   $2, 0x10
        mfc0    $2, $12
        mtc0    $2, $9
        tlbwi
        eret
        ei
        di
        mfsa    $2
        mtsa    $3
        mtsab   $4, 5
        mtsah   $4, 1
        madd    $2, $3, $4
        maddu1  $2, $3, $4
        mult1   $2, $3, $4
        div1    $0, $3, $4
        mfhi1   $2
        mtlo1   $3
        paddw   $2, $3, $4
        psubb   $2, $3, $4
        pcgtb   $2, $3, $4
        paddsb  $2, $3, $4
        pextlw  $2, $3, $4
        ppac5   $2, $4
        pabsw   $2, $4
        padsbh  $2, $3, $4
        qfsrv   $2, $3, $4
        pmaddw  $2, $3, $4
        psllvw  $2, $4, $3
        pmfhi   $2
        pmultw  $2, $3, $4
        pdivw   $3, $4
        pcpyld  $2, $3, $4
        phmsbh  $2, $3, $4
        pexeh   $2, $4
        prot3w  $2, $4
        pmulth  $2, $3, $4
        psravw  $2, $4, $3
        pmthi   $3
        pmtlo   $3
        pinteh  $2, $3, $4
        pnor    $2, $3, $4
        pcpyh   $2, $4
        pexcw   $2, $4
        pmfhl.lw $2
        pmfhl.sh $2
        pmthl.lw $3
        plzcw   $2, $3
        psllh   $2, $4, 3
        psraw   $2, $4, 31
        add.s   $f3, $f1, $f2
        div.s   $f3, $f1, $f2
        sqrt.s  $f3, $f1
        abs.s   $f3, $f1
        neg.s   $f3, $f1
        rsqrt.s $f3, $f1, $f2
        adda.s  $f1, $f2
        madda.s $f1, $f2
        madd.s  $f3, $f1, $f2
        msub.s  $f3, $f1, $f2
        max.s   $f3, $f1, $f2
        min.s   $f3, $f1, $f2
        trunc.w.s $f3, $f1
        cvt.s.w $f3, $f1
        c.f.s   $f1, $f2
        c.lt.s  $f1, $f2
        c.le.s  $f1, $f2
        bc1t    start
        nop
        bc1fl   start
        nop
        mfc1    $2, $f3
        mtc1    $2, $f3
        cfc1    $2, $31
        ctc1    $2, $31
        lwc1    $f4, 8($29)
        swc1    $f31, -8($29)
        lqc2    $vf1, 16($4)
        sqc2    $vf31, -16($4)
        qmfc2   $3, $vf5
        qmfc2.i $3, $vf5
        qmtc2   $3, $vf6
        cfc2    $3, $vi4
        ctc2.i  $3, $vi27
        bc2f    start
        nop
        vadd.xyz $vf1, $vf2, $vf3
        vcallms 0x80
        viaddi  $vi1, $vi2, -3
        vnop
