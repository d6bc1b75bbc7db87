/*
 * Keeps the registered formats in a table and turns a record's argument bytes back into text.
 * Registering fixes the kind, and so the width, of each argument. Applying walks the format text
 * and the bytes side by side; the stored kinds, not the text's length modifiers, decide how many
 * bytes an argument takes.
 */
#include "log/log_format.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Filled at run time by each call site's first line, never during static
// initialisation.
std::vector<log_format> table;

std::vector<log_format>& format_table()
{
    return table;
}

// Cursor over a record's packed arguments: p and next advance together, so a read leaves both at
// the following argument. Test done() before reading, since the reads index kinds unchecked.
struct arg_reader {
    const uint8_t* p;
    const log_format& format;
    int next = 0;

    bool done() const { return next >= format.count; }
    log_arg kind() const { return format.kinds[next]; }
    int64_t as_int()
    {
        log_arg k = format.kinds[next++];
        if (k == log_arg::i32) {
            int32_t v;
            // Copied bytewise because packed values may be unaligned: a u64 after a u32 starts at
            // offset 4.
            std::memcpy(&v, take(4), 4);
            return v;
        }
        if (k == log_arg::u32) {
            uint32_t v;
            std::memcpy(&v, take(4), 4);
            return v;
        }
        if (k == log_arg::f64) {
            double v;
            std::memcpy(&v, take(8), 8);
            return int64_t(v);
        }
        int64_t v;
        std::memcpy(&v, take(8), 8);
        return v;
    }
    double as_double()
    {
        if (format.kinds[next] != log_arg::f64) {
            // as_int() hands a u64 back as a signed pattern; without the cast to uint64_t, values
            // from 2^63 up would turn negative.
            bool is_unsigned = format.kinds[next] == log_arg::u64;
            int64_t v = as_int();
            return is_unsigned ? double(uint64_t(v)) : double(v);
        }
        next++;
        double v;
        std::memcpy(&v, take(8), 8);
        return v;
    }
    void skip() { take(log_arg_size(format.kinds[next++])); }
    const uint8_t* take(uint32_t n)
    {
        const uint8_t* at = p;
        p += n;
        return at;
    }
};

} // namespace

uint32_t log_register_format(const char* text, const log_arg* kinds, int count)
{
    // The clamp keeps the loop below inside kinds.
    log_format f{text, 0, count < 0 ? 0 : count > log_max_args ? log_max_args : count, {}};
    for (int i = 0; i < f.count; i++) {
        f.kinds[i] = kinds[i];
        f.arg_bytes += log_arg_size(kinds[i]);
    }
    format_table().push_back(f);
    // The first format gets id 1, which leaves 0 to mark a call site not yet registered.
    return uint32_t(format_table().size());
}

const log_format* log_format_by_id(uint32_t id)
{
    const auto& table = format_table();
    // The pointer holds only until the next registration, which may move the elements.
    return id >= 1 && id <= table.size() ? &table[id - 1] : nullptr;
}

void log_apply_format(const log_format& format, const uint8_t* args, char* out, size_t size)
{
    if (size == 0)
        return;
    std::string line;
    arg_reader reader{args, format};
    for (const char* s = format.text; *s;) {
        if (*s != '%') {
            line += *s++;
            continue;
        }
        if (s[1] == '%') {
            line += '%';
            s += 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion, rebuilt with the
        // length of the stored argument.
        const char* start = s++;
        std::string directive = "%";
        while (*s && std::strchr("-+ #0", *s))
            directive += *s++;
        bool star = false;
        while ((*s >= '0' && *s <= '9') || *s == '*' || *s == '.') {
            star |= *s == '*';
            directive += *s++;
        }
        while (*s && std::strchr("hlLqjzt", *s))
            s++;
        char conversion = *s;
        // The text ended inside a directive, so its start is printed as it stands: "50%" keeps its
        // percent sign.
        if (!conversion) {
            line.append(start);
            break;
        }
        s++;
        char piece[128];
        piece[0] = '\0';
        if (reader.done()) {
            continue;
        } else if (star) {
            reader.skip();
            std::snprintf(piece, sizeof piece, "?");
        } else if (std::strchr("diouxX", conversion)) {
            int64_t v = reader.as_int();
            // as_int() widened the value to 64 bits, so the length must be ll: "%04x" with 31
            // becomes "%04llx" and gives 001f.
            directive += "ll";
            directive += conversion;
            std::snprintf(piece, sizeof piece, directive.c_str(), (long long)v);
        } else if (conversion == 'c') {
            int64_t v = reader.as_int();
            directive += 'c';
            std::snprintf(piece, sizeof piece, directive.c_str(), int(v));
        } else if (std::strchr("eEfFgGaA", conversion)) {
            double v = reader.as_double();
            directive += conversion;
            std::snprintf(piece, sizeof piece, directive.c_str(), v);
        } else {
            reader.skip();
            std::snprintf(piece, sizeof piece, "?");
        }
        line += piece;
    }
    // Leaves room for the terminator: with size 8, a 10-character line is cut to 7.
    size_t n = line.size() < size - 1 ? line.size() : size - 1;
    std::memcpy(out, line.data(), n);
    out[n] = '\0';
}
