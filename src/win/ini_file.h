#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program's profile file ("kel.ini"): sections of "key=value" lines.
// Section and key names match without regard to case, values are read with
// their surrounding blanks (and one pair of enclosing quotes) removed, and
// every line the program does not write (comments, unknown sections and keys)
// is kept as it was. Writing a key replaces its value in place; a new key goes
// after the last line of its section and a new section at the end, so keys
// written into an empty file stay in the order they were written. The whole
// file is held in memory (with each line written since, until the next
// parse) and written back whole by `save`.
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
    // A piece of text: a slice of the text parsed, or of the text written
    // since (each line, header and key name the program writes is added
    // there; a line rewritten no longer than before is rewritten in place).
    struct piece {
        size_t at = 0, size = 0;
        bool written = false;
    };
    static constexpr size_t none = SIZE_MAX;
    struct line {
        piece text;
        size_t next = none;  // the next line of its section
        // Where the key as spelled and its value (blanks trimmed, quotes
        // kept) lie in the text of a "key=value" line.
        size_t key_at = 0, key_size = 0, value_at = 0, value_size = 0;
    };
    struct section {
        bool has_header;
        piece header;  // the "[name]" line as written
        // The section's lines are linked in lines_ from first to last;
        // text_end is its last line that is not blank, after which a new key
        // goes (none: there is none, and a new key goes first).
        size_t first = none, last = none, text_end = none;
    };
    // One entry of the index: a section's name (owner 0) or a key of a
    // section (owner: the section's number + 1), as spelled in the text,
    // with the section's number or the key's first line.
    struct slot {
        uint64_t hash = 0;  // 0: a free slot
        size_t owner = 0;
        piece name;
        size_t value = 0;
    };

    std::string_view text_of(const piece& p) const;
    std::string_view text_of(const line& l) const { return text_of(l.text); }
    // The value of a key line: without its quotes and whatever follows a zero byte.
    std::string_view value_of(const line& l) const;
    // Notes where the key and the value lie in a line's text.
    void place_parts(line& l) const;
    // A new line's text (key=value, or a header) in the written text.
    piece write_text(std::string_view a, std::string_view b, std::string_view c);
    // The value of an existing key line replaced; a line already reading
    // "key=value" stays as it is.
    void set_value(line& l, std::string_view value);

    // The entry of the name (of any case, with its hash) that owner holds,
    // none when there is none.
    const slot* find_slot(size_t owner, std::string_view name, uint64_t hash) const;
    // Adds the entry unless the owner already has the name.
    void add_slot(size_t owner, piece name, size_t value);
    void grow_index();

    // The first section of the name, which alone is searched for keys.
    section* find_section(std::string_view name);
    const section* find_section(std::string_view name) const;
    // The key's line in the section (none: no line).
    line* find_line(const section* sec, std::string_view key);
    const line* find_line(const section* sec, std::string_view key) const;
    // Adds the line "key=value" for a key the section does not hold, or a new
    // section (named section) holding it when sec is none.
    void add_line(section* sec, std::string_view section, std::string_view key, std::string_view value);
    // The key's value; none when the section or the key is missing.
    std::optional<std::string_view> find_raw(std::string_view section, std::string_view key) const;
    // Adds a line to the last section, indexed under its key (none when
    // empty: no key line, or one without a key).
    void add_to_last(line l, piece key, bool blank);
    // Adds a section with a header; the first of a name is the one found.
    void add_section(piece header, piece name);
    // A part of the text parsed as a piece.
    piece source_piece(std::string_view part) const;

    std::string source_;   // the text parsed
    std::string written_;  // the lines written since
    // The lines before the first header form a section without a header.
    std::vector<section> sections_;
    // The lines of every section, linked by section, each kept where it was
    // added so that the index can point at it.
    std::vector<line> lines_;
    std::vector<slot> index_;  // open addressing; a power of two in size
    size_t index_used_ = 0;
};

// The value of a key read as a byte string written as hex text: each pair of
// characters is one byte (the first the high nibble), characters that are no
// hex digit count as 0, and a last single character is ignored. At most 1,023
// characters are read. None when the value is empty or missing.
std::optional<std::vector<uint8_t>> read_ini_hex(const ini_file& ini, std::string_view key,
                                                 std::string_view section);
