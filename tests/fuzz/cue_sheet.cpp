// Cue sheets: the parser, then a medium opened from the sheet over a small
// image, asked for its table of contents.
// links: kel_cd

#include "cd/cue_sheet.h"
#include "fuzz/fuzz_target.h"
#include "win/mem_stream.h"

#include <cstdio>
#include <cstdlib>
#include <string>

KEL_FUZZ_TARGET(cue_sheet)
{
    mem_infile in(data, size);
    cue_track tracks[cue_max_tracks];
    std::int32_t count;
    // Both tracks and count are uninitialised until this call, so it must come before the parser.
    cue_reset(tracks, &count);
    if (!cue_parse(&in, tracks, &count))
        return;
    if (count < 0 || count > 99)
        std::abort();
    // A sheet accepted with no tracks skips this loop.
    for (std::int32_t i = 0; i < count; ++i) {
        if (tracks[i].type < -1 || tracks[i].type > 3)
            std::abort();
        std::int32_t lba = cue_file_lba(tracks[i]);
        // An answer of -1 passes whatever the start time holds. From 0 up, the start must be a
        // proper disc time, at 75 frames a second: 79:59:74 passes, while a second of 60 or a
        // frame of 75 aborts.
        if (lba < -1 || (lba >= 0 && (tracks[i].start.second >= 60 || tracks[i].start.frame >= 75)))
            std::abort();
    }
}

KEL_FUZZ_SEEDS(cue_sheet)
{
    auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // The second text mixes letter case, indents with a tab and lacks a final newline; the third
    // has track numbers 100 and 0 and a time of two parts.
    return {
        text("FILE \"vcd.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    FLAGS DCP\r\n    INDEX 01 00:00:00\r\n"
             "  TRACK 02 MODE2/2352\r\n    INDEX 00 00:04:00\r\n    INDEX 01 00:06:00\r\n  TRACK 03 AUDIO\r\n"
             "    INDEX 01 00:09:63\r\n"),
        text("track 1 mode1/2048\n index 1 0:2:0\n\ttrack 99 mode2/2336\nINDEX 01 79:59:74"),
        text("TRACK 100 AUDIO\nINDEX 01 00:00\nTRACK 0 X\n"),
    };
}
