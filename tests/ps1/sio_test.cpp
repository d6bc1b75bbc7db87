// The serial port: registers, selection, the acknowledge interrupt and the
// 'SIO' chunk with its nested device chunks.
#include "ps1/sio.h"

#include "core/event.h"
#include "ps1/analog_pad.h"
#include "ps1/intc.h"
#include "ps1/normal_pad.h"
#include "test_memory.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t joy_data = 0x1F801040, joy_stat = 0x1F801044, joy_mode = 0x1F801048, joy_ctrl = 0x1F80104A,
                   joy_baud = 0x1F80104E;

// A device that answers one address byte and counts what the port asks of it.
struct fake_device : sio_device {
    fake_device(uint8_t address, uint32_t delay, int length = 100) : address(address), delay(delay), length(length) {}
    bool select(uint8_t byte) override
    {
        if (byte != address)
            return false;
        selects++;
        sent = 0;
        return true;
    }
    bool exchange(uint8_t byte, uint8_t& reply) override
    {
        last = byte;
        reply = uint8_t(0x10 + sent);
        return ++sent < length;
    }
    void deselect() override { deselects++; }
    void state_loaded() override { loads++; }
    uint32_t ack_delay() override { return delay; }
    void poll() override { polls++; }

    uint8_t address;
    uint32_t delay;
    int length;
    int selects = 0, deselects = 0, polls = 0, sent = 0, loads = 0;
    uint8_t last = 0;
};

class sio_test : public testing::Test {
protected:
    void SetUp() override
    {
        time_base = 0;
        sio_plug(0, port, &pad_device);
        sio_plug(0, port, &card_device);
    }
    void TearDown() override { time_base = 0; }

    void ctrl(uint16_t v) { port.write16(joy_ctrl, v); }
    void send(uint8_t b) { port.write8(joy_data, b); }
    // Runs the events due by the given time.
    void run_until(uint64_t cycle)
    {
        time_base = cycle;
        run_due_events();
    }
    bool irq7() const { return interrupts.i_stat & (1u << intc_sio); }
    int queued() const
    {
        int n = 0;
        for (event_node* e = iop_event_queue.head; e; e = e->next)
            n += e->target == &port;
        return n;
    }

    test_memory mem;
    intc interrupts{mem.processor};
    sio port{&interrupts};
    fake_device pad_device{0x01, 1500};
    fake_device card_device{0x81, 700};
};

TEST_F(sio_test, address_bytes_choose_the_device)
{
    ctrl(0x1003);
    send(0x01);
    EXPECT_EQ(port.selected, &pad_device);
    EXPECT_EQ(port.read8(joy_data), 0xFF) << "nobody drives the address byte's reply";
    send(0x42);
    EXPECT_EQ(pad_device.last, 0x42);
    EXPECT_EQ(port.read8(joy_data), 0x10);
    ctrl(0x0000);
    EXPECT_EQ(port.selected, nullptr);
    ctrl(0x1003);
    send(0x81);
    EXPECT_EQ(port.selected, &card_device);
    // Port 1 holds nothing: its address byte selects nobody.
    ctrl(0x0000);
    ctrl(0x3003);
    send(0x01);
    EXPECT_EQ(port.selected, nullptr);
    // Without its card, port 0 answers 0x81 as an empty port does.
    sio_unplug(0, port, &card_device);
    ctrl(0x0000);
    ctrl(0x1003);
    send(0x81);
    EXPECT_EQ(port.selected, nullptr);
    EXPECT_EQ(port.read8(joy_data), 0xFF);
}

TEST_F(sio_test, a_byte_nobody_answers_raises_nothing)
{
    ctrl(0x1003);
    send(0x55);
    EXPECT_EQ(port.selected, nullptr);
    EXPECT_EQ(port.read8(joy_data), 0xFF);
    EXPECT_EQ(queued(), 0);
    // Until /CS is asserted again no byte is an address byte.
    send(0x01);
    EXPECT_EQ(port.selected, nullptr);
    run_until(10000);
    EXPECT_FALSE(irq7());
    EXPECT_FALSE(port.read16(joy_stat) & 0x200);
}

TEST_F(sio_test, acknowledge_after_the_device_delay)
{
    ctrl(0x1003);
    send(0x01);
    run_until(1499);
    EXPECT_FALSE(irq7());
    run_until(1500);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(port.read16(joy_stat) & 0x200, 0x200);
    // Bit 4 clears the flag at the same write.
    ctrl(0x1013);
    EXPECT_EQ(port.read16(joy_stat) & 0x200, 0);
    EXPECT_EQ(port.read16(joy_ctrl), 0x1003) << "bit 4 is not stored";
    EXPECT_EQ(port.selected, &pad_device) << "acknowledging keeps the exchange";

    ctrl(0x0000);
    ctrl(0x1003);
    interrupts.i_stat = 0;
    send(0x81);
    run_until(1500 + 699);
    EXPECT_FALSE(irq7());
    run_until(1500 + 700);
    EXPECT_TRUE(irq7());
}

TEST_F(sio_test, without_bit_12_exchanges_run_but_raise_nothing)
{
    ctrl(0x0003);
    send(0x01);
    send(0x42);
    EXPECT_EQ(pad_device.last, 0x42);
    EXPECT_EQ(queued(), 2);
    run_until(5000);
    EXPECT_FALSE(irq7());
    EXPECT_EQ(port.read16(joy_stat) & 0x200, 0);
}

TEST_F(sio_test, the_last_byte_gets_no_acknowledge)
{
    fake_device short_device{0x01, 100, 2};
    sio_unplug(0, port, &pad_device);
    sio_plug(0, port, &short_device);
    EXPECT_EQ(port.slots[0][0], &short_device) << "the first free place";
    ctrl(0x1003);
    send(0x01);
    send(0x42);
    send(0x00);
    EXPECT_EQ(port.selected, nullptr);
    EXPECT_EQ(queued(), 2) << "the address byte and the first, not the last";
    EXPECT_EQ(short_device.deselects, 0) << "a device that stops is not deselected";
}

TEST_F(sio_test, releasing_cs_or_changing_port_deselects)
{
    struct {
        const char* what;
        uint16_t second;
        int deselects;
        bool still_selected;
    } cases[] = {
        {"/CS released", 0x1001, 1, false},
        {"the other port", 0x3003, 1, false},
        {"the same port again", 0x1003, 0, true},
        {"a reset", 0x0040, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ctrl(0x0000);
        pad_device.deselects = 0;
        ctrl(0x1003);
        send(0x01);
        ASSERT_EQ(port.selected, &pad_device);
        ctrl(c.second);
        EXPECT_EQ(pad_device.deselects, c.deselects);
        EXPECT_EQ(port.selected != nullptr, c.still_selected);
    }
    // After the reset the control register reads 0 and nothing is stored of it.
    EXPECT_EQ(port.read16(joy_ctrl), 0);
    // A byte after /CS is asserted again is an address byte.
    ctrl(0x1003);
    send(0x01);
    EXPECT_EQ(port.selected, &pad_device);
}

TEST_F(sio_test, register_widths)
{
    port.write16(joy_mode, 0x5678);
    EXPECT_EQ(port.read16(joy_mode), 0x0038);
    port.write8(joy_mode, 0x78);
    EXPECT_EQ(port.read32(joy_mode) & 0xFFFF, 0x0038u);
    port.write16(joy_baud, 0x0088);
    EXPECT_EQ(port.read16(joy_baud), 0x0088);
    EXPECT_EQ(port.read8(joy_baud), 0x88);
    ctrl(0x5678 & ~0x0040);
    EXPECT_EQ(port.read16(joy_ctrl), 0x5628) << "bits 4 and 6 are not stored";
    EXPECT_EQ(port.read8(joy_ctrl), 0x28);
    ctrl(0x5678);
    EXPECT_EQ(port.read16(joy_ctrl), 0);
    EXPECT_EQ(port.read16(joy_stat) & 7, 7);
    // A word written at offset 0 sends its low byte; every width reads it back.
    ctrl(0x1003);
    port.write32(joy_data, 0xAB01);
    EXPECT_EQ(port.selected, &pad_device);
    port.write32(joy_data, 0x42);
    EXPECT_EQ(port.read8(joy_data), 0x10);
    EXPECT_EQ(port.read16(joy_data), 0x10);
    EXPECT_EQ(port.read32(joy_data), 0x10u);
}

TEST_F(sio_test, poll_reaches_every_plugged_device_and_unplug_ends_the_selection)
{
    sio_poll_devices(port);
    EXPECT_EQ(pad_device.polls, 1);
    EXPECT_EQ(card_device.polls, 1);
    fake_device third{0x02, 10};
    sio_plug(0, port, &third);
    EXPECT_NE(port.slots[0][0], &third);
    EXPECT_NE(port.slots[0][1], &third) << "a full port takes nothing";
    ctrl(0x1003);
    send(0x01);
    sio_unplug(0, port, &pad_device);
    EXPECT_EQ(port.selected, nullptr);
    EXPECT_EQ(port.slots[0][0], nullptr);
    sio_unplug(0, port, &third); // not held: ignored
    EXPECT_EQ(port.slots[0][1], &card_device);
}

// State: a port with real pads, saved and loaded into another port.
std::vector<uint8_t> save(sio& s)
{
    mem_outfile out;
    {
        chunk_outfile chunks(&out);
        s.save_state(chunks);
    }
    return std::vector<uint8_t>(out.start, out.start + out.tell());
}

bool load(sio& s, const std::vector<uint8_t>& bytes)
{
    mem_infile in_file(bytes.data(), bytes.size());
    chunk_infile in(&in_file);
    state_tag tag = in.open_chunk();
    // Checked, then applied when the check accepts it, as a state load does.
    std::uint64_t payload = in.tell();
    chunk_result r = s.load_state(tag, in, state_pass::check);
    if (r == chunk_result::accepted) {
        in.seek_begin(payload);
        EXPECT_EQ(s.load_state(tag, in, state_pass::apply), chunk_result::accepted);
    }
    bool claimed = r != chunk_result::not_mine;
    in.close_chunk();
    // Whatever the loader took or refused, it leaves the reader inside its
    // own chunk, so that the state's next chunk follows.
    EXPECT_EQ(in.open_chunk(), no_chunk);
    return claimed;
}

class sio_state_test : public testing::Test {
protected:
    void SetUp() override
    {
        std::memset(bindings, 0xFF, sizeof bindings);
        time_base = 0;
    }
    binding_table bindings;
    test_memory mem;
    intc interrupts{mem.processor};
};

TEST_F(sio_state_test, round_trip_with_nested_device_chunks)
{
    sio a(&interrupts);
    analog_pad pad_a(bindings);
    pad_a.buttons = 0xBEEF;
    sio_plug(1, a, &pad_a);
    a.write16(joy_ctrl, 0x3003);
    a.write16(joy_baud, 0x88);
    a.write8(joy_data, 0x01);
    a.write8(joy_data, 0x42);
    std::vector<uint8_t> bytes = save(a);

    sio b(&interrupts);
    analog_pad pad_b(bindings);
    sio_plug(1, b, &pad_b);
    ASSERT_TRUE(load(b, bytes));
    EXPECT_EQ(b.selected, &pad_b);
    EXPECT_EQ(b.control, 0x3003);
    EXPECT_EQ(b.baud, 0x88);
    EXPECT_EQ(pad_b.buttons, 0xBEEF);
    EXPECT_EQ(pad_b.index, 1);
    EXPECT_EQ(pad_b.received[0], 0x42);
    EXPECT_EQ(save(b), bytes);
    // Every device hears of the load, also one that keeps no state (a card
    // then counts as inserted again).
    fake_device card(0x81, 700);
    sio_plug(0, b, &card);
    ASSERT_TRUE(load(b, bytes));
    EXPECT_EQ(card.loads, 1);
}

TEST_F(sio_state_test, another_model_keeps_the_plugged_pad_as_it_is)
{
    sio a(&interrupts);
    analog_pad saved_pad(bindings);
    saved_pad.buttons = 0x1234;
    saved_pad.index = 5;
    sio_plug(0, a, &saved_pad);
    std::vector<uint8_t> bytes = save(a);

    sio b(&interrupts);
    normal_pad plugged(bindings);
    plugged.buttons = 0xFFFE;
    sio_plug(0, b, &plugged);
    ASSERT_TRUE(load(b, bytes));
    EXPECT_EQ(plugged.buttons, 0xFFFE);
    EXPECT_EQ(plugged.index, 0);
    EXPECT_EQ(b.selected, nullptr);
}

TEST_F(sio_state_test, hostile_values_are_refused_whole)
{
    sio a(&interrupts);
    normal_pad pad_a(bindings);
    pad_a.buttons = 0x1111;
    sio_plug(0, a, &pad_a);
    a.write16(joy_ctrl, 0x1003);
    std::vector<uint8_t> good = save(a);
    // The selection word follows the four nested chunks; find it from the end:
    // u32 selection, u16 mode, u8 flags.
    size_t selection_at = good.size() - 7;
    // The pad's index is the last byte of its chunk: after the 12-byte SIO
    // header, 7 register bytes, the pad's 12-byte header and 6 + 4 + 4 bytes.
    size_t index_at = 4 + 12 + 7 + 12 + 14;
    ASSERT_EQ(good[index_at], 0);

    struct {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a port past the table", selection_at, {0x00, 0x00, 0x02, 0x00}},
        {"a place past the table", selection_at, {0x02, 0x00, 0x00, 0x00}},
        {"an empty place", selection_at, {0x01, 0x00, 0x00, 0x00}},
        {"a pad index past its buffers", index_at, {0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + long(c.at));
        sio b(&interrupts);
        normal_pad pad_b(bindings);
        pad_b.buttons = 0x2222;
        sio_plug(0, b, &pad_b);
        b.write16(joy_baud, 0x77);
        EXPECT_TRUE(load(b, bad));
        EXPECT_EQ(b.selected, nullptr);
        EXPECT_EQ(b.baud, 0x77) << "the port is unchanged";
        EXPECT_EQ(b.control, 0);
        EXPECT_EQ(pad_b.buttons, 0x2222) << "and so is its pad";
    }
    // The same bytes unharmed load.
    sio b(&interrupts);
    normal_pad pad_b(bindings);
    sio_plug(0, b, &pad_b);
    EXPECT_TRUE(load(b, good));
    EXPECT_EQ(pad_b.buttons, 0x1111);
}

} // namespace
