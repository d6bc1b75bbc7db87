#pragma once

// The instruction handlers of the vector units, one per table entry; each
// takes the unit (as its cpu base) and the instruction word.

#include <cstdint>

class cpu;

#define VU_LOWER_HANDLERS(X)                                                                                    \
    X(lq) X(sq) X(ilw) X(isw) X(iaddiu) X(isubiu) X(fceq) X(fcset) X(fcand) X(fcor) X(fseq) X(fsset) X(fsand)  \
    X(fsor) X(fmeq) X(fmand) X(fmor) X(fcget) X(b) X(bal) X(jr) X(jalr) X(ibeq) X(ibne) X(ibltz) X(ibgtz)      \
    X(iblez) X(ibgez) X(iadd) X(isub) X(iaddi) X(iand) X(ior) X(mfp) X(xgkick) X(move) X(mr32) X(lqi) X(sqi)  \
    X(lqd) X(sqd) X(div) X(sqrt) X(rsqrt) X(waitq) X(mtir) X(mfir) X(ilwr) X(iswr) X(rnext) X(rget) X(rinit)  \
    X(rxor) X(xtop) X(xitop) X(esadd) X(ersadd) X(eleng) X(erleng) X(eatanxy) X(eatanxz) X(esum) X(esqrt)      \
    X(ersqrt) X(ercpr) X(waitp) X(esin) X(eatan) X(eexp)

#define VU_UPPER_HANDLERS(X)                                                                                    \
    X(addbc) X(subbc) X(maddbc) X(msubbc) X(maxbc) X(minibc) X(mulbc) X(mulq) X(maxi) X(muli) X(minii)         \
    X(addq) X(maddq) X(addi) X(maddi) X(subq) X(msubq) X(subi) X(msubi) X(add) X(madd) X(mul) X(max) X(sub)    \
    X(msub) X(opmsub) X(mini) X(callms) X(callmsr) X(addabc) X(subabc) X(maddabc) X(msubabc) X(mulabc)         \
    X(itof0) X(itof4) X(itof12) X(itof15) X(ftoi0) X(ftoi4) X(ftoi12) X(ftoi15) X(mulaq) X(abs) X(mulai)       \
    X(clip) X(addaq) X(maddaq) X(addai) X(maddai) X(subaq) X(msubaq) X(subai) X(msubai) X(adda) X(madda)       \
    X(mula) X(suba) X(msuba) X(opmula) X(nop)

namespace vu_op {
#define VU_DECLARE_HANDLER(name) void name(cpu* unit, uint32_t word);
VU_LOWER_HANDLERS(VU_DECLARE_HANDLER)
VU_UPPER_HANDLERS(VU_DECLARE_HANDLER)
#undef VU_DECLARE_HANDLER
} // namespace vu_op

struct vu_registers;

// The MAC and status update of the FMAC family over the dest components of a
// destination vector; clamps infinities and flushes denormals in place.
void vu_update_flags(vu_registers& r, uint32_t* destination, uint32_t dest);
