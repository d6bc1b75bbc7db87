/*
 * Saves a CD-ROM controller to a chunk, loads it back and compares, first in the middle of a read,
 * then with hand-written chunks of versions 0 to 3, then with damaged ones. saved() and load() are
 * a pair: when events are included, their chunk comes first and is loaded first, since the
 * controller's chunk refers to its pending event. The event queue and time_base are global, so
 * each test starts at time 0 and the queue is emptied afterwards.
 */
#include "ps1/cdrom.h"

#include "cdrom_support.h"
#include "core/event.h"
#include "ps1/intc.h"
#include "test_memory.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr state_tag event_chunk = make_state_tag('E', 'V', 'T', 0);

bytes contents(const mem_outfile& file)
{
    return bytes(file.start, file.written_end);
}

// A chunk around a payload written by the test.
bytes chunk(state_tag tag, const bytes& payload)
{
    mem_outfile file;
    {
        // The inner scope ends the chunk writer before the file's bytes are read.
        chunk_outfile out(&file);
        out.open_chunk(tag);
        out.write(payload.data(), payload.size());
        out.close_chunk();
    }
    return contents(file);
}

struct payload_writer {
    bytes b;
    void u8(std::uint8_t v) { b.push_back(v); }
    // Low byte first: 999, which is 0x3E7, becomes E7 03 00 00.
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(std::uint8_t(v >> 8 * i));
    }
    void u64(std::uint64_t v)
    {
        u32(std::uint32_t(v));
        u32(std::uint32_t(v >> 32));
    }
    void fill(std::size_t n, std::uint8_t v) { b.insert(b.end(), n, v); }
};

class cdrom_state_test : public testing::Test {
protected:
    void SetUp() override
    {
        time_base = 0;
        cd.spu_port = &spu;
    }
    void TearDown() override
    {
        // The queue outlives the fixture, and an event left in it would still point to this test's
        // controller.
        clear_events();
        time_base = 0;
    }
    static void clear_events()
    {
        while (event_node* n = iop_event_queue.head) {
            event_queue_remove(n, iop_event_queue);
            event_pool_free(n);
        }
    }
    void run_until(std::uint64_t t) { run_events_until(t); }
    void command(std::uint8_t c, std::vector<std::uint8_t> params = {}) { send_cdrom_command(cd, c, params); }
    // Every answer queued so far, read and acknowledged, with the FIFO's
    // first bytes.
    bytes drain()
    {
        bytes seen;
        while (cd.has_current || !cd.response_queue.empty()) {
            // Index 1 makes 0x1F801803 the interrupt flag register, both for the answer type read
            // here and for the acknowledge below.
            cd.write8(0x1F801800, 1);
            seen.push_back(cd.read8(0x1F801803));
            // Bit 5 of the status register is set while the response FIFO still holds bytes.
            while (cd.read8(0x1F801800) & 0x20)
                seen.push_back(cd.read8(0x1F801801));
            cd.write8(0x1F801803, 7);
            // The next waiting answer follows the acknowledge a little later.
            run_until(current_cycle() + 10000);
        }
        // Sixteen bytes of the data FIFO are added, so that a wrong read position after a load
        // shows up in the comparison too.
        for (int i = 0; i < 16; ++i)
            seen.push_back(cd.read8(0x1F801802));
        return seen;
    }
    bytes saved(bool with_events)
    {
        mem_outfile file;
        {
            chunk_outfile out(&file);
            // The events must precede the controller: load() reads the chunks in this order and
            // accepts the event chunk only as the first.
            if (with_events) {
                out.open_chunk(event_chunk);
                event_queue_save(iop_event_queue, out);
                out.close_chunk();
            }
            cd.save_state(out);
        }
        return contents(file);
    }
    // Loads what saved() wrote; answers the controller's verdict.
    bool load(const bytes& b)
    {
        mem_infile file(b.data(), b.size());
        chunk_infile in(&file);
        std::uint32_t tag = in.open_chunk();
        if (tag == event_chunk) {
            if (!event_queue_load(iop_event_queue, in))
                return false;
            in.close_chunk();
            tag = in.open_chunk();
        }
        bool ok = cd.load_state(tag, in, state_pass::apply) == chunk_result::accepted;
        in.close_chunk();
        return ok;
    }
    // The controller in the middle of a read, with answers queued and current.
    void mid_read()
    {
        ASSERT_TRUE(cd.cdrom_insert_disc(&disc));
        command(0x01);
        // Bit 7 of the mode is clear, so the disc turns at single speed, 75 sectors a second. One
        // sector then takes 33868000 / 75 = 451573 cycles, the step used throughout these tests.
        command(0x0E, {0x20});
        command(0x02, {0x00, 0x02, 0x20});
        run_until(50000);
        command(0x06);
        run_until(50000 + 564466 + 451573 * 3);
        // Taking one answer byte and 30 data bytes moves both read positions off their start, so
        // that the saved state holds positions in mid-use.
        cd.write8(0x1F801800, 1);
        cd.read8(0x1F801801);
        for (int i = 0; i < 30; ++i)
            cd.read8(0x1F801802);
        command(0x19);
    }

    // The order matters: the interrupt controller is built from mem.processor and the CD-ROM
    // controller from both, so mem has to come first.
    test_memory mem;
    intc controller{mem.processor};
    cdrom_controller cd{mem.processor, &controller, 33868000};
    spu_double spu;
    test_disc disc;
};

TEST_F(cdrom_state_test, saved_and_loaded_back_to_the_same_bytes_and_answers)
{
    mid_read();
    bytes first = saved(true);
    std::uint64_t at = time_base;
    // Four more sector times give the answers that the loaded controller has to repeat.
    run_until(at + 451573 * 4);
    bytes later = drain();

    // Back to the saved moment: the same bytes, and the same answers after.
    time_base = at;
    // The run above moved the clock on by four sectors; it is back at the saved moment before the
    // events are loaded.
    ASSERT_TRUE(load(first));
    EXPECT_EQ(saved(true), first);
    ASSERT_NE(cd.pending_event, nullptr);
    // The pending event is a pointer, so loading has to find the event in the loaded queue and tie
    // it to this controller.
    EXPECT_EQ(cd.pending_event->target, &cd);
    run_until(at + 451573 * 4);
    EXPECT_EQ(drain(), later);
}

// Older chunks: what each version lacks keeps its value.
TEST_F(cdrom_state_test, older_versions_load)
{
    struct version_case {
        std::uint8_t version;
        std::uint8_t drive_status; // after the load
        bool loc_from_chunk;
    };
    // Versions 0 and 1 hold flags in place of the status byte. Reading gives 0x20 and playing
    // 0x80, together with 0x02: version 0 loads as 0x22 and version 1 as 0xA2. Versions 2 and 3
    // hold the byte itself.
    for (const version_case& c :
         {version_case{0, 0x22, false}, {1, 0xA2, false}, {2, 0x80, false}, {3, 0x91, true}}) {
        SCOPED_TRACE(int(c.version));
        // One controller loads all the versions in turn, so these fields are set afresh each time.
        // A field the chunk lacks must still have this value afterwards.
        std::uint8_t loc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::memcpy(cd.loc_bytes, loc, 8);
        cd.xa_next = 77;
        cd.autopause_end = 555;
        cd.drive_status = 0x11;
        cd.first_insert = true;

        payload_writer w;
        w.u8(0x19); w.u8(0xAA); w.u8(3); w.u8(1);
        w.fill(64, 0x42);
        w.u32(5);
        w.u8(0x20);
        w.u8(0); w.u8(2); w.u8(16);
        w.u8(0); w.u8(2); w.u8(17);
        w.fill(cdrom_controller::buffer_bytes, 0x33);
        // Byte 12 of slot 3: 2352 * 3 + 12 = 7068.
        w.u32(2352 * 3 + 12); // data_start
        if (c.version >= 4)
            w.u32(0);
        w.u8(1); w.u8(2); // filter
        if (c.version >= 3) {
            w.fill(8, 0xEE);
            w.u8(0x91);
        }
        // In order: response position, data size, data count, data offset, write slot, read slot
        // and number of buffered sectors.
        for (std::uint32_t v : {0u, 2340u, 100u, 12u, 4u, 3u, 1u})
            w.u32(v);
        w.u8(1); w.fill(32, 0x77); w.u8(4); w.u8(1); // one queued answer
        // Each queued answer begins with a 1; this 0 ends the queue.
        w.u8(0);
        w.u8(0); // no current answer
        switch (c.version) {
        case 0: w.u8(1); w.u8(1); break;             // reading, disc_ready
        case 1: w.u8(1); w.u8(1); w.u8(1); w.u8(1); break; // reading, playing, streaming, disc_ready
        case 2: w.u8(0x80); w.u8(1); w.u8(1); break; // drive_status, streaming, disc_ready
        default: w.u8(1); w.u8(0); w.u8(0); break;   // disc_ready, streaming, first_insert
        }
        // All ones in place of an event's index means that no event is pending.
        w.u32(0xFFFFFFFF);
        w.u64(123456);
        if (c.version >= 1)
            w.u32(999);
        if (c.version >= 3)
            w.u32(40);

        bytes b = chunk(make_state_tag('C', 'D', 'R', c.version), w.b);
        ASSERT_TRUE(load(b));
        EXPECT_EQ(cd.status, 0x19);
        EXPECT_EQ(cd.param_pos, 5u);
        EXPECT_EQ(cd.data_start, 2352u * 3 + 12);
        EXPECT_EQ(cd.data_read, 12u) << "byte 12 of slot 0";
        EXPECT_EQ(cd.drive_status, c.drive_status);
        EXPECT_EQ(cd.data_size, 2340u);
        EXPECT_EQ(cd.buffered, 1u);
        ASSERT_EQ(cd.response_queue.size(), 1u);
        EXPECT_EQ(cd.response_queue.front().length, 4);
        EXPECT_FALSE(cd.has_current);
        EXPECT_TRUE(cd.disc_ready);
        EXPECT_EQ(cd.streaming, c.version == 1 || c.version == 2);
        EXPECT_EQ(cd.next_sector_time, 123456u);
        EXPECT_EQ(cd.autopause_end, c.version >= 1 ? 999u : 555u);
        EXPECT_EQ(cd.xa_next, c.loc_from_chunk ? 40 : 77);
        EXPECT_EQ(cd.loc_bytes[0], c.loc_from_chunk ? 0xEE : 1);
        EXPECT_EQ(cd.first_insert, !c.loc_from_chunk) << "only version 3 and 4 store it";
    }
    // Versions past 5 and other letters are not this controller's.
    bytes saved_now = saved(false);
    for (state_tag t : {make_state_tag('C', 'D', 'R', 6), make_state_tag('C', 'D', 'X', 4)}) {
        mem_infile file(saved_now.data(), saved_now.size());
        chunk_infile in(&file);
        in.open_chunk();
        EXPECT_EQ(cd.load_state(t, in, state_pass::apply), chunk_result::not_mine);
    }
}

// Every position, count and index is checked before the controller changes.
TEST_F(cdrom_state_test, corrupt_chunks_are_refused)
{
    mid_read();
    cd.cdrom_stop(); // no pending event in the chunk
    // A queued answer takes 35 bytes, so the offsets below hold only for exactly one.
    cd.response_queue.resize(1);
    ASSERT_TRUE(cd.has_current);
    const bytes good = saved(false);
    // The payload's layout, from the end of the chunk header.
    const std::size_t payload = 37758 + 35 + 1 + 35 + 3 + 4 + 8 + 8 + 13;
    ASSERT_GT(good.size(), payload);
    const std::size_t h = good.size() - payload;
    const std::size_t queue = h + 37758, current = queue + 36, event_ref = current + 35 + 3;
    // These four checks make a changed layout fail here, before the cases overwrite the wrong
    // bytes.
    ASSERT_EQ(good[h + 37734], 2340 & 0xFF) << "data_size where the layout puts it";
    ASSERT_EQ(good[queue], 1);
    ASSERT_EQ(good[current], 1);
    ASSERT_EQ(good[event_ref], 0xFF);

    struct corruption {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> value;
    };
    // Values are low byte first, and several are the first one out of range: 0x9301 is 37633, one
    // past the 37632 buffer bytes, 0x0931 is 2353, one past a sector, and frame 75 follows the
    // last, 74.
    const corruption cases[] = {
        {"index", h + 3, {4}},
        {"param_pos", h + 68, {65, 0, 0, 0}},
        {"setloc frame", h + 75, {75}},
        {"position second", h + 77, {60}},
        {"data_start", h + 37711, {0x01, 0x93, 0, 0}},
        {"data_read", h + 37715, {0x40, 0x9C, 0, 0}},
        {"response_pos", h + 37730, {33, 0, 0, 0}},
        {"data_size", h + 37734, {0xE8, 0x03, 0, 0}},
        {"data_count", h + 37738, {0x31, 0x09, 0, 0}},
        {"negative data_count", h + 37738, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"data_offset", h + 37742, {13, 0, 0, 0}},
        {"write_slot", h + 37746, {16, 0, 0, 0}},
        {"read_slot", h + 37750, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"buffered", h + 37754, {17, 0, 0, 0}},
        {"queue flag", queue, {2}},
        {"queued length 0", queue + 33, {0}},
        {"queued length 33", queue + 33, {33}},
        {"current length 0", current + 33, {0}},
        {"disc_ready", current + 35, {2}},
        {"event reference", event_ref, {5, 0, 0, 0}},
    };
    for (const corruption& c : cases) {
        SCOPED_TRACE(c.what);
        bytes b = good;
        std::copy(c.value.begin(), c.value.end(), b.begin() + std::ptrdiff_t(c.at));
        EXPECT_FALSE(load(b));
        EXPECT_EQ(saved(false), good) << "the controller is unchanged";
    }
    // The current answer cannot be read past its length.
    bytes b = good;
    // Position 2 and length 1 are each valid alone; only the two together are wrong.
    b[h + 37730] = 2;
    b[current + 33] = 1;
    EXPECT_FALSE(load(b));
    // A chunk cut short.
    b = good;
    b.resize(b.size() - 1);
    EXPECT_FALSE(load(b));
    EXPECT_EQ(saved(false), good);
    // The undamaged chunk still loads, so the refusals came from the changed bytes.
    EXPECT_TRUE(load(good));
}

} // namespace
