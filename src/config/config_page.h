// A page of the "Configuration" sheet: it copies the settings into its
// controls each time it becomes active and copies them back when applied.
#pragma once

#include <functional>

class QWidget;

class config_page {
public:
    virtual ~config_page() = default;
    // The tab's title.
    virtual const char* title() const = 0;
    // Pages sort by key, lowest first; equal keys keep their tab positions.
    virtual int sort_key() const { return 0; }
    // Builds the page's controls under the parent, once per page object.
    virtual QWidget* make_widget(QWidget* parent) = 0;
    // The page becomes the current tab: its controls show the settings.
    virtual void on_set_active() = 0;
    // OK or Apply: the controls go into the settings, with what the change
    // needs (a card inserted, a pad re-created, the sound re-configured).
    virtual void on_apply() = 0;
    // The sheet is cancelled: undo what the page changed live.
    virtual void on_query_cancel() {}

    // Set by the sheet: a control change that alters a setting calls it,
    // which enables the sheet's Apply button.
    std::function<void()> changed;

protected:
    void flag_changed()
    {
        if (changed)
            changed();
    }
};
