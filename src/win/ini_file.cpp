#include "win/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The blanks around names and values: one look-up a byte, as every line is
// trimmed on each parse.
constexpr struct blank_table {
    bool is[256];
    constexpr blank_table() : is()
    {
        for (char c : {' ', '\t', '\r', '\v', '\f'})
            is[static_cast<unsigned char>(c)] = true;
    }
} blanks;

bool is_blank(char c)
{
    return blanks.is[static_cast<unsigned char>(c)];
}

std::string_view trim_front(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view trim_back(std::string_view s)
{
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s)
{
    return trim_back(trim_front(s));
}

// Eight bytes in lower case at once: only the letters A-Z change.
uint64_t lower_word(uint64_t x)
{
    constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    uint64_t low7 = x & ~highs;
    uint64_t from_a = low7 + ones * (0x80 - 'A');     // top bit set: at least 'A'
    uint64_t past_z = low7 + ones * (0x80 - 'Z' - 1); // top bit set: past 'Z'
    uint64_t upper = from_a & ~past_z & ~x & highs;
    return x | upper >> 2;
}

uint64_t mix(uint64_t hash, uint64_t word)
{
    hash = (hash ^ word) * 0x9e3779b97f4a7c15;
    return hash ^ hash >> 29;
}

// The bytes of a name from i on, at most eight, as one word (zeros past the
// end, in the order the bytes lie in memory); names are compared and hashed
// a word at a time.
uint64_t word_at(std::string_view name, size_t i)
{
    const char* p = name.data() + i;
    size_t n = name.size() - i;
    uint64_t word = 0;
    if (n >= 8) {
        std::memcpy(&word, p, 8);
        return word;
    }
    int shift = 0;
    if (n & 4) {
        uint32_t part;
        std::memcpy(&part, p, 4);
        word = part;
        p += 4;
        shift = 32;
    }
    if (n & 2) {
        uint16_t part;
        std::memcpy(&part, p, 2);
        word |= uint64_t(part) << shift;
        p += 2;
        shift += 16;
    }
    if (n & 1)
        word |= uint64_t(static_cast<unsigned char>(*p)) << shift;
    return word;
}

// A hash of the name in lower case.
uint64_t name_hash(std::string_view name)
{
    uint64_t hash = name.size();
    for (size_t i = 0; i < name.size(); i += 8)
        hash = mix(hash, lower_word(word_at(name, i)));
    return hash;
}

// Whether two names differ only in the case of their letters A-Z.
bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i += 8) {
        if (lower_word(word_at(a, i)) != lower_word(word_at(b, i)))
            return false;
    }
    return true;
}

// The hash of an index entry: the name's and its owner's, never 0 (a free
// slot); the high half is spread well enough to pick the slot from.
uint64_t slot_hash(uint64_t name_hash, size_t owner)
{
    uint64_t hash = (name_hash + owner) * 0x9e3779b97f4a7c15;
    return hash ? hash : 1;
}

size_t slot_position(uint64_t hash, size_t mask)
{
    return size_t(hash >> 32) & mask;
}

// The name of a section header line ("[name]", given without its surrounding
// blanks), none for any other line.
std::optional<std::string_view> section_name(std::string_view line)
{
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    const void* close = ::memrchr(line.data(), ']', line.size());
    if (!close)
        return std::nullopt;
    return trim(line.substr(1, size_t(static_cast<const char*>(close) - line.data()) - 1));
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
    // t starts and ends with no blank: the key can only end in blanks and
    // the value only start with them.
    return key_line{trim_back(t.substr(0, eq)), trim_front(t.substr(eq + 1))};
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

// Where the parts of a key line lie in its text, which kv was split from
// (kv's views point into text).
template <typename line_type>
void place(line_type& l, std::string_view text, const key_line& kv)
{
    l.key_at = size_t(kv.key.data() - text.data());
    l.key_size = kv.key.size();
    l.value_at = size_t(kv.value.data() - text.data());
    l.value_size = kv.value.size();
}

} // namespace

std::string_view ini_file::text_of(const piece& p) const
{
    const std::string& base = p.written ? written_ : source_;
    return std::string_view(base.data() + p.at, p.size);
}

void ini_file::place_parts(line& l) const
{
    std::string_view text = text_of(l);
    if (std::optional<key_line> kv = split_key_line(text))
        place(l, text, *kv);
    else
        l.key_at = l.key_size = l.value_at = l.value_size = 0;
}

ini_file::piece ini_file::write_text(std::string_view a, std::string_view b, std::string_view c)
{
    // a may lie in the written text itself: appending it first copies it
    // before the text can move.
    piece p{written_.size(), a.size() + b.size() + c.size(), true};
    // Room at once for the first few lines written (while nothing is, no
    // line's text lies in the written text).
    if (written_.empty())
        written_.reserve(std::max<size_t>(256, p.size));
    written_.append(a).append(b).append(c);
    return p;
}

ini_file::piece ini_file::source_piece(std::string_view part) const
{
    return {size_t(part.data() - source_.data()), part.size(), false};
}

const ini_file::slot* ini_file::find_slot(size_t owner, std::string_view name, uint64_t name_hash) const
{
    if (index_.empty())
        return nullptr;
    uint64_t hash = slot_hash(name_hash, owner);
    size_t mask = index_.size() - 1;
    for (size_t i = slot_position(hash, mask);; i = (i + 1) & mask) {
        const slot& s = index_[i];
        if (s.hash == 0)
            return nullptr;
        if (s.hash == hash && s.owner == owner && same_name(text_of(s.name), name))
            return &s;
    }
}

void ini_file::grow_index()
{
    std::vector<slot> old(index_.empty() ? 16 : index_.size() * 2);
    old.swap(index_);
    size_t mask = index_.size() - 1;
    for (const slot& s : old) {
        if (s.hash == 0)
            continue;
        size_t i = slot_position(s.hash, mask);
        while (index_[i].hash != 0)
            i = (i + 1) & mask;
        index_[i] = s;
    }
}

void ini_file::add_slot(size_t owner, piece name, size_t value)
{
    // At most half the slots are taken, so that a search soon meets a free one.
    if ((index_used_ + 1) * 2 > index_.size())
        grow_index();
    std::string_view text = text_of(name);
    uint64_t hash = slot_hash(name_hash(text), owner);
    size_t mask = index_.size() - 1;
    for (size_t i = slot_position(hash, mask);; i = (i + 1) & mask) {
        slot& s = index_[i];
        if (s.hash == 0) {
            s = {hash, owner, name, value};
            index_used_++;
            return;
        }
        if (s.hash == hash && s.owner == owner && same_name(text_of(s.name), text))
            return;
    }
}

void ini_file::add_to_last(line l, piece key, bool blank)
{
    section& sec = sections_.back();
    size_t at = lines_.size();
    if (key.size)
        add_slot(sections_.size(), key, at);
    lines_.push_back(l);
    if (sec.last == none)
        sec.first = at;
    else
        lines_[sec.last].next = at;
    sec.last = at;
    if (!blank)
        sec.text_end = at;
}

void ini_file::add_section(piece header, piece name)
{
    add_slot(0, name, sections_.size());
    sections_.push_back({true, header});
}

void ini_file::parse(std::string_view text)
{
    source_.assign(text.data(), text.size());
    written_.clear();
    sections_.clear();
    lines_.clear();
    index_used_ = 0;
    // Room for about as many lines as a text of this size holds, and an
    // index about the size that many short lines need.
    lines_.reserve(text.size() / 16 + 8);
    sections_.reserve(8);
    size_t slots = 16;
    while (slots < text.size() / 8)
        slots *= 2;
    if (index_.size() < slots)
        index_.assign(slots, slot{});
    else
        std::fill(index_.begin(), index_.end(), slot{});
    sections_.push_back({false, {}});
    const char* at = source_.data();
    const char* const end = at + source_.size();
    while (at != end) {
        const char* stop = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        const char* line_end = stop ? stop : end;
        if (line_end != at && line_end[-1] == '\r')
            line_end--;
        std::string_view line(at, size_t(line_end - at));
        piece where{size_t(at - source_.data()), line.size(), false};
        std::string_view trimmed = trim(line);
        if (std::optional<std::string_view> name = section_name(trimmed)) {
            add_section(where, source_piece(*name));
        } else {
            struct line l{where};
            piece key;
            if (std::optional<key_line> kv = split_trimmed_line(trimmed)) {
                place(l, line, *kv);
                key = source_piece(kv->key);
            }
            add_to_last(l, key, trimmed.empty());
        }
        if (!stop)
            break;
        at = stop + 1;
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
    size_t size = 0;
    for (const section& sec : sections_) {
        if (sec.has_header)
            size += sec.header.size + 1;
        for (size_t at = sec.first; at != none; at = lines_[at].next)
            size += lines_[at].text.size + 1;
    }
    // Every line followed by its line break, copied into place.
    std::string out(size, '\n');
    char* to = out.data();
    auto put = [&to](std::string_view t) {
        std::memcpy(to, t.data(), t.size());
        to += t.size() + 1;
    };
    for (const section& sec : sections_) {
        if (sec.has_header)
            put(text_of(sec.header));
        for (size_t at = sec.first; at != none; at = lines_[at].next)
            put(text_of(lines_[at]));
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
    const slot* s = find_slot(0, name, name_hash(name));
    return s ? &sections_[s->value] : nullptr;
}

ini_file::section* ini_file::find_section(std::string_view name)
{
    return const_cast<section*>(std::as_const(*this).find_section(name));
}

const ini_file::line* ini_file::find_line(const section* sec, std::string_view key) const
{
    if (!sec || key.empty())
        return nullptr;
    const slot* s = find_slot(size_t(sec - sections_.data()) + 1, key, name_hash(key));
    return s ? &lines_[s->value] : nullptr;
}

ini_file::line* ini_file::find_line(const section* sec, std::string_view key)
{
    return const_cast<line*>(std::as_const(*this).find_line(sec, key));
}

namespace {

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

std::string_view ini_file::value_of(const line& l) const
{
    return clean_value(text_of(l).substr(l.value_at, l.value_size));
}

// The key keeps its spelling in the file; a line that already reads
// "key=value" stays as it is (reading a profile writes every key back, mostly
// unchanged). A line written before is rewritten where it lies when the new
// text fits there, so that writing one key again and again does not keep
// adding to the written text.
void ini_file::set_value(line& l, std::string_view value)
{
    std::string_view t = text_of(l);
    std::string_view kept = t.substr(l.key_at, l.key_size);
    if (l.key_at == 0 && t.size() == kept.size() + 1 + value.size() && t[kept.size()] == '=' &&
        t.substr(kept.size() + 1) == value)
        return;
    size_t size = kept.size() + 1 + value.size();
    if (l.text.written && size <= l.text.size) {
        char* out = written_.data() + l.text.at;
        std::memmove(out, kept.data(), kept.size());
        out[kept.size()] = '=';
        std::memcpy(out + kept.size() + 1, value.data(), value.size());
        l.text.size = size;
    } else {
        l.text = write_text(kept, "=", value);
    }
    place_parts(l);
}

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
    line l{write_text(key, "=", value)};
    place_parts(l);
    // The key's name apart from its line, which may be rewritten in place.
    piece name = key.empty() ? piece{} : write_text(key, {}, {});
    if (!sec) {
        piece header = write_text("[", section, "]");
        add_section(header, {header.at + 1, section.size(), true});
        add_to_last(l, name, false);
        return;
    }
    // The new line goes after the section's last line that is not blank.
    size_t at = lines_.size();
    if (name.size)
        add_slot(size_t(sec - sections_.data()) + 1, name, at);
    size_t& link = sec->text_end == none ? sec->first : lines_[sec->text_end].next;
    l.next = link;
    link = at;
    if (sec->last == sec->text_end)
        sec->last = at;
    sec->text_end = at;
    lines_.push_back(l);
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
