/*
 * Checks the recording of a GPU's command traffic, its replay into another GPU and its description
 * as text. A request names a listener, the next vblank starts recording with a snapshot of the
 * GPU, and the vblank that ends the last frame hands the listener a linked list of nodes. The
 * tests walk that list, replay all or part of it into a fresh software GPU and compare VRAM and
 * status, or turn packets and whole DMA transfers into text. The helpers ahead of the tests own
 * the delivered list, give the GPU some RAM to read by DMA and build small fill packets.
 */
#include "core/event.h"
#include "gpu/gpu_capture.h"
#include "gpu/gpu_capture_text.h"
#include "gpu/gpu_commands.h"
#include "gpu/gpu_text.h"
#include "gpu/soft/gpu_soft.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns the list that a finished capture delivers. Pointers taken from it, such as those nodes_of
// returns, stay valid until the next delivery or until the keeper is destroyed.
struct list_keeper : gpu_capture_listener {
    ~list_keeper() override { gpu_capture_free(list); }
    void capture_finished(gpu_capture_node* first) override
    {
        // A second delivery replaces the first, so the old list has to be freed before its pointer
        // is overwritten. On the first delivery list is still null.
        gpu_capture_free(list);
        list = first;
        ++calls;
    }
    gpu_capture_node* list = nullptr;
    int calls = 0;
};

// Gathers the list's nodes in order so that the tests can count and index them. The pointers are
// borrowed: the list still belongs to its keeper.
std::vector<const gpu_capture_node*> nodes_of(const gpu_capture_node* n)
{
    std::vector<const gpu_capture_node*> out;
    for (; n; n = n->next)
        out.push_back(n);
    return out;
}

// A software GPU whose DMA reaches a RAM buffer of its own at address 0.
struct dma_gpu {
    // 0x10000 words make 256 KiB of RAM. The callback below captures this, so the object must stay
    // where it was built.
    dma_gpu() : ram(0x10000)
    {
        gpu.link.host_pointer = [this](uint32_t address, uint32_t* left) -> uint8_t* {
            // Keeps the low 24 bits, the width of a DMA address. The end marker 0xFFFFFF therefore
            // lies past the buffer and gets a null pointer, with *left not written. For address
            // 0x100, *left becomes 0x40000 - 0x100 = 0x3FF00 bytes.
            address &= 0xFFFFFF;
            if (address >= ram.size() * 4)
                return nullptr;
            *left = uint32_t(ram.size() * 4 - address);
            return reinterpret_cast<uint8_t*>(ram.data()) + address;
        };
        gpu.gp1_write(0x04000002);  // DMA from RAM to GP0
    }
    // Takes a byte address, which must be a multiple of 4 because RAM is indexed in words: 0x200
    // is ram[0x80]. Nothing checks the end of the buffer, so the words must fit behind the
    // address.
    void put(uint32_t address, const std::vector<uint32_t>& words)
    {
        std::memcpy(&ram[address / 4], words.data(), words.size() * 4);
    }
    gpu_soft gpu;
    std::vector<uint32_t> ram;
};

// Describes one DMA node as text. With flags 1, as by default, blocks without words are left out;
// with 0 they are printed as "0 words". The count of owed image words goes into a local that is
// dropped, so the GPU's own counter plays no part.
std::string dma_text(gpu_base& gpu, const gpu_capture_node& node, uint32_t flags = 1)
{
    std::vector<char> buffer(1 << 16);
    text_sink out(buffer.data(), buffer.size());
    uint32_t owed = 0;
    gpu_dma_text(gpu, out, owed, flags, node.data, node.length);
    return buffer.data();
}

// Builds a GP0 fill of 4 x 4 pixels, with red in the colour's low byte. The packet is three words
// long, which is where the 12-byte lengths and steps in the tests come from.
std::vector<uint32_t> fill_at(uint32_t x, uint32_t y, uint32_t colour)
{
    return {0x02000000 | colour, y << 16 | x, 4 << 16 | 4};
}

TEST(gpu_capture, one_frame_holds_snapshot_traffic_and_the_final_vblank)
{
    gpu_soft gpu;
    list_keeper keeper;
    gpu.draw_x2 = 1024;
    gpu.draw_y2 = 512;
    // The request alone records nothing. Recording starts at the next vblank, which is why the E1
    // write in between reaches the list through the snapshot and not as a node.
    gpu_request_capture(gpu, 1, &keeper);
    gpu.gp0_write(0xE1000123);  // before the vblank: not recorded
    gpu_capture_vblank(gpu);
    ASSERT_TRUE(gpu.capturing);
    // Nodes are stamped with the current time, so a value other than 0 shows that the stamp is
    // really taken. This is shared state that outlives the test, hence the reset to 0 further
    // down.
    time_base = 1000;
    gpu.gp1_write(0x03000000);
    gpu.gp1_write(0x20000000);  // above 0x10: recorded all the same
    for (uint32_t w : fill_at(8, 8, 0xFF))
        gpu.gp0_write(w);
    EXPECT_EQ(keeper.calls, 0);
    gpu_capture_vblank(gpu);
    // The listener is called inside that vblank.
    ASSERT_EQ(keeper.calls, 1);
    EXPECT_FALSE(gpu.capturing);
    // The list now belongs to the listener. If the GPU kept its head as well, the same nodes would
    // have two owners.
    EXPECT_EQ(gpu.capture_head, nullptr);
    time_base = 0;

    std::vector<const gpu_capture_node*> n = nodes_of(keeper.list);
    ASSERT_EQ(n.size(), 5u);
    const uint32_t kinds[] = {capture_kind::snapshot, capture_kind::gp1, capture_kind::gp1, capture_kind::packet,
                              capture_kind::vblank};
    for (size_t i = 0; i < n.size(); ++i)
        EXPECT_EQ(n[i]->kind, kinds[i]) << i;
    EXPECT_EQ(n[1]->value, 0x03000000u);
    EXPECT_EQ(n[1]->time, 1000u);
    EXPECT_EQ(n[2]->value, 0x20000000u);
    ASSERT_EQ(n[3]->length, 12u);
    EXPECT_EQ(std::memcmp(n[3]->data, fill_at(8, 8, 0xFF).data(), 12), 0);

    // The snapshot is the GPU as the capture began: restored into another
    // GPU, it has the draw mode written before and not the fill after.
    gpu_soft other;
    // The low 11 bits of the status are the draw mode bits that E1 sets, so 0xE1000123 shows up as
    // 0x123.
    gpu_capture_restore(*n[0], other);
    EXPECT_EQ(other.gpustat & 0x7FF, 0x123u);
    EXPECT_EQ(other.vram[8 * 1024 + 8], 0);
    // Replayed to the end, it has both.
    gpu_capture_replay(keeper.list, other, nullptr, 0);
    // A null stop node with limit 0 replays the list to its end, starting again from the snapshot.
    EXPECT_EQ(other.vram[8 * 1024 + 8], gpu.vram[8 * 1024 + 8]);
    EXPECT_NE(other.vram[8 * 1024 + 8], 0);
    EXPECT_EQ(other.gpustat, gpu.gpustat);
}

TEST(gpu_capture, image_load_by_cpu_and_by_dma)
{
    // 16 x 16 pixels of 16 bits are 256 pixels, or 128 data words; with the three command words
    // the load has 131. The data words all differ in their low half, so a lost or swapped word
    // would be noticed.
    std::vector<uint32_t> load = {0xA0000000, 0, 16 << 16 | 16};
    for (uint32_t i = 0; i < 128; ++i)
        load.push_back(0x7FFF0000u | i);

    // By CPU stores: one packet node, then one node per data word.
    {
        gpu_soft gpu;
        list_keeper keeper;
        gpu_request_capture(gpu, 1, &keeper);
        gpu_capture_vblank(gpu);
        for (uint32_t w : load)
            gpu.gp0_write(w);
        gpu_capture_vblank(gpu);
        std::vector<const gpu_capture_node*> n = nodes_of(keeper.list);
        // The snapshot, the three-word command, 128 data words and the closing vblank.
        ASSERT_EQ(n.size(), 1u + 1u + 128u + 1u);
        EXPECT_EQ(n[1]->kind, capture_kind::packet);
        EXPECT_EQ(n[1]->length, 12u);
        for (uint32_t i = 0; i < 128; ++i) {
            EXPECT_EQ(n[2 + i]->kind, capture_kind::image_word);
            EXPECT_EQ(n[2 + i]->value, load[3 + i]);
        }
    }
    // By DMA: one node, whose text has the load and then its data.
    dma_gpu m;
    list_keeper keeper;
    m.put(0x100, load);
    gpu_request_capture(m.gpu, 1, &keeper);
    gpu_capture_vblank(m.gpu);
    // One block of 131 words, sent from RAM in block mode; the text below shows the same count as
    // bcr=00010083.
    m.gpu.gpu_dma(0x100, 1 << 16 | 131, 0x01000201);
    gpu_capture_vblank(m.gpu);
    std::vector<const gpu_capture_node*> n = nodes_of(keeper.list);
    ASSERT_EQ(n.size(), 3u);
    ASSERT_EQ(n[1]->kind, capture_kind::dma);
    // A DMA node's data begins with the three register values madr, bcr and chcr, 12 bytes in all,
    // and the transferred words follow.
    ASSERT_EQ(n[1]->length, 12u + 131u * 4);
    // The three hex numbers ahead of a packet are its offset in the node's data, its RAM address
    // and its length in bytes. The command sits at offset 0x0c, after the registers; the pixels
    // follow at 0x0c + 12 = 0x18, RAM address 0x10c, with 128 * 4 = 0x200 bytes.
    EXPECT_EQ(dma_text(m.gpu, *n[1]),
              "dma{madr=00000100\nbcr=00010083\nchcr=01000201\n"
              "131 words @ 00000100{"
              "$0000000c$00000100$0000000c$loadimage{xy=0,0\nwh=16,16}\n"
              "$00000018$0000010c$00000200$loadimage data [128 words]}}");
    EXPECT_EQ(m.gpu.text_owed_words, 0u);
}

TEST(gpu_capture, dma_texts_of_empty_blocks_lists_and_unknown_modes)
{
    dma_gpu m;
    list_keeper keeper;
    // A list of three nodes, the middle one without words.
    m.put(0x200, {1u << 24 | 0x300, 0xE1000001});
    // A list header has the word count in its top byte and the next node's address in the low 24
    // bits; 0xFFFFFF ends the list. This node counts no words and just leads on to 0x400.
    m.put(0x300, {0u << 24 | 0x400});
    m.put(0x400, {1u << 24 | 0xFFFFFF, 0xE6000002});
    gpu_request_capture(m.gpu, 1, &keeper);
    gpu_capture_vblank(m.gpu);
    m.gpu.gpu_dma(0x100, 0, 0x01000201);  // a block of no words
    m.gpu.gpu_dma(0x200, 0, 0x01000401);
    m.gpu.gpu_dma(0x100, 0, 0x01000001);  // neither mode
    gpu_capture_vblank(m.gpu);
    std::vector<const gpu_capture_node*> n = nodes_of(keeper.list);
    ASSERT_EQ(n.size(), 5u);
    EXPECT_EQ(dma_text(m.gpu, *n[1]), "dma{madr=00000100\nbcr=00000000\nchcr=01000201\n}");
    EXPECT_EQ(dma_text(m.gpu, *n[1], 0), "dma{madr=00000100\nbcr=00000000\nchcr=01000201\n0 words @ 00000100{}}");
    const std::string list_head = "dma{madr=00000200\nbcr=00000000\nchcr=01000401\notag{";
    // The first packet is at 0x10, after 12 bytes of registers and a 4-byte header. The second is
    // at 0x1c: the first word ends at 0x14, and the headers of the empty node and of the last one
    // take 8 bytes more. Leaving the empty node out of the text thus doesn't shift the offsets.
    EXPECT_EQ(dma_text(m.gpu, *n[2]), list_head +
                                          "1 words @ 00000200{$00000010$00000204$00000004$drawmode 00000001}"
                                          "1 words @ 00000400{$0000001c$00000404$00000004$mask 2}}}");
    EXPECT_EQ(dma_text(m.gpu, *n[2], 0), list_head +
                                             "1 words @ 00000200{$00000010$00000204$00000004$drawmode 00000001}"
                                             "0 words @ 00000300{}"
                                             "1 words @ 00000400{$0000001c$00000404$00000004$mask 2}}}");
    EXPECT_EQ(dma_text(m.gpu, *n[3]), "dma{madr=00000100\nbcr=00000000\nchcr=01000001\nunknown dma}");
}

TEST(gpu_capture, replay_stops_after_the_packet_at_its_limit)
{
    dma_gpu m;
    list_keeper keeper;
    std::vector<uint32_t> block;
    // Four fills 16 columns apart in row 0, so that one pixel tested per fill tells how far a
    // replay came.
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t w : fill_at(16 * i, 0, 0x1F))
            block.push_back(w);
    m.put(0x100, block);
    // A list: one node of two fills, then one of two more.
    m.put(0x200, {6u << 24 | 0x300});
    // All twelve words are written, but the header at 0x200 counts six, so the first node holds
    // the first two fills.
    m.put(0x204, block);
    m.put(0x300, {6u << 24 | 0xFFFFFF});
    // The second node's fills go to row 32, clear of those made by the block and the first node.
    for (uint32_t i = 0; i < 2; ++i)
        m.put(0x304 + 12 * i, fill_at(16 * i, 32, 0x1F));
    gpu_request_capture(m.gpu, 1, &keeper);
    gpu_capture_vblank(m.gpu);
    m.gpu.gpu_dma(0x100, 1 << 16 | 12, 0x01000201);
    m.gpu.gpu_dma(0x200, 0, 0x01000401);
    gpu_capture_vblank(m.gpu);
    std::vector<const gpu_capture_node*> n = nodes_of(keeper.list);
    ASSERT_EQ(n.size(), 4u);

    auto filled = [](const gpu_base& g, uint32_t i, uint32_t y) { return g.vram[y * 1024 + 16 * i] != 0; };
    // A replay runs the nodes before the given one in full, then that node up to and including the
    // packet at byte offset limit. The flags say which fills must be in VRAM afterwards.
    struct replay_case {
        size_t node;
        uint32_t limit;
        bool block[4], list_first[2], list_second[2];
    };
    // Offsets count from the start of the node's data. In the block, packets start at 12 and are
    // 12 bytes apart, so 12 + 2 * 12 = 36 is the third. In the list a 4-byte header comes first,
    // so packets start at 16 and 28. The second node's header is at 16 + 24 = 40 and its first
    // packet at 44. Limit 0 runs the whole node but none after it.
    const replay_case cases[] = {
        {1, 12 + 2 * 12, {true, true, true, false}, {false, false}, {false, false}},  // the third packet
        {1, 12, {true, false, false, false}, {false, false}, {false, false}},
        {1, 0, {true, true, true, true}, {false, false}, {false, false}},
        // The list's second packet of its first node: the walk stops there.
        {2, 16 + 12, {true, true, true, true}, {true, true}, {false, false}},
        {2, 16, {true, true, true, true}, {true, false}, {false, false}},
        // The first packet of its second node, after a header at 12 and six
        // words.
        {2, 12 + 4 + 24 + 4, {true, true, true, true}, {true, true}, {true, false}},
    };
    for (const replay_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "node " << c.node << " limit " << c.limit);
        gpu_soft target;
        // Each case needs a fresh GPU, as fills left over from an earlier replay would look like
        // its own.
        gpu_capture_replay(keeper.list, target, n[c.node], c.limit);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(filled(target, i, 0), c.block[i]) << "block fill " << i;
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(filled(target, i, 0) && c.list_first[i], c.list_first[i]);
            EXPECT_EQ(filled(target, i, 32), c.list_second[i]) << "second node fill " << i;
        }
    }
}

TEST(gpu_capture, change_view_dims_unchanged_pixels_and_keeps_changed_ones)
{
    // Pixel 0 is the same in both pictures, pixel 5 differs, and pixel 6 is the same with bit 15
    // set.
    std::vector<uint16_t> before(1024 * 512, 0x7FFF), after(before);
    after[5] = 0x001F;
    after[6] = 0xFFFF;
    before[6] = 0xFFFF;
    struct change_case {
        uint32_t factor, pixel;
        uint16_t expected;
    };
    // The factor is in 256ths and applies to each 5-bit channel of an unchanged pixel, rounding
    // down: 31 * 128 / 256 = 15, and three channels of 15 make 0x3DEF. Bit 15 is not scaled, so
    // factor 0 turns 0xFFFF into 0x8000 and not 0.
    const change_case cases[] = {
        {128, 0, 0x3DEF},  // white, every channel 15
        {128, 5, 0x001F},  // changed: its new value
        {128, 6, 0xBDEF},  // bit 15 kept
        {256, 0, 0x7FFF},
        {0, 0, 0x0000},
        {0, 6, 0x8000},
    };
    for (const change_case& c : cases) {
        gpu_soft gpu;
        gpu_show_vram_changes(after.data(), gpu, c.factor, before.data());
        EXPECT_EQ(gpu.vram[c.pixel], c.expected) << "factor " << c.factor << " pixel " << c.pixel;
    }
}

TEST(gpu_capture, request_during_a_capture_and_withdrawal)
{
    gpu_soft gpu;
    list_keeper first, second;
    gpu_request_capture(gpu, 3, &first);
    gpu_capture_vblank(gpu);
    gpu.gp1_write(0x03000001);
    // A new request while the first records: the first list is dropped (and
    // freed; the leak checker would see it otherwise) at the next vblank.
    gpu_request_capture(gpu, 1, &second);
    // The running capture keeps its own frame count: the new request waits for the vblank and
    // changes nothing before it.
    EXPECT_EQ(gpu.frames_left, 3u);
    gpu_capture_vblank(gpu);
    gpu.gp1_write(0x03000000);
    gpu_capture_vblank(gpu);
    EXPECT_EQ(first.calls, 0);
    ASSERT_EQ(second.calls, 1);
    // The snapshot, the one GP1 write made after the switch and the vblank. The write made during
    // the first capture is not carried over.
    EXPECT_EQ(nodes_of(second.list).size(), 3u);

    // A listener that goes away takes its request and its running capture.
    gpu_request_capture(gpu, 1, &first);
    gpu_withdraw_capture(gpu, &first);
    gpu_capture_vblank(gpu);
    EXPECT_FALSE(gpu.capturing);
    gpu_request_capture(gpu, 2, &first);
    gpu_capture_vblank(gpu);
    gpu.gp1_write(0x03000001);
    gpu_withdraw_capture(gpu, &second);  // someone else's: nothing changes
    EXPECT_TRUE(gpu.capturing);
    gpu_withdraw_capture(gpu, &first);
    EXPECT_FALSE(gpu.capturing);
    EXPECT_EQ(gpu.capture_head, nullptr);
    // Two vblanks would have been enough to finish the two-frame capture, so the silence shows
    // that it is really gone.
    gpu_capture_vblank(gpu);
    gpu_capture_vblank(gpu);
    EXPECT_EQ(first.calls, 0);
    // A request of 0 frames records one.
    gpu_request_capture(gpu, 0, &first);
    // The first vblank starts the recording and the second ends it, as with a request for one
    // frame.
    gpu_capture_vblank(gpu);
    gpu_capture_vblank(gpu);
    EXPECT_EQ(first.calls, 1);
}

// Describes the packet at the front of the words and sets *advance to the number of words passed
// over, which can be fewer than were given.
std::string gp0_text(gpu_base& gpu, const std::vector<uint32_t>& words, size_t* advance)
{
    char buffer[4096];
    text_sink out(buffer, sizeof buffer);
    const uint32_t* past = gpu_packet_text(gpu, words.data(), words.data() + words.size(), out);
    *advance = size_t(past - words.data());
    return buffer;
}

TEST(gpu_capture, gp0_command_texts)
{
    struct text_case {
        std::vector<uint32_t> words;
        const char* text;
        size_t advance;
    };
    // Colours print red first, so 0x102030 becomes 302010, and coordinates are signed: 0xFFFB000A
    // is 10,-5. A textured polygon takes its CLUT from the upper half of the first texture word
    // and its page from that of the second. A polyline's advance includes the terminator, so the
    // 4A packet moves on 5 of its 6 words. In 0xE2018B9E the mask fields are 30 and 28 and the
    // offsets 2 and 3, in units of 8 pixels; the offset counts where the mask has bits, so y is 3
    // & 28 = 0 and x is 16.
    const text_case cases[] = {
        {{0x00000000}, "unknown 00000000", 1},
        {{0x01000000}, "flushcache", 1},
        {{0x02102030, 0x00200010, 0x00400030}, "fillrect{rgb=302010\nx,y=16,32\nwh=48,64}", 3},
        {{0x03000001}, "unknown 03000001", 1},
        {{0x05000000, 1, 2, 3, 4, 5, 6}, "unknown5", 6},
        {{0x20112233, 0xFFFB000A, 0x001E0014, 0x0000FFFF}, "poly3{rgb=332211\nxy0=10,-5\nxy1=20,30\nxy2=-1,0\nabe=0}",
         4},
        {{0x22000000, 0, 0, 0}, "poly3{rgb=000000\nxy0=0,0\nxy1=0,0\nxy2=0,0\nabe=1}", 4},
        {{0x25808080, 0x00010002, 0x7FC01020, 0x00030004, 0x000A3040, 0x00050006, 0x00005060},
         "polyt3{rgb=808080\nxy0=2,1\nuv0=32,16\nxy1=4,3\nuv1=64,48\nxy2=6,5\nuv2=96,80\ntpage=000a\nclut=7fc0\nabe=0"
         "\ntge=1}",
         7},
        {{0x28010203, 1, 2, 3, 4}, "poly4{rgb=030201\nxy0=1,0\nxy1=2,0\nxy2=3,0\nxy3=4,0\nabe=0}", 5},
        {{0x2E000000, 1, 0x12340201, 2, 0x00430403, 3, 0x0605, 4, 0x0807},
         "polyt4{rgb=000000\nxy0=1,0\nuv0=1,2\nxy1=2,0\nuv1=3,4\nxy2=3,0\nuv2=5,6\nxy3=4,0\nuv3=7,8\ntpage=0043"
         "\nclut=1234\nabe=1\ntge=0}",
         9},
        {{0x30FF0000, 0x00010001, 0x0000FF00, 0x00020002, 0x000000FF, 0x00030003},
         "polyg3{rgb0=0000ff\nxy0=1,1\nrgb1=00ff00\nxy1=2,2\nrgb2=ff0000\nxy2=3,3\nabe=0}", 6},
        {{0x34000001, 1, 0x00110201, 2, 2, 0x00220403, 3, 3, 0x0605},
         "polygt3{rgb0=010000\nxy0=1,0\nuv0=1,2\nrgb1=020000\nxy1=2,0\nuv1=3,4\nrgb2=030000\nxy2=3,0\nuv2=5,6"
         "\ntpage=0022\nclut=0011\nabe=0\ntge=0}",
         9},
        {{0x3A000001, 1, 2, 2, 3, 3, 4, 4},
         "polyg4{rgb0=010000\nxy0=1,0\nrgb1=020000\nxy1=2,0\nrgb2=030000\nxy2=3,0\nrgb3=040000\nxy3=4,0\nabe=1}", 8},
        {{0x3D000001, 1, 0x00110201, 2, 2, 0x00220403, 3, 3, 0x0605, 4, 4, 0x0807},
         "polygt4{rgb0=010000\nxy0=1,0\nuv0=1,2\nrgb1=020000\nxy1=2,0\nuv1=3,4\nrgb2=030000\nxy2=3,0\nuv2=5,6"
         "\nrgb3=040000\nxy3=4,0\nuv3=7,8\ntpage=0022\nclut=0011\nabe=0\ntge=1}",
         12},
        {{0x40F8F8F8, 0x00C8000A, 0x00C80136}, "line2{rgb=f8f8f8\nxy0=10,200\nxy1=310,200\nabe=0}", 3},
        {{0x4A102030, 0x00010001, 0x00020002, 0x00030003, 0x55555555, 0x00040004},
         "linen{rgb=302010\nxy0=1,1\nxy1=2,2\nxy2=3,3\nabe=1}", 5},
        // Cut off before its terminator: the text ends with the packet.
        {{0x48000000, 0x00010001, 0x00020002}, "linen{rgb=000000\nxy0=1,1\nxy1=2,2\nabe=0}", 3},
        {{0x50000001, 0x00010001, 0x00000002, 0x00020002},
         "lineg2{rgb0=010000\nxy0=1,1\nrgb1=020000\nxy1=2,2\nabe=0}", 4},
        {{0x58000001, 0x00010001, 0x00000002, 0x00020002, 0x50005000},
         "linegn{rgb=010000\nrgb0=010000\nxy0=1,1\nrgb1=020000\nxy1=2,2\nabe=0}", 5},
        // Only colour places end a gouraud polyline.
        {{0x58000001, 0x55555555, 0x00000002, 0x00020002, 0x55555555},
         "linegn{rgb=010000\nrgb0=010000\nxy0=21845,21845\nrgb1=020000\nxy1=2,2\nabe=0}", 5},
        {{0x60112233, 0x00140010, 0x00100020}, "rect{rgb=332211\nxy=16,20\nwh=32,16\nabe=0}", 3},
        {{0x68000000, 0xFFFF0001}, "rect{rgb=000000\nxy=1,-1\nwh=1,1\nabe=0}", 2},
        {{0x70000000, 0}, "rect{rgb=000000\nxy=0,0\nwh=8,8\nabe=0}", 2},
        {{0x7A000000, 0}, "rect{rgb=000000\nxy=0,0\nwh=16,16\nabe=1}", 2},
        {{0x64808080, 0x00200010, 0x7FC01020, 0x00080004},
         "sprite{rgb=808080\nxy=16,32\nuv=32,16\nwh=4,8\nclut=7fc0\nabe=0}", 4},
        {{0x7C000000, 0, 0x00010203}, "sprite{rgb=000000\nxy=0,0\nuv=3,2\nwh=16,16\nclut=0001\nabe=0}", 3},
        {{0x80000000, 0x00100020, 0x00300040, 0x00080004}, "moveimage{sxy=32,16\ndxy=64,48\nwh=4,8}", 4},
        {{0xA0000000, 0x00000200, 0x00030005}, "loadimage{xy=512,0\nwh=5,3}", 3},
        {{0xC0000000, 0x01000010, 0x00010001}, "storeimage{xy=16,256\nwh=1,1}", 3},
        {{0x90000000, 1, 2}, "", 1},
        {{0xE1FFFFFF}, "drawmode 000007ff", 1},
        {{0xE2018B9E}, "texwindow{xy=16,0\nwh=16,32}", 1},
        {{0xE3000000 | 100 << 10 | 200}, "drawmin 200,100", 1},
        {{0xE4000000 | 239 << 10 | 319}, "drawmax 319,239", 1},
        {{0xE50087F8}, "drawoffset -8,16", 1},
        {{0xE6000003}, "mask 3", 1},
        {{0xE0000000}, "", 1},
        {{0xE7000000}, "", 1},
        // A packet cut short reads zeros and ends with its words.
        {{0x20112233, 0x00010001}, "poly3{rgb=332211\nxy0=1,1\nxy1=0,0\nxy2=0,0\nabe=0}", 2},
    };
    gpu_soft gpu;
    for (const text_case& c : cases) {
        size_t advance = 0;
        EXPECT_EQ(gp0_text(gpu, c.words, &advance), c.text) << std::hex << c.words[0];
        EXPECT_EQ(advance, c.advance) << std::hex << c.words[0];
    }
    // The image load announces its data words; the others none.
    uint32_t owed = 99;
    const uint32_t load[] = {0xA0000000, 0x00000200, 0x00030005};
    char buffer[256];
    text_sink out(buffer, sizeof buffer);
    gpu_capture_text(load, load + 3, out, gpu, owed);
    // 5 x 3 pixels are 15 halfwords, rounded up to 8 words.
    EXPECT_EQ(owed, 8u);
    EXPECT_EQ(gpu.text_owed_words, 0u);
    // Starting one word later, the coordinate word 0x00000200 is read as a command. It is no image
    // load, so the count must go back to 0 instead of staying at 8.
    gpu_capture_text(load + 1, load + 3, out, gpu, owed);
    EXPECT_EQ(owed, 0u);
}

TEST(gpu_capture, gp1_command_texts_and_the_draw_mode)
{
    struct text_case {
        uint32_t word;
        const char* text;  // null: the command has no description
    };
    // The display start packs x in 10 bits with y above it, and the horizontal range has 12 bits a
    // side: 0x260 is 608 and 0xC60 is 3168.
    const text_case cases[] = {
        {0x00000000, "reset"},
        {0x01000000, "resetcmdbuf"},
        {0x02000000, "resetirq"},
        {0x03000001, "displayenable 1"},
        {0x03000000, "displayenable 0"},
        {0x04000002, "dmasetup 2"},
        {0x05000000 | 10 << 10 | 100, "displayptr 100,10"},
        {0x06000000 | 0xC60 << 12 | 0x260, "displayrangex 608-3168"},
        {0x07000000 | 256 << 10 | 16, "displayrangey 16-256"},
        {0x080000A9, "displaymode a9"},
        {0x09000000, nullptr},
        {0x0F000000, nullptr},
        {0x10000003, "gpuinfo clipmin"},
        {0x10000004, "gpuinfo clipmax"},
        {0x10000005, "gpuinfo drawoffset"},
        {0x10000007, "gpuinfo version"},
        {0x10000000, "gpuinfo [unknown]"},
        {0x1000000E, "gpuinfo [unknown]"},
    };
    for (const text_case& c : cases) {
        // The table is indexed by the command word's top byte. An entry may have no text function,
        // so the pointer has to be tested before the call.
        const gp1_command& command = gp1_table[c.word >> 24];
        if (!c.text) {
            EXPECT_EQ(command.text, nullptr) << std::hex << c.word;
            continue;
        }
        ASSERT_NE(command.text, nullptr) << std::hex << c.word;
        char buffer[64];
        text_sink out(buffer, sizeof buffer);
        command.text(c.word, out);
        EXPECT_STREQ(buffer, c.text);
    }
    gpu_soft gpu;
    // Sets the 13 low status bits and leaves the others alone, so that every field prints its
    // largest value.
    gpu.gpustat = (gpu.gpustat & ~0x1FFFu) | 0x1FFF;
    char text[128];
    gpu_texpage_text(gpu, text, sizeof text);
    EXPECT_STREQ(text, "tx=15 ty=1 abr=3 tp=3 dtd=1 dfe=1 md=1 me=1\n");
    gpu.gpustat &= ~0x1FFFu;
    // 0x0105 has 5 in bits 0-3 and 2 in bits 7-8. A field read from the wrong position would no
    // longer print 0.
    gpu.gpustat |= 0x0105;  // x 5, tp 2
    gpu_texpage_text(gpu, text, sizeof text);
    EXPECT_STREQ(text, "tx=5 ty=0 abr=0 tp=2 dtd=0 dfe=0 md=0 me=0\n");
}

}  // namespace
