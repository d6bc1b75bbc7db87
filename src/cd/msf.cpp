#include "cd/msf.h"

std::int32_t msf_to_lba(const msf& position)
{
    std::int32_t sum = position.minute * sectors_per_minute + position.second * sectors_per_second +
                       position.frame;
    return sum < lba_offset ? 0 : sum - lba_offset;
}

msf lba_to_msf(std::int32_t lba)
{
    // Unsigned, so an address at the top of the range wraps instead of overflowing.
    std::uint32_t a = std::uint32_t(lba) + std::uint32_t(lba_offset);
    return msf{std::uint8_t(a / sectors_per_minute),
               std::uint8_t(a % sectors_per_minute / sectors_per_second),
               std::uint8_t(a % sectors_per_second)};
}
