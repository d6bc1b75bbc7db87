#include "spu_support.h"

#include <gtest/gtest.h>

namespace {

// A looping sample of `count` blocks at `offset`: loop start on the first,
// loop end with repeat on the last; every sample 16384.
void put_loop(spu_rig& b, std::uint32_t offset, int count, std::uint8_t last_flags = adpcm_loop_end | adpcm_repeat)
{
    std::vector<adpcm_block> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back(flat_block(0, 0, i == count - 1 ? last_flags : i == 0 ? adpcm_loop_start : 0, 4));
    b.upload(offset, blocks[0].bytes, std::uint32_t(count) * 16);
}

void key_on_voice(spu_rig& b, int v, std::uint32_t offset, std::uint16_t pitch = 0x1000)
{
    b.voice(v, 0x4, pitch);
    b.voice(v, 0x6, std::uint16_t(offset / 8));
    b.voice(v, 0x8, 0x000F);
    b.voice(v, 0xA, 0x0000);
    b.voice(v, 0x0, 0x3FFF);
    b.voice(v, 0x2, 0x3FFF);
    if (v < 16)
        b.w(0x188, std::uint16_t(1u << v));
    else
        b.w(0x18A, std::uint16_t(1u << (v - 16)));
}

} // namespace

// Every register reads back what was written, except the key words (0 after
// they act), the data port (it writes sound RAM) and SPUSTAT (computed).
TEST(spu_registers, writes_and_reads)
{
    struct reg_case {
        std::uint32_t offset;
        std::uint16_t value;
        std::uint16_t reads;
    };
    const reg_case cases[] = {
        {0x000, 0x1234, 0x1234}, {0x004, 0x3FFF, 0x3FFF}, {0x006, 0x0200, 0x0200}, {0x008, 0x8F3A, 0x8F3A},
        {0x00A, 0x1FFF, 0x1FFF}, {0x00E, 0x0345, 0x0345}, {0x172, 0x4321, 0x4321}, {0x180, 0x3FFF, 0x3FFF},
        {0x184, 0x1000, 0x1000}, {0x188, 0x0000, 0x0000}, {0x18C, 0x0001, 0x0000}, {0x190, 0x0006, 0x0006},
        {0x194, 0x0010, 0x0010}, {0x198, 0x00FF, 0x00FF}, {0x1A0, 0xBEEF, 0xBEEF}, {0x1A2, 0x1234, 0x1234},
        {0x1A4, 0x0800, 0x0800}, {0x1A6, 0x0200, 0x0200}, {0x1A8, 0x5555, 0x0000}, {0x1AC, 0x0004, 0x0004},
        {0x1B0, 0x7FFF, 0x7FFF}, {0x1B4, 0x0101, 0x0101}, {0x1C0, 0x007D, 0x007D}, {0x1FE, 0x8000, 0x8000},
    };
    spu_rig b;
    EXPECT_EQ(b.r(0x1AC), 0x480) << "statusl at power-on";
    for (const reg_case& c : cases) {
        b.w(c.offset, c.value);
        EXPECT_EQ(b.r(c.offset), c.reads) << std::hex << c.offset;
    }
    // 8- and 32-bit accesses see the same image.
    b.device->write32(0x1F801C10, 0xAABBCCDD);
    EXPECT_EQ(b.r(0x010), 0xCCDD);
    EXPECT_EQ(b.r(0x012), 0xAABB);
    EXPECT_EQ(b.device->read8(0x1F801C11), 0xCC);
    EXPECT_EQ(b.device->read32(0x1F801C10), 0xAABBCCDDu);
    b.device->write8(0x1F801C13, 0x11);
    EXPECT_EQ(b.r(0x012), 0x11BB);
}

// SPUSTAT mirrors ctrl's low six bits and shows the transfer mode and the
// interrupt flag.
TEST(spu_registers, status_follows_ctrl)
{
    struct stat_case {
        std::uint16_t ctrl;
        std::uint16_t stat;
    };
    const stat_case cases[] = {
        // bit 7 is ctrl bit 5; bits 8 and 9 the transfer modes 2 and 3
        {0x003F, 0x02BF}, {0x0000, 0x0000}, {0x0015, 0x0015}, {0x002A, 0x01AA},
        {0x0020, 0x01A0}, {0x0030, 0x02B0}, {0x8010, 0x0010},
    };
    spu_rig b;
    for (const stat_case& c : cases) {
        b.w(0x1AA, c.ctrl);
        EXPECT_EQ(b.r(0x1AE) & 0x3FF, c.stat) << std::hex << c.ctrl;
        EXPECT_EQ(b.r(0x1AE) & 0x3F, c.ctrl & 0x3F);
    }
}

TEST(spu_registers, ctrl_power_on_resets_the_attack_registers_once)
{
    spu_rig b;
    b.voice(5, 0x8, 0x1234);
    b.w(0x1AA, 0x8000);
    for (int v = 0; v < 24; ++v)
        EXPECT_EQ(b.r(std::uint32_t(v) * 16 + 8), 0x00FF) << v;
    b.voice(5, 0x8, 0x1234);
    b.w(0x1AA, 0xC000);
    EXPECT_EQ(b.r(5 * 16 + 8), 0x1234);
}

// Key-on and key-off of one voice in one write release and restart it; ENDX
// is cleared at key-on and set when the voice plays its loop-end block, and
// stays set while it loops.
TEST(spu_registers, key_on_key_off_and_endx)
{
    spu_rig b;
    put_loop(b, 0x2000, 2);
    b.w(0x1AA, 0xC000);
    key_on_voice(b, 3, 0x2000);
    EXPECT_EQ(b.device->sounding, 1u << 3);
    EXPECT_EQ(b.r(0x3C), 1) << "curvol at key-on";
    b.advance(60);
    b.device->spu_catch_up();
    EXPECT_EQ(b.r(0x19C), 1 << 3) << "the loop end was played";
    b.advance(60);
    b.device->spu_catch_up();
    EXPECT_EQ(b.r(0x19C), 1 << 3) << "still set while looping";
    EXPECT_TRUE(b.device->sounding & (1u << 3));

    b.device->write32(0x1F801D88, 1u << 3); // 32-bit: key-on word
    b.device->write32(0x1F801D8C, 0);
    b.w(0x18C, 1 << 3);
    EXPECT_EQ(b.device->voices[3].phase, envelope_release);
    b.device->regs[0x188 >> 1] = 1 << 3;
    b.w(0x18C, 1 << 3); // both words at once
    EXPECT_EQ(b.device->voices[3].phase, envelope_attack) << "released, then started again";
    EXPECT_EQ(b.r(0x188), 0);
    EXPECT_EQ(b.r(0x18C), 0);
    EXPECT_EQ(b.r(0x19C), 0) << "key-on clears ENDX";
}

TEST(spu_registers, pitch_steps_and_narrow_writes)
{
    struct pitch_case {
        std::int32_t frequency;
        std::uint16_t pitch;
        std::uint32_t step;
    };
    const pitch_case cases[] = {
        {44100, 0x1000, 0x1000}, {22050, 0x1000, 0x2000}, {44100, 0x3FFF, 0x3FFF},
        {44100, 0x4000, 0x4000}, {44100, 0xFFFF, 0x4000}, {44100, 0x0000, 0},
    };
    for (const pitch_case& c : cases) {
        spu_settings.frequency = c.frequency;
        spu_rig b;
        spu_settings.frequency = c.frequency;
        put_loop(b, 0x2000, 4);
        key_on_voice(b, 0, 0x2000, c.pitch);
        EXPECT_EQ(b.device->voices[0].step, c.step) << c.frequency << " " << c.pitch;
    }
    spu_rig b;
    put_loop(b, 0x2000, 4);
    key_on_voice(b, 0, 0x2000, 0x1000);
    b.device->write8(0x1F801C05, 0x08);
    b.device->write32(0x1F801C04, 0x0800);
    EXPECT_EQ(b.device->voices[0].step, 0x1000u) << "8- and 32-bit writes change the image only";
    b.voice(0, 0x0, 0x3FFF);
    EXPECT_EQ(b.device->voices[0].step, 0x800u) << "the next 16-bit write to the voice updates it";
}

// The data port writes at the running transfer address and wraps at the end
// of sound RAM; DMA uses and advances the same address.
TEST(spu_registers, data_port_and_dma)
{
    spu_rig b;
    b.w(0x1A6, 0xFFFF);
    b.w(0x1A8, 0xA1B2);
    b.w(0x1A8, 0xC3D4);
    EXPECT_EQ(b.device->sound_ram[0x7FFF8], 0xB2);
    EXPECT_EQ(b.device->sound_ram[0x7FFF9], 0xA1);
    EXPECT_EQ(b.device->sound_ram[0x7FFFA], 0xD4);
    b.w(0x1A6, 0xFFFF);
    for (int i = 0; i < 4; ++i)
        b.w(0x1A8, std::uint16_t(0x1111 * (i + 1)));
    EXPECT_EQ(b.device->sound_ram[0x7FFFE], 0x44) << "the last halfword";
    b.w(0x1A8, 0x5555);
    EXPECT_EQ(b.device->sound_ram[0], 0x55) << "wrapped to 0";

    // DMA of 0x100 bytes at 0x7FF80 moves 0x80.
    for (int i = 0; i < 0x100; ++i)
        b.guest[0x1000 + std::size_t(i)] = std::uint8_t(i + 1);
    b.w(0x1A6, 0xFFF0);
    EXPECT_EQ(b.device->spu_dma(0x00040010, 0x80001000, 0x01000201), 0x40u);
    EXPECT_EQ(b.device->sound_ram[0x7FFFF], 0x80);
    EXPECT_EQ(b.device->sound_ram[0x7FF7F], 0x00);

    // Two DMAs after one transaddr write lie one after the other; sync mode 0
    // takes its length from BCR's low half.
    b.w(0x1A6, 0x1000 / 8);
    b.device->spu_dma(0x00010008, 0x80001000, 0x01000201);
    b.device->spu_dma(0x00000008, 0x80001020, 0x01000001);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(b.device->sound_ram[0x1000 + std::size_t(i)], i + 1) << i;

    // Read back from sound RAM: the same bytes, and the code range told.
    b.w(0x1A6, 0x1000 / 8);
    b.invalidated.clear();
    b.device->spu_dma(0x00010010, 0x80004000, 0x01000200);
    EXPECT_EQ(std::memcmp(&b.guest[0x4000], &b.device->sound_ram[0x1000], 64), 0);
    ASSERT_EQ(b.invalidated.size(), 1u);
    EXPECT_EQ(b.invalidated[0], (std::pair<std::uint32_t, std::uint32_t>{0x80004000, 0x80004040}));

    // A transfer from the last word of RAM wraps with the RAM's mirrors and
    // never leaves the buffer.
    b.w(0x1A6, 0x2000 / 8);
    std::memcpy(&b.guest[0x1FFFFC], "\x01\x02\x03\x04", 4);
    b.guest[0] = 9;
    b.device->spu_dma(0x00010004, 0x801FFFFC, 0x01000201);
    EXPECT_EQ(b.device->sound_ram[0x2000], 1);
    EXPECT_EQ(b.device->sound_ram[0x2004], 9) << "continues at the start of RAM";
}

// The interrupt fires once when a data-port write, a DMA, a voice or a capture
// write reaches the IRQ address, and not again until acknowledged by writing
// ctrl bit 6 as 0.
TEST(spu_registers, irq_sources_fire_once_until_acknowledged)
{
    spu_rig b;
    b.w(0x1A4, 0x3000 / 8);
    b.w(0x1AA, 0xC040);
    b.w(0x1A6, 0x3000 / 8);
    b.w(0x1A8, 1);
    EXPECT_EQ(b.irqs, 1);
    EXPECT_EQ(b.r(0x1AE) & 0x40, 0x40);
    b.w(0x1A6, 0x3000 / 8);
    b.w(0x1A8, 1);
    EXPECT_EQ(b.irqs, 1) << "not again before the acknowledgement";
    b.w(0x1AA, 0xC000);
    EXPECT_EQ(b.r(0x1AE) & 0x40, 0);
    b.w(0x1AA, 0xC040);
    b.w(0x1A6, 0x2FF0 / 8);
    b.device->spu_dma(0x00010010, 0x80001000, 0x01000201);
    EXPECT_EQ(b.irqs, 2) << "DMA over the address";

    // A voice heading for the address: an event at the sample it gets there.
    b.w(0x1AA, 0xC000);
    put_loop(b, 0x4000, 8);
    b.w(0x1A4, (0x4000 + 5 * 16) / 8);
    b.w(0x1AA, 0xC040);
    key_on_voice(b, 2, 0x4000);
    ASSERT_NE(b.device->irq_event, nullptr);
    EXPECT_EQ(b.device->irq_event->due, time_base + 140 * spu_rig::cycles_per_sample);
    b.advance(139);
    EXPECT_EQ(b.irqs, 2);
    b.advance(2);
    EXPECT_EQ(b.irqs, 3) << "raised while rendering up to the event";

    // The capture of voice 1 reaches 0x800 + 0x100 after 128 samples.
    b.w(0x1AA, 0xC000);
    b.device->capture_offset = 0;
    b.w(0x1A4, 0x900 / 8);
    b.w(0x1AA, 0xC040);
    b.advance(130);
    EXPECT_EQ(b.irqs, 4);
    EXPECT_EQ(b.r(0x1AE) & 0x800, 0) << "first half of the capture buffers";
}

// The frame's sound goes to the stream: a minimum lock of one frame with
// "Sync", none without; leftover fill is compared in frames, so a quarter of a
// frame left over is not thrown away.
TEST(spu_registers, frame_output_to_the_stream)
{
    for (bool sync : {true, false}) {
        spu_settings.sync = sync;
        spu_rig b(true);
        spu_settings.sync = sync;
        b.device->spu_frame_output();
        EXPECT_EQ(b.stream->last_minimum, sync ? 2940u : 0u);
    }
    spu_rig b(true);
    ASSERT_NE(b.stream, nullptr);
    EXPECT_TRUE(b.stream->playing);
    b.stream->split = true;
    put_loop(b, 0x2000, 4);
    b.w(0x1AA, 0xC000);
    key_on_voice(b, 0, 0x2000);
    // The program runs a frame; catch-ups render 200 frames ahead of the rest.
    b.advance(200);
    b.device->spu_catch_up();
    b.advance(735 - 200);
    b.device->spu_frame_output();
    ASSERT_EQ(b.stream->written.size(), 735u * 2);
    EXPECT_EQ(b.device->ring_fill, 0u);
    // The voice plays 1 x (level) x volume: non-zero after the attack.
    EXPECT_GT(b.stream->written[2 * 100], 0);
    EXPECT_EQ(b.stream->written[2 * 100], b.stream->written[2 * 100 + 1]);

    // A frame rendered a quarter frame beyond what the stream took: the rest
    // stays as the stream's lead, frame after frame.
    b.frame_start = time_base;
    b.stream->lock_bytes = 735 * 4 - 184 * 4;
    b.advance(735);
    b.device->spu_catch_up();
    b.device->spu_frame_output();
    EXPECT_EQ(b.device->ring_fill, 184u * 4);
    b.stream->lock_bytes = 735 * 4;
    for (int frame = 0; frame < 6; ++frame) {
        b.frame_start = time_base;
        b.advance(735);
        b.device->spu_frame_output();
        EXPECT_EQ(b.device->ring_fill, 184u * 4) << frame;
    }
    // A stream that stops asking while the program renders: more than a frame
    // left over on average is dropped.
    b.stream->lock_bytes = 0;
    bool dropped = false;
    for (int frame = 0; frame < 4; ++frame) {
        b.frame_start = time_base;
        b.advance(735);
        b.device->spu_catch_up();
        b.device->spu_frame_output();
        dropped = dropped || b.device->ring_fill == 0;
    }
    EXPECT_TRUE(dropped);
}

// Without a stream the SPU renders each frame and lets it go.
TEST(spu_registers, no_stream_keeps_time)
{
    spu_rig b;
    EXPECT_EQ(b.device->stream, nullptr);
    put_loop(b, 0x2000, 4, adpcm_loop_end);
    b.w(0x1AA, 0xC000);
    key_on_voice(b, 0, 0x2000);
    b.device->spu_frame_output();
    EXPECT_EQ(b.device->sounding, 0u) << "the 112 samples ended within the frame";
    EXPECT_EQ(b.device->ring_fill, 0u);
}
