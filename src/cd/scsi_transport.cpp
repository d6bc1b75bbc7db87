#include "cd/scsi_transport.h"

std::uint32_t scsi_timeout_ms = 30000;

namespace {

// Descriptor format (0x72, 0x73) keeps key, code and qualifier in bytes 1-3;
// fixed format (0x70, 0x71) in bytes 2, 12 and 13.
bool descriptor_format(const scsi_result& r)
{
    return r.sense_length > 0 && (r.sense[0] & 0x7E) == 0x72;
}

std::uint8_t sense_byte(const scsi_result& r, int fixed, int descriptor)
{
    if (r.sense_length == 0)
        return 0;
    int at = descriptor_format(r) ? descriptor : fixed;
    return at < r.sense_length ? r.sense[at] : 0;
}

} // namespace

std::uint8_t scsi_result::sense_key() const
{
    return sense_byte(*this, 2, 1) & 0x0F;
}

std::uint8_t scsi_result::sense_code() const
{
    return sense_byte(*this, 12, 2);
}

std::uint8_t scsi_result::sense_qualifier() const
{
    return sense_byte(*this, 13, 3);
}
