/*
 * Exercises the EE's DMA controller through register writes on a ps2_data_rig, mostly with channel
 * 6, whose quadwords arrive in rig.iop.sif1_data. A test places data and tags in RAM, sets MADR,
 * QWC or TADR, and writes CHCR last, because that write starts the channel and runs it as far as
 * it can go before returning, so results can be checked at once. A stalled transfer is carried on
 * by dmac_resume_channel, and a chain too long for one run by an event in the global
 * ee_event_queue.
 */
#include "ps2_data_rig.h"

#include "core/event.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t str = dmac_chcr::str;

// Quadword k of a recognisable pattern: its four words are 0xQQQQ00ww.
std::vector<uint32_t> pattern(uint32_t first, uint32_t quadwords)
{
    std::vector<uint32_t> w;
    // pattern(1, 3) gives twelve words, from 0x00010000 to 0x00030003, so a lost, repeated or
    // misplaced word shows up in a comparison.
    for (uint32_t q = first; q < first + quadwords; q++)
        for (uint32_t k = 0; k < 4; k++)
            w.push_back(q << 16 | k);
    return w;
}

std::vector<uint32_t> concat(std::initializer_list<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class dmac_test : public testing::Test {
protected:
    ps2_data_rig rig;
};

TEST_F(dmac_test, normal_transfer_moves_the_block_and_raises_int1)
{
    rig.put(0x1000, pattern(1, 3));
    // Writing 1 to a mask bit toggles it, so this turns CIM6 on; INT1 depends on it.
    rig.dmac.write32(d_stat, 1u << (16 + 6)); // CIM6
    rig.set(6, dreg::madr, 0x1000);
    rig.set(6, dreg::qwc, 3);
    rig.set(6, dreg::chcr, str);
    EXPECT_EQ(rig.iop.sif1_calls, 1); // the whole block in one call
    EXPECT_EQ(rig.iop.sif1_words(), pattern(1, 3));
    EXPECT_EQ(rig.reg(6, dreg::chcr) & str, 0u);
    // MADR ends behind the block: 0x1000 + 3 * 16 = 0x1030.
    EXPECT_EQ(rig.reg(6, dreg::madr), 0x1030u);
    EXPECT_EQ(rig.reg(6, dreg::qwc), 0u);
    // The mask keeps the ten channel status bits and drops CIM6, which sits in bit 22.
    EXPECT_EQ(rig.dmac.stat & 0x3FF, 1u << 6);
    EXPECT_TRUE(rig.cause() & r5900_cause::int1);
    EXPECT_EQ(rig.iop.cleared, 0x4040u);
}

TEST_F(dmac_test, channels_that_end_at_once)
{
    struct run_case {
        const char* what;
        int channel;
        uint32_t chcr, qwc;
    };
    const run_case cases[] = {
        {"normal with QWC 0", 6, str, 0},
        {"MOD 3", 6, str | 3u << 2, 4},
        {"channel 3 whatever it holds", 3, str | chcr_chain, 4},
    };
    for (const run_case& c : cases) {
        // Status bits stay set until acknowledged, so each case starts from zero and the whole
        // word can be compared.
        rig.dmac.stat = 0;
        rig.iop.sif1_data.clear();
        rig.set(c.channel, dreg::madr, 0x1000);
        rig.set(c.channel, dreg::qwc, c.qwc);
        rig.set(c.channel, dreg::chcr, c.chcr);
        EXPECT_EQ(rig.dmac.stat, 1u << c.channel) << c.what;
        EXPECT_EQ(rig.reg(c.channel, dreg::chcr) & str, 0u) << c.what;
        EXPECT_TRUE(rig.iop.sif1_data.empty()) << c.what;
    }
}

// Runs a source chain on channel 6 from `tadr`; answers what the IOP got.
std::vector<uint32_t> run_chain(ps2_data_rig& rig, uint32_t tadr)
{
    rig.iop.sif1_data.clear();
    // With QWC at 0 there is no block to move first, so the run begins with the tag at TADR.
    rig.set(6, dreg::qwc, 0);
    rig.set(6, dreg::tadr, tadr);
    rig.set(6, dreg::chcr, str | chcr_chain);
    return rig.iop.sif1_words();
}

TEST_F(dmac_test, source_chain_tags)
{
    constexpr uint32_t t = 0x2000;
    // cnt 2, cnt 1, end 0: the end tag's own place is the last TADR.
    rig.put_tag(t, make_tag(2, tag_id::cnt, 0));
    rig.put(t + 16, pattern(1, 2));
    // A cnt tag is followed by its data and then by the next tag: t + 16 + 2 * 16 = t + 48 here,
    // and t + 48 + 16 + 16 = t + 80 for the end tag.
    rig.put_tag(t + 48, make_tag(1, tag_id::cnt, 0));
    rig.put(t + 64, pattern(3, 1));
    rig.put_tag(t + 80, make_tag(0, tag_id::end, 0));
    EXPECT_EQ(run_chain(rig, t), pattern(1, 3));
    EXPECT_EQ(rig.reg(6, dreg::tadr), t + 80);
    // The end tag at t + 80 still points MADR at the place behind itself, though it moves no data.
    EXPECT_EQ(rig.reg(6, dreg::madr), t + 96);
    // The mask keeps STR as well, so this also shows that the channel stopped. The 7 in the top
    // digit is the ID of end.
    EXPECT_EQ(rig.reg(6, dreg::chcr) & (str | 0xFFFF0000), 0x70000000u); // the last tag's upper half
    EXPECT_EQ(rig.dmac.stat & 0x3FF, 1u << 6);

    // next, ref, refs, refe (which ends after its data).
    constexpr uint32_t n = 0x3000, data = 0x8000;
    rig.put_tag(t, make_tag(1, tag_id::next, n));
    rig.put(t + 16, pattern(10, 1));
    // next takes its data from behind the tag and the following tag from ADDR. The ref kinds do
    // the reverse: data from ADDR, and the following tag 16 bytes on.
    rig.put_tag(n, make_tag(2, tag_id::ref, data));
    rig.put_tag(n + 16, make_tag(1, tag_id::refs, data + 0x100));
    rig.put_tag(n + 32, make_tag(1, tag_id::refe, data + 0x200));
    rig.put(data, pattern(20, 2));
    rig.put(data + 0x100, pattern(30, 1));
    rig.put(data + 0x200, pattern(40, 1));
    EXPECT_EQ(run_chain(rig, t), concat({pattern(10, 1), pattern(20, 2), pattern(30, 1), pattern(40, 1)}));
    // refe moves TADR past itself, n + 32 + 16 = n + 48, whereas end leaves TADR on its own tag.
    EXPECT_EQ(rig.reg(6, dreg::tadr), n + 48);
    EXPECT_EQ(rig.reg(6, dreg::madr), data + 0x210);
}

TEST_F(dmac_test, call_and_ret_use_two_stack_entries)
{
    // t: call s; s: call u; u: call v (a third level ends the chain after its data).
    constexpr uint32_t t = 0x2000, s = 0x3000, u = 0x4000, v = 0x5000;
    rig.put_tag(t, make_tag(1, tag_id::call, s));
    rig.put(t + 16, pattern(1, 1));
    rig.put_tag(s, make_tag(1, tag_id::call, u));
    rig.put(s + 16, pattern(2, 1));
    rig.put_tag(u, make_tag(1, tag_id::call, v));
    rig.put(u + 16, pattern(3, 1));
    EXPECT_EQ(run_chain(rig, t), concat({pattern(1, 1), pattern(2, 1), pattern(3, 1)}));
    // call pushes the address behind its data, where ret will go on: t + 16 + 16 = t + 32.
    EXPECT_EQ(rig.reg(6, dreg::asr0), t + 32);
    EXPECT_EQ(rig.reg(6, dreg::asr1), s + 32);
    // With both entries in use the third call is not followed: TADR stays on its tag and v is not
    // visited.
    EXPECT_EQ(rig.reg(6, dreg::tadr), u);
    // Bits 4 and 5 of CHCR count the stack entries in use. The chain ended with both taken, so
    // CHCR is cleared before the next one.
    EXPECT_EQ((rig.reg(6, dreg::chcr) >> 4) & 3, 2u);

    // t: call s; s: ret back to t + 32: ret with an empty stack ends.
    rig.set(6, dreg::chcr, 0);
    rig.put_tag(t, make_tag(1, tag_id::call, s));
    rig.put_tag(s, make_tag(1, tag_id::ret, 0));
    rig.put_tag(t + 32, make_tag(1, tag_id::ret, 0));
    rig.put(t + 48, pattern(4, 1));
    // Patterns 1 and 2 are still in place behind the tags at t and s. ret also sends the data
    // behind it before it returns, hence pattern 2 from s and pattern 4 from t + 32.
    EXPECT_EQ(run_chain(rig, t), concat({pattern(1, 1), pattern(2, 1), pattern(4, 1)}));
    EXPECT_EQ((rig.reg(6, dreg::chcr) >> 4) & 3, 0u);
    EXPECT_EQ(rig.reg(6, dreg::tadr), t + 32);
}

TEST_F(dmac_test, irq_tag_with_tie_ends_the_chain_after_its_data)
{
    constexpr uint32_t t = 0x2000;
    rig.put_tag(t, make_tag(1, tag_id::cnt, 0, true));
    rig.put(t + 16, pattern(1, 1));
    rig.put_tag(t + 32, make_tag(1, tag_id::cnt, 0));
    rig.put(t + 48, pattern(2, 1));
    // Nothing was placed at t + 64; its zeroed memory reads as a refe tag with QWC 0, which ends
    // this run without adding data.
    EXPECT_EQ(run_chain(rig, t), concat({pattern(1, 1), pattern(2, 1)})); // TIE clear: IRQ ignored
    // The second run needs TIE in CHCR, so it is started by hand and must do the clearing that
    // run_chain would have done.
    rig.iop.sif1_data.clear();
    rig.set(6, dreg::tadr, t);
    rig.set(6, dreg::chcr, str | chcr_chain | dmac_chcr::tie);
    EXPECT_EQ(rig.iop.sif1_words(), pattern(1, 1));
    EXPECT_EQ(rig.reg(6, dreg::chcr) & str, 0u);
    EXPECT_EQ(rig.dmac.chain_flags[6], 0u); // cleared when the channel ended
}

TEST_F(dmac_test, tte_sends_each_tag_before_its_data)
{
    constexpr uint32_t t = 0x2000;
    // To VIF1 the DMA half of the tag is zeroed: its ADDR word, a MARK code
    // here, must not reach the VIF; the upper words are VIFcodes.
    constexpr uint32_t mark_5555 = 0x07005555, stcycl_0404 = 0x01000404, stmod_1 = 0x05000001;
    rig.put_tag(t, make_tag(1, tag_id::cnt, mark_5555, false, stcycl_0404, 0));
    // This quadword is the data behind the tag. MODE becomes 1 from here, while CYCLE is set by
    // the upper half of the tag, so both parts must reach the VIF.
    rig.put(t + 16, {stmod_1, 0, 0, 0});
    rig.put_tag(t + 32, make_tag(0, tag_id::end, mark_5555));
    rig.set(1, dreg::tadr, t);
    rig.set(1, dreg::chcr, str | chcr_chain | dmac_chcr::tte | dmac_chcr::dir);
    EXPECT_EQ(rig.vif1.regs[vif_reg::mark], 0u);
    EXPECT_EQ(rig.vif1.regs[vif_reg::cycle], 0x0404u);
    EXPECT_EQ(rig.vif1.regs[vif_reg::mode], 1u);
    EXPECT_EQ(rig.reg(1, dreg::chcr) & str, 0u);

    // Other channels get the tag itself.
    rig.put_tag(t, make_tag(1, tag_id::end, 0x1234, false, 5, 6));
    rig.put(t + 16, pattern(1, 1));
    rig.set(6, dreg::tadr, t);
    rig.set(6, dreg::chcr, str | chcr_chain | dmac_chcr::tte);
    // 0x70000001 is the end ID above a QWC of 1; ADDR and the two upper words follow unchanged.
    EXPECT_EQ(rig.iop.sif1_words(), concat({{0x70000001, 0x1234, 5, 6}, pattern(1, 1)}));
}

TEST_F(dmac_test, a_stalled_block_resumes_where_it_stopped)
{
    constexpr uint32_t t = 0x2000;
    rig.put_tag(t, make_tag(3, tag_id::cnt, 0));
    rig.put(t + 16, pattern(1, 3));
    rig.put_tag(t + 64, make_tag(1, tag_id::end, 0));
    rig.put(t + 80, pattern(4, 1));
    // The IOP takes one quadword and then stalls the channel. STR stays set, QWC holds the
    // remaining 3 - 1 = 2, and no status bit is raised.
    rig.iop.sif1_take = 1;
    rig.set(6, dreg::tadr, t);
    rig.set(6, dreg::chcr, str | chcr_chain);
    EXPECT_EQ(rig.iop.sif1_words(), pattern(1, 1));
    EXPECT_TRUE(rig.reg(6, dreg::chcr) & str);
    EXPECT_EQ(rig.reg(6, dreg::qwc), 2u);
    EXPECT_EQ(rig.dmac.stat, 0u);
    rig.iop.sif1_take = 0xFFFFFFFF;
    // The resume moves the two quadwords left of the first block and then goes on to the end tag
    // at t + 64 in the same call.
    dmac_resume_channel(rig.dmac, 6);
    EXPECT_EQ(rig.iop.sif1_words(), pattern(1, 4));
    EXPECT_EQ(rig.reg(6, dreg::chcr) & str, 0u);
    EXPECT_EQ(rig.dmac.stat, 1u << 6);

    // A CHCR write without STR stops a stalled channel without ending it.
    rig.iop.sif1_take = 0;
    rig.dmac.stat = 0;
    rig.set(6, dreg::madr, 0x1000);
    rig.set(6, dreg::qwc, 2);
    rig.set(6, dreg::chcr, str);
    rig.set(6, dreg::chcr, 0);
    // With STR clear the resume must find nothing to do: QWC keeps its 2 and no end is reported.
    dmac_resume_channel(rig.dmac, 6);
    EXPECT_EQ(rig.dmac.stat, 0u);
    EXPECT_EQ(rig.reg(6, dreg::qwc), 2u);
}

TEST_F(dmac_test, illegal_and_overlong_addresses_are_bus_errors)
{
    struct bad_case {
        const char* what;
        uint32_t chcr, madr, qwc, tadr;
    };
    // The limits, worked out: RAM ends at 0x02000000, and 0x01FFFFF0 + 32 passes it. Bit 31
    // selects the 16 KB scratchpad, where 0x3FF0 + 32 = 0x4010 is past 0x4000. 0x10000001 * 16
    // wraps to 16 in 32 bits, so a check on the wrapped size would take it for a single quadword.
    const bad_case cases[] = {
        {"no memory there", str, 0x1F000000, 1, 0},
        {"a block running past the end of RAM", str, 0x01FFFFF0, 2, 0},
        {"a block running past the scratchpad", str, 0x80003FF0, 2, 0},
        {"a QWC whose bytes overflow 32 bits", str, 0x1000, 0x10000001, 0},
        {"a tag address without memory", str | chcr_chain, 0, 0, 0x1F000000},
        {"a tag crossing the end of RAM", str | chcr_chain, 0, 0, 0x01FFFFF8},
    };
    for (const bad_case& c : cases) {
        rig.dmac.stat = 0;
        // INT1 left over from the case before would satisfy the check below by itself.
        rig.ee.cpu->regs.cop0[r5900_cop0::cause] = 0;
        rig.iop.sif1_data.clear();
        rig.set(6, dreg::madr, c.madr);
        rig.set(6, dreg::qwc, c.qwc);
        rig.set(6, dreg::tadr, c.tadr);
        rig.set(6, dreg::chcr, c.chcr);
        // A bus error also ends the channel, so its own status bit comes up beside BEIS.
        EXPECT_EQ(rig.dmac.stat, dmac_stat::beis | 1u << 6) << c.what;
        EXPECT_TRUE(rig.cause() & r5900_cause::int1) << c.what; // BEIS cannot be masked
        EXPECT_TRUE(rig.iop.sif1_data.empty()) << c.what;
    }
    // The last quadword of RAM is still a legal block.
    rig.dmac.stat = 0;
    rig.set(6, dreg::madr, 0x01FFFFF0);
    rig.set(6, dreg::qwc, 1);
    rig.set(6, dreg::chcr, str);
    EXPECT_EQ(rig.dmac.stat, 1u << 6);
}

TEST_F(dmac_test, d_stat_acknowledges_and_toggles_and_bytes_reach_the_registers)
{
    rig.dmac.stat = 1; // CIS0
    rig.dmac.write32(d_stat, 0x00010000);
    EXPECT_EQ(rig.dmac.stat, 0x00010001u);
    EXPECT_TRUE(rig.cause() & r5900_cause::int1);
    rig.dmac.write32(d_stat, 0x00010001); // clears CIS0, toggles CIM0 off
    EXPECT_EQ(rig.dmac.stat, 0u);
    EXPECT_FALSE(rig.cause() & r5900_cause::int1);
    rig.dmac.write32(d_stat, 0x00010001); // CIM0 back on, nothing pending
    EXPECT_EQ(rig.dmac.stat, 0x00010000u);
    EXPECT_FALSE(rig.cause() & r5900_cause::int1);

    // A byte write into CHCR's second byte starts the channel.
    rig.put(0x1000, pattern(1, 1));
    rig.set(6, dreg::madr, 0x1000);
    rig.set(6, dreg::qwc, 1);
    // STR is bit 8 of CHCR, which makes it bit 0 of the byte at offset 1.
    rig.dmac.write8(ps2_data_rig::channel_base(6) + 1, 0x01);
    EXPECT_EQ(rig.iop.sif1_words(), pattern(1, 1));
    EXPECT_EQ(rig.dmac.read8(ps2_data_rig::channel_base(6) + 0x10 + 1), 0x10); // MADR 0x1010
    // Places that hold no register read 0 and keep nothing.
    for (uint32_t a : {0x10008090u, 0x100080F0u, 0x10008100u, 0x1000E070u, 0x1000F500u}) {
        rig.dmac.write32(a, 0xFFFFFFFF);
        EXPECT_EQ(rig.dmac.read32(a), 0u) << std::hex << a;
    }
    rig.dmac.write32(0x1000F520, 7);
    EXPECT_EQ(rig.dmac.read32(0x1000F520), 7u);
}

TEST_F(dmac_test, sif0_waits_for_the_iop_and_fills_memory)
{
    rig.iop.sif0_words = pattern(1, 2);
    rig.set(5, dreg::madr, 0x4000);
    rig.set(5, dreg::qwc, 2);
    rig.set(5, dreg::chcr, str);
    EXPECT_TRUE(rig.reg(5, dreg::chcr) & str); // the IOP has not started
    EXPECT_EQ(rig.reg(5, dreg::qwc), 2u);
    rig.iop.busy = true;
    // Written ranges are reported just while the processor has a code cache, so a non-null address
    // stands in for one during the transfer and is taken away right after it.
    static int cache_stand_in;
    rig.ee.cpu->cache = reinterpret_cast<code_cache*>(&cache_stand_in);
    dmac_resume_channel(rig.dmac, 5);
    rig.ee.cpu->cache = nullptr;
    EXPECT_EQ(rig.ee.ram32(0x4000), 0x10000u);
    // The last word lies at 0x4000 + 28 and is word 3 of quadword 2.
    EXPECT_EQ(rig.ee.ram32(0x401C), 0x20003u);
    EXPECT_EQ(rig.reg(5, dreg::chcr) & str, 0u);
    ASSERT_EQ(rig.ee.cpu->invalidated.size(), 1u);
    // One range covers the whole block, with an exclusive end: 0x4000 + 2 * 16.
    EXPECT_EQ(rig.ee.cpu->invalidated[0], std::make_pair(0x4000u, 0x4020u));
    EXPECT_EQ(rig.iop.cleared, 0x2020u);

    // A destination chain: the IOP sends each block's tag first.
    rig.iop.sif0_words = concat({{0x10000001, 0x5000, 0, 0}, pattern(7, 1), {0x70000001, 0x6000, 0, 0},
                                 pattern(8, 1)});
    // Reading restarts at the front of the new words. The first is a cnt tag with QWC 1 and
    // destination 0x5000, the third quadword an end tag for 0x6000.
    rig.iop.sif0_at = 0;
    rig.set(5, dreg::qwc, 0);
    rig.set(5, dreg::chcr, str | chcr_chain);
    EXPECT_EQ(rig.ee.ram32(0x5000), 7u << 16);
    EXPECT_EQ(rig.ee.ram32(0x6000), 8u << 16);
    EXPECT_EQ(rig.reg(5, dreg::chcr) & str, 0u);
}

TEST_F(dmac_test, from_scratchpad_wraps_within_its_16_kb)
{
    for (uint32_t k = 0; k < 16; k++)
        rig.ee.scratchpad[0x3FF0 + k] = uint8_t(0xA0 + k);
    // The second quadword must come from offset 0, since 0x3FF0 + 16 = 0x4000 wraps; 0x55 marks
    // that place.
    rig.ee.scratchpad[0] = 0x55;
    rig.set(8, dreg::sadr, 0x3FF0);
    rig.set(8, dreg::madr, 0x7000);
    rig.set(8, dreg::qwc, 2);
    rig.set(8, dreg::chcr, str);
    EXPECT_EQ(rig.ee.ram[0x7000], 0xA0);
    EXPECT_EQ(rig.ee.ram[0x700F], 0xAF);
    EXPECT_EQ(rig.ee.ram[0x7010], 0x55);
    EXPECT_EQ(rig.reg(8, dreg::sadr), 0x3FF0u);
}

TEST_F(dmac_test, a_chain_without_end_goes_on_in_later_runs)
{
    // A next tag to itself with one quadword: the IOP takes it for ever.
    constexpr uint32_t t = 0x2000;
    rig.put_tag(t, make_tag(1, tag_id::next, t));
    rig.set(6, dreg::tadr, t);
    rig.set(6, dreg::chcr, str | chcr_chain);
    // Each tag brings one 16-byte quadword, so the size shows that the run stopped after
    // dmac_tags_per_run tags. Without such a limit the CHCR write would not return.
    EXPECT_EQ(rig.iop.sif1_data.size(), size_t(dmac_tags_per_run) * 16);
    EXPECT_TRUE(rig.reg(6, dreg::chcr) & str);
    ASSERT_NE(ee_event_queue.head, nullptr);
    // The rest of the chain waits as an event; time is moved on by hand to let it fire.
    EXPECT_EQ(ee_event_queue.head->due, ee_time_base + dmac_continue_cycles);
    ee_time_base += dmac_continue_cycles;
    event_queue_fire_due(ee_event_queue, ee_time_base);
    EXPECT_EQ(rig.iop.sif1_data.size(), size_t(dmac_tags_per_run) * 32);
    // Stopped by the program: the next continuation does nothing.
    rig.set(6, dreg::chcr, chcr_chain);
    ee_time_base += dmac_continue_cycles;
    event_queue_fire_due(ee_event_queue, ee_time_base);
    EXPECT_EQ(rig.iop.sif1_data.size(), size_t(dmac_tags_per_run) * 32);
    // The pending event fired, found STR clear and did not queue another.
    EXPECT_EQ(ee_event_queue.head, nullptr);

    // From the scratchpad, zeroed: an endless run of empty cnts tags.
    rig.set(8, dreg::qwc, 0);
    rig.set(8, dreg::chcr, str | chcr_chain);
    // These tags move no data, yet they must count towards the limit too, or this run would not
    // end.
    EXPECT_TRUE(rig.reg(8, dreg::chcr) & str);
    EXPECT_NE(ee_event_queue.head, nullptr);
    // The queue and the time base are globals that outlive the rig, so a leftover event would
    // reach into the next test.
    event_queue_clear(ee_event_queue);
    ee_time_base = 0;
}

TEST_F(dmac_test, state_round_trip)
{
    rig.set(4, dreg::madr, 0x1234);
    rig.set(9, dreg::sadr, 0x40);
    rig.dmac.write32(0x1000E000, 0x55);
    rig.dmac.write32(0x1000F590, 0x66);
    // chain_flags is internal state outside the registers set above, but a chain restored halfway
    // needs it.
    rig.dmac.chain_flags[2] = 1;
    mem_outfile file;
    {
        chunk_outfile out(&file);
        rig.dmac.save_state(out);
    }
    ASSERT_EQ(file.tell(), 4u + 12 + 436);
    ps2dmac other(rig.ee.cpu.get());
    for (state_pass pass : {state_pass::check, state_pass::apply}) {
        // A pass reads its streams to the end, so each one gets fresh streams over the same bytes.
        mem_infile in_file(file.start, file.tell());
        chunk_infile in(&in_file);
        ASSERT_EQ(in.open_chunk(), dmac_tag);
        EXPECT_EQ(other.load_state(dmac_tag, in, pass), chunk_result::accepted);
    }
    EXPECT_EQ(other.read32(ps2_data_rig::channel_base(4) + 0x10), 0x1234u);
    EXPECT_EQ(other.read32(ps2_data_rig::channel_base(9) + 0x80), 0x40u);
    EXPECT_EQ(other.ctrl, 0x55u);
    EXPECT_EQ(other.enablew, 0x66u);
    EXPECT_EQ(other.chain_flags[2], 1u);
    // A short chunk is refused.
    mem_infile in_file(file.start, file.tell() - 4);
    // The header still states the full payload size, but the last four bytes are gone.
    chunk_infile in(&in_file);
    in.open_chunk();
    EXPECT_EQ(other.load_state(dmac_tag, in, state_pass::check), chunk_result::refused);
}

} // namespace
