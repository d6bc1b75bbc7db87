// "Paths": the four working folders.
#include "app/config.h"
#include "config/config_page.h"
#include "config/config_pages.h"
#include "config/page_controls.h"
#include "win/file_dialogs.h"

namespace {

// The pointer to member ties a row to its string in kel_config, which lets building, loading and
// storing loop over the same table. A new folder needs only a new row.
struct path_row {
    const char* label;
    const char* edit_id;
    const char* button_id;
    std::string kel_config::*setting;
    const char* browse_title;
};

const path_row path_rows[] = {
    {"State saves", "1054", "1055", &kel_config::save_state_path, "Select path for state saves"},
    {"Memory cards", "1056", "1057", &kel_config::memory_card_path, "Select path for memory cards"},
    {"CD Images", "1058", "1059", &kel_config::cd_image_path, "Select path for CD images"},
    {"Screenshots", "1064", "1063", &kel_config::screenshots_path, "Select path for screenshots"},
};
// Taken from the table, so edits_ and the loops grow with it.
constexpr int path_count = int(std::size(path_rows));

class paths_page : public config_page {
public:
    const char* title() const override { return "Paths"; }
    int sort_key() const override { return -1; }

    QWidget* make_widget(QWidget* parent) override
    {
        auto* page = new QWidget(parent);
        auto* grid = new QGridLayout(page);
        for (int i = 0; i < path_count; i++) {
            const path_row& row = path_rows[i];
            QPushButton* browse;
            edits_[i] = add_path_row(grid, i, row.label, row.edit_id, row.button_id, 1023, &browse);
            // i is captured by value because the handler runs long after the loop has ended. The
            // dialog receives the edit's present text, applied or not, and a false answer leaves
            // that text alone.
            QObject::connect(browse, &QPushButton::clicked, page, [this, i, page] {
                std::string folder;
                if (browse_folder(edits_[i]->text().toStdString(), folder, page, path_rows[i].browse_title))
                    edits_[i]->setText(QString::fromStdString(folder));
            });
            // Folders compare byte for byte: case counts.
            QObject::connect(edits_[i], &QLineEdit::textChanged, page, [this, i](const QString& text) {
                // Compares with the stored setting because textChanged also fires when
                // on_set_active fills the edit; equal text then flags nothing. A change from
                // "Cards" to "cards" does flag.
                if (text.toStdString() != settings.*path_rows[i].setting)
                    flag_changed();
            });
        }
        // The empty row below the last folder takes up the spare height.
        grid->setRowStretch(path_count, 1);
        return page;
    }

    void on_set_active() override
    {
        for (int i = 0; i < path_count; i++)
            edits_[i]->setText(QString::fromStdString(settings.*path_rows[i].setting));
    }

    void on_apply() override
    {
        // The limit counts UTF-16 units, as the edit's own maximum does, while toStdString yields
        // UTF-8: 1023 letters "é" become 2046 bytes. The setting can therefore be longer than 1023
        // bytes.
        for (int i = 0; i < path_count; i++)
            settings.*path_rows[i].setting = edits_[i]->text().left(1023).toStdString();
    }

private:
    // Filled by make_widget, which has to run before either loop that uses these pointers.
    QLineEdit* edits_[path_count] = {};
};

} // namespace

config_page* make_paths_page()
{
    return new paths_page;
}
