// The code cache over a test machine with the R3000's recompiler attached:
// one entry per guest word whatever alias reaches it, entries added inside
// compiled blocks, and writes that retire blocks.
#include "cpu/code_cache.h"
#include "cpu/test_machine.h"
#include "jit/r3000_recompiler.h"

#include <gtest/gtest.h>

namespace {

using namespace mips;

// Each test gets its own machine, so compile_count and the retired list start fresh. The tests
// drive the cache mostly through code_cache_lookup, which compiles when it finds no usable entry,
// and read its counters and pages to see what happened.
struct code_cache_test : testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(attach_r3000_recompiler(*m.cpu));
        cache = m.cpu->cache;
    }
    void put(uint32_t address, const std::vector<uint32_t>& words)
    {
        // This copy bypasses the cache's write tracking. A test that wants a block retired has to
        // use r3000_write32 or invalidate_code_range.
        std::memcpy(m.ram.data() + (address & 0x1FFFFF), words.data(), words.size() * 4);
    }
    test_machine m;
    code_cache* cache = nullptr;
};

// Six words that form one block. The jump names 0x1000 wherever they are placed.
const std::vector<uint32_t> straight = {addiu(1, 1, 1), addiu(2, 2, 2), addiu(3, 3, 3), addiu(4, 4, 4),
                                        0x08000000 | (0x1000 >> 2), nop};

} // namespace

TEST_F(code_cache_test, aliases_of_a_word_share_its_linear_index_and_entry)
{
    put(0x1000, straight);
    // RAM is 2 MB and repeats: 0x80601008 without its segment and mirror bits is 0x1008.
    const uint32_t aliases[] = {0x00001008, 0x80001008, 0xA0001008, 0x00201008, 0x80601008};
    for (uint32_t a : aliases)
        EXPECT_EQ(translate_address(*cache, a), 0x1008u) << std::hex << a;
    // The BIOS follows RAM in the linear index, so its offset 0x10 becomes 0x200000 + 0x10.
    EXPECT_EQ(translate_address(*cache, 0xBFC00010), 0x200010u);
    EXPECT_EQ(translate_address(*cache, 0x1F800000), no_linear_index) << "the scratchpad has no compiled code";
    EXPECT_EQ(translate_address(*cache, 0x80001002), no_linear_index) << "an unaligned pc";
    const uint8_t* code = code_cache_lookup(*cache, 0x80001000);
    ASSERT_NE(code, nullptr);
    for (uint32_t a : {0x00001000u, 0xA0001000u, 0x80201000u})
        EXPECT_EQ(code_cache_lookup(*cache, a), code);
    // Four lookups through different aliases, but one compilation.
    EXPECT_EQ(cache->compile_count, 1u);
}

TEST_F(code_cache_test, the_middle_of_a_block_is_compiled_once_as_an_entry)
{
    put(0x1000, straight);
    const uint8_t* first = code_cache_lookup(*cache, 0x80001000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache->compile_count, 1u);
    const uint8_t* middle = code_cache_lookup(*cache, 0x80001008);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(cache->compile_count, 2u) << "the block is recompiled with the new entry";
    EXPECT_EQ(code_cache_lookup(*cache, 0x80001008), middle);
    // Checked only for being present, as the recompiled block may begin at another host address
    // than the first one did.
    EXPECT_NE(code_cache_lookup(*cache, 0x80001000), nullptr);
    EXPECT_EQ(cache->compile_count, 2u);
}

TEST_F(code_cache_test, a_store_retires_the_block_at_the_next_lookup)
{
    put(0x1000, straight);
    ASSERT_NE(code_cache_lookup(*cache, 0x80001000), nullptr);
    r3000_write32(*m.cpu, 0x80001004, addiu(2, 2, 5));
    // The store itself retires nothing; the block is replaced when the next lookup comes.
    EXPECT_TRUE(cache->retired.empty());
    ASSERT_NE(code_cache_lookup(*cache, 0x80001000), nullptr);
    EXPECT_EQ(cache->compile_count, 2u);
    ASSERT_EQ(cache->retired.size(), 1u);
    EXPECT_FALSE(cache->retired[0]->valid);
    // The retired block's code is freed when compiled code is next entered.
    m.cpu->regs.pc = 0x80001000;
    // No ticks means that no guest run is covered, so the call enters compiled code without
    // executing the program.
    m.cpu->regs.slice.ticks_left = 0;
    cache->compiler->run_compiled(*m.cpu);
    EXPECT_TRUE(cache->retired.empty());
}

// Pages are 1 KB. The 14 words fill 0x13F0 to 0x1428: four on page 4 and ten on page 5. The write
// touches page 5 only, yet a lookup at the start on page 4 must notice it.
TEST_F(code_cache_test, a_write_to_the_second_page_of_a_block_recompiles_it_through_its_first)
{
    // A block from 0x13F0 over the page boundary at 0x1400.
    std::vector<uint32_t> words(12, addiu(1, 1, 1));
    words.push_back(0x08000000 | (0x13F0 >> 2));
    words.push_back(nop);
    put(0x13F0, words);
    ASSERT_NE(code_cache_lookup(*cache, 0x800013F0), nullptr);
    invalidate_code_range(*m.cpu, 0x80001408, 0x8000140C);
    ASSERT_NE(code_cache_lookup(*cache, 0x800013F0), nullptr);
    EXPECT_EQ(cache->compile_count, 2u);
}

// Blocks are set up in two RAM pages and in the BIOS. Pages are checked for dirt before any
// lookup, because it is the lookup that retires their blocks.
TEST_F(code_cache_test, reset_and_wrapping_ranges_dirty_every_ram_page_with_blocks)
{
    put(0x1000, straight);
    put(0x1FFC00, straight);
    m.program(straight);
    for (uint32_t a : {0x80001000u, 0x801FFC00u, 0xBFC00000u})
        ASSERT_NE(code_cache_lookup(*cache, a), nullptr);
    // 0x1FFFF0 to 0x200010 wraps the RAM mask: both ends are written.
    invalidate_code_range(*m.cpu, 0x801FFFF0, 0x80200010);
    EXPECT_TRUE(cache->pages[0x1FFC00 >> 10].dirty());
    // Page 0 holds no block here, and a page without blocks need not be marked.
    EXPECT_TRUE(cache->pages[0].blocks == nullptr || cache->pages[0].dirty());
    invalidate_code_range(*m.cpu, 0x801FFC00, 0x80201004);
    EXPECT_TRUE(cache->pages[0x1000 >> 10].dirty()) << "a range of 2 MB or more is all of RAM";
    r3000_reset(*m.cpu);
    EXPECT_TRUE(cache->pages[0x1000 >> 10].dirty());
    // Page 2048 is the first one behind RAM, where the BIOS begins.
    EXPECT_FALSE(cache->pages[0x200000 >> 10].dirty()) << "the BIOS is never written";
    uint32_t before = uint32_t(cache->compile_count);
    // A lookup in the BIOS still deals with the dirty RAM pages, so both RAM blocks retire
    // although neither is asked for. The unchanged count shows that the BIOS code was reused.
    ASSERT_NE(code_cache_lookup(*cache, 0xBFC00000), nullptr);
    EXPECT_EQ(cache->retired.size(), 2u) << "both RAM blocks retired, the BIOS block kept";
    EXPECT_EQ(cache->compile_count, before);
}
