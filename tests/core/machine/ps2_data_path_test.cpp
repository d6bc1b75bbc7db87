// The PS2 machine's data path around a test image: the EE builds a DMA chain
// to VIF1 in its RAM (DIRECT to set the GS up, MPG of a VU1 microprogram,
// and per sprite an UNPACK of its colour and corners and an MSCAL); VU1's
// XGKICKs draw the sprites through the GIF into the GS's local memory.
#include "core/machine/ps2_data_path.h"

#include "core/machine/machine.h"
#include "core/machine/machine_teardown.h"
#include "core/machine/ps2_machine.h"
#include "core/machine/run_loop.h"
#include "ps1/dmac.h"
#include "ps2/dmac.h"
#include "ps2/sif.h"
#include "ps2/gif.h"
#include "ps2/gs/gs.h"
#include "ps2/r5900.h"
#include "ps2/vif.h"
#include "ps2/vu/vu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class ps2_data_path_test : public testing::Test {
protected:
    void TearDown() override { tear_down_machine(); }
    bool build(const char* image)
    {
        machine_mode = 1;
        machine_settings.bios_path[1] = image;
        machine_settings.r3000_exec_mode = 0;
        machine_settings.r5900_exec_mode = 0;
        return build_ps1_machine();
    }
    uint32_t ee_result(int n) const
    {
        uint32_t v;
        std::memcpy(&v, ee_ram + 0x1000 + 4 * n, 4);
        return v;
    }
};

#ifdef KEL_GUEST_PS2_SPRITE
constexpr const char* image = KEL_GUEST_PS2_SPRITE;
#else
constexpr const char* image = nullptr;
#endif

TEST_F(ps2_data_path_test, the_devices_answer_on_the_ee_bus)
{
    if (!image)
        GTEST_SKIP() << "needs the MIPS cross toolchain";
    ASSERT_TRUE(build(image));
    r5900& ee = *the_r5900;
    r5900_write32(ee, 0xB0003C30, 0x1234); // VIF1 MARK
    EXPECT_EQ(the_vifs[1]->regs[vif_reg::mark], 0x1234u);
    r5900_write32(ee, 0xB000E000, 0x55); // D_CTRL
    EXPECT_EQ(r5900_read32(ee, 0xB000E000), 0x55u);
    r5900_write32(ee, 0xB0003010, 1); // GIF MODE: M3R
    EXPECT_EQ(r5900_read32(ee, 0xB0003020), 1u);
    EXPECT_EQ(the_vu1->host, the_vifs[1]);
    EXPECT_EQ(the_ps2dmac->processor, &ee);
}

TEST_F(ps2_data_path_test, a_chain_to_vif1_draws_the_sprites)
{
    if (!image)
        GTEST_SKIP() << "needs the MIPS cross toolchain";
    ASSERT_TRUE(build(image));
    testing::internal::CaptureStdout();
    for (int k = 0; k < 3 && ee_result(0) == 0; k++)
        run_frame();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ee_result(0), 1u) << out;
    EXPECT_NE(out.find("PASS\n"), std::string::npos);
    EXPECT_TRUE(ee_result(1) & 2) << "channel 1 ended";
    EXPECT_FALSE(vu_is_running(*the_vu1));
    struct probe {
        uint32_t x, y, rgba;
    };
    for (probe p : {probe{200, 150, 0x800000FF}, probe{500, 300, 0x80FF0000}, probe{20, 20, 0x80008000}})
        EXPECT_EQ(gs_read_pixel(*the_gs, gs_psm::psmct32, p.x, p.y, 0, 10), p.rgba) << p.x << ", " << p.y;
}

// "-V": every microprogram start holds the VU for its debugger; here the
// hold's event pump lets it go on at once and counts the holds.
TEST_F(ps2_data_path_test, dash_v_holds_vu1_at_each_microprogram_start)
{
    if (!image)
        GTEST_SKIP() << "needs the MIPS cross toolchain";
    machine_settings.break_at_mscal = true;
    ASSERT_TRUE(build(image));
    static int holds;
    holds = 0;
    run_loop_hooks.pump_events = [] {
        if (run_state[3] == 0) {
            holds++;
            run_state[3] = 2;
        }
    };
    emulation_running = true;
    testing::internal::CaptureStdout();
    for (int k = 0; k < 3 && ee_result(0) == 0; k++)
        run_frame();
    testing::internal::GetCapturedStdout();
    emulation_running = false;
    EXPECT_EQ(ee_result(0), 1u);
    EXPECT_EQ(holds, 3) << "one hold for each sprite's MSCAL";
    EXPECT_EQ(gs_read_pixel(*the_gs, gs_psm::psmct32, 200, 150, 0, 10), 0x800000FFu);
}

// IOP DMA channel registers: channel 9 (SIF0) at 0x1F801520, 10 (SIF1) at
// 0x1F801530.
constexpr uint32_t iop_channel(int n) { return 0x1F801500 + 16 * uint32_t(n - 7); }
constexpr uint32_t iop_busy = 1u << 24;

TEST_F(ps2_data_path_test, sif_channels_meet_the_iop_dma_controller)
{
    if (!image)
        GTEST_SKIP() << "needs the MIPS cross toolchain";
    ASSERT_TRUE(build(image));
    auto ee_put = [](uint32_t at, std::initializer_list<uint32_t> words) {
        std::memcpy(ee_ram + at, words.begin(), words.size() * 4);
    };
    auto iop_put = [](uint32_t at, std::initializer_list<uint32_t> words) {
        std::memcpy(main_ram + at, words.begin(), words.size() * 4);
    };
    auto iop_word = [](uint32_t at) {
        uint32_t v;
        std::memcpy(&v, main_ram + at, 4);
        return v;
    };
    auto ee_word = [](uint32_t at) {
        uint32_t v;
        std::memcpy(&v, ee_ram + at, 4);
        return v;
    };
    ps2dmac& ee_dmac = *the_ps2dmac;
    the_sif->words[sif_word::ctrl] |= 0xE0E0;

    // SIF1: the IOP's channel 10 waits; the EE's channel 6 sends an IOP tag
    // (the last block: bit 31) and four words for IOP address 0x10000.
    the_dmac->write32(iop_channel(10) + 8, iop_busy);
    ee_put(0x2000, {0x80010000, 4, 0, 0, 0x11, 0x22, 0x33, 0x44});
    ee_dmac.write32(0x1000C410, 0x2000);
    ee_dmac.write32(0x1000C420, 2);
    ee_dmac.write32(0x1000C400, dmac_chcr::str);
    EXPECT_EQ(iop_word(0x10000), 0x11u);
    EXPECT_EQ(iop_word(0x1000C), 0x44u);
    EXPECT_EQ(the_dmac->read32(iop_channel(10) + 8) & iop_busy, 0u);
    EXPECT_EQ(ee_dmac.read32(0x1000C400) & dmac_chcr::str, 0u);
    EXPECT_TRUE(ee_dmac.stat & (1u << 6));

    // SIF0: the EE's channel 5 waits for the IOP; the IOP's tag carries the
    // EE's tag (end, one quadword, to EE address 0x5000).
    ee_dmac.write32(0x1000C020, 0);
    ee_dmac.write32(0x1000C000, dmac_chcr::str | 1u << 2);
    EXPECT_TRUE(ee_dmac.read32(0x1000C000) & dmac_chcr::str) << "stalled until the IOP starts";
    iop_put(0x20000, {0x80030000, 4, 0x70000001, 0x5000});
    iop_put(0x30000, {0xA1, 0xA2, 0xA3, 0xA4});
    the_dmac->write32(iop_channel(9) + 0xC, 0x20000);
    the_dmac->write32(iop_channel(9) + 8, iop_busy);
    EXPECT_EQ(ee_word(0x5000), 0xA1u);
    EXPECT_EQ(ee_word(0x500C), 0xA4u);
    EXPECT_EQ(ee_dmac.read32(0x1000C000) & dmac_chcr::str, 0u);
    EXPECT_EQ(the_sif->words[sif_word::ctrl] & 0x6060, 0u) << "the ends of channels 5 and 6 clear their pairs";
}

} // namespace
