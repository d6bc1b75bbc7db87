/*
 * Turns a fatal signal into a text report on disk: a headline, the signal's details, the
 * registers, a backtrace and a closing line. prepare_crash_dump has to run beforehand, outside any
 * handler, to fill program_path and load the unwinder. minidump then settles the report's name in
 * dump_path, opens the file and hands the descriptor to write_report. Each line is put together in
 * a line_buffer on the stack and leaves through write_all, whose result travels back up to decide
 * the answer.
 */
#include "win/crash_dump.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

// Everything below runs inside a fatal signal handler: no allocation, no stdio,
// only calls that are safe there.

namespace {

// The program's path and the report's path, in process-wide buffers.
char program_path[1024];
char dump_path[1024];

// write may accept only part of the data, so the loop advances by what was taken until nothing is
// left. An interrupted call is repeated; a result of zero counts as failure, because retrying it
// could loop forever.
bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A line of text built without the C library's formatting.
class line_buffer {
public:
    // Appending stops at the 512 bytes of data_: the excess is dropped and write_to still sends
    // what fitted.
    line_buffer& text(const char* s)
    {
        while (*s && length_ < sizeof data_)
            data_[length_++] = *s++;
        return *this;
    }
    // Fills digits_out from the right, lowest nibble first, which gives leading zeros: hex(0x2f,
    // 4) appends 002f. digits must not exceed 16, the size of digits_out.
    line_buffer& hex(uint64_t value, int digits)
    {
        char digits_out[16];
        for (int i = digits - 1; i >= 0; i--) {
            digits_out[i] = "0123456789abcdef"[value & 15];
            value >>= 4;
        }
        for (int i = 0; i < digits && length_ < sizeof data_; i++)
            data_[length_++] = digits_out[i];
        return *this;
    }
    line_buffer& dec(long long value)
    {
        char digits[24];
        int n = 0;
        // Negating as unsigned keeps the most negative value defined, whose magnitude does not fit
        // a long long.
        unsigned long long v = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
        // Runs at least once so that zero yields a digit. Digits come lowest first, 139 as 9, 3,
        // 1, and are copied out backwards below.
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (value < 0)
            text("-");
        while (n > 0 && length_ < sizeof data_)
            data_[length_++] = digits[--n];
        return *this;
    }
    bool write_to(int fd) const { return write_all(fd, data_, length_); }

private:
    char data_[512];
    size_t length_ = 0;
};

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

bool write_registers(int fd, const void* uc)
{
    // Missing machine state leaves the section empty without failing, so the backtrace still
    // follows.
    if (!uc)
        return true;
    static const struct {
        const char* name;
        int index;
    } registers[] = {
        {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},
        {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},
        {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
        {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},
        {"rip", REG_RIP}, {"eflags", REG_EFL},
    };
    const greg_t* g = static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs;
    for (const auto& r : registers) {
        line_buffer line;
        line.text(r.name).text(" = 0x").hex(uint64_t(g[r.index]), 16).text("\n");
        if (!line.write_to(fd))
            return false;
    }
    return true;
}

bool write_report(int fd, const crash_context& context, const char* text)
{
    line_buffer head;
    head.text(text ? text : "Unhandled exception").text("\n");
    head.text("signal ").dec(context.signal).text(" (").text(signal_name(context.signal)).text(")");
    // Without signal info the line ends after the name. si_code can be negative, for example -6
    // for a signal sent by tgkill, hence the signed dec.
    if (context.info) {
        head.text(", code ").dec(context.info->si_code);
        head.text(", address 0x").hex(uint64_t(uintptr_t(context.info->si_addr)), 16);
    }
    head.text("\n");
    if (!head.write_to(fd))
        return false;

    line_buffer title;
    title.text("registers:\n");
    if (!title.write_to(fd) || !write_registers(fd, context.ucontext))
        return false;

    line_buffer trace;
    trace.text("backtrace:\n");
    if (!trace.write_to(fd))
        return false;
    // A stack deeper than 64 frames loses its outermost ones. backtrace_symbols_fd writes straight
    // to the descriptor without calling malloc, but returns no result to check.
    void* frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);

    // A checked last line: a full disk shows here when the backtrace did not fit.
    line_buffer end;
    end.text("end of report\n");
    return end.write_to(fd);
}

void say(const char* prefix, const char* path)
{
    line_buffer line;
    line.text(prefix).text(path).text("\n");
    line.write_to(1);
}

} // namespace

void prepare_crash_dump()
{
    // readlink adds no terminator, so one byte is kept free for it. On failure the path becomes
    // empty, which crash_dump_path refuses.
    ssize_t n = ::readlink("/proc/self/exe", program_path, sizeof program_path - 1);
    program_path[n > 0 ? n : 0] = '\0';
    // The first backtrace loads the unwinder, which must not happen in a handler.
    void* frame[1];
    backtrace(frame, 1);
}

bool debugger_attached()
{
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    size_t length = 0;
    while (length < sizeof buffer - 1) {
        ssize_t n = ::read(fd, buffer + length, sizeof buffer - 1 - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += size_t(n);
    }
    ::close(fd);
    buffer[length] = '\0';
    const char* p = std::strstr(buffer, "TracerPid:");
    if (!p)
        return false;
    // Skips the 10 characters of the label. The kernel prints 0 when nothing traces the process,
    // so a first digit from 1 to 9 is enough to decide.
    p += 10;
    while (*p == ' ' || *p == '\t')
        p++;
    return *p >= '1' && *p <= '9';
}

bool crash_dump_path(char* out, size_t size, const char* program, unsigned counter)
{
    size_t length = std::strlen(program);
    const char* slash = std::strrchr(program, '/');
    // Searching from the last slash keeps a dot in a folder name out of it: /opt/my.app/emu with
    // counter 0x1a2b gives /opt/my.app/emu.1a2b.mdmp.
    const char* dot = std::strrchr(slash ? slash : program, '.');
    size_t base = dot ? size_t(dot - program) : length;
    const char* suffix_format = ".0000.mdmp";
    size_t suffix = std::strlen(suffix_format);
    if (length == 0 || base + suffix + 1 > size)
        return false;
    std::memcpy(out, program, base);
    std::memcpy(out + base, suffix_format, suffix + 1);
    // The lowest digit goes to base + 4 and the higher ones to its left, over the four zeros of
    // the suffix.
    for (int i = 0; i < 4; i++)
        out[base + 4 - size_t(i)] = "0123456789abcdef"[(counter >> (4 * i)) & 15];
    return true;
}

bool minidump(uint32_t flags, const crash_context& context, const char* text, const char* path)
{
    if (!(flags & minidump_with_debugger) && debugger_attached())
        return false;

    if (path) {
        size_t length = std::strlen(path);
        if (length == 0 || length >= sizeof dump_path)
            return false;
        std::memcpy(dump_path, path, length + 1);
    } else {
        // The clock's nanoseconds serve as the counter, to vary the name between reports. Should a
        // name recur, O_TRUNC replaces the older report.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!crash_dump_path(dump_path, sizeof dump_path, program_path, unsigned(now.tv_nsec) & 0xFFFF))
            return false;
    }

    int fd = ::open(dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        say("minidump: could not create ", dump_path);
        return false;
    }
    bool ok = write_report(fd, context, text);
    // close stands first so that it runs even after a failed report; it can also deliver a delayed
    // write error.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        say("minidump: could not write the whole dump to ", dump_path);
        return false;
    }
    say("minidump: saved dump to ", dump_path);
    return true;
}
