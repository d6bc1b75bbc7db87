// The SPU's state chunk: a round trip is byte-identical, older versions are
// converted, and a chunk with a count, offset or value out of range is
// refused with the SPU unchanged.

#include "spu_support.h"

#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Sixteen bytes precede the payload in a saved file. payload_of drops them so that a payload can
// be wrapped again under another version's tag.
constexpr std::size_t header_bytes = 4 + 12; // the file's magic and the chunk header
// Payload offset of the reference list in version 6: 524288 bytes of sound RAM, 4 of transfer
// address, 8 more, then 24 voice records of 96 bytes, 526604 in all. Voice 0's current reference
// begins here, with the run's start address first and the sample index 4 bytes on.
constexpr std::size_t refs_at = 524288 + 4 + 8 + 24 * 96;

bytes save(spu& device)
{
    mem_outfile file;
    {
        // The writer's block ends before the buffer is copied, so whatever its destructor does to
        // the file comes before the copy.
        chunk_outfile out(&file);
        device.save_state(out);
    }
    return bytes(file.start, file.written_end);
}

// Lets a test alter, shorten or assemble a payload first and then have a chunk written around the
// result, under the tag of any version.
bytes chunk(state_tag tag, const bytes& payload)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        out.open_chunk(tag);
        out.write(payload.data(), payload.size());
        out.close_chunk();
    }
    return bytes(file.start, file.written_end);
}

// Checked, then applied when the check accepts it, as a state load does;
// true when the state was taken.
bool load(spu& device, const bytes& file)
{
    mem_infile m(file.data(), file.size());
    chunk_infile in(&m);
    std::uint32_t tag = in.open_chunk();
    std::uint64_t payload = in.tell();
    // Only an accepted check goes on to the apply pass. The refusal test relies on the check pass
    // leaving the device alone.
    if (device.load_state(tag, in, state_pass::check) != chunk_result::accepted)
        return false;
    // The check has read its way through the payload, so the apply pass needs the position back at
    // the payload's start.
    in.seek_begin(payload);
    return device.load_state(tag, in, state_pass::apply) == chunk_result::accepted;
}

bytes payload_of(const bytes& file)
{
    return bytes(file.begin() + header_bytes, file.end());
}

// Overwrites four bytes in place, in the machine's own byte order. `at` + 4 must not exceed the
// payload's size.
void put32(bytes& b, std::size_t at, std::uint32_t v)
{
    std::memcpy(&b[at], &v, 4);
}

// Voice 0 loops a sample with a loop-start block, voice 2 plays a one-shot
// sample, voice 5 was keyed on and ran out; registers and time stand apart.
void play_something(spu_rig& b)
{
    std::vector<adpcm_block> loop;
    // 24 blocks of 28 samples make 672. The last block repeats and block 4 is the loop start, so
    // the first pass plays 672 samples and each later one the 560 from sample 112 on.
    for (int i = 0; i < 24; ++i)
        loop.push_back(flat_block(std::uint8_t(4 + i % 8), std::uint8_t(i % 5), i == 23 ? adpcm_loop_end | adpcm_repeat
                                                                              : i == 4 ? adpcm_loop_start | adpcm_repeat
                                                                                       : 0,
                                  std::uint8_t(i * 3)));
    b.upload(0x2000, loop[0].bytes, 24 * 16);
    std::vector<adpcm_block> shot;
    for (int i = 0; i < 8; ++i)
        shot.push_back(flat_block(6, 1, i == 7 ? adpcm_loop_end : 0, std::uint8_t(i + 1)));
    b.upload(0x6000, shot[0].bytes, 8 * 16);
    b.w(0x1AA, 0xC001);
    // The pitch is 0x0800 + v * 0x300, where 0x1000 is one source sample per output sample. In
    // 3000 output samples voice 0 covers about 1500 and has looped, while voices 2 (0x0E00) and 5
    // (0x1700) have long passed the 224 samples at 0x6000.
    for (int v : {0, 2, 5}) {
        b.voice(v, 0x4, std::uint16_t(0x0800 + v * 0x300));
        b.voice(v, 0x6, v == 0 ? 0x2000 / 8 : 0x6000 / 8);
        b.voice(v, 0x8, 0x000F);
        b.voice(v, 0xA, 0x0000);
        b.voice(v, 0x0, 0x3FFF);
        b.voice(v, 0x2, 0x2FFF);
    }
    // 0x0025 has bits 0, 2 and 5 set, one for each voice prepared above. Their registers are
    // written before this key-on.
    b.w(0x188, 0x0025);
    b.advance(3000);
    b.device->spu_catch_up();
    b.w(0x1B0, 0x4000);
    b.w(0x198, 0x0001);
    // The uploads moved the transfer address, so this last write leaves it at a known value:
    // 0x1234 * 8 = 0x91A0.
    b.w(0x1A6, 0x1234);
}

TEST(spu_state, save_load_save_is_byte_identical)
{
    spu_rig a;
    play_something(a);
    const spu_voice& looping = a.device->voices[0];
    // Run 0 stands for no run. Both must be non-zero, or the saved state would hold no references
    // to restore.
    ASSERT_NE(looping.run, 0u);
    ASSERT_NE(looping.repeat_run, 0u);
    // Nothing here plays XA sound, so a negative history value is planted to make the trip.
    a.device->xa.history[1] = -1234;
    bytes first = save(*a.device);
    // Voice 0 has a current and a repeat reference, the others none.
    ASSERT_EQ(first.size(), header_bytes + refs_at + 8 + 16 + 23 * 8 + 512);

    spu_rig b;
    testing::internal::CaptureStdout();
    bool loaded = load(*b.device, first);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << printed;
    EXPECT_EQ(printed, "");
    // Saving again compares the whole state at once; the checks after it name single fields, so a
    // failure is easier to place.
    EXPECT_EQ(save(*b.device), first);
    const spu_voice& restored = b.device->voices[0];
    EXPECT_EQ(restored.position, looping.position);
    EXPECT_EQ(restored.level, looping.level);
    EXPECT_EQ(restored.phase, looping.phase);
    // Run numbers belong to each device's own cache, so the two runs are compared by their start
    // in sound RAM.
    EXPECT_EQ(b.device->cache.run(restored.repeat_run).start, a.device->cache.run(looping.repeat_run).start);
    EXPECT_EQ(restored.repeat_position, looping.repeat_position);
    EXPECT_EQ(b.device->xa.history[1], -1234);
    EXPECT_EQ(b.device->reg(0x1B0), 0x4000);
    EXPECT_EQ(b.device->transfer_address, 0x1234u * 8);
}

TEST(spu_state, a_chunk_out_of_range_is_refused_and_changes_nothing)
{
    spu_rig source;
    play_something(source);
    const bytes good = payload_of(save(*source.device));
    // Voice 0's current reference is the first in the reference list.
    struct refusal {
        const char* name;
        // Alters a copy of the good payload before it is wrapped. It does nothing in the version
        // cases, where the tag alone must cause the refusal.
        std::function<void(bytes&)> spoil;
        std::uint32_t version = 6;
    };
    const std::uint32_t voice0 = 524288 + 4 + 8;
    // Several values sit just past a limit: 0x80000 is one past the last byte of sound RAM, 0x4000
    // one past the largest volume 0x3FFF, and 24 * 28 = 672 one past the last index of the
    // 24-block sample.
    const refusal cases[] = {
        {"transfer address past sound RAM", [](bytes& p) { put32(p, 524288, 0x80000); }},
        {"envelope phase 6", [&](bytes& p) { put32(p, voice0 + 28, 6); }},
        {"level above 31 bits", [&](bytes& p) { put32(p, voice0 + 36, 0x80000000u); }},
        {"volume beyond 15 bits", [&](bytes& p) { put32(p, voice0 + 56, 0x4000); }},
        {"envelope step with no end", [&](bytes& p) {
             put32(p, voice0 + 32, 0x100);
             put32(p, voice0 + 76, 0xFFFFFFFF);
         }},
        {"envelope running far past full", [&](bytes& p) {
             // Eight steps of 0x10000000 already make 0x80000000, more than a 31-bit level holds,
             // and the count here is 100.
             put32(p, voice0 + 32, 0x10000000);
             put32(p, voice0 + 76, 100);
         }},
        {"run start past sound RAM", [](bytes& p) { put32(p, refs_at, 0x80010); }},
        {"run start inside a block", [](bytes& p) { put32(p, refs_at, 0x2008); }},
        {"sample index past its run", [](bytes& p) { put32(p, refs_at + 4, 24 * 28); }},
        {"truncated", [](bytes& p) { p.resize(p.size() - 100); }},
        {"one word too many", [](bytes& p) { p.insert(p.end() - 512, 4, 0); }},
        {"version 3", [](bytes&) {}, 3},
        {"version 1", [](bytes&) {}, 1},
        {"version 7", [](bytes&) {}, 7},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        spu_rig b;
        play_something(b);
        // The device must differ from the source, or a partly applied chunk would go unseen. This
        // register and the byte at 0x70000, outside both uploads, are set only here.
        b.w(0x1B2, 0x7777);
        b.device->sound_ram[0x70000] = 0x42;
        const bytes before = save(*b.device);
        bytes p = good;
        c.spoil(p);
        testing::internal::CaptureStdout();
        bool loaded = load(*b.device, chunk(make_state_tag('S', 'P', 'U', std::uint8_t(c.version)), p));
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(loaded);
        EXPECT_NE(printed, "");
        EXPECT_EQ(save(*b.device), before);
    }
    // The payload and version are good and only the third letter of the tag differs, so the
    // letters must be checked too.
    spu_rig b;
    EXPECT_FALSE(load(*b.device, chunk(make_state_tag('S', 'P', 'V', 6), good)));
}

TEST(spu_state, version_4_restores_sound_ram_and_registers_with_every_voice_silent)
{
    spu_rig source;
    play_something(source);
    const bytes v6 = payload_of(save(*source.device));
    // Version 4 has no voice records and no reference list: the first 524300 bytes are followed
    // directly by the 512 bytes of registers.
    bytes v4(v6.begin(), v6.begin() + 524288 + 4 + 8);
    v4.insert(v4.end(), v6.end() - 512, v6.end());

    spu_rig b;
    play_something(b);
    // Voice 0 is looping already and voice 1 is keyed on just before the load, so the load has
    // activity to silence.
    b.w(0x188, 0x0002);
    testing::internal::CaptureStdout();
    bool loaded = load(*b.device, chunk(make_state_tag('S', 'P', 'U', 4), v4));
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << printed;
    EXPECT_EQ(printed, "Warning: converting version 4 SPU state save\n");
    for (const spu_voice& v : b.device->voices)
        EXPECT_EQ(v.run, 0u);
    EXPECT_EQ(b.device->sounding, 0u);
    EXPECT_EQ(std::memcmp(b.device->sound_ram.get(), source.device->sound_ram.get(), 0x80000), 0);
    EXPECT_EQ(b.device->reg(0x1B0), 0x4000);
}

TEST(spu_state, version_5_records_take_their_fields_over_and_rebuild_the_runs)
{
    spu_rig source;
    play_something(source);
    const bytes v6 = payload_of(save(*source.device));
    // Version 5 begins with the same 524300 bytes but puts each voice's references right behind
    // its 112-byte record. Voice 3 takes 112 + 8 + 4 = 124 bytes, every other voice 112 + 4 + 4 =
    // 120.
    bytes v5(v6.begin(), v6.begin() + 524288 + 4 + 8);
    for (int v = 0; v < 24; ++v) {
        std::uint8_t record[112] = {};
        if (v == 3) {
            std::uint32_t fraction = 0x123, phase = 2;
            // Version 5 keeps the level as a float with 1.0 for 2^31, so 0.5 must come back as
            // 0x40000000.
            float level = 0.5f;
            std::memcpy(record + 20, &fraction, 4);
            std::int32_t segment_position = -1;
            std::memcpy(record + 24, &segment_position, 4);
            std::memcpy(record + 28, &phase, 4);
            std::memcpy(record + 52, &level, 4);
            std::int32_t volume = 0x1234;
            std::memcpy(record + 60 + 16, &volume, 4); // becomes the left volume at 56
            std::uint64_t key_on = 777;
            std::memcpy(record + 104, &key_on, 8);
        } else {
            std::int32_t segment_position = -1;
            std::memcpy(record + 24, &segment_position, 4);
            record[28] = 5;
        }
        v5.insert(v5.end(), record, record + 112);
        // A present reference is a start address and a sample index. An absent one is the single
        // word 0xFFFFFFFF, so only the first 4 of these 8 bytes are added for the other voices.
        std::uint32_t refs[2] = {v == 3 ? 0x6000u : 0xFFFFFFFFu, 5};
        v5.insert(v5.end(), reinterpret_cast<std::uint8_t*>(refs),
                  reinterpret_cast<std::uint8_t*>(refs) + (v == 3 ? 8 : 4));
        std::uint32_t no_repeat = 0xFFFFFFFF;
        v5.insert(v5.end(), reinterpret_cast<std::uint8_t*>(&no_repeat), reinterpret_cast<std::uint8_t*>(&no_repeat) + 4);
    }
    v5.insert(v5.end(), v6.end() - 512, v6.end());

    spu_rig b;
    testing::internal::CaptureStdout();
    bool loaded = load(*b.device, chunk(make_state_tag('S', 'P', 'U', 5), v5));
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << printed;
    EXPECT_EQ(printed, "Warning: converting version 5 SPU state save\n");
    const spu_voice& v = b.device->voices[3];
    EXPECT_EQ(v.fraction, 0x123u);
    EXPECT_EQ(v.phase, 2u);
    EXPECT_EQ(v.level, 0x40000000u);
    EXPECT_EQ(v.left_volume, 0x1234);
    EXPECT_EQ(v.key_on_time, 777u);
    // The chunk holds an address, not a run, and nothing was uploaded to this rig, so the run has
    // to come from the sound RAM in the chunk.
    ASSERT_NE(v.run, 0u);
    EXPECT_EQ(b.device->cache.run(v.run).start, 0x6000u);
    EXPECT_EQ(v.position, 5u);
    EXPECT_EQ(b.device->voices[4].run, 0u);
}

TEST(spu_state, version_2_tables_convert_with_the_repeat_in_the_current_run)
{
    spu_rig source;
    play_something(source);
    const bytes v6 = payload_of(save(*source.device));
    bytes v2(v6.begin(), v6.begin() + 524288 + 4);
    // These bytes lie between the transfer address and the eight bytes that follow it directly in
    // version 6. The conversion must step over them for the later fields to line up.
    v2.insert(v2.end(), 129036, 0);
    v2.insert(v2.end(), v6.begin() + 524288 + 4, v6.begin() + 524288 + 4 + 8);
    std::uint8_t table[24][76] = {};
    std::uint32_t one = 1, fraction = 0x10, phase = 4;
    float level = 0.25f;
    // This first word is set for voice 1 alone, the one voice that has a reference behind the
    // table.
    std::memcpy(table[1] + 0, &one, 4);
    std::memcpy(table[1] + 4, &fraction, 4);
    std::memcpy(table[1] + 12, &phase, 4);
    std::memcpy(table[1] + 36, &level, 4);
    for (int v = 0; v < 24; ++v)
        if (v != 1)
            table[v][12] = 5;
    v2.insert(v2.end(), &table[0][0], &table[0][0] + sizeof table);
    // One start address serves two indexes: current sample 3 and repeat sample 2. The repeat run
    // must therefore equal the current run after the load.
    const std::uint32_t refs[3] = {0x6000, 3, 2};
    v2.insert(v2.end(), reinterpret_cast<const std::uint8_t*>(refs), reinterpret_cast<const std::uint8_t*>(refs) + 12);
    v2.insert(v2.end(), v6.end() - 512, v6.end());

    spu_rig b;
    testing::internal::CaptureStdout();
    bool loaded = load(*b.device, chunk(make_state_tag('S', 'P', 'U', 2), v2));
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << printed;
    EXPECT_EQ(printed, "Warning: converting version 2 SPU state save\n");
    const spu_voice& v = b.device->voices[1];
    EXPECT_EQ(v.fraction, 0x10u);
    EXPECT_EQ(v.phase, 4u);
    EXPECT_EQ(v.level, 0x20000000u);
    ASSERT_NE(v.run, 0u);
    EXPECT_EQ(b.device->cache.run(v.run).start, 0x6000u);
    EXPECT_EQ(v.position, 3u);
    EXPECT_EQ(v.repeat_run, v.run);
    EXPECT_EQ(v.repeat_position, 2u);
    EXPECT_EQ(b.device->voices[0].run, 0u);
}

} // namespace
