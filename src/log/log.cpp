/*
 * Holds the logging switch and sink, and stamps text lines on their way to the store.
 */
#include "log/log.h"

#include "log/log_store.h"

bool log_enabled = false;
int (*log_time_source)(int kind) = nullptr;
log_store* log_sink = nullptr;

namespace {

uint32_t time_stamp()
{
    return log_time_source ? uint32_t(log_time_source(0)) : 0;
}

} // namespace

bool set_log_enabled(bool on)
{
    // Switching off keeps the sink, so a later switch on skips this fetch.
    if (on && !log_sink)
        log_sink = get_log_store();
    log_enabled = on && log_sink;
    return log_enabled == on;
}

void log_write_text(int channel, const char* text, size_t length)
{
    if (log_sink)
        log_sink->append_text(uint8_t(channel), time_stamp(), text, length);
}

