#pragma once

// Writing to the log from the emulation. Devices log through KEL_LOG with a
// channel and a printf-style format; with logging off ("-l" not given) a
// line costs one test of a flag. Numbers become a format record (the
// format's id and the arguments' bytes, formatted only when the line is
// shown); a line with a string argument is formatted at once into a text
// record.

#include "log/log_channels.h"
#include "log/log_format.h"
#include "log/log_store.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

// Set by "-l": the emulation's lines go to the log store.
extern bool log_enabled;
// The time stamp of a new entry: the program's (frame << 16) | scan line.
extern int (*log_time_source)(int kind);

// Turns logging on or off; on fails (and stays off) when the store cannot
// be made.
bool set_log_enabled(bool on);

// The store the lines go to: set while logging is on.
extern log_store* log_sink;

void log_write_text(int channel, const char* text, size_t length);
inline void log_write_record(int channel, uint32_t format_id, const uint8_t* args, uint32_t arg_bytes)
{
    if (log_sink)
        log_sink->append_record(uint8_t(channel), log_time_source ? uint32_t(log_time_source(0)) : 0, format_id,
                                args, arg_bytes);
}

// One call site's format, registered on its first use.
struct log_site {
    const char* format;
    uint32_t id = 0;
};

template <typename T> constexpr bool log_is_text_arg()
{
    using U = std::decay_t<T>;
    return std::is_pointer_v<U>;
}

template <typename... A> void log_line(int channel, log_site& site, A... args)
{
    if constexpr ((log_is_text_arg<A>() || ...)) {
        char text[1024];
        int n = std::snprintf(text, sizeof text, site.format, args...);
        log_write_text(channel, text, n < 0 ? 0 : size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
    } else {
        static_assert(sizeof...(A) <= log_max_args, "too many arguments for a format record");
        if (!site.id) {
            constexpr log_arg kinds[sizeof...(A) + 1] = {log_arg_kind<A>()..., log_arg::u32};
            site.id = log_register_format(site.format, kinds, int(sizeof...(A)));
        }
        uint8_t bytes[log_max_args * 8 + 1];
        uint32_t at = 0;
        auto put = [&](auto v) {
            constexpr log_arg kind = log_arg_kind<decltype(v)>();
            if constexpr (kind == log_arg::f64) {
                double d = double(v);
                std::memcpy(bytes + at, &d, 8);
            } else if constexpr (log_arg_size(kind) == 4) {
                uint32_t w = uint32_t(v);
                std::memcpy(bytes + at, &w, 4);
            } else {
                uint64_t w = uint64_t(v);
                std::memcpy(bytes + at, &w, 8);
            }
            at += log_arg_size(kind);
        };
        (put(args), ...);
        log_write_record(channel, site.id, bytes, at);
    }
}

// The format is checked as printf's at compile time (the dead call).
#define KEL_LOG(channel, ...)                                                                   \
    do {                                                                                        \
        if (log_enabled) {                                                                      \
            static log_site kel_log_site_{KEL_LOG_FIRST_(__VA_ARGS__, 0)};                      \
            log_line(channel, kel_log_site_ KEL_LOG_REST_(__VA_ARGS__));                        \
        }                                                                                       \
        if (false)                                                                              \
            std::printf(__VA_ARGS__);                                                           \
    } while (0)
#define KEL_LOG_FIRST_(first, ...) first
#define KEL_LOG_REST_(first, ...) __VA_OPT__(, ) __VA_ARGS__
