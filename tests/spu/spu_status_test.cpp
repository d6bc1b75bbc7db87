// The SPU's overlay: the XA volume hotkeys, the page's text, choosing and
// flagging voices, and the "sound.ram" dump and load.

#include "spu/spu_status.h"

#include "win/osd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test an overlay, images of the registers and sound RAM, and a view that points into
// them. The view holds raw pointers to the vectors' storage, so the tests change the contents in
// place and never resize them. The hotkeys, voice choice, flags and text queue are globals, set
// again before each test so that none sees what another left.
struct overlay_fixture : testing::Test {
    void SetUp() override
    {
        spu_hotkeys = {0x58, 0x4E, 0x4A}; // F12, keypad + and -
        spu_selected_voice = 0;
        spu_flagged_voices = 0;
        osd_clear();
        regs.assign(256, 0);
        ram.assign(0x80000, 0);
        view.reverb_name = "Room";
        view.regs = regs.data();
        view.sound_ram = ram.data();
        view.sound_ram_loaded = [this] { ++loads; };
    }
    void TearDown() override { osd_clear(); }

    // One frame with these keys pressed (an edge) and these held.
    void frame(std::set<int> pressed = {}, std::set<int> held = {})
    {
        // The queue is emptied first, so texts() afterwards gives just what this frame drew.
        osd_clear();
        spu_status_input input{[&](int c) { return pressed.count(c) > 0; },
                               [&](int c) { return held.count(c) > 0; }};
        spu_status(overlay, view, input);
    }

    // Joins each queued entry into "x,y:text", so one comparison covers position, wording and
    // order.
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (int i = 0; i < osd_queued(); ++i) {
            int x, y;
            const char* t;
            osd_entry(i, &x, &y, &t);
            out.push_back(std::to_string(x) + "," + std::to_string(y) + ":" + t);
        }
        return out;
    }

    spu_overlay overlay;
    spu_status_view view{};
    std::vector<std::uint16_t> regs;
    std::vector<std::uint8_t> ram;
    int loads = 0;
};

TEST_F(overlay_fixture, xa_volume_keys_move_both_sides_and_show_the_value)
{
    frame({}, {0x4E});
    EXPECT_EQ(overlay.xa_volume[0], 0x8000);
    EXPECT_EQ(texts(), std::vector<std::string>{"520,470:XA:100"});
    // Starts at 1 for the key's own frame. 99 of the 150 idle frames add to it, so the value stays
    // up for 100 frames in all.
    int shown = 1;
    for (int i = 0; i < 150; ++i) {
        frame();
        shown += !texts().empty();
    }
    EXPECT_EQ(shown, 100);

    // Each held frame moves the volume by 256, and 128 * 256 = 0x8000, just enough to go from full
    // to 0.
    for (int i = 0; i < 128; ++i)
        frame({}, {0x4A});
    EXPECT_EQ(overlay.xa_volume[0], 0);
    EXPECT_EQ(overlay.xa_volume[1], 0);
    EXPECT_EQ(texts(), std::vector<std::string>{"520,470:XA:0"});
    frame({}, {0x4A, 0x4E}); // rising wins
    EXPECT_EQ(overlay.xa_volume[0], 256);
}

TEST_F(overlay_fixture, the_page_shows_the_spu_and_its_voices)
{
    // The image is indexed by 16-bit word, so byte offsets are halved. Voice v's registers start
    // at word v * 8.
    regs[0x184 / 2] = 0x1234;
    regs[0x186 / 2] = 0x5678;
    regs[0x1B0 / 2] = 0x7FFF;
    regs[0x198 / 2] = 0x0002;   // voice 1 to the reverb
    regs[0x19A / 2] = 0x0080;   // voice 23 to the reverb
    regs[0x190 / 2] = 0x0004;   // voice 2 pitch-modulated
    regs[0x194 / 2] = 0x0002;   // voice 1 plays noise
    regs[1 * 8 + 6] = 0x7FFF;   // voice 1's curvol
    regs[2 * 8 + 6] = 0xFFFF;
    // 5000 / 1024 is 4.88, which the heading shows as 4k.
    view.cache_bytes = 5000;
    view.queue_fill = 2940;
    view.xa_fill = 8064;
    view.cdda_fill = 2352;
    view.sounding = 0x2;
    view.phase[1] = 2;
    view.phase[2] = 5;
    frame({0x58});
    ASSERT_TRUE(overlay.shown);
    std::vector<std::string> t = texts();
    // One heading and 24 voice lines. Voice v's line is at y = 58 + 8 * v, so voice 23 is at 242.
    // The count must hold before the entries are indexed.
    ASSERT_EQ(t.size(), 25u);
    EXPECT_EQ(t[0], "10,42:Reverb: Room  rvol=1234:5678  cache=4k  queue=2940  xa_queue=8064\n"
                    "ccda_queue=2352  mvol=0000:0000  cdvol=7fff:0000\n");
    EXPECT_EQ(t[1], "10,58:00: >      0 \n");
    // The bar is 50 marks long at 0xFFFF and rounds down: 0x7FFF * 50 / 0xFFFF is just under 25,
    // so 24 marks are drawn.
    EXPECT_EQ(t[2], "10,66:01:  R *$ N2 " + std::string(24, '#') + "\n");
    EXPECT_EQ(t[3], "10,74:02:     $F 5 " + std::string(50, '#') + "\n");
    EXPECT_EQ(t[24], "10,242:23:  R     0 \n");
    frame({0x58});
    EXPECT_FALSE(overlay.shown);
    EXPECT_TRUE(texts().empty());
}

TEST_F(overlay_fixture, voice_choice_stops_at_both_ends_and_flags_toggle)
{
    overlay.shown = true;
    frame({0x18});
    EXPECT_EQ(spu_selected_voice, 0);
    // From voice 0, 23 steps reach the last voice; the other seven must change nothing.
    for (int i = 0; i < 30; ++i)
        frame({0x19});
    EXPECT_EQ(spu_selected_voice, 23);
    frame({0x16});
    EXPECT_EQ(spu_flagged_voices, 1u << 23);
    // Moves to voice 22, whose flag then goes on, off and on again while voice 23's bit must stay
    // set.
    frame({0x18});
    frame({0x16});
    frame({0x16});
    frame({0x16});
    EXPECT_EQ(spu_flagged_voices, 1u << 23 | 1u << 22);
    overlay.shown = false;
    frame({0x19}); // the page's keys act only while it shows
    EXPECT_EQ(spu_selected_voice, 22);
}

TEST_F(overlay_fixture, sound_ram_dumps_and_loads_whole_or_not_at_all)
{
    std::filesystem::path old = std::filesystem::current_path();
    // mkdtemp writes the directory's final name over the six X characters, so it needs a string it
    // can modify.
    std::string pattern = (std::filesystem::temp_directory_path() / "kel_spu_XXXXXX").string();
    std::filesystem::path dir = mkdtemp(pattern.data());
    // The overlay opens "sound.ram" by a relative name, so the working directory decides where the
    // file goes.
    std::filesystem::current_path(dir);
    overlay.shown = true;
    // i * 7 alone repeats every 256 bytes. Adding the number of the 4 KB page, 0 to 127, makes the
    // pages differ, so data landing in the wrong page would show.
    for (std::size_t i = 0; i < ram.size(); ++i)
        ram[i] = std::uint8_t(i * 7 + (i >> 12));
    std::vector<std::uint8_t> saved = ram;

    testing::internal::CaptureStdout();
    frame({0x25});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "saving...\n");
    EXPECT_EQ(std::filesystem::file_size(dir / "sound.ram"), 0x80000u);

    std::fill(ram.begin(), ram.end(), 0);
    testing::internal::CaptureStdout();
    frame({0x26});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "loading...\n");
    EXPECT_EQ(ram, saved);
    EXPECT_EQ(loads, 1);

    // A short file changes nothing.
    std::filesystem::resize_file(dir / "sound.ram", 1000);
    // A fill unlike the file's contents, so even a partial copy of the 1000 bytes would show.
    std::fill(ram.begin(), ram.end(), 0x55);
    testing::internal::CaptureStdout();
    frame({0x26});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "loading...\nspu: cannot read sound.ram\n");
    EXPECT_EQ(ram, std::vector<std::uint8_t>(0x80000, 0x55));
    EXPECT_EQ(loads, 1);

    std::filesystem::remove(dir / "sound.ram");
    testing::internal::CaptureStdout();
    frame({0x26});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "loading...\nspu: cannot read sound.ram\n");

    // The directory is left before it is removed, so later tests run in one that still exists.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

} // namespace
