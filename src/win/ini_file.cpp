#include "win/ini_file.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Each byte in lower case: only the letters A-Z change.
constexpr struct lower_table {
    char to[256];
    constexpr lower_table() : to()
    {
        for (int c = 0; c < 256; c++)
            to[c] = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
} lower;

std::string to_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = lower.to[static_cast<unsigned char>(c)];
    return out;
}

// A name in lower case for one lookup, kept on the stack when it is short
// (every name the program itself reads or writes is).
class lowered {
public:
    explicit lowered(std::string_view name)
    {
        if (name.size() > sizeof buffer) {
            long_name = to_lower(name);
            view = long_name;
            return;
        }
        for (size_t i = 0; i < name.size(); i++)
            buffer[i] = lower.to[static_cast<unsigned char>(name[i])];
        view = std::string_view(buffer, name.size());
    }
    lowered(const lowered&) = delete;
    lowered& operator=(const lowered&) = delete;

    std::string_view view;

private:
    char buffer[64];
    std::string long_name;
};

// The name of a section header line ("[name]", given without its surrounding
// blanks), none for any other line.
std::optional<std::string_view> section_name(std::string_view line)
{
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    size_t close = line.rfind(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trim(line.substr(1, close - 1));
}

struct key_line {
    std::string_view key;
    std::string_view value;
};

// A "key=value" line (given without its surrounding blanks); comments and
// lines without '=' are no key lines.
std::optional<key_line> split_trimmed_line(std::string_view t)
{
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return std::nullopt;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return key_line{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

std::optional<key_line> split_key_line(std::string_view line)
{
    return split_trimmed_line(trim(line));
}

std::string_view clean_value(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    // Values are text: whatever follows a zero byte is not part of it.
    size_t nul = value.find('\0');
    if (nul != std::string_view::npos)
        value = value.substr(0, nul);
    return value;
}

bool write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

namespace {

// Notes where the parts of a key line lie in its text, which kv was split
// from (kv's views point into text).
template <typename line_type>
void place_parts(line_type& l, std::string_view text, const key_line& kv)
{
    l.key_at = size_t(kv.key.data() - text.data());
    l.key_size = kv.key.size();
    l.value_at = size_t(kv.value.data() - text.data());
    l.value_size = kv.value.size();
}

// The same for a line whose text was just written.
template <typename line_type>
void place_parts(line_type& l)
{
    if (std::optional<key_line> kv = split_key_line(l.text))
        place_parts(l, l.text, *kv);
    else
        l.key_at = l.key_size = l.value_at = l.value_size = 0;
}

} // namespace

void ini_file::section::add(line l, bool blank)
{
    if (!l.key.empty())
        keys.try_emplace(l.key, lines.size());
    lines.push_back(std::move(l));
    if (!blank)
        text_end = lines.size();
}

void ini_file::add_section(std::string header, std::string name)
{
    section_index_.try_emplace(name, sections_.size());
    sections_.push_back({true, std::move(header), std::move(name), {}, {}, 0});
}

void ini_file::parse(std::string_view text)
{
    sections_.clear();
    section_index_.clear();
    sections_.push_back({false, "", "", {}, {}, 0});
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view trimmed = trim(line);
        if (std::optional<std::string_view> name = section_name(trimmed)) {
            add_section(std::string(line), to_lower(*name));
        } else {
            std::optional<key_line> kv = split_trimmed_line(trimmed);
            struct line l{std::string(line), kv ? to_lower(kv->key) : ""};
            if (kv)
                place_parts(l, line, *kv);
            sections_.back().add(std::move(l), trimmed.empty());
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

bool ini_file::load(const std::string& path)
{
    parse("");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string data;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.append(buffer, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    parse(data);
    return ok;
}

std::string ini_file::text() const
{
    std::string out;
    for (const section& sec : sections_) {
        if (sec.has_header)
            out.append(sec.header).append("\n");
        for (const line& l : sec.lines)
            out.append(l.text).append("\n");
    }
    return out;
}

bool ini_file::save(const std::string& path) const
{
    const std::string data = text();

    // Write a new file beside the old one and put it in the old one's place,
    // so that a failed write (a full disk) never leaves a cut-off profile.
    // Only a regular file is replaced that way; anything else is written in place.
    std::string target = path;
    mode_t mode = 0644;
    bool replace = true;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        replace = S_ISREG(st.st_mode);
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    std::string temp = target + ".XXXXXX";
    int fd = replace ? ::mkstemp(temp.data()) : -1;
    if (fd >= 0) {
        bool ok = write_all(fd, data) && ::fchmod(fd, mode) == 0;
        ok = ::close(fd) == 0 && ok;
        if (ok && ::rename(temp.c_str(), target.c_str()) == 0)
            return true;
        ::unlink(temp.c_str());
        return false;
    }

    // Not a regular file, or the folder takes no new files while the file itself
    // may still be writable.
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, data);
    return ::close(fd) == 0 && ok;
}

const ini_file::section* ini_file::find_section(std::string_view name) const
{
    auto at = section_index_.find(lowered(name).view);
    return at == section_index_.end() ? nullptr : &sections_[at->second];
}

ini_file::section* ini_file::find_section(std::string_view name)
{
    return const_cast<section*>(std::as_const(*this).find_section(name));
}

const ini_file::line* ini_file::find_line(const section* sec, std::string_view key) const
{
    if (!sec || key.empty())
        return nullptr;
    auto at = sec->keys.find(lowered(key).view);
    return at == sec->keys.end() ? nullptr : &sec->lines[at->second];
}

ini_file::line* ini_file::find_line(section* sec, std::string_view key)
{
    return const_cast<line*>(std::as_const(*this).find_line(sec, key));
}

namespace {

template <typename line_type>
std::string_view value_of(const line_type& l)
{
    return clean_value(std::string_view(l.text).substr(l.value_at, l.value_size));
}

// A decimal integer as read_int reads it.
int32_t int_value(std::optional<std::string_view> value, int32_t fallback)
{
    if (!value || value->empty())
        return fallback;
    std::string_view s = *value;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Digits beyond the 32 bits wrap, as the value is kept in a 32-bit word.
    uint32_t n = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        n = n * 10 + uint32_t(s.front() - '0');
        s.remove_prefix(1);
    }
    if (negative)
        n = 0u - n;
    return int32_t(n);
}

// The value of a key line that exists, replaced. The key keeps its spelling
// in the file; a line that already reads "key=value" stays as it is (reading
// a profile writes every key back, mostly unchanged).
template <typename line_type>
void set_value(line_type& l, std::string_view value)
{
    std::string_view t = l.text;
    std::string_view kept = t.substr(l.key_at, l.key_size);
    if (l.key_at == 0 && t.size() == kept.size() + 1 + value.size() && t[kept.size()] == '=' &&
        t.substr(kept.size() + 1) == value)
        return;
    std::string text(kept);
    l.text = text.append("=").append(value);
    place_parts(l);
}

// An integer as decimal text, without a heap copy.
struct int_text {
    explicit int_text(int32_t value)
    {
        std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
        view = std::string_view(buffer, size_t(r.ptr - buffer));
    }
    int_text(const int_text&) = delete;
    int_text& operator=(const int_text&) = delete;

    char buffer[12];
    std::string_view view;
};

bool splits_line(std::string_view value)
{
    return value.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

std::optional<std::string_view> ini_file::find_raw(std::string_view section, std::string_view key) const
{
    const line* l = find_line(find_section(section), key);
    if (!l)
        return std::nullopt;
    return value_of(*l);
}

std::optional<std::string> ini_file::find(std::string_view section, std::string_view key) const
{
    std::optional<std::string_view> value = find_raw(section, key);
    if (!value)
        return std::nullopt;
    return std::string(*value);
}

std::string ini_file::read_string(std::string_view section, std::string_view key,
                                  std::string_view fallback) const
{
    return std::string(find_raw(section, key).value_or(fallback));
}

int32_t ini_file::read_int(std::string_view section, std::string_view key, int32_t fallback) const
{
    return int_value(find_raw(section, key), fallback);
}

void ini_file::add_line(section* sec, std::string_view section, std::string_view key, std::string_view value)
{
    std::string text(key);
    text.append("=").append(value);
    line l{std::move(text), to_lower(key)};
    place_parts(l);
    if (!sec) {
        std::string header = "[";
        header.append(section).append("]");
        add_section(std::move(header), to_lower(section));
        sections_.back().add(std::move(l), false);
        return;
    }
    if (!l.key.empty())
        sec->keys.emplace(l.key, sec->text_end);
    sec->lines.insert(sec->lines.begin() + std::ptrdiff_t(sec->text_end), std::move(l));
    sec->text_end++;
}

bool ini_file::write_string(std::string_view section, std::string_view key, std::string_view value)
{
    if (splits_line(value))
        return false;
    struct section* sec = find_section(section);
    if (line* l = find_line(sec, key))
        set_value(*l, value);
    else
        add_line(sec, section, key, value);
    return true;
}

bool ini_file::write_int(std::string_view section, std::string_view key, int32_t value)
{
    return write_string(section, key, int_text(value).view);
}

int32_t ini_file::read_write_int(std::string_view section, std::string_view key, int32_t fallback)
{
    struct section* sec = find_section(section);
    line* l = find_line(sec, key);
    if (!l) {
        add_line(sec, section, key, int_text(fallback).view);
        return fallback;
    }
    int32_t value = int_value(value_of(*l), fallback);
    set_value(*l, int_text(value).view);
    return value;
}

std::string ini_file::read_write_string(std::string_view section, std::string_view key, std::string_view fallback,
                                        size_t limit)
{
    struct section* sec = find_section(section);
    line* l = find_line(sec, key);
    std::string value(l ? value_of(*l) : fallback);
    if (value.size() > limit)
        value.resize(limit);
    if (splits_line(value))
        return value; // written back it would split its line: left as it is
    if (l)
        set_value(*l, value);
    else
        add_line(sec, section, key, value);
    return value;
}

std::optional<std::vector<uint8_t>> read_ini_hex(const ini_file& ini, std::string_view key,
                                                 std::string_view section)
{
    std::optional<std::string> value = ini.find(section, key);
    if (!value || value->empty())
        return std::nullopt;
    std::string_view text = *value;
    if (text.size() > 1023)
        text = text.substr(0, 1023);
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9')
            return uint8_t(c - '0');
        if (c >= 'a' && c <= 'f')
            return uint8_t(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return uint8_t(c - 'A' + 10);
        return 0;
    };
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
    return bytes;
}
