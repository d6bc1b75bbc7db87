#pragma once

#include <cstdint>

// The channels of the log: the emulated device an entry came from. The names
// label the log window's boxes, in channel order.
enum log_channel : uint8_t {
    log_misc, log_cpu, log_intc, log_intc_reg, log_dmac, log_dmac_reg, log_cdrom, log_cdrom_reg,
    log_spu, log_spu_reg, log_sio, log_sio_reg, log_rcnt, log_rcnt_reg, log_gpu, log_gpu_reg,
    log_mdec, log_mdec_reg, log_pad, log_card, log_icdvd, log_icfg, log_isio2, log_ispu2,
    log_dmac2, log_fifo, log_gif, log_gs, log_intc2, log_ipu, log_rdram, log_sif, log_timer, log_vif,
};

inline constexpr int log_channel_count = 34;
inline constexpr const char* log_channel_names[log_channel_count] = {
    "Misc", "CPU", "INTC", "INTCreg", "DMAC", "DMACreg", "CDROM", "CDROMreg", "SPU", "SPUreg",
    "SIO", "SIOreg", "RCNT", "RCNTreg", "GPU", "GPUreg", "MDEC", "MDECreg", "Pad", "Card",
    "ICDVD", "ICFG", "ISIO2", "ISPU2", "DMAC2", "FIFO", "GIF", "GS", "INTC2", "IPU",
    "RDRAM", "SIF", "Timer", "VIF",
};
