#include "log/log.h"

#include "log/log_store.h"

bool log_enabled = false;
int (*log_time_source)(int kind) = nullptr;

namespace {

log_store* sink = nullptr;

uint32_t time_stamp()
{
    return log_time_source ? uint32_t(log_time_source(0)) : 0;
}

} // namespace

bool set_log_enabled(bool on)
{
    if (on && !sink)
        sink = get_log_store();
    log_enabled = on && sink;
    return log_enabled == on;
}

void log_write_text(int channel, const char* text, size_t length)
{
    if (sink)
        sink->append_text(uint8_t(channel), time_stamp(), text, length);
}

void log_write_record(int channel, uint32_t format_id, const uint8_t* args, uint32_t arg_bytes)
{
    if (sink)
        sink->append_record(uint8_t(channel), time_stamp(), format_id, args, arg_bytes);
}
