// The serial port in the built machine: its controllers and cards from the
// settings and "-p", and guest programs that poll a pad and write a card
// through it.
#include "core/machine/machine.h"
#include "core/machine/machine_teardown.h"
#include "core/machine/run_loop.h"
#include "ps1/memory_card.h"
#include "ps1/pad.h"
#include "ps1/pad_kinds.h"
#include "ps1/sio.h"
#include "win/keyboard.h"
#include "win/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// The first 14 bindings have a key and the others have none. The pad poll test picks keys with
// frame % 14 and uses them as an index, so it depends on these 14 being real keys.
constexpr int32_t default_keys[pad_binding_count] = {
    57, 28, 200, 205, 208, 203, 29, 157, 42, 54, 30, 31, 44, 45, -1, -1, -1, -1, -1, -1,
};

// Builds the whole machine around a program file in a temporary directory. The machine, its
// settings and the keyboard state are globals, so a test goes through build() and TearDown takes
// the machine apart again.
class sio_machine_test : public testing::Test {
protected:
    void SetUp() override
    {
        // Port 1 gets no keys, so a key press reaches only the pad in port 0.
        for (int port = 0; port < 2; port++)
            for (int i = 0; i < pad_binding_count; i++)
                bindings[port][i] = {port == 0 ? default_keys[i] : -1, -1, port, 0};
        std::memset(&keyboard_state, 0, sizeof keyboard_state);
    }
    void TearDown() override
    {
        // The machine has to go before the fixture's members do, because the settings given to it
        // refer to the binding tables held here.
        tear_down_machine();
        std::memset(&keyboard_state, 0, sizeof keyboard_state);
    }

    // The machine around a program image (an idle loop when none).
    bool build(std::vector<char> program = {char(0xFF), char(0xFF), 0, 0x10, 0, 0, 0, 0})
    {
        // Short programs are filled up with zeros to 4096 bytes; longer images keep their size.
        program.resize(std::max<size_t>(program.size(), 0x1000));
        std::string path = dir.file("bios.bin");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the machine is built from it.
        std::ofstream(path, std::ios::binary).write(program.data(), std::streamsize(program.size()));
        machine_settings.bios_path[0] = path;
        machine_settings.r3000_exec_mode = 0;
        machine_settings.bindings[0] = bindings[0];
        machine_settings.bindings[1] = bindings[1];
        return build_ps1_machine();
    }

    static std::vector<char> read_file(const char* path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The guest programs leave their results as words from 0x1000 in main memory, with 0x600D in
    // word 0 once they are done. Word 64 is therefore at 0x1100.
    static uint32_t result(int i)
    {
        uint32_t v;
        std::memcpy(&v, main_ram + 0x1000 + 4 * i, 4);
        return v;
    }

    binding_table bindings[2];
    temp_dir dir;
};

TEST_F(sio_machine_test, controllers_and_cards_take_their_places)
{
    struct {
        const char* what;
        int types[2];
        int pad_mode;
        int kind_in_port[2]; // -1 none
        bool port0_plugged;
    } cases[] = {
        {"nothing configured gives port 0 a normal pad", {-1, -1}, -1, {0, -1}, true},
        {"the configured kinds", {2, 1}, -1, {2, 1}, true},
        {"-p replaces port 0's", {2, 1}, 3, {3, 1}, true},
        {"-p past the list leaves port 0 without one", {2, -1}, 9, {-1, -1}, false},
        {"-p- leaves port 0's out", {1, -1}, -2, {1, -1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from default settings, so that a row does not inherit the controllers or pad mode
        // of the row before.
        machine_settings = machine_config{};
        machine_settings.controller_type[0] = c.types[0];
        machine_settings.controller_type[1] = c.types[1];
        machine_settings.pad_mode = c.pad_mode;
        machine_settings.rumble[0] = false;
        machine_settings.card_file[0] = dir.file("a.mcr");
        machine_settings.card_file[1] = dir.file("b.mcr");
        testing::internal::CaptureStdout();
        ASSERT_TRUE(build());
        std::string log = testing::internal::GetCapturedStdout();
        // The log names the pad mode whenever -p was given or port 0 had nothing configured. It
        // does so even for 9, where no pad results.
        if (c.pad_mode >= 0 || c.types[0] == -1) {
            EXPECT_NE(log.find("pad=" + std::to_string(c.pad_mode < 0 ? 0 : c.pad_mode)), std::string::npos);
        }
        for (int port = 0; port < 2; port++) {
            pad* p = controller_of_port[port];
            EXPECT_EQ(p ? pad_kind_index(p->tag()) : -1, c.kind_in_port[port]) << port;
            if (p && port == 0) {
                EXPECT_FALSE(p->rumble_enabled) << "pad 1's rumble setting";
            }
            bool plugged = p && (port == 1 || c.port0_plugged);
            // A plugged pad takes place 0 and the card place 1. With no pad plugged the card moves
            // up to place 0, so both checks then look at the same place.
            EXPECT_EQ(the_sio->slots[port][0], plugged ? static_cast<sio_device*>(p) : card_of_slot[port]);
            EXPECT_EQ(the_sio->slots[port][plugged ? 1 : 0], card_of_slot[port]);
            ASSERT_NE(card_of_slot[port], nullptr);
        }
        EXPECT_EQ(std::filesystem::file_size(dir.file("a.mcr")), 131072u);
        tear_down_machine();
    }
}

TEST_F(sio_machine_test, insert_and_remove_memory_cards)
{
    ASSERT_TRUE(build());
    std::string a = dir.file("a.mcr"), b = dir.file("b.mcr");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(insert_memory_card(a, 0));
    memory_card* first = card_of_slot[0];
    // Inserting the file a slot already holds reports success but must keep the same card object,
    // which the pointer comparison checks.
    EXPECT_TRUE(insert_memory_card(a, 0));
    EXPECT_EQ(card_of_slot[0], first) << "the same file again changes nothing";
    EXPECT_EQ(the_sio->slots[0][1], first);
    EXPECT_FALSE(insert_memory_card(a, 1)) << "the file of the other slot";
    EXPECT_EQ(card_of_slot[1], nullptr);
    ASSERT_TRUE(insert_memory_card(b, 0));
    EXPECT_NE(card_of_slot[0], nullptr);
    EXPECT_EQ(card_of_slot[0]->file_name, b);
    EXPECT_EQ(the_sio->slots[0][1], card_of_slot[0]) << "the new card in the first free place";
    remove_memory_card(0);
    EXPECT_EQ(card_of_slot[0], nullptr);
    EXPECT_EQ(the_sio->slots[0][1], nullptr);
    testing::internal::GetCapturedStdout();
}

#ifdef KEL_GUEST_PAD_POLL
// The test presses one button per frame; the guest polls once a frame.
TEST_F(sio_machine_test, guest_polls_the_pad_every_frame)
{
    std::vector<char> image = read_file(KEL_GUEST_PAD_POLL);
    ASSERT_FALSE(image.empty());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(build(image));
    testing::internal::GetCapturedStdout();
    // The word a poll should give: 0x41 above the 16 button bits, where a pressed button reads 0.
    // A button on bit 3 gives 0x41FFF7.
    auto word_of_frame = [](int frame) -> uint32_t {
        int button = frame % 14;
        return 0x410000u | (0xFFFFu & ~(1u << pad_button_bits[button]));
    };
    std::vector<uint32_t> frame_words;
    // The guest needs 60 polls. The bound of 70 leaves some frames for starting up and ends the
    // test if the guest never finishes.
    for (int frame = 0; frame < 70 && result(0) != 0x600D; frame++) {
        // Clearing the state first releases the key of the previous frame, so exactly one button
        // is down in each.
        std::memset(&keyboard_state, 0, sizeof keyboard_state);
        keyboard_state.snapshot[keyboard_state.current][default_keys[frame % 14]] = 0x80;
        frame_words.push_back(word_of_frame(frame));
        run_frame();
    }
    ASSERT_EQ(result(0), 0x600Du);
    ASSERT_EQ(result(1), 60u);
    // The first poll follows the first vblank; from then on one per frame.
    int offset = -1;
    // The frame of the first poll is not fixed, so it is looked for among the first four frames,
    // which press different keys. The later polls must then follow one by one from that offset.
    for (int d = 0; d < 4 && offset < 0; d++)
        if (result(2) == frame_words[d])
            offset = d;
    ASSERT_GE(offset, 0) << std::hex << result(2);
    // The poll words are in results 2 to 61 and the matching status words in 64 to 123. In 0x5A0F
    // the low byte has four bits set, for the four acknowledged bytes of a five-byte poll.
    for (int n = 0; n < 60; n++) {
        EXPECT_EQ(result(2 + n), frame_words[size_t(n + offset)]) << n;
        EXPECT_EQ(result(64 + n), 0x5A0Fu) << "0x5A, and every byte but the last acknowledged: " << n;
    }
}
#endif

#ifdef KEL_GUEST_CARD_RW
TEST_F(sio_machine_test, guest_writes_a_card_frame_and_reads_it_back)
{
    std::vector<char> image = read_file(KEL_GUEST_CARD_RW);
    ASSERT_FALSE(image.empty());
    std::vector<unsigned char> contents = pattern_bytes(131072, 5);
    std::string path = dir.write("card.mcr", contents);
    // The card file must be in the settings before build(), which puts the card in its slot.
    machine_settings.card_file[0] = path;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(build(image));
    testing::internal::GetCapturedStdout();
    for (int frame = 0; frame < 10 && result(0) != 0x600D; frame++)
        run_frame();
    ASSERT_EQ(result(0), 0x600Du);
    EXPECT_EQ(result(2), 0x08u) << "FLAG of a freshly inserted card";
    EXPECT_EQ(result(1), uint32_t('G'));
    EXPECT_EQ(result(6), 1u) << "only the end byte goes unacknowledged";
    EXPECT_EQ(result(3), 0x00u) << "FLAG after a write";
    EXPECT_EQ(result(4), uint32_t('G'));
    std::vector<unsigned char> frame(128);
    // The checksum is the XOR of the frame number's two bytes and the 128 data bytes. The frame is
    // 0x123, hence 0x01 and 0x23 to begin with.
    uint8_t sum = 0x01 ^ 0x23;
    for (int i = 0; i < 128; i++) {
        frame[size_t(i)] = uint8_t(i * 7 + 3);
        sum ^= frame[size_t(i)];
    }
    EXPECT_EQ(result(5), sum);
    EXPECT_EQ(std::memcmp(main_ram + 0x1100, frame.data(), 128), 0) << "read back";
    // Frames are 128 bytes, so frame 0x123 starts at byte 37248 of the file. The expected contents
    // are the original pattern with just this stretch replaced.
    std::copy(frame.begin(), frame.end(), contents.begin() + 0x123 * 128);
    // The file is read while the machine is still built, so the guest's write must have reached it
    // without waiting for a teardown.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(file, contents) << "the frame and nothing else";
}
#endif

} // namespace
