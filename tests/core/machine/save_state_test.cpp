// Whole-machine save states: the file's layout, the round trip, determinism on
// a busy guest, the checks that refuse a file with the machine unchanged, and
// the quicksave slots.
#include "core/machine/save_state.h"

#include "cd/cd_media.h"
#include "cd/msf.h"
#include "core/bus_device.h"
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/machine_teardown.h"
#include "core/machine/quicksave.h"
#include "core/machine/run_loop.h"
#include "cpu/r3000.h"
#include "gpu/gpu_base.h"
#include "ps1/cdrom.h"
#include "ps1/rcnt.h"
#include "ps1/rcnt_old_chunk.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

#ifdef KEL_CD_FIXTURES
const std::string disc_iso = std::string(KEL_CD_FIXTURES) + "/disc.iso";
#else
const std::string disc_iso;
#endif

// One top-level chunk of a state file.
struct chunk_place {
    uint32_t tag;
    size_t header;  // offset of the header
    size_t payload; // offset of the payload
    uint64_t size;
};

std::vector<chunk_place> top_level_chunks(const bytes& file)
{
    std::vector<chunk_place> chunks;
    for (size_t at = 4; at + 12 <= file.size();) {
        chunk_place c{};
        std::memcpy(&c.tag, &file[at], 4);
        std::memcpy(&c.size, &file[at + 4], 8);
        c.header = at;
        c.payload = at + 12;
        chunks.push_back(c);
        at = c.payload + size_t(c.size);
    }
    return chunks;
}

const chunk_place& find_chunk(const std::vector<chunk_place>& chunks, uint32_t tag_letters)
{
    for (const chunk_place& c : chunks)
        if ((c.tag & 0xFFFFFF00) == tag_letters || c.tag == tag_letters)
            return c;
    static chunk_place none{};
    ADD_FAILURE() << "no chunk " << std::hex << tag_letters;
    return none;
}

bytes chunk_bytes(uint32_t tag, const bytes& payload)
{
    bytes b(12 + payload.size());
    uint64_t size = payload.size();
    std::memcpy(&b[0], &tag, 4);
    std::memcpy(&b[4], &size, 8);
    std::copy(payload.begin(), payload.end(), b.begin() + 12);
    return b;
}

bytes saved_state()
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        EXPECT_TRUE(write_machine_state(out));
    }
    return bytes(file.start, file.start + file.tell());
}

uint32_t result(int i)
{
    uint32_t v;
    std::memcpy(&v, main_ram + 0x1000 + 4 * i, 4);
    return v;
}

// What a guest can see of the machine: memories, VRAM, the registers (without
// the slice counters, which mean nothing between frames) and the time.
uint64_t machine_hash()
{
    uint64_t h = 14695981039346656037ull;
    auto add = [&](const void* p, size_t n) {
        for (size_t i = 0; i < n; i++)
            h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    };
    add(main_ram, main_ram_size);
    add(scratchpad, scratchpad_size);
    std::unique_ptr<uint16_t[]> vram = the_gpu->gpu_vram_snapshot();
    add(vram.get(), 1024 * 512 * 2);
    r3000_registers regs = the_r3000->regs;
    regs.slice = {};
    add(&regs, sizeof regs);
    add(&time_base, sizeof time_base);
    return h;
}

class save_state_test : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kel_save_state_test_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        tear_down_machine();
        frame_counter = 0;
        fs::remove_all(dir);
    }

    // A machine around the busy guest with the xorriso disc in, or around an
    // idle loop when either is missing.
    void build()
    {
        std::vector<char> image;
#ifdef KEL_GUEST_BUSY_MACHINE
        std::ifstream in(KEL_GUEST_BUSY_MACHINE, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), {});
#endif
        if (image.empty())
            image = {char(0xFF), char(0xFF), 0, 0x10, 0, 0, 0, 0};
        image.resize(std::max<size_t>(image.size(), 0x1000));
        fs::path bios = dir / "bios.bin";
        std::ofstream(bios, std::ios::binary).write(image.data(), std::streamsize(image.size()));
        machine_settings.bios_path[0] = bios.string();
        machine_settings.r3000_exec_mode = 0;
        ASSERT_TRUE(build_ps1_machine());
        if (fs::exists(disc_iso))
            insert_cd(disc_iso.c_str());
    }
    void rebuild()
    {
        tear_down_machine();
        build();
    }
    bool busy_guest() const
    {
#ifdef KEL_GUEST_BUSY_MACHINE
        return fs::exists(disc_iso);
#else
        return false;
#endif
    }
    void frames(int n)
    {
        for (int i = 0; i < n; i++) {
            run_frame();
            frame_counter++;
            settle_disc();
        }
    }
    // Sectors reach the disc's ring on the medium's own thread, and a read
    // start that finds its sector missing retries later: waiting for the
    // sectors the controller goes for next keeps the machine's course
    // independent of the host's load.
    static void settle_disc()
    {
        if (!inserted_medium || !the_cdrom)
            return;
        raw_sector sector;
        for (const msf& m : {the_cdrom->setloc_msf, the_cdrom->position_msf})
            cd_media_read_raw(&sector, inserted_medium, msf_to_lba(m), true);
    }

    fs::path dir;
};

TEST_F(save_state_test, a_state_is_cpu_ram_then_each_device_in_list_order)
{
    build();
    frames(20);
    bytes file = saved_state();
    uint32_t magic;
    std::memcpy(&magic, file.data(), 4);
    EXPECT_EQ(magic, chunk_magic);
    std::vector<chunk_place> chunks = top_level_chunks(file);
    std::vector<uint32_t> tags;
    for (const chunk_place& c : chunks)
        tags.push_back(c.tag);
    // Each device's own chunk, tagged with the device's tag, in list order.
    std::vector<uint32_t> expected = {0x00555043, 0x004D4152};
    for (bus_device* d = device_list; d; d = d->next_device) {
        mem_outfile one;
        {
            chunk_outfile out(&one);
            d->save_state(out);
        }
        std::vector<chunk_place> own = top_level_chunks(bytes(one.start, one.start + one.tell()));
        if (own.empty()) {
            std::printf("device %08X writes no chunk yet\n", unsigned(d->tag()));
            continue;
        }
        EXPECT_EQ(own.size(), 1u) << std::hex << d->tag();
        EXPECT_EQ(own[0].tag, d->tag());
        expected.push_back(own[0].tag);
    }
    EXPECT_EQ(tags, expected);
    EXPECT_EQ(chunks.back().payload + chunks.back().size, file.size());
    EXPECT_EQ(chunks[1].size, uint64_t(main_ram_size + scratchpad_size));
    // The register block with its slice counters cleared, the time, the queue.
    EXPECT_GE(chunks[0].size, 568u + 8u + 4u);
    uint32_t counters[4];
    std::memcpy(counters, &file[chunks[0].payload], sizeof counters);
    EXPECT_EQ(counters[0] | counters[1] | counters[2] | counters[3], 0u);
}

// Every device of the machine writes its chunk and takes it back: a state
// loaded into a fresh machine saves to the same bytes.
TEST_F(save_state_test, save_load_into_a_fresh_machine_and_save_again_is_identical)
{
    build();
    frames(45);
    bytes first = saved_state();
    rebuild();
    std::string why;
    ASSERT_TRUE(load_machine_state(first.data(), first.size(), &why)) << why;
    bytes second = saved_state();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second);
}

// N frames, a state, M frames: the state loaded into a fresh machine (and
// into the one that ran on) runs the same M frames to the same machine.
TEST_F(save_state_test, a_loaded_state_runs_on_exactly_as_the_saved_machine)
{
    if (!busy_guest())
        GTEST_SKIP() << "needs the busy guest and the xorriso disc (MIPS toolchain, xorriso)";
    // The controller waits for each sector as "-A" makes it: otherwise when a
    // sector arrives depends on the host's reading thread.
    cdrom_wait_for_sectors = true;
    build();
    frames(40);
    ASSERT_GT(result(0), 20u) << "the guest runs a round per frame";
    bytes state = saved_state();
    uint32_t at_save = frame_counter;
    uint32_t rounds = result(0), answers = result(1), dma = result(8 + 3), timer = result(8 + 6);
    frames(30);
    // Everything the test means to cover was busy meanwhile.
    EXPECT_GT(result(0), rounds);
    EXPECT_GT(result(1), answers) << "CD-ROM answers";
    EXPECT_GT(result(8 + 3), dma) << "DMA interrupts";
    EXPECT_GT(result(8 + 6), timer) << "root counter 2 interrupts";
    uint64_t expected = machine_hash();

    frame_counter = at_save;
    ASSERT_TRUE(load_machine_state(state.data(), state.size()));
    frames(30);
    EXPECT_EQ(machine_hash(), expected) << "loaded over the machine that ran on";

    rebuild();
    frame_counter = at_save;
    ASSERT_TRUE(load_machine_state(state.data(), state.size()));
    frames(30);
    EXPECT_EQ(machine_hash(), expected) << "loaded into a fresh machine";
    cdrom_wait_for_sectors = false;
}

// A file that fails any check leaves RAM, registers, time, events and every
// device exactly as they were.
TEST_F(save_state_test, a_file_that_fails_a_check_changes_nothing)
{
    build();
    frames(30);
    bytes good = saved_state();
    frames(5);
    std::vector<chunk_place> chunks = top_level_chunks(good);
    const chunk_place gpu = find_chunk(chunks, make_state_tag('G', 'P', 'U', 0));
    struct bad_case {
        const char* name;
        std::function<void(bytes&)> spoil;
    } cases[] = {
        {"empty", [](bytes& b) { b.clear(); }},
        {"another magic", [](bytes& b) { b[3] = 'X'; }},
        {"cut inside RAM", [&](bytes& b) { b.resize(chunks[1].payload + 1000); }},
        {"cut inside the last chunk", [](bytes& b) { b.resize(b.size() - 3); }},
        {"a header past the end", [](bytes& b) {
             bytes extra = chunk_bytes(0x41414100, {});
             uint64_t huge = 1000;
             std::memcpy(&extra[4], &huge, 8);
             b.insert(b.end(), extra.begin(), extra.end());
         }},
        {"no RAM chunk", [&](bytes& b) { b[chunks[1].header] = 'X'; }},
        {"no CPU chunk", [&](bytes& b) { b[chunks[0].header] = 'X'; }},
        {"a short RAM chunk", [&](bytes& b) {
             uint64_t small = 16;
             std::memcpy(&b[chunks[1].header + 4], &small, 8);
             bytes rest(b.begin() + long(chunks[1].payload + chunks[1].size), b.end());
             b.resize(chunks[1].payload + 16);
             b.insert(b.end(), rest.begin(), rest.end());
         }},
        {"a CPU chunk without its queue", [&](bytes& b) {
             bytes rest(b.begin() + long(chunks[0].payload + chunks[0].size), b.end());
             uint64_t small = 568 + 8;
             std::memcpy(&b[chunks[0].header + 4], &small, 8);
             b.resize(chunks[0].payload + small);
             b.insert(b.end(), rest.begin(), rest.end());
         }},
        // Its queue's end lost and its size reaching over main RAM, whose
        // bytes would read as records.
        {"a CPU chunk that swallows RAM", [&](bytes& b) {
             const uint64_t over = chunks[1].payload + chunks[1].size - chunks[0].payload;
             std::memcpy(&b[chunks[0].header + 4], &over, 8);
             std::memset(&b[chunks[0].payload + 568 + 8], 0xAB, 4);
         }},
        // Refused after the file's event queue was read: the machine keeps its
        // own queue, and no device points at a node of the file's.
        {"a GPU chunk whose drawing area lies outside VRAM", [&](bytes& b) {
             uint32_t outside = 5000;
             std::memcpy(&b[gpu.payload + 4 * (2 + 16 + 2 + 15)], &outside, 4);
         }},
    };
    for (const bad_case& c : cases) {
        bytes before = saved_state();
        bytes file = good;
        c.spoil(file);
        std::string why;
        EXPECT_FALSE(load_machine_state(file.data(), file.size(), &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        EXPECT_TRUE(saved_state() == before) << c.name << ": the machine changed";
    }
    frames(2); // and it runs on
}

TEST_F(save_state_test, unknown_chunks_are_skipped_and_old_versions_load)
{
    build();
    frames(10);
    bytes good = saved_state();
    bytes file = good;
    bytes unknown = chunk_bytes(make_state_tag('X', 'Y', 'Z', 1), bytes(40, 7));
    file.insert(file.begin() + long(top_level_chunks(good)[2].header), unknown.begin(), unknown.end());
    // The root counters' chunk in its version 2, in the place of theirs.
    std::vector<chunk_place> chunks = top_level_chunks(file);
    const chunk_place rcnt_chunk = find_chunk(chunks, make_state_tag('R', 'C', 'T', 0));
    bytes v2 = rcnt_version_2_chunk();
    v2.erase(v2.begin(), v2.begin() + 4); // without the magic
    file.erase(file.begin() + long(rcnt_chunk.header), file.begin() + long(rcnt_chunk.payload + rcnt_chunk.size));
    file.insert(file.begin() + long(rcnt_chunk.header), v2.begin(), v2.end());

    rebuild();
    std::string why;
    ASSERT_TRUE(load_machine_state(file.data(), file.size(), &why)) << why;
    EXPECT_EQ(std::memcmp(main_ram, &good[chunks[1].payload], main_ram_size), 0);
    EXPECT_EQ(the_rcnt->counters[1].mode, 0x100u) << "the old counters converted";
    EXPECT_EQ(the_rcnt->counters[1].stamp, 99u);
    bytes again = saved_state();
    EXPECT_EQ(top_level_chunks(again).size(), top_level_chunks(good).size()) << "the unknown chunk is gone";
    frames(3);
}

// A device whose chunk the file lacks keeps its state and its pending events,
// which move over to the loaded queue.
TEST_F(save_state_test, a_device_missing_from_the_file_keeps_its_events)
{
    if (!busy_guest())
        GTEST_SKIP() << "needs the busy guest and the xorriso disc (MIPS toolchain, xorriso)";
    build();
    frames(20);
    bytes file = saved_state();
    std::vector<chunk_place> chunks = top_level_chunks(file);
    const chunk_place cd = find_chunk(chunks, make_state_tag('C', 'D', 'R', 0));
    file.erase(file.begin() + long(cd.header), file.begin() + long(cd.payload + cd.size));
    frames(3);
    ASSERT_NE(the_cdrom->pending_event, nullptr) << "a read in progress";
    event_node* pending = the_cdrom->pending_event;
    uint64_t due = pending->due;
    ASSERT_TRUE(load_machine_state(file.data(), file.size()));
    EXPECT_EQ(the_cdrom->pending_event, pending);
    EXPECT_NE(event_ref_of(pending), 0xFFFFFFFFu) << "still queued";
    EXPECT_EQ(pending->due, due);
    frames(5);
}

TEST(quicksave_name, boot_names_become_safe_game_names)
{
    struct name_case {
        const char* boot;
        const char* game;
    } cases[] = {
        {"cdrom:\\GAME_123.45;1", "GAME_123.45"},
        {"cdrom:\\DIR\\SLUS_000.01;1", "SLUS_000.01"},
        {"cdrom:/a/b/MAIN.EXE;1", "MAIN.EXE"},
        {"PLAIN.EXE", "PLAIN.EXE"},
        {"none", "none"},
        {"unknown", "unknown"},
        {"../../x", "______x"},
        {"/etc/passwd", "_etc_passwd"},
        {"cdrom:\\..;1", "__"},
        {"cdrom:\\.;1", "."},
        {"a b*?\x01\x7f;1", "a_b____"},
        {"...", "__."},
        {"", ""},
    };
    for (const name_case& c : cases) {
        std::string game = safe_file_name(boot_file_game_name(c.boot).c_str());
        EXPECT_EQ(game, c.game) << c.boot;
    }
    std::string long_name(300, 'A');
    EXPECT_EQ(safe_file_name(long_name.c_str()), std::string(64, 'A'));
}

TEST_F(save_state_test, quicksave_slots_are_named_after_the_disc)
{
    build();
    std::snprintf(the_cdrom->disc_name, sizeof the_cdrom->disc_name, "cdrom:\\GAME_123.45;1");
    EXPECT_EQ(quicksave_name(1), "quicksave_GAME_123.45_1.kev");
    std::snprintf(the_cdrom->disc_name, sizeof the_cdrom->disc_name, "cdrom:\\..\\..;1");
    EXPECT_EQ(quicksave_path("saves", 2), "saves/quicksave____2.kev") << "never a '..' in the name";
    eject_cd();
    EXPECT_EQ(quicksave_name(1), "quicksave_none_1.kev");
    EXPECT_EQ(quicksave_path("a\\saves", 5), "a/saves/quicksave_none_5.kev");
    EXPECT_EQ(game_name(), "none");
}

TEST_F(save_state_test, quicksave_makes_its_folder_and_quickload_of_an_empty_slot_says_nothing)
{
    build();
    frames(5);
    std::string folder = (dir / "saves").string();
    ASSERT_TRUE(quicksave(folder, 2));
    fs::path file = quicksave_path(folder, 2);
    EXPECT_EQ(file.parent_path(), dir / "saves");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    bytes state = saved_state();
    frames(3);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(quickload(folder, 3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(quickload(folder, 2));
    EXPECT_TRUE(saved_state() == state);
}

TEST_F(save_state_test, a_failed_save_keeps_the_previous_file_and_says_so)
{
    build();
    frames(3);
    fs::path target = dir / "state.kev";
    ASSERT_TRUE(save_state_file(target.string().c_str()));
    bytes previous;
    {
        std::ifstream in(target, std::ios::binary);
        previous.assign(std::istreambuf_iterator<char>(in), {});
    }
    frames(3);
    // A full disk: the temporary file is /dev/full.
    fs::create_symlink("/dev/full", target.string() + ".tmp");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(save_state_file(target.string().c_str()));
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("Unable to create file: Could not create " + target.string()), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".tmp"))) << "the temporary file goes";
    std::ifstream in(target, std::ios::binary);
    EXPECT_TRUE(bytes(std::istreambuf_iterator<char>(in), {}) == previous);

    // An unwritable place, and a file that is no state.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(save_state_file((dir / "no" / "such" / "x.kev").string().c_str()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not create"), std::string::npos);
    std::ofstream(dir / "text.kev") << "not a state";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load_state_file((dir / "text.kev").string().c_str()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid save state"), std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load_state_file((dir / "missing.kev").string().c_str()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("File not found: Could not open"), std::string::npos);
}

} // namespace
