/*
 * Builds the configuration dialog from a table of page factories and passes its buttons on to the
 * pages. Pages are created, sorted and handed to the sheet, which owns them and adds one tab for
 * each. Becoming the current tab loads a page and marks it in initialised_; OK, Apply and Cancel
 * then reach only the marked pages.
 */
#include "config/config_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

std::vector<std::unique_ptr<config_page>> collect_config_pages()
{
    return collect_config_pages(config_page_factories, config_page_factory_count);
}

std::vector<std::unique_ptr<config_page>> collect_config_pages(const config_page_factory* factories, int count)
{
    struct made {
        int key, position;
        config_page* page;
    };
    std::vector<made> list;
    for (int i = 0; i < count; i++)
        if (config_page* page = factories[i].create())
            list.push_back({page->sort_key(), factories[i].position, page});
    // Keys decide first, so BIOS with key -1 at position 1 precedes CDROM with key 0 at position
    // 5. std::sort is not stable, so pages of equal key need distinct positions for a fixed order.
    std::sort(list.begin(), list.end(), [](const made& a, const made& b) {
        return a.key != b.key ? a.key < b.key : a.position < b.position;
    });
    std::vector<std::unique_ptr<config_page>> pages;
    for (const made& m : list)
        pages.emplace_back(m.page);
    return pages;
}

// initialised_ takes its size from pages_ after the move, so pages_ has to be declared before it.
config_sheet::config_sheet(QWidget* owner, std::vector<std::unique_ptr<config_page>> pages)
    : QDialog(owner), pages_(std::move(pages)), initialised_(pages_.size(), false)
{
    setWindowTitle("Configuration");
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    // All eight tabs in view, the sheet as wide as they need.
    tabs_->setUsesScrollButtons(false);
    layout->addWidget(tabs_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply,
                                    this);
    layout->addWidget(buttons_);
    apply_button()->setEnabled(false);
    for (auto& page : pages_) {
        page->changed = [this] { apply_button()->setEnabled(true); };
        tabs_->addTab(page->make_widget(tabs_), page->title());
    }
    connect(buttons_, &QDialogButtonBox::accepted, this, &config_sheet::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &config_sheet::reject);
    connect(apply_button(), &QPushButton::clicked, this, [this] { apply(); });
    // Connected after the tabs are added, because the first addTab already emits currentChanged;
    // activate(0) below loads the first page instead.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { activate(index); });
    if (!pages_.empty())
        activate(0);
}

config_sheet::~config_sheet()
{
    // The pages' widgets go with the tabs; the pages may still hold pointers
    // to them, so the widgets go first and the pages after.
    delete tabs_;
    tabs_ = nullptr;
}

QPushButton* config_sheet::apply_button() const
{
    return buttons_->button(QDialogButtonBox::Apply);
}

void config_sheet::activate(int index)
{
    if (index < 0 || size_t(index) >= pages_.size())
        return;
    initialised_[size_t(index)] = true;
    pages_[size_t(index)]->on_set_active();
}

void config_sheet::apply()
{
    // A page not yet shown may have controls that were not filled: applying BIOS in that state
    // would store empty paths over the settings.
    for (size_t i = 0; i < pages_.size(); i++)
        if (initialised_[i])
            pages_[i]->on_apply();
    apply_button()->setEnabled(false);
}

void config_sheet::accept()
{
    apply();
    QDialog::accept();
}

// Closing the window from its title bar comes here too, through QDialog's close handling.
void config_sheet::reject()
{
    // Every page that was shown undoes its live changes, whichever tab is
    // current when the sheet is cancelled.
    for (size_t i = 0; i < pages_.size(); i++)
        if (initialised_[i])
            pages_[i]->on_query_cancel();
    QDialog::reject();
}

void show_configuration(QWidget* owner)
{
    config_sheet sheet(owner, collect_config_pages());
    sheet.exec();
}
