#pragma once

#include <cstdint>

// What a vector unit calls on its VIF: GIF path-1 packets, the VIF's double
// buffer pointers, the D and T bit interrupts and the end of a microprogram.
class vu_host {
public:
    virtual ~vu_host() = default;

    // A GIF packet on path 1 at `packet` inside data memory [begin, end). The
    // packet wraps from end to begin; the receiver bounds one kick to the
    // memory's size, so that memory without an end-of-packet tag cannot hold
    // it forever.
    virtual void xgkick(const uint8_t* packet, const uint8_t* end, const uint8_t* begin) = 0;
    virtual uint32_t xtop() = 0;
    virtual uint32_t xitop() = 0;
    virtual void vu_interrupt() = 0;
    virtual void vif_vu_stopped() = 0;
};
