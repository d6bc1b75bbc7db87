// The PS2 machine ("-2") around a test image: both processors start at its
// reset vector, the EE on the R5900 and the IOP on the R3000, and exchange
// mailbox and flag words through the SIF.
#include "core/machine/ps2_machine.h"

#include "core/bus_device.h"
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/machine_teardown.h"
#include "core/machine/run_loop.h"
#include "cpu/r3000.h"
#include "ps1/rcnt.h"
#include "ps2/ee_intc.h"
#include "ps2/gs/gs.h"
#include "ps2/r5900.h"
#include "ps2/vu/vu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t ram_word(const uint8_t* ram, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, ram + offset, 4);
    return v;
}

class ps2_machine_test : public testing::Test {
protected:
    void TearDown() override
    {
        tear_down_machine();
        if (!bios_file.empty())
            std::remove(bios_file.c_str());
    }

    bool build(const char* image)
    {
        machine_mode = 1;
        machine_settings.bios_path[1] = image;
        machine_settings.r3000_exec_mode = 0;
        machine_settings.r5900_exec_mode = 0;
        return build_ps1_machine();
    }
    // A BIOS of 4 KB of one byte value, for tests that run no program.
    std::string plain_bios(char fill)
    {
        bios_file = testing::TempDir() + "kel_ps2_bios_" + testing::UnitTest::GetInstance()->current_test_info()->name();
        FILE* f = std::fopen(bios_file.c_str(), "wb");
        std::vector<char> bytes(0x1000, fill);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return bios_file;
    }
    uint32_t ee_result(int n) const { return ram_word(ee_ram, 0x1000 + 4 * n); }
    uint32_t iop_result(int n) const { return ram_word(main_ram, 0x1000 + 4 * n); }
    uint32_t ee_read32(uint32_t a) { return r5900_read32(*the_r5900, a); }
    // Physical accesses, for the ranges kseg0 and kseg1 do not reach.
    uint32_t ee_physical32(uint32_t a) { return cpu_region_read(*the_r5900, a, 4); }
    void ee_physical_write32(uint32_t a, uint32_t v) { cpu_region_write(*the_r5900, a, v, 4); }

    std::string bios_file;
};

#ifdef KEL_GUEST_PS2_SIF
constexpr const char* image = KEL_GUEST_PS2_SIF;
#else
constexpr const char* image = nullptr;
#endif

TEST_F(ps2_machine_test, the_ee_and_the_iop_talk_through_the_sif_and_the_ee_prints_pass)
{
    if (!image)
        GTEST_SKIP() << "needs the MIPS cross toolchain";
    ASSERT_TRUE(build(image));
    EXPECT_EQ(the_r3000->regs.cop0[cop0_reg::prid], 0x1Fu);
    testing::internal::CaptureStdout();
    run_frame();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PASS\n"), std::string::npos) << out;
    EXPECT_EQ(iop_result(0), 1u);
    EXPECT_EQ(iop_result(1), 0x12345678u);
    EXPECT_EQ(ee_result(0), 1u);
    EXPECT_EQ(ee_result(1), 0x12345679u);
    EXPECT_GT(iop_result(2), 0u) << "the IOP idles in its own loop";
    EXPECT_GT(ee_result(4), 0u) << "the EE idles in its own loop";
}

// One frame is 64 slice pairs: the IOP's 614,400 cycles and the EE's
// 4,915,200, each side bounded by the events of its own queue.
TEST_F(ps2_machine_test, a_frame_runs_both_sides_and_their_event_queues)
{
    if (!image)
        GTEST_SKIP() << "needs the MIPS cross toolchain";
    ASSERT_TRUE(build(image));
    EXPECT_EQ(uint32_t(the_rcnt->cycles_per_frame), 614400u);
    for (int frame = 0; frame < 3; frame++) {
        uint64_t iop_before = time_base, ee_before = ee_time_base;
        testing::internal::CaptureStdout();
        run_frame();
        testing::internal::GetCapturedStdout();
        EXPECT_NEAR(double(time_base - iop_before), 614400.0, 16.0);
        EXPECT_NEAR(double(ee_time_base - ee_before), 4915200.0, 16.0);
        EXPECT_EQ(ee_frame_end_cycle, uint64_t(frame + 1) * 4915200);
        EXPECT_EQ(frame_end_cycle, uint64_t(frame + 1) * 614400);
    }
    // Timer 0 interrupts the idle loop through the EE's own queue: 32 EE
    // cycles a count, 0x4000 counts a period.
    uint32_t periods = uint32_t(3 * 4915200 / (32 * 0x4000));
    EXPECT_NEAR(double(ram_word(ee_ram, 0x1104)), double(periods), 2.0);
    // The GS's VBON, once a frame, is the other line the image enables.
    EXPECT_EQ(ram_word(ee_ram, 0x1108), 3u);
    EXPECT_EQ(ram_word(ee_ram, 0x1100), ram_word(ee_ram, 0x1104) + 3);
    // The IOP's vblank is raised once a frame on its own controller.
    EXPECT_TRUE(r3000_read32(*the_r3000, 0xBF801070) & 1);
}

TEST_F(ps2_machine_test, the_ee_address_map)
{
    ASSERT_TRUE(build(plain_bios(0x5A).c_str()));
    r5900& ee = *the_r5900;
    // EE RAM and its second view; the scratchpad.
    r5900_write32(ee, 0x80000100, 0x11223344);
    EXPECT_EQ(ee_physical32(0x5E000100), 0x11223344u);
    ee_physical_write32(0x70000010, 7);
    EXPECT_EQ(ram_word(ee_scratchpad, 0x10), 7u);
    // IOP RAM from the EE, and the IOP's devices at the IOP's addresses.
    main_ram[0x40] = 0x99;
    EXPECT_EQ(ee_read32(0xBC000040) & 0xFF, 0x99u);
    r5900_write32(ee, 0xB000F200, 0xABCD);
    EXPECT_EQ(r3000_read32(*the_r3000, 0xBD000000), 0xABCDu);
    EXPECT_EQ(ee_read32(0xBD000000), 0xABCDu);
    // VU0's 4 KB memories seen four times; every access to the zero block
    // reaches its first bytes.
    r5900_write32(ee, 0xB1000008, 5);
    EXPECT_EQ(ee_read32(0xB1003008), 5u);
    r5900_write32(ee, 0xB1004000, 6);
    EXPECT_EQ(the_vu0->data()[0], 6u);
    r5900_write32(ee, 0xB1008010, 8);
    EXPECT_EQ(the_vu1->micro()[0x10], 8u);
    r5900_write32(ee, 0xBA001234, 0x77);
    EXPECT_EQ(ee_read32(0xBA000000), 0x77u);
    // The BIOS at the reset vector; absent devices answer 0.
    EXPECT_EQ(ee_read32(0xBFC00000), 0x5A5A5A5Au);
    EXPECT_EQ(ee_read32(0xB0003000), 0u);
    // The RDRAM stub answers D_ENABLER in the DMA controller's second range.
    EXPECT_EQ(ee_read32(0xB000F520), 0x1201u);
    r5900_write32(ee, 0xB0002010, 0xFFFFFFFF);
    EXPECT_EQ(ee_read32(0xB0002010), 0x07F30000u) << "IPU_CTRL";
    EXPECT_EQ(r3000_read32(*the_r3000, 0xB0000000), 0u) << "the IOP's catch-all over the EE's range";
    // The IOP's SPU2 registers and SIO2, from both processors.
    r3000_write16(*the_r3000, 0xBF900100, 0x1234);
    EXPECT_EQ(ee_read32(0xBF900100) & 0xFFFF, 0x1234u);
    EXPECT_EQ(r3000_read16(*the_r3000, 0xBF90040A), 1u);
    EXPECT_EQ(r3000_read32(*the_r3000, 0xBF80826C), 0x1D100u) << "SIO2's RECV1";
    // The EE interrupt controller drives the R5900.
    r5900_write32(ee, 0xB000F010, 1u << 9);
    ee_intc_raise(*the_ee_intc, 9);
    EXPECT_TRUE(ee.regs.cop0[r5900_cop0::cause] & r5900_cause::int0);
}

// The EE reaches the GS's privileged registers with 64-bit accesses; the
// frame's VBOF event toggles CSR's FIELD bit and raises line 3, VBON line 2.
TEST_F(ps2_machine_test, the_gs_on_the_ee_bus_and_its_frame_events)
{
    if (!image)
        GTEST_SKIP() << "needs the MIPS cross toolchain";
    ASSERT_TRUE(build(image));
    r5900& ee = *the_r5900;
    r5900_write64(ee, 0xB20000E0, 0x00112233);
    EXPECT_EQ(the_gs->privileged[gs_priv::bgcolor], 0x00112233u);
    EXPECT_EQ(r5900_read64(ee, 0xB20000E0), 0x00112233u);
    EXPECT_EQ(ee_read32(0xB20000E0), 0u) << "32-bit reads of the GS answer 0";
    uint64_t field = the_gs->privileged[gs_priv::csr] & gs_csr_field;
    testing::internal::CaptureStdout();
    run_frame();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(the_gs->privileged[gs_priv::csr] & gs_csr_field, field);
    // Line 3 (VBOF, masked by the image) waits in I_STAT until the VBON
    // interrupt's handler acknowledges every line.
    EXPECT_EQ(the_ee_intc->i_stat & 0xC, 0u);
    EXPECT_EQ(ram_word(ee_ram, 0x1108), 1u);
    // Stopped between the two events: VBOF's line is up, VBON's not yet.
    the_ee_intc->write32(0x1000F000, ~0u);
    the_ee_intc->i_mask = 0;
    gs_schedule_vsync(*the_gs);
    uint64_t start = ee_time_base;
    ee_time_base = start + gs_vbof_delay;
    event_queue_fire_due(ee_event_queue, ee_time_base);
    EXPECT_EQ(the_ee_intc->i_stat & 0xF, 0x8u);
    ee_time_base = start + gs_vbon_delay;
    event_queue_fire_due(ee_event_queue, ee_time_base);
    EXPECT_EQ(the_ee_intc->i_stat & 0xF, 0xCu);
}

// "-d" asks for the OpenGL renderer; without the presenter's context it
// cannot start, and the GS draws with the software rasteriser.
TEST_F(ps2_machine_test, without_a_gl_context_the_gs_draws_in_software)
{
    if (!image)
        GTEST_SKIP() << "needs the MIPS cross toolchain";
    machine_settings.gpu_d3d = true;
    testing::internal::CaptureStdout();
    bool built = build(image);
    std::string out = testing::internal::GetCapturedStdout();
    machine_settings.gpu_d3d = false;
    ASSERT_TRUE(built);
    EXPECT_NE(out.find("drawing with the software one"), std::string::npos) << out;
    EXPECT_FALSE(the_gs->use_d3d);
    EXPECT_EQ(the_gs->renderer, nullptr);
}

#ifdef KEL_CD_FIXTURES
// In PS2 mode the disc goes to the CDVD; ejecting takes it from there too.
TEST_F(ps2_machine_test, the_disc_goes_to_the_cdvd)
{
    std::string disc = std::string(KEL_CD_FIXTURES) + "/disc.iso";
    ASSERT_TRUE(build(plain_bios(0).c_str()));
    EXPECT_EQ(r3000_read8(*the_r3000, 0xBF40200F), 0u);
    testing::internal::CaptureStdout();
    insert_cd(disc.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r3000_read8(*the_r3000, 0xBF40200F), 0x12u) << "a CD";
    eject_cd();
    EXPECT_EQ(r3000_read8(*the_r3000, 0xBF40200F), 0u);
}
#endif

#if defined(KEL_CD_FIXTURES) && defined(KEL_GUEST_PS2_DEVICES)
// The IOP's own program reads the xorriso disc through the CDVD and DMA
// channel 3, and the pad of port 0 through SIO2, before it answers the EE.
TEST_F(ps2_machine_test, the_iop_reads_the_disc_and_a_pad_through_its_ps2_devices)
{
    std::string disc = std::string(KEL_CD_FIXTURES) + "/disc.iso";
    ASSERT_TRUE(build(KEL_GUEST_PS2_DEVICES));
    testing::internal::CaptureStdout();
    insert_cd(disc.c_str());
    // The sectors come from the image's I/O thread: a few frames may pass.
    for (int frame = 0; frame < 60 && ee_result(0) == 0; frame++)
        run_frame();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(iop_result(1), 1u) << "the CDVD's line 2";
    EXPECT_EQ(iop_result(2), 1u) << "sector 16 holds the volume descriptor";
    EXPECT_EQ(iop_result(3), 0x41u) << "a normal pad";
    EXPECT_EQ(iop_result(4), 0x5Au);
    EXPECT_NE(out.find("PASS\n"), std::string::npos) << out;
}
#endif

TEST_F(ps2_machine_test, device_list_in_saving_order)
{
    ASSERT_TRUE(build(plain_bios(0).c_str()));
    std::string tags;
    for (bus_device* d = device_list; d; d = d->next_device) {
        state_tag t = d->tag();
        tags += char(t >> 24);
        tags += char(t >> 16);
        tags += char(t >> 8);
        tags += ' ';
    }
    EXPECT_EQ(tags, "SP2 SI2 DVD ICF SIF IPU VF1 VF0 DM2 FIF GIF IC2 RDR CON GSY TMR SIO CDR MDC RCR INT DMA RCT ");
}

} // namespace
