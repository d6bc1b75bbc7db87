// "CDROM": how CD drives are reached, used when a drive is next opened.
#include "app/config.h"
#include "config/config_page.h"
#include "config/config_pages.h"
#include "core/machine/machine.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

namespace {

class cdrom_page : public config_page {
public:
    const char* title() const override { return "CDROM"; }

    QWidget* make_widget(QWidget* parent) override
    {
        auto* page = new QWidget(parent);
        auto* grid = new QGridLayout(page);
        grid->addWidget(new QLabel("Driver", page), 0, 0);
        driver_ = new QComboBox(page);
        driver_->setObjectName("1098");
        // Item index - 1 is the setting: -1 automatic, 0 the system's own
        // drive calls, 1 the SCSI pass-through.
        driver_->addItems({"Auto detect", "IoControl", "ASPI"});
        grid->addWidget(driver_, 0, 1);
        grid->setRowStretch(1, 1);
        grid->setColumnStretch(1, 1);
        on_set_active();
        return page;
    }

    void on_set_active() override
    {
        int item = settings.cdrom_driver + 1;
        driver_->setCurrentIndex(item >= 0 && item < driver_->count() ? item : 0);
    }

    // The next drive opened is reached the chosen way.
    void on_apply() override
    {
        settings.cdrom_driver = driver_->currentIndex() - 1;
        machine_settings.cdrom_driver = settings.cdrom_driver;
    }

private:
    QComboBox* driver_ = nullptr;
};

} // namespace

config_page* make_cdrom_page()
{
    return new cdrom_page;
}
