#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The printf-style formats of the log's format records. A record stores the
// format's id in this process's table and its arguments' bytes at the width
// the table records for each, so that no host address goes into the files
// and the arguments are read back by type, never through a va_list.

enum class log_arg : uint8_t { i32, u32, i64, u64, f64 };

inline constexpr int log_max_args = 16;

struct log_format {
    const char* text;
    uint32_t arg_bytes;
    int count;
    log_arg kinds[log_max_args];
};

// The width an argument kind takes in a record.
constexpr uint32_t log_arg_size(log_arg kind)
{
    return kind == log_arg::i32 || kind == log_arg::u32 ? 4 : 8;
}

template <typename T> constexpr log_arg log_arg_kind()
{
    using U = std::decay_t<T>;
    if constexpr (std::is_enum_v<U>) {
        return log_arg_kind<std::underlying_type_t<U>>();
    } else {
        static_assert(std::is_arithmetic_v<U>, "a format record holds numbers only");
        if constexpr (std::is_floating_point_v<U>)
            return log_arg::f64;
        else if constexpr (sizeof(U) <= 4)
            return std::is_signed_v<U> ? log_arg::i32 : log_arg::u32;
        else
            return std::is_signed_v<U> ? log_arg::i64 : log_arg::u64;
    }
}

// Adds a format to the table and answers its id (from 1). The text must
// outlive the process's use of the log, as a string literal does.
uint32_t log_register_format(const char* text, const log_arg* kinds, int count);
// The format of an id, or null for an id the table does not hold.
const log_format* log_format_by_id(uint32_t id);

// Applies a format to a record's argument bytes, into out (size bytes, always
// terminated). Conversions that take no number ("%s", "%p", "%n", "*"
// widths) print "?"; a conversion without an argument left prints nothing.
void log_apply_format(const log_format& format, const uint8_t* args, char* out, size_t size);
