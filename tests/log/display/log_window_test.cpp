// The log window over a store of the test's own, on a real X server.
#include "log/log_channels.h"
#include "log/log_store.h"
#include "log/log_window.h"
#include "../log_fixture.h"
#include "win/display/display_app.h"

#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Drives the log window on a live display by clicking boxes, reading pixels and saving files, and
// compares the results with a log store the fixture creates. SetUp points the window's store
// lookup and its activation callback at the test; TearDown closes the window first and then puts
// both back. The two variables here sit at file level because the lambdas installed there capture
// nothing. Tests that append lines while the window is open call refresh_list before looking at
// it.
std::vector<int> callbacks;
// Borrowed from the fixture's store member, which owns the object; null between tests.
log_store* test_store = nullptr;

struct log_window_test : scratch_directory {
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        store = log_store::create("kel");
        ASSERT_TRUE(store);
        test_store = store.get();
        log_window_store = [] { return test_store; };
        // Outlives the fixture, so kinds recorded by an earlier test have to be dropped.
        callbacks.clear();
        install_log_window([](int kind) { callbacks.push_back(kind); return 0; }, log_channel_names,
                           log_channel_count);
    }
    void TearDown() override
    {
        // Comes first, so the window goes away while its store still exists; the store member is
        // destroyed only after TearDown.
        close();
        install_log_window(nullptr, log_channel_names, log_channel_count);
        log_window_store = get_log_store;
        test_store = nullptr;
    }
    log_window* open()
    {
        log_window* w = open_log_window(nullptr);
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }
    void close()
    {
        if (log_window* w = current_log_window()) {
            w->close();
            // Carries out pending deferred deletions now instead of at some later turn of the
            // event loop, so a following open() starts anew.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void add(int channel, const std::string& text, int n = 1)
    {
        // Passes the loop index as the second argument, so a single line gets 0.
        for (int i = 0; i < n; i++)
            store->append_text(uint8_t(channel), uint32_t(i), text.data(), text.size());
    }
    // The colour in the middle of a row of the list.
    static QColor row_colour(log_window* w, int row)
    {
        QImage image = w->list->grab().toImage();
        // row counts from the top of the view, not from the first line of the log. Texts in these
        // tests are short, so the middle of the row shows background and not letters.
        return image.pixelColor(image.width() / 2, row * w->list->line_height + w->list->line_height / 2);
    }
    // A file that cannot be opened also reads as an empty string; the test without a store
    // therefore tries opening it instead.
    static std::string file(const char* name)
    {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::unique_ptr<log_store> store;
};

TEST_F(log_window_test, the_window_has_its_title_menu_and_channel_boxes)
{
    log_window* w = open();
    EXPECT_EQ(w->windowTitle(), "Log (its better than bad)");
    QStringList menus;
    for (QAction* a : w->findChild<QMenuBar*>()->actions()) {
        menus << a->text();
        for (QAction* item : a->menu()->actions())
            menus << item->text();
    }
    EXPECT_EQ(menus, (QStringList{"&File", "&Save"}));
    for (int i = 0; i < log_channel_count; i++) {
        EXPECT_EQ(w->boxes[i]->text(), log_channel_names[i]);
        EXPECT_TRUE(w->boxes[i]->isEnabled());
        EXPECT_EQ(w->boxes[i]->objectName(), QString::number(1000 + i));
    }
    // These two lie beyond the named channels: the loop above expects each box it visits to be
    // enabled.
    EXPECT_EQ(w->boxes[34]->text(), "Chan34");
    EXPECT_EQ(w->boxes[35]->text(), "Chan35");
    EXPECT_FALSE(w->boxes[34]->isEnabled());
    EXPECT_FALSE(w->boxes[35]->isEnabled());
    EXPECT_EQ(open_log_window(nullptr), w) << "a second open does nothing";
}

TEST_F(log_window_test, an_empty_store_shows_white_rows_and_the_selected_one_grey)
{
    log_window* w = open();
    // Row 0 is selected from the start, even with no lines.
    EXPECT_EQ(row_colour(w, 0), QColor(Qt::darkGray));
    EXPECT_EQ(row_colour(w, 1), QColor(Qt::white));
    w->list->refresh_list();
    EXPECT_EQ(w->bar->minimum(), 0);
    EXPECT_EQ(w->bar->maximum(), 0);
    w->save_as("saved.log");
    EXPECT_EQ(file("saved.log"), "");
}

TEST_F(log_window_test, rows_take_their_channel_s_colour_and_a_click_selects)
{
    store->filter(~0ull, log_store::no_selection);
    add(1, "cpu line");
    add(21, "icfg line");
    add(33, "vif line");
    log_window* w = open();
    EXPECT_EQ(row_colour(w, 0), QColor(255, 0, 0));
    EXPECT_EQ(row_colour(w, 1), QColor(255, 0, 0)) << "channel 21 reuses channel 1's colour";
    EXPECT_EQ(row_colour(w, 2), QColor(128, 128, 128)) << "channel 33 reuses channel 13's colour";
    for (int c = 20; c < 34; c++)
        EXPECT_EQ(log_list::channel_colour(c), log_list::channel_colour(c - 20));
    // Two pixels into row 5, although only three lines exist: a row past the last line can be
    // selected.
    QTest::mouseClick(w->list, Qt::LeftButton, {}, QPoint(5, 5 * w->list->line_height + 2));
    EXPECT_EQ(w->list->selected_line(), 5u);
    EXPECT_EQ(row_colour(w, 5), QColor(Qt::darkGray));
}

TEST_F(log_window_test, ticking_a_box_filters_and_keeps_the_selection)
{
    add(0, "a");
    add(1, "b");
    add(0, "c");
    add(1, "d");
    log_window* w = open();
    EXPECT_EQ(store->filtered_count, 0u);
    w->boxes[0]->click();
    w->boxes[1]->click();
    // Box i stands for bit i of the mask, so boxes 0 and 1 give 1 + 2 = 3.
    EXPECT_EQ(store->filter_mask, 3u);
    EXPECT_EQ(store->filtered_count, 4u);
    w->list->select_line(2); // "c"
    w->boxes[0]->click();
    EXPECT_EQ(store->filter_mask, 2u);
    EXPECT_EQ(w->list->selected_line(), 1u) << "\"d\", the first kept line after \"c\"";
    w->save_as("saved.log");
    EXPECT_EQ(file("saved.log"), "[00000000] b\n[00000000] d\n");
}

TEST_F(log_window_test, follow_keeps_the_newest_line_at_the_bottom)
{
    store->filter(4, log_store::no_selection);
    add(2, "line", 3);
    log_window* w = open();
    w->follow->setChecked(true);
    w->list->refresh_list();
    int visible = w->list->visible();
    // The checks below need spare rows. With 20 visible, top would be 3 - 20 = -17 and the first
    // line would sit in row 17.
    ASSERT_GT(visible, 3);
    EXPECT_EQ(w->list->top, 3 - visible) << "fewer lines than fit sit at the bottom";
    EXPECT_EQ(row_colour(w, visible - 1), QColor(0, 255, 0));
    EXPECT_EQ(row_colour(w, visible - 4), QColor(Qt::black)) << "the background above the first line";
    add(2, "more", 500);
    w->list->refresh_list();
    EXPECT_EQ(w->list->top, 503 - visible);
    EXPECT_EQ(w->bar->maximum(), 503);
    // The maximum is the line count, yet the value is the top line, so following does not push the
    // bar to its end.
    EXPECT_EQ(w->bar->value(), 503 - visible);
    w->follow->setChecked(false);
    add(2, "still more", 10);
    w->list->refresh_list();
    EXPECT_EQ(w->list->top, 503 - visible) << "without follow the view stays";
}

TEST_F(log_window_test, reopening_shows_the_same_filter_on_every_box)
{
    log_window* w = open();
    // Channels 32 and 33 need a mask wider than 32 bits; box 31 is left alone to show that no
    // neighbouring bit gets set.
    w->boxes[32]->click();
    w->boxes[33]->click();
    w->boxes[5]->click();
    close();
    EXPECT_EQ(current_log_window(), nullptr);
    w = open();
    EXPECT_TRUE(w->boxes[5]->isChecked());
    EXPECT_TRUE(w->boxes[32]->isChecked()) << "Timer";
    EXPECT_TRUE(w->boxes[33]->isChecked()) << "VIF";
    EXPECT_FALSE(w->boxes[31]->isChecked());
}

TEST_F(log_window_test, activation_and_deactivation_reach_the_callback)
{
    log_window* w = open();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Other activations may have come earlier, so only the last two are examined: 1 for gaining
    // activation, 2 for losing it.
    ASSERT_GE(callbacks.size(), 2u);
    EXPECT_EQ(callbacks[callbacks.size() - 2], 1);
    EXPECT_EQ(callbacks.back(), 2);
}

TEST_F(log_window_test, without_a_store_the_boxes_are_disabled_and_nothing_shows)
{
    // Replaces the lookup from SetUp before the window opens; TearDown restores the regular one.
    log_window_store = [] { return static_cast<log_store*>(nullptr); };
    log_window* w = open();
    for (QCheckBox* b : w->boxes)
        EXPECT_FALSE(b->isEnabled());
    w->list->refresh_list();
    EXPECT_EQ(row_colour(w, 1), QColor(Qt::white));
    w->save_as("saved.log");
    EXPECT_FALSE(std::ifstream("saved.log").good());
}

} // namespace
