// "BIOS": the BIOS images of the two machines, used when the machine is next built.
#include "app/config.h"
#include "config/config_page.h"
#include "config/config_pages.h"
#include "config/page_controls.h"
#include "win/file_dialogs.h"

namespace {

// Row i edits settings.bios_path[i], 0 for the PS1 and 1 for the PS2. The signal handlers capture
// this and take the page widget as their context, so they end with the widget, and this object has
// to live at least as long as the widget does.
class bios_page : public config_page {
public:
    const char* title() const override { return "BIOS"; }
    // Below the default key 0, so the tab stands ahead of pages that keep the default, such as
    // CDROM, whatever their positions.
    int sort_key() const override { return -1; }

    QWidget* make_widget(QWidget* parent) override
    {
        auto* page = new QWidget(parent);
        auto* grid = new QGridLayout(page);
        static const char* const labels[2] = {"PS1 bios", "PS2 bios"};
        static const char* const edit_ids[2] = {"1090", "1092"};
        static const char* const button_ids[2] = {"1091", "1093"};
        for (int i = 0; i < 2; i++) {
            QPushButton* browse;
            edits_[i] = add_path_row(grid, i, labels[i], edit_ids[i], button_ids[i], 1023, &browse);
            QObject::connect(browse, &QPushButton::clicked, page, [this, i, page] {
                std::string path;
                static const std::vector<file_filter> filters = {{"BIOS image", "*"}};
                if (open_file_dialog(path, edits_[i]->text().toStdString(), page, filters, nullptr))
                    edits_[i]->setText(QString::fromStdString(path));
            });
            // File names on this page compare without regard to case.
            QObject::connect(edits_[i], &QLineEdit::textChanged, page, [this, i](const QString& text) {
                // Comparing with the stored path keeps Apply disabled while on_set_active fills
                // the edit, since setText raises this signal too.
                if (text.compare(QString::fromStdString(settings.bios_path[i]), Qt::CaseInsensitive) != 0)
                    flag_changed();
            });
        }
        grid->addWidget(new QLabel("NOTE: You must restart the emulator for BIOS changes to take effect.", page),
                        2, 0, 1, 3);
        grid->setRowStretch(3, 1);
        return page;
    }

    void on_set_active() override
    {
        for (int i = 0; i < 2; i++)
            edits_[i]->setText(QString::fromStdString(settings.bios_path[i]));
    }

    void on_apply() override
    {
        // The cut counts UTF-16 units before the conversion to UTF-8, so a path of 1023 non-ASCII
        // characters takes more than 1023 bytes.
        for (int i = 0; i < 2; i++)
            settings.bios_path[i] = edits_[i]->text().left(1023).toStdString();
    }

private:
    QLineEdit* edits_[2] = {};
};

} // namespace

config_page* make_bios_page()
{
    return new bios_page;
}
