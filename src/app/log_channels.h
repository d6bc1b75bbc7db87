#pragma once

// The names of the log window's channels, in channel order.
inline constexpr int log_channel_count = 34;
inline constexpr const char* log_channel_names[log_channel_count] = {
    "Misc", "CPU", "INTC", "INTCreg", "DMAC", "DMACreg", "CDROM", "CDROMreg", "SPU", "SPUreg",
    "SIO", "SIOreg", "RCNT", "RCNTreg", "GPU", "GPUreg", "MDEC", "MDECreg", "Pad", "Card",
    "ICDVD", "ICFG", "ISIO2", "ISPU2", "DMAC2", "FIFO", "GIF", "GS", "INTC2", "IPU",
    "RDRAM", "SIF", "Timer", "VIF",
};
