// The HEXEDIT control over a plain buffer, and the memory and CD sector
// windows that use it.
#include "debug/debug_fixture.h"

#include "cd/cd_media.h"
#include "cd/cuebin.h"
#include "debug/cdrom_monitor.h"
#include "debug/debugger_frame.h"
#include "debug/hexedit.h"
#include "debug/memory_monitor.h"
#include "debug/memview_source.h"
#include "jit/r3000_recompiler.h"
#include "win/display/display_app.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSpinBox>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// A buffer of mask + 1 bytes.
struct buffer_source : memview_source {
    // The size is widened before the 1 is added, so a mask of 0xFFFFFFFF would not wrap to an
    // empty buffer. A mask should be one less than a power of two, or some bytes can't be reached.
    explicit buffer_source(uint32_t m) : mask(m), bytes(size_t(m) + 1) {}
    uint32_t address_mask() override { return mask; }
    // Wider accesses are built from single bytes, low byte first, and each byte is masked by
    // itself. With mask 0xFFF, read16(0xFFF) joins byte 0xFFF with byte 0 and stays inside the
    // buffer.
    uint32_t read32(uint32_t a) override { return read16(a) | uint32_t(read16(a + 2)) << 16; }
    uint16_t read16(uint32_t a) override { return uint16_t(read8(a) | read8(a + 1) << 8); }
    uint8_t read8(uint32_t a) override { return bytes[a & mask]; }
    void write32(uint32_t a, uint32_t v) override { write16(a, uint16_t(v)), write16(a + 2, uint16_t(v >> 16)); }
    void write16(uint32_t a, uint16_t v) override { write8(a, uint8_t(v)), write8(a + 1, uint8_t(v >> 8)); }
    void write8(uint32_t a, uint8_t v) override { bytes[a & mask] = v; }
    // Each report is kept, repeats included, so a test that counts reports has to clear the list
    // first.
    void cursor_moved(uint32_t a) override { moves.push_back(a); }
    uint32_t mask;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> moves;
};

struct hexedit_test : ::testing::Test {
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        edit = std::make_unique<hexedit>(nullptr, &source);
        // Ten whole lines, which makes a page 160 bytes. The height can only be set once the
        // control exists, because it is given in the control's own line_height.
        edit->resize(400, 10 * edit->line_height);
        edit->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(edit.get()));
    }
    // Takes a text cell, not pixels; the extra pixel puts the click inside the cell instead of on
    // its edge. Hex pairs start at column 10 and take three columns each, and the characters start
    // at column 59.
    void click(int column, int line)
    {
        QTest::mouseClick(edit.get(), Qt::LeftButton, {},
                          QPoint(column * edit->char_width + 1, line * edit->line_height + 1));
    }
    // Declared before edit, so it is destroyed after it: the control is given a bare pointer to
    // this buffer.
    buffer_source source{0xFFFFF};
    std::unique_ptr<hexedit> edit;
};

TEST_F(hexedit_test, hex_and_character_entry)
{
    // The first digit goes straight into the high half of the byte, giving 0x40. The second fills
    // the low half, giving 0x41, and only then does the cursor move on.
    QTest::keyClicks(edit.get(), "4");
    EXPECT_EQ(source.bytes[0], 0x40);
    EXPECT_EQ(edit->cursor, 0u) << "one digit leaves the cursor";
    QTest::keyClicks(edit.get(), "1");
    EXPECT_EQ(source.bytes[0], 0x41);
    EXPECT_EQ(edit->cursor, 1u);
    QTest::keyClicks(edit.get(), "zF");
    EXPECT_EQ(source.bytes[1], 0xF0) << "a letter that is no digit is ignored";

    QTest::keyClick(edit.get(), Qt::Key_Tab);
    EXPECT_EQ(edit->mode, 1);
    EXPECT_EQ(edit->cursor, 1u) << "Tab changes the half, not the cursor";
    edit->cursor = 8;
    // The byte was 0 before, so a stored space would show up here as 0x20. In the character half a
    // space neither writes nor moves the cursor.
    QTest::keyClicks(edit.get(), " ");
    EXPECT_EQ(source.bytes[8], 0);
    EXPECT_EQ(edit->cursor, 8u);
    QTest::keyClicks(edit.get(), "A");
    EXPECT_EQ(source.bytes[8], 0x41);
    EXPECT_EQ(edit->cursor, 9u);
    EXPECT_EQ(source.moves.back(), 9u);
    QTest::keyClick(edit.get(), Qt::Key_Tab);
    EXPECT_EQ(edit->mode, 0);
}

TEST_F(hexedit_test, the_cursor_keeps_within_its_limits)
{
    struct key_case {
        uint32_t from;
        Qt::Key key;
        uint32_t to;
    };
    const uint32_t mask = source.mask;
    const uint32_t page = 16 * uint32_t(edit->height() / edit->line_height);
    // A single step that would leave the buffer is dropped: Up from 8 stays at 8. A page step is
    // cut to the limit instead: PageUp from 40 gives 0, and PageDown from mask - 3 gives mask.
    const key_case cases[] = {
        {8, Qt::Key_Up, 8},           {0, Qt::Key_Left, 0},          {mask - 8, Qt::Key_Down, mask - 8},
        {mask, Qt::Key_Right, mask},  {40, Qt::Key_PageUp, 0},       {32, Qt::Key_Down, 48},
        {mask - 3, Qt::Key_PageDown, mask}, {100, Qt::Key_PageDown, 100 + page}, {20, Qt::Key_Up, 4},
        {0, Qt::Key_Right, 1},
    };
    for (const key_case& c : cases) {
        edit->cursor = c.from;
        QTest::keyClick(edit.get(), c.key);
        EXPECT_EQ(edit->cursor, c.to) << c.from << " key " << c.key;
    }
    // At the last byte a typed byte stays there.
    edit->cursor = mask;
    // The cursor has nowhere to go after the second digit, yet both digits must still land in the
    // last byte and not wrap to byte 0.
    QTest::keyClicks(edit.get(), "77");
    EXPECT_EQ(source.bytes[mask], 0x77);
    EXPECT_EQ(edit->cursor, mask);
}

TEST_F(hexedit_test, clicks_select_a_half_and_report_the_cursor)
{
    click(10, 0);
    EXPECT_EQ(edit->cursor, 0u);
    EXPECT_EQ(edit->mode, 0);
    click(59 + 5, 1);
    EXPECT_EQ(edit->cursor, 21u);
    EXPECT_EQ(edit->mode, 1);
    click(13, 2);
    EXPECT_EQ(edit->cursor, 33u);
    EXPECT_EQ(edit->mode, 0);
    source.moves.clear();
    click(58, 0);
    EXPECT_EQ(edit->cursor, 33u);
    EXPECT_EQ(source.moves, std::vector<uint32_t>{33u}) << "between the halves only the report";
}

TEST_F(hexedit_test, going_to_an_address_moves_the_window_and_the_view)
{
    edit->go_to(1000);
    EXPECT_EQ(edit->window_base, 0u);
    EXPECT_EQ(edit->top, 57u);
    edit->go_to(0x12345);
    EXPECT_EQ(edit->window_base, 0x12345u - 2048);
    EXPECT_EQ(edit->top, 128u - 5);
    edit->go_to(0x40);
    EXPECT_EQ(edit->window_base, 0u);
    EXPECT_EQ(edit->top, 0u) << "within the first five lines the view stays at its top";
    edit->go_to(0x1234567);
    EXPECT_EQ(edit->cursor, 0x34567u) << "masked";
    EXPECT_EQ(edit->line_text(128).left(10), "00034567: ") << "lines start at the unaligned base";
}

TEST_F(hexedit_test, bytes_that_changed_between_two_refreshes_are_red)
{
    source.bytes[3] = 0x11;
    edit->refresh();
    EXPECT_TRUE(edit->changed(3)) << "the first refresh marks every non-zero byte";
    EXPECT_FALSE(edit->changed(2));
    // Nothing was written since the last refresh, so the mark goes away: a mark lasts only until
    // the next comparison.
    edit->refresh();
    EXPECT_FALSE(edit->changed(3));
    source.bytes[0x100] = 0x22;
    edit->refresh();
    EXPECT_TRUE(edit->changed(0x100));
    edit->refresh();
    EXPECT_FALSE(edit->changed(0x100));
    // The quote in the expected text is byte 0x22 shown as a character; the zero bytes after it
    // show as dots.
    EXPECT_EQ(edit->line_text(16), "00000100: 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \"...............");
}

TEST(hexedit_limits, a_4kb_source_scrolls_to_line_255_less_the_visible_lines)
{
    REQUIRE_DISPLAY();
    buffer_source small(0xFFF);
    hexedit edit(nullptr, &small);
    // 4096 bytes make 256 lines, numbered to 255, and ten of them are visible, so the top line can
    // be at most 245.
    edit.resize(400, 10 * edit.line_height);
    EXPECT_EQ(edit.max_top, 255u - 10);
    buffer_source none(0x0);
    // One byte makes a single line, fewer than are visible. The unsigned limit must stop at 0 here
    // and not wrap below it.
    edit.set_source(&none);
    EXPECT_EQ(edit.max_top, 0u);
}

// A device that counts its reads, as a FIFO would lose its data to them.
struct spy_device : bus_device {
    uint8_t read8(uint32_t) override { return uint8_t(++reads); }
    uint16_t read16(uint32_t) override { return uint16_t(++reads); }
    uint32_t read32(uint32_t) override { return uint32_t(++reads); }
    void write8(uint32_t, uint8_t) override { writes++; }
    void write16(uint32_t, uint16_t) override { writes++; }
    void write32(uint32_t, uint32_t) override { writes++; }
    void save_state(chunk_outfile&) override {}
    chunk_result load_state(state_tag, chunk_infile&, state_pass) override { return chunk_result::not_mine; }
    state_tag tag() const override { return make_state_tag('S', 'P', 'Y', 1); }
    int reads = 0, writes = 0;
};

// One object serves all the machines built by the fixture, and its counts are never reset, so a
// test that expects zero also covers accesses made by tests run earlier in the same process.
spy_device spy;

struct memory_window_test : debug_fixture {
    memory_window_test()
    {
        machine = test_machine(std::vector<uint8_t>(512 * 1024), {{0x1F801800, 0x1F801803, &spy}});
        machine.cpu->set_pc(code);
    }
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        // The processor and the frame factory are set before the debugger is opened, because the
        // cast below needs a view that is a debugger_frame.
        the_r3000_target.processor = machine.cpu.get();
        make_debugger_frame = create_debugger_frame;
        delete r3000_debugger;
        d = open_r3000_debugger();
        frame = dynamic_cast<debugger_frame*>(d->view);
        ASSERT_NE(frame, nullptr);
        for (monitor_window* w : frame->monitors())
            if (auto* m = dynamic_cast<memory_monitor*>(w))
                memory = m;
        ASSERT_NE(memory, nullptr);
    }
    void TearDown() override
    {
        make_debugger_frame = nullptr;
        delete frame;
        d = nullptr;
    }
    // The title belongs to the window around the monitor, not to the monitor widget itself.
    QString title() const { return memory->parentWidget()->windowTitle(); }
    debugger_frame* frame = nullptr;
    memory_monitor* memory = nullptr;
};

TEST_F(memory_window_test, goto_reduces_the_address_and_the_title_follows_the_cursor)
{
    machine.ram[0x10000] = 0xAB;
    // The address is reduced with 0x7FFFFFF, so 0x80010000 becomes 0x10000. Going there leaves the
    // title plain; the key press afterwards adds the cursor's address to it.
    memory->go_to(0x80010000);
    EXPECT_EQ(memory->edit->cursor, 0x10000u);
    EXPECT_TRUE(memory->edit->line_text((0x10000 - memory->edit->window_base) / 16).startsWith("00010000: ab "));
    EXPECT_EQ(title(), "Memory");
    QTest::keyClick(memory, Qt::Key_Right);
    EXPECT_EQ(title(), "Memory - $00010001");
    memory->refresh();
    EXPECT_TRUE(memory->edit->changed(0x10000 - memory->edit->window_base));
    EXPECT_EQ(memory->cursor_address(nullptr), 0u);
}

TEST_F(memory_window_test, an_edit_over_code_is_compiled_again_before_it_runs)
{
    // A compiled loop adds 1 to r8; the edit makes it add 0x7F.
    load(counting_loop());
    ASSERT_TRUE(attach_r3000_recompiler(*machine.cpu));
    machine.cpu->set_exec_mode(1);
    // ticks_used is cleared before each run so that ticks from the previous one don't count
    // against the new budget.
    for (int i = 0; i < 4; i++) {
        machine.cpu->regs.slice.ticks_used = 0;
        r3000_run(*machine.cpu, 40);
    }
    uint32_t before = reg(8);
    ASSERT_GT(before, 0u);
    memory->go_to(code);
    // The low byte of the instruction comes first in memory, so these two digits replace only the
    // 1 in the immediate and leave the opcode and registers alone.
    QTest::keyClicks(memory, "7f");
    EXPECT_EQ(word(code), mips::addiu(8, 8, 0x7F));
    machine.cpu->set_pc(code);
    machine.cpu->regs.slice.ticks_used = 0;
    r3000_run(*machine.cpu, 8);
    // Stale code adding 1 at a time would grow r8 by a few, which is no multiple of 0x7F. Zero
    // growth would pass this check, so the next one rules it out.
    EXPECT_EQ((reg(8) - before) % 0x7F, 0u);
    EXPECT_GT(reg(8) - before, 0u);
}

TEST_F(memory_window_test, refreshing_never_reads_a_device_register)
{
    memory->go_to(0x1F801800);
    memory->refresh();
    memory->refresh();
    // Painting is tried as well as refreshing, since either could fetch bytes from the source.
    memory->repaint();
    memory->edit->repaint();
    uint32_t line = (0x1F801800 & 0x7FFFFFF) - memory->edit->window_base;
    QString text = memory->edit->line_text(line / 16);
    EXPECT_TRUE(text.startsWith("07801800: ?? ?? ?? ??")) << text.toStdString();
    // Typing over the register reaches no device either.
    QTest::keyClicks(memory, "12");
    EXPECT_EQ(spy.reads, 0);
    EXPECT_EQ(spy.writes, 0);
}

// A 2048-byte image of 20 sectors, each filled with its own number.
struct cdrom_window_test : memory_window_test {
    void SetUp() override
    {
        path = std::filesystem::temp_directory_path() / ("kel_cdmon_" + std::to_string(getpid()) + ".iso");
        std::ofstream out(path, std::ios::binary);
        for (int s = 0; s < sectors; s++)
            out << std::string(2048, char(s));
        // Closed before the image is opened, so that all 20 sectors are on disk and not still in
        // the stream's buffer.
        out.close();
        medium = open_cd_image(path.c_str());
        ASSERT_NE(medium, nullptr);
        inserted = medium;
        cdrom_monitor_medium = [] { return inserted; };
        // The base set-up opens the windows, so the medium and its hook have to be in place first.
        memory_window_test::SetUp();
        for (monitor_window* w : frame->monitors())
            if (auto* m = dynamic_cast<cdrom_monitor*>(w))
                cd = m;
        ASSERT_NE(cd, nullptr);
    }
    void TearDown() override
    {
        // The windows go first, while the hook and the medium they use still exist; the medium is
        // deleted only after that.
        memory_window_test::TearDown();
        cdrom_monitor_medium = nullptr;
        delete medium;
        inserted = nullptr;
        std::filesystem::remove(path);
    }
    static constexpr int sectors = 20;
    // Static because the hook's lambda captures nothing. A test can set it to null to take the
    // disc out, while medium keeps the pointer for deletion.
    static inline cd_media* inserted = nullptr;
    std::filesystem::path path;
    cd_media* medium = nullptr;
    cdrom_monitor* cd = nullptr;
};

TEST_F(cdrom_window_test, a_sector_shows_with_its_disc_time)
{
    struct msf_case {
        int sector, m, s, f;
    };
    // Disc time starts 150 frames before sector 0, at 75 frames a second: sector 16 is frame 166,
    // or 2 seconds and 16 frames. The largest value gives 16777365 frames, which is 3728:18:15, so
    // minutes must not be cut to two digits.
    for (msf_case c : {msf_case{16, 0, 2, 16}, msf_case{0, 0, 2, 0}, msf_case{4500 - 150, 1, 0, 0},
                       msf_case{0xFFFFFF, 3728, 18, 15}}) {
        cd->sector->setValue(c.sector);
        EXPECT_EQ(cd->minute->value(), c.m) << c.sector;
        EXPECT_EQ(cd->second->value(), c.s) << c.sector;
        EXPECT_EQ(cd->frame->value(), c.f) << c.sector;
    }
    cd->sector->setValue(16);
    // The synthesised sync and header of a 2048-byte image, then the data.
    EXPECT_EQ(cd->edit->line_text(0).left(57), "00000000: 00 ff ff ff ff ff ff ff ff ff ff 00 00 02 16 02");
    // Data starts at 24, after 12 bytes of sync, 4 of header and 8 of subheader. The whole sector
    // takes 2352 bytes of the 4096-byte buffer.
    EXPECT_EQ(cd->data.buffer[24], 16);
    EXPECT_EQ(cd->data.buffer[24 + 2047], 16);
    EXPECT_EQ(cd->data.buffer[2352], 0xFF) << "the rest of the buffer follows the sector";
    EXPECT_EQ(cd->data.buffer[4095], 0xFF);
}

TEST_F(cdrom_window_test, edits_change_only_the_monitor_s_copy)
{
    cd->sector->setValue(3);
    cd->go_to(24);
    QTest::keyClicks(cd, "ee");
    EXPECT_EQ(cd->data.buffer[24], 0xEE);
    // The finished byte moved the cursor from 24 to 25, which is 0x19.
    EXPECT_EQ(cd->parentWidget()->windowTitle(), "CDROM - $00000019");
    cd->cdrom_monitor_read();
    EXPECT_EQ(cd->data.buffer[24], 3) << "reading again restores the sector";
    cd->go_to(4000);
    QTest::keyClicks(cd, "12");
    EXPECT_EQ(cd->data.buffer[4000], 0x12);
}

TEST_F(cdrom_window_test, past_the_end_of_the_disc_and_without_one_every_byte_is_ff)
{
    cd->sector->setValue(sectors + 5);
    for (int i : {0, 24, 2351, 4095})
        EXPECT_EQ(cd->data.buffer[i], 0xFF) << i;
    // A readable sector is loaded in between, so the FF bytes checked after the disc is gone can't
    // be left over from the read past the end.
    cd->sector->setValue(2);
    EXPECT_EQ(cd->data.buffer[24], 2);
    inserted = nullptr;
    cd->cdrom_monitor_read();
    for (int i : {0, 24, 2351, 4095})
        EXPECT_EQ(cd->data.buffer[i], 0xFF) << i;
}

} // namespace
