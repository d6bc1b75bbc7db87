#pragma once

#include <xmmintrin.h>

// The host's floating-point mode for VU arithmetic: round to nearest, no
// flushing of denormals (the flags classify them), exceptions masked. Whatever
// mode the EE's FPU or a library left in MXCSR is restored on the way out.
class vu_fp_scope {
public:
    vu_fp_scope() : saved(_mm_getcsr()) { _mm_setcsr(vu_mxcsr); }
    ~vu_fp_scope() { _mm_setcsr(saved); }
    vu_fp_scope(const vu_fp_scope&) = delete;
    vu_fp_scope& operator=(const vu_fp_scope&) = delete;

    static constexpr unsigned vu_mxcsr = 0x1F80;

private:
    unsigned saved;
};
