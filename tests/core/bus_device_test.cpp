/*
 * Checks how a bus device that supplies byte accesses alone serves wider ones, and how devices are
 * listed and found by tag. The test device derives each byte from its address and logs every
 * access, so both the value and the order of a split access can be compared. Devices join a global
 * list when constructed and leave it when destroyed; the tests therefore compare against the list
 * as they found it and do not expect it to be empty. The null devices are checked last.
 */
#include "core/bus_device.h"
#include "core/null_device.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A device that supplies only the byte accesses and records their order.
struct byte_device : bus_device {
    explicit byte_device(state_tag t = make_state_tag('T', 'S', 'T', 1)) : my_tag(t) {}
    uint8_t read8(uint32_t a) override
    {
        reads.push_back(a);
        // The low digit of the address shows in the byte, so a wide value tells where each part
        // came from: 0x103 gives 0x13.
        return uint8_t(0x10 + (a & 0xF));
    }
    void write8(uint32_t a, uint8_t v) override { writes.push_back({a, v}); }
    state_tag tag() const override { return my_tag; }
    void save_state(chunk_outfile&) override {}
    chunk_result load_state(state_tag, chunk_infile&, state_pass) override { return chunk_result::not_mine; }

    state_tag my_tag;
    std::vector<uint32_t> reads;
    std::vector<std::pair<uint32_t, uint8_t>> writes;
};

// A snapshot of the global list, newest device first. Its pointers go stale when a device is
// deleted, so it is taken again after each change.
std::vector<bus_device*> listed()
{
    std::vector<bus_device*> v;
    for (bus_device* d = device_list; d; d = d->next_device)
        v.push_back(d);
    return v;
}

} // namespace

TEST(bus_device, wide_reads_split_high_address_first_low_half_at_lower_address)
{
    byte_device d;
    EXPECT_EQ(d.read32(0x100), 0x13121110u);
    EXPECT_EQ(d.reads, (std::vector<uint32_t>{0x103, 0x102, 0x101, 0x100}));
    // Without this the four reads of the 32-bit access would stand before the eight expected next.
    d.reads.clear();
    EXPECT_EQ(d.read64(0x200), 0x1716151413121110ull);
    EXPECT_EQ(d.reads, (std::vector<uint32_t>{0x207, 0x206, 0x205, 0x204, 0x203, 0x202, 0x201, 0x200}));
    // 0x20E gives 0x1E as the low byte and 0x20F gives 0x1F as the high one.
    EXPECT_EQ(d.read16(0x20E), 0x1F1Eu);
}

TEST(bus_device, wide_writes_split_lower_address_first)
{
    byte_device d;
    // The lowest byte, 0x11, goes to 0x10 and the highest, 0x88, to 0x17. Writes go up through the
    // addresses, the reverse of reads.
    d.write64(0x10, 0x8877665544332211ull);
    std::vector<std::pair<uint32_t, uint8_t>> expected;
    for (uint32_t i = 0; i < 8; i++)
        expected.push_back({0x10 + i, uint8_t(0x11 * (i + 1))});
    EXPECT_EQ(d.writes, expected);
}

TEST(bus_device, list_holds_the_latest_first_and_unlinks_on_destruction)
{
    bus_device* before = device_list;
    auto* a = new byte_device;
    auto* b = new byte_device;
    auto* c = new byte_device;
    std::vector<bus_device*> all = listed();
    // Older devices may follow these three, so only the front of the list is compared; the check
    // also keeps begin() + 3 within the vector.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ((std::vector<bus_device*>(all.begin(), all.begin() + 3)), (std::vector<bus_device*>{c, b, a}));
    // The three deletions unlink from the middle, then the head with a neighbour left, then the
    // last of the test's own devices.
    delete b;
    all = listed();
    EXPECT_EQ((std::vector<bus_device*>(all.begin(), all.begin() + 2)), (std::vector<bus_device*>{c, a}));
    delete c;
    EXPECT_EQ(device_list, a);
    delete a;
    EXPECT_EQ(device_list, before);
}

TEST(bus_device, find_device_by_tag_compares_all_32_bits)
{
    byte_device a(make_state_tag('A', 'B', 'C', 2));
    byte_device x(make_state_tag('X', 'Y', 'Z', 0));
    // A tag packs its three letters and a number from the top byte down: 'A', 'B', 'C', 2 is
    // 0x41424302. Changing just the number to 1 finds nothing.
    EXPECT_EQ(find_device_by_tag(0x41424302), &a);
    EXPECT_EQ(find_device_by_tag(0x58595A00), &x);
    EXPECT_EQ(find_device_by_tag(0x41424301), nullptr);
    EXPECT_EQ(device_tag_resolver.find_device_by_tag(0x41424302), &a);
}

// Devices made and destroyed between lookups are found and forgotten.
TEST(bus_device, find_device_by_tag_follows_the_list)
{
    byte_device a(make_state_tag('A', 'B', 'C', 2));
    // A failed lookup comes first on purpose: the miss must not be remembered once a device with
    // that tag appears.
    EXPECT_EQ(find_device_by_tag(make_state_tag('N', 'E', 'W', 1)), nullptr);
    {
        byte_device added(make_state_tag('N', 'E', 'W', 1));
        EXPECT_EQ(find_device_by_tag(make_state_tag('N', 'E', 'W', 1)), &added);
        EXPECT_EQ(find_device_by_tag(make_state_tag('A', 'B', 'C', 2)), &a);
    }
    EXPECT_EQ(find_device_by_tag(make_state_tag('N', 'E', 'W', 1)), nullptr);
    EXPECT_EQ(find_device_by_tag(make_state_tag('A', 'B', 'C', 2)), &a);
}

TEST(null_device, answers_zero_at_every_width_and_ignores_writes)
{
    EXPECT_EQ(catch_all_r3000.name, "r3000");
    EXPECT_EQ(catch_all_r5900.name, "r5900");
    // Includes odd addresses and the very top of the address space. Writing all ones first shows
    // that nothing is stored.
    for (uint32_t a : {0u, 1u, 0x1F000000u, 0xFFFFFFFFu}) {
        catch_all_r3000.write32(a, 0xFFFFFFFF);
        catch_all_r3000.write8(a, 0xFF);
        EXPECT_EQ(catch_all_r3000.read8(a), 0);
        EXPECT_EQ(catch_all_r3000.read16(a), 0);
        EXPECT_EQ(catch_all_r3000.read32(a), 0u);
        EXPECT_EQ(catch_all_r3000.read64(a), 0u);
    }
    EXPECT_EQ(catch_all_r3000.next_handler(), nullptr);
}
