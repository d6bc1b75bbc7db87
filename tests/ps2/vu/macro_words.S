# COP2 macro instructions as GNU as assembles them for the R5900; the VU
# tests decode and run these words.
        .set noreorder
        .text
        vadd.xyz        $vf1, $vf2, $vf3
        viaddi          $vi1, $vi2, -3
        vcallms         0x80
        vcallmsr        $vi27
        viadd           $vi1, $vi2, $vi3
        visub           $vi1, $vi2, $vi3
        viand           $vi1, $vi2, $vi3
        vior            $vi1, $vi2, $vi3
        vmulax.xyzw     $ACC, $vf1, $vf2
        vopmula.xyz     $ACC, $vf1, $vf2
        vopmsub.xyz     $vf4, $vf1, $vf2
        vdiv            $Q, $vf1x, $vf2y
        vsqrt           $Q, $vf2y
        vclipw.xyz      $vf1, $vf2w
        vftoi4.xyzw     $vf5, $vf6
        vitof12.x       $vf5, $vf6
        vmr32.xyzw      $vf5, $vf6
        vrnext.x        $vf5, $R
        vmaddq.y        $vf1, $vf2, $Q
        vmini.w         $vf1, $vf2, $vf3
        vnop
