#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The program's profile file ("kel.ini"): sections of "key=value" lines.
// Section and key names match without regard to case, values are read with
// their surrounding blanks (and one pair of enclosing quotes) removed, and
// every line the program does not write (comments, unknown sections and keys)
// is kept as it was. Writing a key replaces its value in place; a new key goes
// after the last line of its section and a new section at the end, so keys
// written into an empty file stay in the order they were written. The whole
// file is held in memory and written back whole by `save`.
class ini_file {
public:
    // Replaces the contents with the given text; any bytes are accepted.
    void parse(std::string_view text);
    // Reads the file; false (and an empty profile) when it cannot be read.
    bool load(const std::string& path);
    // Writes the whole profile; false when the file could not be written
    // completely, in which case a file that existed keeps its old contents.
    bool save(const std::string& path) const;
    // The profile as it would be written, one line per "\n".
    std::string text() const;

    // The key's value, none when the section or the key is missing.
    std::optional<std::string> find(std::string_view section, std::string_view key) const;
    // The value, or the default when the key is missing.
    std::string read_string(std::string_view section, std::string_view key,
                            std::string_view fallback) const;
    // A decimal integer: an optional sign and the leading digits (0 when there
    // are none); the default when the key is missing or its value is empty.
    int32_t read_int(std::string_view section, std::string_view key, int32_t fallback) const;
    // Sets the key's value. A value holding a line break would split the line
    // and is refused (false, nothing changed).
    bool write_string(std::string_view section, std::string_view key, std::string_view value);
    bool write_int(std::string_view section, std::string_view key, int32_t value);
    // read_int and then write_int of the value read, or read_string (cut to
    // at most limit bytes) and then write_string of the text read: the key
    // is looked up once.
    int32_t read_write_int(std::string_view section, std::string_view key, int32_t fallback);
    std::string read_write_string(std::string_view section, std::string_view key, std::string_view fallback,
                                  size_t limit);

private:
    // Maps keyed by lower-case names that are looked up by a view of one.
    struct name_hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using name_map = std::unordered_map<std::string, size_t, name_hash, std::equal_to<>>;

    struct line {
        std::string text;
        std::string key;  // lower case; empty for a line that is no "key=value"
        // Where the key as spelled and its value (blanks trimmed, quotes
        // kept) lie in the text of a "key=value" line.
        size_t key_at = 0, key_size = 0, value_at = 0, value_size = 0;
    };
    struct section {
        bool has_header;
        std::string header;  // the "[name]" line as written
        std::string name;    // lower case
        std::vector<line> lines;
        // Each key's first line, so that reading and writing a key does not
        // walk the section; and the end of the section's text (past its last
        // line that is not blank), where a new key goes. Every line from
        // there on is blank, so inserting there moves no indexed line.
        name_map keys;
        size_t text_end = 0;

        void add(line l, bool blank);
    };

    // The first section of the name, which alone is searched for keys.
    const section* find_section(std::string_view name) const;
    section* find_section(std::string_view name);
    // The key's line in the section (none: no line).
    const line* find_line(const section* sec, std::string_view key) const;
    line* find_line(section* sec, std::string_view key);
    // Adds the line "key=value" for a key the section does not hold, or a new
    // section (named section) holding it when sec is none.
    void add_line(section* sec, std::string_view section, std::string_view key, std::string_view value);
    // The key's value; none when the section or the key is missing.
    std::optional<std::string_view> find_raw(std::string_view section, std::string_view key) const;

    // Adds a section with a header; the first of a name is the one found.
    void add_section(std::string header, std::string name);

    // The lines before the first header form a section without a header.
    std::vector<section> sections_;
    name_map section_index_;
};

// The value of a key read as a byte string written as hex text: each pair of
// characters is one byte (the first the high nibble), characters that are no
// hex digit count as 0, and a last single character is ignored. At most 1,023
// characters are read. None when the value is empty or missing.
std::optional<std::vector<uint8_t>> read_ini_hex(const ini_file& ini, std::string_view key,
                                                 std::string_view section);
