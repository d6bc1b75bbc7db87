/*
 * Checks that queued events, and references to them, survive being saved and loaded, and that the
 * RAM size register saves and restores its value. Events are queued for devices known by their
 * tags, written to a chunk in memory and read back, possibly after a device is gone. The queues,
 * the node pool and the device list are global, so a test must take out what it queued before it
 * ends. References are checked both right after a load and with no load in effect.
 */
#include "core/event.h"
#include "core/ram_size_reg.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Serves as an event target that can be told by its tag; its bus accesses and state do nothing.
struct tagged_device : bus_device {
    explicit tagged_device(state_tag t) : my_tag(t) {}
    uint8_t read8(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    state_tag tag() const override { return my_tag; }
    void save_state(chunk_outfile&) override {}
    chunk_result load_state(state_tag, chunk_infile&, state_pass) override { return chunk_result::not_mine; }
    state_tag my_tag;
};

// The payload is filled with the kind, so a loaded node can be checked down to its last byte: kind
// 3 must give payload[63] == 3. The node belongs to the queue until it is removed.
event_node* queue_for(event_target* t, uint64_t due, uint32_t kind)
{
    event_node* n = event_pool_alloc();
    n->target = t;
    n->due = due;
    n->kind = kind;
    std::memset(n->payload, int(kind), sizeof n->payload);
    add_event(n);
    return n;
}

void clear_queue()
{
    while (event_node* n = iop_event_queue.head) {
        // The node is unlinked before it goes back to the pool; the loop then reads the new head.
        event_queue_remove(n, iop_event_queue);
        event_pool_free(n);
    }
}

// Writes one chunk with `fill` and reads it back through `use`.
template <class F, class G> void round_trip(F fill, G use)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        out.open_chunk(0x00555043);
        fill(out);
        out.close_chunk();
    }
    mem_infile source(file.start, file.tell());
    chunk_infile in(&source);
    // On failure this returns from round_trip alone, without calling `use`; the calling test
    // carries on.
    ASSERT_EQ(in.open_chunk(), 0x00555043u);
    use(in);
}

} // namespace

TEST(event_state, records_of_absent_devices_are_skipped_and_references_follow_their_nodes)
{
    uint32_t free_before = the_event_pool.free_count;
    auto a = std::make_unique<tagged_device>(make_state_tag('A', 'A', 'A', 1));
    auto gone = std::make_unique<tagged_device>(make_state_tag('G', 'O', 'N', 1));
    auto b = std::make_unique<tagged_device>(make_state_tag('B', 'B', 'B', 1));
    queue_for(a.get(), 10, 1);
    queue_for(gone.get(), 20, 2);
    event_node* b_node = queue_for(b.get(), 30, 3);
    // Three cases: the position of b's node, the value for no event, and a position past the three
    // saved nodes. The last two must both load as null.
    uint32_t refs[3] = {event_ref_of(b_node), 0xFFFFFFFF, 7};

    round_trip(
        [&](chunk_outfile& out) {
            // The queue goes first, then the references, and loading must read them in the same
            // order: a reference can be resolved only once its nodes exist.
            ASSERT_TRUE(event_queue_save(iop_event_queue, out));
            for (uint32_t r : refs)
                out.write32(r);
        },
        [&](chunk_infile& in) {
            gone.reset(); // the loading machine lacks this device
            queue_for(a.get(), 99, 9); // replaced by the load
            ASSERT_TRUE(event_queue_load(iop_event_queue, in));
            event_node* n = iop_event_queue.head;
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->target, a.get());
            EXPECT_EQ(n->kind, 1u);
            EXPECT_EQ(n->due, 10u);
            n = n->next;
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->target, b.get());
            EXPECT_EQ(n->kind, 3u);
            EXPECT_EQ(n->due, 30u);
            EXPECT_EQ(n->payload[63], 3);
            EXPECT_EQ(n->next, nullptr);
            // The reference saved as position 2 finds b's node, now at position 1.
            EXPECT_EQ(load_event_ref(in), n);
            EXPECT_EQ(load_event_ref(in), nullptr);
            EXPECT_EQ(load_event_ref(in), nullptr);
        });
    clear_queue();
    // Equal counts show that the load gave back the nodes it replaced and kept none for the
    // skipped record.
    EXPECT_EQ(the_event_pool.free_count, free_before);
}

TEST(event_state, references_without_a_load_walk_the_queues)
{
    tagged_device d(make_state_tag('D', 'D', 'D', 0));
    event_node* first = queue_for(&d, 5, 0);
    event_node* second = queue_for(&d, 6, 0);
    run_due_events(); // nothing due at time 0; ends any earlier load's table
    // This node lives on the stack, so it must be unlinked before the test ends and must not be
    // given to the pool.
    event_node ee_node{};
    ee_node.target = &d;
    ee_node.due = 1;
    add_ee_event(&ee_node);
    EXPECT_EQ(event_ref_of(first), 0u);
    EXPECT_EQ(event_ref_of(second), 1u);
    // The top bit marks the EE queue and the rest is the position, so its first node is 0x80000000
    // while the IOP queue counts from 0.
    EXPECT_EQ(event_ref_of(&ee_node), 0x80000000u);
    EXPECT_EQ(event_ref_of(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(event_from_ref(1), second);
    EXPECT_EQ(event_from_ref(0x80000000), &ee_node);
    EXPECT_EQ(event_from_ref(2), nullptr);
    event_queue_remove(&ee_node, ee_event_queue);
    clear_queue();
}

TEST(ram_size_reg, register_and_state)
{
    ram_size_reg r;
    // 'R', 'C', 'R' and 0 packed into one word.
    EXPECT_EQ(r.tag(), 0x52435200u);
    EXPECT_EQ(r.read32(0x1F801060), 0xB88u);
    // Byte and halfword reads answer 0, even after a narrow write of 1.
    r.write8(0x1F801060, 1);
    r.write16(0x1F801060, 1);
    EXPECT_EQ(r.read8(0x1F801060), 0);
    EXPECT_EQ(r.read16(0x1F801060), 0);
    // The register is one word wide: of a 64-bit write the upper half remains, and a 64-bit read
    // shows the word in both halves.
    r.write64(0x1F801060, 0x1122334455667788ull);
    EXPECT_EQ(r.value, 0x11223344u);
    EXPECT_EQ(r.read64(0x1F801060), 0x1122334411223344ull);

    mem_outfile file;
    {
        chunk_outfile out(&file);
        r.save_state(out);
    }
    // Cleared so that the value found after loading can only have come from the stream.
    r.value = 0;
    mem_infile source(file.start, file.tell());
    chunk_infile in(&source);
    uint32_t tag = in.open_chunk();
    // The tag differs from the register's in its last byte alone, and that is enough to refuse the
    // chunk before reading any of it.
    EXPECT_EQ(r.load_state(0x52435201, in, state_pass::apply), chunk_result::not_mine);
    EXPECT_EQ(in.tell(), 4u + 12u); // nothing read
    bus_device* claimed = nullptr;
    EXPECT_EQ(offer_chunk_to_devices(tag, in, state_pass::check, &claimed), chunk_result::accepted);
    EXPECT_EQ(claimed, &r);
    EXPECT_EQ(r.value, 0u) << "the check changes nothing";
    // The check pass has read the data, so the stream goes back to its start before the apply pass
    // reads it again.
    in.seek_begin(4 + 12);
    EXPECT_EQ(offer_chunk_to_devices(tag, in, state_pass::apply), chunk_result::accepted);
    EXPECT_EQ(r.value, 0x11223344u);
    EXPECT_EQ(offer_chunk_to_devices(0x41414100, in, state_pass::apply), chunk_result::not_mine);
}
