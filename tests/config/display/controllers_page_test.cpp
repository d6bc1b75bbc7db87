// The Controllers page: live device choices that Cancel undoes, the pads
// re-created at Apply, rumble, and both ports' edits kept in the page.
#include "config/display/config_display.h"
#include "config/joydef.h"
#include "core/machine/machine.h"
#include "ps1/pad.h"
#include "ps1/pad_kinds.h"
#include "ps1/sio.h"
#include "win/virtual_joystick.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

namespace {

// Runs the Controllers page against a virtual joystick and real pad objects plugged into a sio.
// SetUp gives the joystick to slot 0, empties slot 1 and puts a pad of kind 0 in both ports;
// TearDown deletes the pads, then the sio, and detaches the joystick last. The tests act through
// the sheet and then read the globals: a device choice shows in joystick_info at once, while pads,
// bindings and settings change at apply or accept. One set of controls serves both ports, so what
// a control shows belongs to the port switched to last.
class controllers_page_test : public config_display_test {
protected:
    void SetUp() override
    {
        config_display_test::SetUp();
        if (IsSkipped())
            return;
        attach_virtual_joystick(2, 4, 1, &device, &joystick);
        // The virtual pad is in slot 0; slot 1 has none.
        ASSERT_NE(joystick_info(0), nullptr);
        joystick_assign(1, nullptr);
        the_sio = new sio(nullptr);
        for (int port = 0; port < 2; port++) {
            // An index into the table of pad kinds, with -1 for no pad. The page's combo has
            // "None" first, so its item is this value plus one.
            settings.controller_type[port] = 0;
            controller_of_port[port] = pad_kind_create(0, settings.pads[port].bindings);
            sio_plug(port, *the_sio, controller_of_port[port]);
        }
    }
    void TearDown() override
    {
        // After a skip neither pads nor a sio were made here, so the globals are left alone.
        if (IsSkipped())
            return;
        for (int port = 0; port < 2; port++) {
            // Deletes what the port holds now, since an apply may have replaced the pad made in
            // SetUp; for a port set to "None" this is a delete of null, which does nothing.
            delete controller_of_port[port];
            controller_of_port[port] = nullptr;
        }
        delete the_sio;
        the_sio = nullptr;
        detach_virtual_joystick(device);
    }
    // Picks an item of a combo as the user does.
    static void choose(QComboBox* combo, int index)
    {
        combo->setCurrentIndex(index);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so it is sent by
        // hand. It comes second so that a handler asking the combo for its index gets the new one.
        Q_EMIT combo->activated(index);
    }
    static void switch_port(QWidget* page, int port)
    {
        // Ports count from 0 here: "1035" selects the first, "1046" the second.
        control<QRadioButton>(page, port ? "1046" : "1035")->click();
    }
    int device = -1;
    SDL_Joystick* joystick = nullptr;
};

TEST_F(controllers_page_test, cancel_undoes_device_choices_after_a_tab_round_trip_and_from_another_tab)
{
    joystick_device* pad_device = joystick_info(0);
    auto sheet = open_sheet();
    QWidget* page = show_tab(*sheet, "Controllers");
    switch_port(page, 1);
    QComboBox* devices = control<QComboBox>(page, "1017");
    ASSERT_EQ(devices->count(), 2);
    EXPECT_EQ(devices->itemText(0), "None");
    EXPECT_EQ(devices->currentIndex(), 0);
    choose(devices, 1);
    EXPECT_TRUE(sheet->apply_button()->isEnabled());
    EXPECT_EQ(joystick_info(1), pad_device); // at once
    // Coming back to the page must not make it remember the new device as the one to restore, and
    // leaving it again makes Cancel start from a tab that didn't make the change.
    show_tab(*sheet, "Misc");
    show_tab(*sheet, "Controllers");
    show_tab(*sheet, "Sound");
    sheet->reject();
    EXPECT_EQ(joystick_info(1), nullptr);
    EXPECT_EQ(joystick_info(0), pad_device);
}

TEST_F(controllers_page_test, models_are_recreated_only_when_changed)
{
    // Kept to tell an untouched pad from a new one of the same kind.
    pad* first = controller_of_port[0];
    auto sheet = open_sheet();
    QWidget* page = show_tab(*sheet, "Controllers");
    QComboBox* type = control<QComboBox>(page, "1066");
    ASSERT_EQ(type->count(), 1 + pad_kind_count);
    // The models of the command line's table, in its order.
    for (int i = 0; i < pad_kind_count; i++)
        EXPECT_EQ(type->itemText(i + 1), pad_kind_table[i].name);
    EXPECT_EQ(type->itemText(1), "SCPH-1010: Normal pad");
    EXPECT_EQ(type->currentIndex(), 1);
    sheet->apply();
    EXPECT_EQ(controller_of_port[0], first); // unchanged: left alone
    // Both ports are edited before a single Apply, so the first port's choice has to survive the
    // switch to the second.
    choose(type, 0); // None
    switch_port(page, 1);
    choose(control<QComboBox>(page, "1066"), 3); // Dualshock in port 2
    sheet->apply();
    EXPECT_EQ(controller_of_port[0], nullptr);
    // The sio must let go of the pad as well, or it would go on using one the port no longer has.
    EXPECT_EQ(the_sio->slots[0][0], nullptr);
    ASSERT_NE(controller_of_port[1], nullptr);
    // Item 3 of the combo is kind 2, because "None" takes item 0.
    EXPECT_EQ(pad_kind_index(controller_of_port[1]->tag()), 2);
    EXPECT_EQ(the_sio->slots[1][0], controller_of_port[1]);
    EXPECT_EQ(controller_of_port[1]->bindings, settings.pads[1].bindings);
    EXPECT_EQ(settings.controller_type[0], -1);
    EXPECT_EQ(settings.controller_type[1], 2);
    switch_port(page, 0);
    // The way back from no pad to kind 0, this time stored by accept.
    choose(control<QComboBox>(page, "1066"), 1);
    sheet->accept();
    ASSERT_NE(controller_of_port[0], nullptr);
    EXPECT_EQ(pad_kind_index(controller_of_port[0]->tag()), 0);
}

TEST_F(controllers_page_test, rumble_needs_an_analog_model_and_a_rumbling_joystick)
{
    auto sheet = open_sheet();
    QWidget* page = show_tab(*sheet, "Controllers");
    QCheckBox* rumble = control<QCheckBox>(page, "1082");
    QComboBox* type = control<QComboBox>(page, "1066");
    EXPECT_FALSE(rumble->isEnabled()); // Normal pad
    choose(type, 2);                   // Analog+rumble, virtual pad with rumble
    EXPECT_TRUE(rumble->isEnabled());
    rumble->setChecked(false);
    // Going to the other port and back must keep the cleared rumble box of the first, which accept
    // then writes to both the new pad and the settings.
    switch_port(page, 1);
    EXPECT_FALSE(rumble->isEnabled()); // no joystick in slot 1
    switch_port(page, 0);
    sheet->accept();
    ASSERT_NE(controller_of_port[0], nullptr);
    EXPECT_FALSE(controller_of_port[0]->rumble_enabled);
    EXPECT_FALSE(settings.pads[0].rumble);
}

TEST_F(controllers_page_test, bindings_of_both_ports_stay_in_the_page_until_apply)
{
    // A whole-axis binding of kind 3, the unreversed one, put in place before the sheet opens so
    // that the page starts with it.
    settings.pads[0].bindings[16] = {-1, 1, 0, 3};
    auto sheet = open_sheet();
    QWidget* page = show_tab(*sheet, "Controllers");
    joydef* select = control<joydef>(page, "1038");
    select->set_key(30); // port 1's Select: A
    switch_port(page, 1);
    // The same box now shows the second port's own binding; finding 30 here would mean that the
    // ports share one copy.
    EXPECT_NE(select->key(), 30);
    select->set_key(31); // port 2's Select: S
    control<QCheckBox>(page, "1083")->setChecked(true);
    switch_port(page, 0);
    EXPECT_EQ(select->key(), 30);
    EXPECT_FALSE(control<QCheckBox>(page, "1083")->isChecked()); // kind 3 shown unchecked
    control<QCheckBox>(page, "1083")->setChecked(true);
    // The edits so far live in the page only, so the settings still have the old key.
    EXPECT_NE(settings.pads[0].bindings[0].key, 30);
    sheet->accept();
    EXPECT_EQ(settings.pads[0].bindings[0].key, 30);
    EXPECT_EQ(settings.pads[1].bindings[0].key, 31);
    // A binding is stored with the joystick slot of its port: slot 1 for the second port and,
    // checked below, slot 0 for the first.
    EXPECT_EQ(settings.pads[1].bindings[0].joystick_slot, 1);
    // Checking the reverse box turned kind 3 into kind 4.
    EXPECT_EQ(settings.pads[0].bindings[16].joystick_type, 4);
    EXPECT_EQ(settings.pads[0].bindings[0].joystick_slot, 0);
}

} // namespace
