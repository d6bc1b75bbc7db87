/*
 * Turns a dash argument into fields of startup_options and, for a few letters, of kel_config.
 * parse_switch_group walks the characters and lends its cursor to parse_option, which moves it
 * past any value a letter takes, so that both agree on where the next letter begins: "-wci" sets
 * windowed mode, then reads 'i' as the value of 'c'. Bad values and unknown letters end in
 * fatal_error with the character in question.
 */
#include "app/command_line.h"

#include "app/config.h"
#include "core/fatal_error.h"
#include "ps1/pad_kinds.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const usage_lines[] = {
    "kel [options] <path to cd> [<ppf file>] [<save state>]",
    "Options: -w                 Windowed",
    "         -f                 Full screen",
    "         -c{i/r}            R3000 CPU mode (interpreter/recompiler)",
    "         -C{i/r}            R5900 CPU mode",
    "         -d                 Use D3D gpu driver",
    "         -R                 Use D3D reference rasterizer",
    "         -l                 Enable log",
    "         -r                 Enable event rescheduling",
    "         -s                 Disable frame skipping",
    "         -i                 Use DeviceIoControl() for direct CD access",
    "         -2                 PS2 mode",
    "         -b                 Break before boot",
    "         -B                 Break r5900 before boot",
    "         -V                 Break VU1 at mscal/mscnt",
    "         -t                 Start with status display enabled",
    "         -F                 Disable pause",
    "         -a<slot>,<fname>   Insert memory card",
    "         -p-                No pad in port 0",
    "         -P                 Disable 50hz (always use 60hz)",
    "         -x                 Show SCSI drive letter mappings",
    "         -A                 Disable async cd access (always block)",
    "         -p<mode>           Pad mode",
};

// "-c" and "-C": 'i' interpreter, 'r' recompiler.
int exec_mode(char c, const char* message)
{
    // At the end of the argument c is the terminator, which matches neither letter and ends in
    // fatal_error. The callers therefore step over the character only when there is one.
    if (c == 'i')
        return 0;
    if (c == 'r')
        return 1;
    // Must not return, as no value follows it; the message has one %c for the letter.
    fatal_error(message, c);
}

bool ends_name(char c)
{
    // The terminator has to be among these, as the scan in "-a" has no other bound. A blank or
    // comma also ends a name, so a card file's name can hold neither.
    return c == '\0' || c == ' ' || c == ',';
}

} // namespace

void print_usage()
{
    for (const char* line : usage_lines)
        std::printf("%s\n", line);
    // The number printed is the index into pad_kind_table, the same number "-p" takes.
    for (int i = 0; i < pad_kind_count; i++)
        std::printf("                            %d - %s\n", i, pad_kind_table[i].name);
    std::fflush(stdout);
}

bool parse_option(char letter, const char*& cursor, startup_options& options, kel_config& config)
{
    switch (letter) {
    case '2':
        options.machine_mode = 1;
        return true;
    case '?':
    case 'h':
        print_usage();
        std::exit(0);
    case 'A':
        std::printf("Disabling async CD access...\n");
        options.async_cd_disabled = true;
        return true;
    case 'B':
        options.break_r5900 = true;
        return true;
    case 'C':
        options.r5900_exec_mode = exec_mode(*cursor, "'%c' is not a valid option for -C");
        cursor++;
        return true;
    case 'F':
        config.pause_when_defocused = false;
        return true;
    case 'L':
        options.open_log_window = true;
        return true;
    case 'P':
        options.never_50hz = true;
        return true;
    case 'R':
        options.reference_rasterizer = true;
        return true;
    case 'S':
        std::printf("Warning: the -S switch is obsolete... ignored\n");
        return true;
    case 'V':
        options.break_vu1_mscal = true;
        return true;
    case 'a': {
        // "-a<slot>,<file>": there are two card slots; another digit would name
        // a slot that does not exist.
        char slot = *cursor;
        // "-a" with nothing after it, like "-a0" without a comma, is accepted and leaves the card
        // setting as it was.
        if (slot == '\0')
            return true;
        if (slot != '0' && slot != '1')
            fatal_error("'%c' is not a valid slot for -a", slot);
        cursor++;
        if (*cursor != ',')
            return true;
        cursor++;
        const char* end = cursor;
        while (!ends_name(*end))
            end++;
        // "-a1,x.mcd" sets card_file[1] to "x.mcd". With nothing after the comma the name becomes
        // empty, replacing the configured one.
        config.card_file[slot - '0'] = std::string(cursor, end);
        cursor = end;
        return true;
    }
    case 'b':
        options.break_r3000 = true;
        return true;
    case 'c':
        options.r3000_exec_mode = exec_mode(*cursor, "'%c' is not a valid option for -c");
        cursor++;
        return true;
    case 'd':
        options.gpu_d3d = true;
        return true;
    case 'f':
        options.windowed = false;
        return true;
    case 'i':
        return true;
    case 'l':
        options.enable_log = true;
        return true;
    case 'p': {
        // Tested before the digits, since "-p-" is a value of its own and would otherwise read as
        // no digits, which is pad kind 0.
        if (*cursor == '-') {
            options.pad_mode = -2;
            cursor++;
            return true;
        }
        // The comma is optional: "-p,3" and "-p3" give the same mode.
        if (*cursor == ',')
            cursor++;
        // Decimal up to a blank or ','; no digits give 0. A number that names no
        // pad kind leaves port 0 without a controller.
        long value = 0;
        while (*cursor >= '0' && *cursor <= '9') {
            value = value * 10 + (*cursor - '0');
            // Clamping after each digit keeps the next step small: INT_MAX * 10 + 9 still fits a
            // 64-bit long, however many digits follow, and the cast to int below loses nothing.
            if (value > INT_MAX)
                value = INT_MAX;
            cursor++;
        }
        options.pad_mode = int(value);
        return true;
    }
    case 'r':
        std::printf("Event rescheduling enabled...\n");
        options.event_rescheduling = true;
        return true;
    case 's':
        config.frame_skip = false;
        return true;
    case 't':
        options.status_display = true;
        return true;
    case 'w':
        options.windowed = true;
        return true;
    case 'x':
        options.list_cd_drives = true;
        options.window_requested = false;
        return true;
    default:
        return false;
    }
}

void parse_switch_group(const char* argument, startup_options& options, kel_config& config)
{
    // Skips the dash without testing it, so the argument must not be empty. A lone "-" gives an
    // empty group and changes nothing.
    const char* cursor = argument + 1;
    while (*cursor != '\0') {
        // The cursor moves on before the call, so that parse_option finds a value right at it.
        char letter = *cursor++;
        if (!parse_option(letter, cursor, options, config))
            fatal_error("Unknown switch '%c'", letter);
        // The rest of the argument is dropped after these two: "-p3w" sets pad mode 3 and the 'w'
        // is not read.
        if (letter == 'a' || letter == 'p')
            break;
    }
}
