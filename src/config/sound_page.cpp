// "Sound": the output device, its rate and latency, and the SPU's options.
#include "app/config.h"
#include "app/sound_setup.h"
#include "config/config_page.h"
#include "config/config_pages.h"
#include "config/page_controls.h"
#include "spu/spu.h"
#include "win/sound_output.h"

#include <QComboBox>
#include <QSignalBlocker>

#include <cstdio>

namespace {

constexpr int sound_rates[] = {8000, 11025, 22050, 44100, 48000};

struct sound_check {
    const char* text;
    const char* id;
    bool kel_config::*setting;
};
// "Same as emulated machine" has to stay first: the page uses checks_[0] to decide whether the
// frequency box is enabled. The other rows may change places freely.
const sound_check sound_checks[] = {
    {"Same as emulated machine", "1071", &kel_config::frequency_auto},
    {"Sync sound", "1067", &kel_config::sound_sync},
    {"Reverb", "1069", &kel_config::reverb},
    {"Interpolate", "1070", &kel_config::interpolate},
};
constexpr int sound_check_count = int(std::size(sound_checks));

struct latency_bar {
    const char* label;
    const char* slider_id;
    const char* buddy_id;
    int32_t kel_config::*setting;
};
// The order matters here: on_apply passes slider 0 to reconfigure_sound as the latency and stores
// slider 1 as the XA latency.
const latency_bar latency_bars[2] = {
    {"Latency", "1013", "1088", &kel_config::latency},
    {"XA latency", "1029", "1089", &kel_config::xa_latency},
};

// Activation rebuilds the lists and loads the controls from the settings; on_apply writes the
// options back and then hands device, rate and latency to reconfigure_sound. The handlers in
// between only update the display and flag the change.
class sound_page : public config_page {
public:
    const char* title() const override { return "Sound"; }

    QWidget* make_widget(QWidget* parent) override
    {
        auto* page = new QWidget(parent);
        auto* grid = new QGridLayout(page);
        int row = 0;
        grid->addWidget(new QLabel("Device", page), row, 0);
        device_ = new QComboBox(page);
        device_->setObjectName("1065");
        grid->addWidget(device_, row++, 1, 1, 2);
        grid->addWidget(new QLabel("Frequency", page), row, 0);
        frequency_ = new QComboBox(page);
        frequency_->setObjectName("1066");
        grid->addWidget(frequency_, row++, 1, 1, 2);
        for (int i = 0; i < sound_check_count; i++) {
            checks_[i] = make_check(page, sound_checks[i].text, sound_checks[i].id);
            grid->addWidget(checks_[i], row++, 0, 1, 3);
            // clicked comes from the user and not from setChecked, so loading the page flags
            // nothing. For the same reason on_set_active has to set the frequency box's enabled
            // state itself.
            QObject::connect(checks_[i], &QCheckBox::clicked, page, [this] {
                frequency_->setEnabled(!checks_[0]->isChecked());
                flag_changed();
            });
        }
        for (int i = 0; i < 2; i++) {
            grid->addWidget(new QLabel(latency_bars[i].label, page), row, 0);
            bars_[i] = make_trackbar(page, latency_bars[i].slider_id, latency_bars[i].buddy_id, 150, 5);
            grid->addWidget(bars_[i].slider, row, 1);
            grid->addWidget(bars_[i].buddy, row++, 2);
            // Unlike clicked, valueChanged also fires when code moves the slider, which is why
            // on_set_active blocks the signal while loading.
            QObject::connect(bars_[i].slider, &QSlider::valueChanged, page, [this, i] {
                show_latency(i);
                flag_changed();
            });
        }
        grid->setRowStretch(row, 1);
        // activated reports only a user's choice, so refilling the combo boxes does not mark the
        // page changed.
        QObject::connect(device_, &QComboBox::activated, page, [this] { flag_changed(); });
        QObject::connect(frequency_, &QComboBox::activated, page, [this] { flag_changed(); });
        return page;
    }

    void on_set_active() override
    {
        // The devices are enumerated on first use.
        if (!sound_device_list)
            find_sound_device(sound_guid{});
        device_->clear();
        device_->addItem("Disabled");
        // devices_ runs parallel to the combo box, with null at index 0 for "Disabled"; the first
        // listed device is item 1 in both. Adding to one without the other would make on_apply
        // choose the wrong device.
        devices_.assign(1, nullptr);
        int device = 0;
        for (sound_device_entry* e = sound_device_list; e; e = e->next) {
            device_->addItem(QString::fromStdString(e->description));
            devices_.push_back(e);
            // Compares entries by address. If no entry is the current sound_device, "Disabled"
            // stays selected.
            if (e == sound_device)
                device = device_->count() - 1;
        }
        device_->setCurrentIndex(device);

        frequency_->clear();
        // A stored rate that is not in the list, such as 32000, leaves the first item, 8000 hz,
        // selected.
        int selected = 0;
        for (int i = 0; i < int(std::size(sound_rates)); i++) {
            char text[16];
            std::snprintf(text, sizeof text, "%d hz", sound_rates[i]);
            // The number travels as item data, so on_apply gets the rate back without parsing the
            // text.
            frequency_->addItem(text, sound_rates[i]);
            if (sound_rates[i] == settings.frequency)
                selected = i;
        }
        frequency_->setCurrentIndex(selected);
        for (int i = 0; i < sound_check_count; i++)
            checks_[i]->setChecked(settings.*sound_checks[i].setting);
        frequency_->setEnabled(!checks_[0]->isChecked());
        for (int i = 0; i < 2; i++) {
            // Keeps loading from flagging a change. The blocked signal would also have updated the
            // buddy edit, so show_latency is called by hand; it reads the slider, which limits a
            // stored 200 to 150.
            QSignalBlocker block(bars_[i].slider);
            bars_[i].slider->setValue(settings.*latency_bars[i].setting);
            show_latency(i);
        }
    }

    void on_apply() override
    {
        // With nothing selected the index is -1, which becomes a huge size_t, fails the bounds
        // test and gives null just as "Disabled" does.
        size_t item = size_t(device_->currentIndex());
        sound_device_entry* device = item < devices_.size() ? devices_[item] : nullptr; // none for "Disabled"
        int frequency = frequency_->currentData().toInt();
        // Latency and frequency stay in locals and go to reconfigure_sound as arguments, whereas
        // the XA latency below is written straight to the settings.
        int latency = bars_[0].slider->value();
        for (int i = 0; i < sound_check_count; i++)
            settings.*sound_checks[i].setting = checks_[i]->isChecked();
        settings.xa_latency = bars_[1].slider->value();
        // The SPU reads its options from its own copy of the settings.
        spu_settings.sync = settings.sound_sync;
        spu_settings.reverb = settings.reverb;
        spu_settings.interpolate = settings.interpolate;
        // Comes last, so the settings and the SPU's copy already hold the new options when the
        // output is reconfigured.
        reconfigure_sound(device, frequency, latency);
    }

private:
    void show_latency(int i)
    {
        bars_[i].buddy->setText(QString::asprintf("%dms", bars_[i].slider->value()));
    }

    QComboBox* device_ = nullptr;
    // The pointers lead into sound_device_list, which this page does not own; they are collected
    // afresh at each activation.
    std::vector<sound_device_entry*> devices_; // the entry of each "Device" item
    QComboBox* frequency_ = nullptr;
    QCheckBox* checks_[sound_check_count] = {};
    trackbar bars_[2] = {};
};

} // namespace

config_page* make_sound_page()
{
    return new sound_page;
}
