// "Memory cards": the card file in each slot; applying inserts, replaces or
// ejects cards in the running machine.
#include "app/config.h"
#include "config/config_page.h"
#include "config/config_pages.h"
#include "config/page_controls.h"
#include "core/machine/machine.h"
#include "ps1/memory_card.h"
#include "win/file_dialogs.h"
#include "win/path.h"

namespace {

// Both the text shown for an empty slot and the mark that on_apply takes as a request to eject, so
// display and test have to share this one constant.
const QString no_card = "<no card inserted>";

// The browse dialog's path, kept for the whole run of the program.
std::string browse_buffer;

// Asks the running machine, not the settings, what the slot holds; a null entry in card_of_slot
// means an empty slot.
QString card_text(int slot)
{
    const memory_card* card = card_of_slot[slot];
    return card ? QString::fromStdString(card->file_name) : no_card;
}

// The two edits hold the pending choice. Eject and browse only change their text, and no card
// moves until on_apply reads it.
class memory_cards_page : public config_page {
public:
    const char* title() const override { return "Memory cards"; }

    QWidget* make_widget(QWidget* parent) override
    {
        auto* page = new QWidget(parent);
        auto* grid = new QGridLayout(page);
        static const char* const labels[2] = {"Slot 1", "Slot 2"};
        static const char* const edit_ids[2] = {"1034", "1001"};
        static const char* const browse_ids[2] = {"1032", "1033"};
        static const char* const eject_ids[2] = {"1035", "1036"};
        for (int slot = 0; slot < 2; slot++) {
            QPushButton* browse;
            // add_path_row fills columns 0 to 2 of the row and sets browse, which has no value
            // before this call; Eject then takes column 3.
            edits_[slot] = add_path_row(grid, slot, labels[slot], edit_ids[slot], browse_ids[slot], 1023, &browse);
            auto* eject = new QPushButton("Eject", page);
            eject->setObjectName(eject_ids[slot]);
            grid->addWidget(eject, slot, 3);
            QObject::connect(eject, &QPushButton::clicked, page, [this, slot] { edits_[slot]->setText(no_card); });
            QObject::connect(browse, &QPushButton::clicked, page, [this, slot, page] { browse_card(slot, page); });
            // textChanged also fires when code calls setText, so Eject and browse are noticed here
            // without flagging anything themselves. The comparison keeps on_set_active from
            // marking the page changed when it fills in the current card.
            QObject::connect(edits_[slot], &QLineEdit::textChanged, page, [this, slot](const QString& text) {
                if (text != card_text(slot))
                    flag_changed();
            });
        }
        grid->setRowStretch(2, 1);
        return page;
    }

    void on_set_active() override
    {
        for (int slot = 0; slot < 2; slot++)
            edits_[slot]->setText(card_text(slot));
    }

    void on_apply() override
    {
        for (int slot = 0; slot < 2; slot++) {
            QString text = edits_[slot]->text();
            // Case is ignored, so the mark typed by hand in capitals ejects too. Other text, even
            // an empty edit, goes to insert_memory_card.
            if (text.compare(no_card, Qt::CaseInsensitive) == 0)
                remove_memory_card(slot);
            else
                insert_memory_card(text.toStdString(), slot);
            // Has to follow the insert or removal: it stores what the slot holds afterwards, not
            // what was typed, and an empty string if there is no card.
            settings.card_file[slot] = card_of_slot[slot] ? card_of_slot[slot]->file_name : std::string();
        }
    }

private:
    // Picks where the dialog starts: the edit's own path if it shows one, otherwise the path left
    // from earlier browsing, otherwise the folder of the configured memory card path. Both slots
    // share browse_buffer, so a file picked for slot 1 is the starting point for an empty slot 2.
    void browse_card(int slot, QWidget* page)
    {
        QString text = edits_[slot]->text();
        if (!text.isEmpty() && text != no_card)
            browse_buffer = text.toStdString();
        else if (browse_buffer.empty() && !settings.memory_card_path.empty())
            browse_buffer = path_directory(settings.memory_card_path);
        static const std::vector<file_filter> filters = {{"KEL memory cards", "*.bin;*.mcr;*.mcd"}};
        std::string path;
        // A false answer leaves the edit as it is. On success setText triggers the change check in
        // make_widget.
        if (open_file_dialog(path, browse_buffer, page, filters, "bin")) {
            browse_buffer = path;
            edits_[slot]->setText(QString::fromStdString(path));
        }
    }

    // Null until make_widget has run, so on_set_active and on_apply may only be called after it.
    // The widgets belong to their Qt parent.
    QLineEdit* edits_[2] = {};
};

} // namespace

config_page* make_memory_cards_page()
{
    return new memory_cards_page;
}
