// Register transfers of the GTE through its entry points: the write and read
// rules of each data and control register.

#include "cpu/gte.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct gte_regs {
    uint32_t data[32] = {};
    uint32_t ctrl[32] = {};
};

// One register written with a value and read back.
struct register_case {
    const char* name;
    unsigned index;
    uint32_t written;
    uint32_t read;
};

// One MTC2 then one MFC2 of the same register, all others 0.
const register_case data_cases[] = {
    {"vxy0 whole word", gte_vxy0, 0x80017FFFu, 0x80017FFFu},
    {"vz0 sign-extends", gte_vz0, 0x7FFFFFFFu, 0xFFFFFFFFu},
    {"vz1 positive", gte_vz1, 0x52D14098u, 0x00004098u},
    {"vz2 sign-extends", gte_vz2, 0x00008000u, 0xFFFF8000u},
    {"rgb whole word", gte_rgb, 0xC31B9378u, 0xC31B9378u},
    {"otz zero-extends", gte_otz, 0x80000000u, 0x00000000u},
    {"otz low half", gte_otz, 0xFFFFFFFFu, 0x0000FFFFu},
    {"ir0 sign-extends", gte_ir0, 0x00018000u, 0xFFFF8000u},
    {"ir1 sign-extends", gte_ir1, 0x00018000u, 0xFFFF8000u},
    {"ir3 positive", gte_ir3, 0xFFFF1234u, 0x00001234u},
    {"sxy0 whole word", gte_sxy0, 0x80008000u, 0x80008000u},
    {"sz1 zero-extends", gte_sz1, 0xFFFF1234u, 0x00001234u},
    {"sz3 zero-extends", gte_sz3, 0xAA9D7FBEu, 0x00007FBEu},
    {"rgb2 whole word", gte_rgb2, 0xDEADBEEFu, 0xDEADBEEFu},
    {"res1 whole word", gte_res1, 0x12345678u, 0x12345678u},
    {"mac0 whole word", gte_mac0, 0x80000000u, 0x80000000u},
    {"mac3 whole word", gte_mac3, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {"irgb reads as orgb", gte_irgb, 0x0000915Eu, 0x0000115Eu},
    {"irgb all ones", gte_irgb, 0x00007FFFu, 0x00007FFFu},
    {"orgb is recomputed", gte_orgb, 0x00001234u, 0x00000000u},
    {"lzcs whole word", gte_lzcs, 0x00001ACDu, 0x00001ACDu},
    {"lzcr is recomputed", gte_lzcr, 0x7487EDDBu, 0x00000020u},
};

TEST(gte_transfer, data_register_write_and_read_rules)
{
    for (const register_case& c : data_cases) {
        gte_regs r;
        gte_write_data(r.data, r.ctrl, c.index, c.written);
        EXPECT_EQ(gte_read_data(r.data, r.ctrl, c.index), c.read) << c.name;
    }
}

TEST(gte_transfer, sxyp_pushes_the_screen_fifo)
{
    gte_regs r;
    gte_write_data(r.data, r.ctrl, gte_sxyp, 0x00010002u);
    gte_write_data(r.data, r.ctrl, gte_sxyp, 0x00030004u);
    gte_write_data(r.data, r.ctrl, gte_sxyp, 0x00050006u);
    EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_sxy0), 0x00010002u);
    EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_sxy1), 0x00030004u);
    EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_sxy2), 0x00050006u);
    EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_sxyp), 0x00050006u);
    // SXY2 written directly is what SXYP answers.
    gte_write_data(r.data, r.ctrl, gte_sxy2, 0x11112222u);
    EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_sxyp), 0x11112222u);
}

TEST(gte_transfer, irgb_unpacks_into_ir1_to_ir3)
{
    gte_regs r;
    gte_write_data(r.data, r.ctrl, gte_irgb, 0x7FFFu);
    EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_ir1), 0xF80u);
    EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_ir2), 0xF80u);
    EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_ir3), 0xF80u);
    gte_write_data(r.data, r.ctrl, gte_irgb, 0x915Eu);
    EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_ir1), 0xF00u);
    EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_ir2), 0x500u);
    EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_ir3), 0x200u);
}

TEST(gte_transfer, orgb_clamps_each_ir_to_five_bits)
{
    struct orgb_case {
        uint32_t ir1, ir2, ir3, orgb;
    };
    const orgb_case cases[] = {
        {0xFFFFFFFFu, 0, 0, 0x0000u}, // negative gives 0
        {0xFFFFFFDBu, 0x1622u, 0xFFFFF59Au, 0x03E0u},
        {0x7FFFu, 0x0F80u, 0x007Fu, 0x03FFu}, // large clamps to 0x1F, small rounds down
        {0x0080u, 0x0100u, 0x0180u, 0x0C41u},
    };
    for (const orgb_case& c : cases) {
        gte_regs r;
        gte_write_data(r.data, r.ctrl, gte_ir1, c.ir1);
        gte_write_data(r.data, r.ctrl, gte_ir2, c.ir2);
        gte_write_data(r.data, r.ctrl, gte_ir3, c.ir3);
        EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_orgb), c.orgb) << std::hex << c.ir1;
        EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_irgb), c.orgb) << std::hex << c.ir1;
    }
}

TEST(gte_transfer, lzcr_counts_leading_bits_equal_to_bit_31)
{
    const uint32_t cases[][2] = {
        {0x00000000u, 32},
        {0xFFFFFFFFu, 32},
        {0x40000000u, 1},
        {0x80000000u, 1},
        {0x00001ACDu, 19},
        {0xFFFF0000u, 16},
        {0x00000001u, 31},
        {0xFFFFFFFEu, 31},
    };
    for (const auto& c : cases) {
        gte_regs r;
        gte_write_data(r.data, r.ctrl, gte_lzcs, c[0]);
        EXPECT_EQ(gte_read_data(r.data, r.ctrl, gte_lzcr), c[1]) << std::hex << c[0];
    }
}

const register_case ctrl_cases[] = {
    {"r11r12 whole word", gte_r11r12, 0xF9D8D922u, 0xF9D8D922u},
    {"r33 sign-extends", gte_r33, 0xAAAAAAAAu, 0xFFFFAAAAu},
    {"trx whole word", gte_trx, 0x80000000u, 0x80000000u},
    {"l33 sign-extends", gte_l33, 0x23030000u, 0x00000000u},
    {"lb3 sign-extends", gte_lb3, 0x55555555u, 0x00005555u},
    {"ofx whole word", gte_ofx, 0x80000000u, 0x80000000u},
    {"h sign-extends", gte_h, 0x8057E810u, 0xFFFFE810u},
    {"dqa sign-extends", gte_dqa, 0x6F2CF6D5u, 0xFFFFF6D5u},
    {"dqb whole word", gte_dqb, 0x803FF5B9u, 0x803FF5B9u},
    {"zsf3 sign-extends", gte_zsf3, 0xC664F100u, 0xFFFFF100u},
    {"zsf4 sign-extends", gte_zsf4, 0x00007163u, 0x00007163u},
    {"flag drops bits 0-11", gte_flag, 0xEFE14293u, 0xEFE14000u},
    {"flag bit 12 alone leaves bit 31", gte_flag, 0x00001000u, 0x00001000u},
    {"flag bit 22 alone leaves bit 31", gte_flag, 0x00400000u, 0x00400000u},
    {"flag bits 19-21 leave bit 31", gte_flag, 0x00380000u, 0x00380000u},
    {"flag bit 23 sets bit 31", gte_flag, 0x00800000u, 0x80800000u},
    {"flag bit 13 sets bit 31", gte_flag, 0x00002000u, 0x80002000u},
    {"flag bit 31 alone is dropped", gte_flag, 0x80000000u, 0x00000000u},
    {"flag nothing set", gte_flag, 0x00000FFFu, 0x00000000u},
};

TEST(gte_transfer, control_register_write_and_read_rules)
{
    for (const register_case& c : ctrl_cases) {
        gte_regs r;
        gte_write_ctrl(r.ctrl, c.index, c.written);
        EXPECT_EQ(gte_read_ctrl(r.ctrl, c.index), c.read) << c.name;
    }
}

} // namespace
