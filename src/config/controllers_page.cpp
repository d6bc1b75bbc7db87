// "Controllers": per port the joystick of its input slot, the controller model,
// the twenty bindings and rumble. The page edits a copy of both ports'
// bindings and switches between the ports inside itself. A device choice
// takes effect in the input layer at once (Cancel undoes it); bindings,
// models and rumble take effect at Apply, which re-creates the pads whose
// model changed.
#include "app/config.h"
#include "config/config_page.h"
#include "config/config_pages.h"
#include "config/joydef.h"
#include "config/pad_pictures.h"
#include "core/machine/machine.h"
#include "ps1/pad.h"
#include "ps1/pad_kinds.h"
#include "ps1/sio.h"
#include "win/joystick.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <cstring>

namespace {

// Row i describes the controls of binding i: the same index is used for pad_binding_names, boxes_,
// reverse_, pictures_, frames_ and each port's binding table. Moving a row here alone would attach
// a box to the wrong binding.
struct binding_row {
    const char* box_id;
    const char* reverse_id; // the stick axes only
    const char* picture_id;
    pad_picture_kind picture;
    int frames;
};

// In the order of the settings' binding table.
const binding_row binding_rows[pad_binding_count] = {
    {"1038", nullptr, "1118", pad_picture_kind::button, 3}, // Select
    {"1039", nullptr, "1117", pad_picture_kind::button, 3}, // Start
    {"1029", nullptr, "1109", pad_picture_kind::button, 3}, // Up
    {"1037", nullptr, "1112", pad_picture_kind::button, 3}, // Right
    {"1036", nullptr, "1111", pad_picture_kind::button, 3}, // Down
    {"1034", nullptr, "1110", pad_picture_kind::button, 3}, // Left
    {"1031", nullptr, "1124", pad_picture_kind::button, 3}, // L2
    {"1033", nullptr, "1126", pad_picture_kind::button, 3}, // R2
    {"1030", nullptr, "1123", pad_picture_kind::button, 3}, // L1
    {"1032", nullptr, "1125", pad_picture_kind::button, 3}, // R1
    {"1041", nullptr, "1113", pad_picture_kind::button, 3}, // Triangle
    {"1042", nullptr, "1116", pad_picture_kind::button, 3}, // Circle
    {"1043", nullptr, "1115", pad_picture_kind::button, 3}, // Cross
    {"1040", nullptr, "1114", pad_picture_kind::button, 3}, // Square
    {"1047", nullptr, "1127", pad_picture_kind::button, 2}, // L3
    {"1050", nullptr, "1128", pad_picture_kind::button, 2}, // R3
    {"1044", "1083", "1119", pad_picture_kind::axis_x, 16}, // LStickX
    {"1045", "1084", "1120", pad_picture_kind::axis_y, 16}, // LStickY
    {"1048", "1086", "1121", pad_picture_kind::axis_x, 16}, // RStickX
    {"1049", "1085", "1122", pad_picture_kind::axis_y, 16}, // RStickY
};

// The kind of the pad plugged into the port now, or -1 for an empty port. The -1 matches the
// "None" item of the type combo, whose index is model + 1.
int plugged_model(int port)
{
    const pad* controller = controller_of_port[port];
    return controller ? pad_kind_index(controller->tag()) : -1;
}

// The widgets show one port at a time, the one in port_, while the per-port arrays hold the edits
// of both. on_set_active() fills the arrays, populate() copies port_'s part into the widgets,
// store() copies it back, and on_apply() writes both ports to the settings.
class controllers_page : public config_page {
public:
    const char* title() const override { return "Controllers"; }

    QWidget* make_widget(QWidget* parent) override
    {
        auto* page = new QWidget(parent);
        auto* grid = new QGridLayout(page);
        port_buttons_[0] = new QRadioButton("Port 1", page);
        port_buttons_[0]->setObjectName("1035");
        port_buttons_[1] = new QRadioButton("2", page);
        port_buttons_[1]->setObjectName("1046");
        auto* ports = new QButtonGroup(page);
        grid->addWidget(port_buttons_[0], 0, 0);
        grid->addWidget(port_buttons_[1], 0, 1);
        for (int i = 0; i < 2; i++) {
            ports->addButton(port_buttons_[i]);
            // store() has to run before port_ changes, because it writes the widgets into the
            // arrays of port_; the other way round, the bindings shown for one port would
            // overwrite those of the other. The clicked signal is not sent for setChecked(), so
            // on_set_active() does not trigger this.
            QObject::connect(port_buttons_[i], &QRadioButton::clicked, page, [this] {
                store();
                port_ = port_buttons_[0]->isChecked() ? 0 : 1;
                populate();
            });
        }
        grid->addWidget(new QLabel("Device", page), 1, 0);
        device_ = new QComboBox(page);
        device_->setObjectName("1017");
        grid->addWidget(device_, 1, 1, 1, 3);
        grid->addWidget(new QLabel("Type", page), 2, 0);
        type_ = new QComboBox(page);
        type_->setObjectName("1066");
        grid->addWidget(type_, 2, 1, 1, 3);
        // activated comes only from a choice by the user, so the setCurrentIndex() calls in
        // populate() do not lead back here. store() assigns the device first; populate() then
        // works out from the new device and model whether rumble can be enabled.
        for (QComboBox* combo : {device_, type_})
            QObject::connect(combo, &QComboBox::activated, page, [this] {
                flag_changed();
                store();
                populate();
            });
        rumble_box_ = new QCheckBox("Rumble", page);
        rumble_box_->setObjectName("1082");
        grid->addWidget(rumble_box_, 3, 0);

        for (int i = 0; i < pad_binding_count; i++) {
            const binding_row& row = binding_rows[i];
            int line = 4 + i % 10, column = (i / 10) * 5;
            grid->addWidget(new QLabel(pad_binding_names[i], page), line, column);
            pictures_[i] = new QLabel(page);
            pictures_[i]->setObjectName(row.picture_id);
            frames_[i] = make_pad_picture(row.picture, pad_binding_names[i], row.frames);
            grid->addWidget(pictures_[i], line, column + 1);
            boxes_[i] = new joydef(page);
            boxes_[i]->setObjectName(row.box_id);
            // Only flags the sheet; the new binding stays in the box until store() reads it.
            boxes_[i]->changed = [this] { flag_changed(); };
            grid->addWidget(boxes_[i], line, column + 2);
            if (row.reverse_id) {
                reverse_[i] = new QCheckBox("Reverse", page);
                reverse_[i]->setObjectName(row.reverse_id);
                grid->addWidget(reverse_[i], line, column + 3);
            }
        }
        grid->setRowStretch(14, 1);

        // The pictures' animation.
        auto* timer = new QTimer(page);
        // The page widget is both the timer's parent and the connection's context, so the ticks
        // end when the widget is destroyed.
        QObject::connect(timer, &QTimer::timeout, page, [this] {
            counter_++;
            show_pictures();
        });
        timer->start(50);
        return page;
    }

    // Reads both ports anew on each call, so edits held only in the arrays are replaced. The
    // models come from the pads actually plugged in, not from settings.controller_type. port_ is
    // kept, so the page returns to the port shown last.
    void on_set_active() override
    {
        port_buttons_[port_]->setChecked(true);
        for (int p = 0; p < 2; p++) {
            std::memcpy(bindings_[p], settings.pads[p].bindings, sizeof(binding_table));
            rumble_[p] = settings.pads[p].rumble;
            models_[p] = plugged_model(p);
        }
        // What Cancel restores: the devices as they were before this sheet
        // (or its last Apply) changed them, however often the tab is entered.
        if (!remembered_) {
            remember_devices();
            remembered_ = true;
        }
        populate();
    }

    void on_apply() override
    {
        // Fetches the edits of the port on display; those of the other port were stored when the
        // user switched away from it.
        store();
        for (int p = 0; p < 2; p++) {
            std::memcpy(settings.pads[p].bindings, bindings_[p], sizeof(binding_table));
            settings.pads[p].rumble = rumble_[p];
            settings.pads[p].has_joystick = joystick_info(p) != nullptr;
            settings.controller_type[p] = models_[p];
            // A pad is exchanged only when its model differs from the one plugged in. With no
            // the_sio the choice is just recorded in the settings. The bindings were copied above,
            // before pad_kind_create() is handed the settings' table.
            if (models_[p] != plugged_model(p) && the_sio) {
                // The old pad is unplugged while it still exists, then deleted, then its pointer
                // is cleared. If the new model is "None" (-1), or no pad can be created, the port
                // is left empty rather than pointing at a deleted pad.
                if (pad* old = controller_of_port[p]) {
                    sio_unplug(p, *the_sio, old);
                    delete old;
                    controller_of_port[p] = nullptr;
                }
                if (models_[p] >= 0)
                    if (pad* controller = pad_kind_create(models_[p], settings.pads[p].bindings)) {
                        controller_of_port[p] = controller;
                        sio_plug(p, *the_sio, controller);
                    }
            }
            // Comes after the exchange so that a newly created pad gets the setting as well as one
            // that was kept.
            if (controller_of_port[p])
                controller_of_port[p]->rumble_enabled = rumble_[p];
        }
        remember_devices();
    }

    // Needs remember_devices() to have run: until then remembered_devices_ holds null for both
    // ports, and a port with a joystick would lose it here.
    void on_query_cancel() override
    {
        for (int p = 0; p < 2; p++)
            if (joystick_info(p) != remembered_devices_[p])
                joystick_assign(p, remembered_devices_[p]);
    }

private:
    void remember_devices()
    {
        for (int p = 0; p < 2; p++)
            remembered_devices_[p] = joystick_info(p);
    }

    void populate()
    {
        device_->clear();
        device_->addItem("None");
        // devices_ runs parallel to the combo's items, with null in place 0 for "None", so the
        // combo's index can be used directly to look up the device.
        devices_.assign(1, nullptr);
        for (joystick_device* d = joystick_devices; d; d = d->next) {
            device_->addItem(d->name);
            devices_.push_back(d);
        }
        // Stays at "None" when the port has no device or its device is not in the list.
        int selected = 0;
        for (size_t i = 1; i < devices_.size(); i++)
            if (devices_[i] == joystick_info(port_))
                selected = int(i);
        device_->setCurrentIndex(selected);

        type_->clear();
        type_->addItem("None");
        for (const pad_kind_info& kind : pad_kind_table)
            type_->addItem(kind.name);
        int model = models_[port_];
        // Model -1 selects item 0, "None", and model 0 selects item 1. A model outside the table
        // also shows as "None", which store() then reads back as -1.
        type_->setCurrentIndex(model >= -1 && model < pad_kind_count ? model + 1 : 0);

        for (int i = 0; i < pad_binding_count; i++) {
            const binding_record& b = bindings_[port_][i];
            boxes_[i]->set_key(b.key);
            // Must come before set_whole_axis(), which checks or clears the Reverse box according
            // to the kind set here.
            boxes_[i]->set_joystick(b.joystick_type, b.joystick_input);
            boxes_[i]->set_slot(port_);
            boxes_[i]->set_whole_axis(reverse_[i] != nullptr, reverse_[i]);
            boxes_[i]->set_excluded(joydef_main_loop_keys);
        }

        // Rumble can be edited only with an analog model and an open joystick that has rumble. A
        // disabled box still shows the stored value, and store() reads it back unchanged.
        bool analog = model >= 0 && model < pad_kind_count && pad_kind_table[model].has_analog;
        rumble_box_->setEnabled(analog && joystick_is_open(port_) && joystick_has_rumble(port_));
        rumble_box_->setChecked(rumble_[port_]);
        show_pictures();
    }

    void store()
    {
        // With no current item the index is -1, which becomes the largest size_t, fails the bound
        // check and so gives no device.
        size_t device = size_t(device_->currentIndex());
        joystick_device* chosen = device < devices_.size() ? devices_[device] : nullptr;
        // Takes effect at once, without waiting for Apply; on_query_cancel() relies on the
        // remembered devices to undo it. An unchanged choice is not assigned again.
        if (chosen != joystick_info(port_))
            joystick_assign(port_, chosen);
        models_[port_] = type_->currentIndex() - 1;
        for (int i = 0; i < pad_binding_count; i++) {
            binding_record& b = bindings_[port_][i];
            b.key = boxes_[i]->key();
            boxes_[i]->read_binding(b);
            b.joystick_slot = boxes_[i]->slot();
        }
        rumble_[port_] = rumble_box_->isChecked();
    }

    // The frame number is used as an index without a check, so pad_picture_frame() must return one
    // below the size passed to it. All pictures share counter_ and therefore advance together.
    void show_pictures()
    {
        for (int i = 0; i < pad_binding_count; i++) {
            int frame = pad_picture_frame(binding_rows[i].picture, int(frames_[i].size()), boxes_[i]->hasFocus(),
                                          counter_);
            pictures_[i]->setPixmap(frames_[i][size_t(frame)]);
        }
    }

    joystick_device* remembered_devices_[2] = {};
    bool remembered_ = false;
    int models_[2] = {-1, -1};
    binding_table bindings_[2] = {};
    bool rumble_[2] = {true, true};
    int port_ = 0;
    int counter_ = 0;
    std::vector<QPixmap> frames_[pad_binding_count];

    QRadioButton* port_buttons_[2] = {};
    QComboBox* device_ = nullptr;
    QComboBox* type_ = nullptr;
    QCheckBox* rumble_box_ = nullptr;
    joydef* boxes_[pad_binding_count] = {};
    QCheckBox* reverse_[pad_binding_count] = {};
    QLabel* pictures_[pad_binding_count] = {};
    std::vector<joystick_device*> devices_;
};

} // namespace

// The caller owns the new object. make_widget() has to run before on_set_active() or on_apply(),
// since both use the widgets it creates.
config_page* make_controllers_page()
{
    return new controllers_page;
}
