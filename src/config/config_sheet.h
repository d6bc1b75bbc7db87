// The modal "Configuration" sheet: one tab per registered page kind, with OK,
// Cancel and Apply.
#pragma once

#include "config/config_page.h"

#include <QDialog>

#include <memory>
#include <vector>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

// One page kind: its place among the tabs of equal sort key, and how to make
// a page object (none when it cannot be made; the sheet then leaves it out).
struct config_page_factory {
    int position;
    config_page* (*create)();
};

// The page kinds of the program.
extern const config_page_factory config_page_factories[];
extern const int config_page_factory_count;

// A fresh page object of every kind, in tab order: by sort key, then by
// position.
std::vector<std::unique_ptr<config_page>> collect_config_pages();
// The same from another table of kinds.
std::vector<std::unique_ptr<config_page>> collect_config_pages(const config_page_factory* factories, int count);

class config_sheet : public QDialog {
public:
    config_sheet(QWidget* owner, std::vector<std::unique_ptr<config_page>> pages);
    ~config_sheet() override;

    QTabWidget* tabs() const { return tabs_; }
    QPushButton* apply_button() const;
    config_page* page(int index) const { return pages_[size_t(index)].get(); }
    // Whether the page has been shown (only those are applied or cancelled).
    bool initialised(int index) const { return initialised_[size_t(index)]; }

    // The sheet's buttons.
    void apply();
    void accept() override;
    void reject() override;

private:
    void activate(int index);

    std::vector<std::unique_ptr<config_page>> pages_;
    std::vector<bool> initialised_;
    QTabWidget* tabs_;
    QDialogButtonBox* buttons_;
};

// Runs the sheet modally over the owner with fresh pages.
void show_configuration(QWidget* owner);
