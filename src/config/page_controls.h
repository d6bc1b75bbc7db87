// Small builders shared by the pages: controls named by their dialog ids, so
// that a page's controls can be found by the ids the settings pages use.
#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

// An edit with a "..." button in one row of the grid.
inline QLineEdit* add_path_row(QGridLayout* grid, int row, const char* label, const char* edit_id,
                               const char* button_id, int max_length, QPushButton** button)
{
    QWidget* parent = grid->parentWidget();
    grid->addWidget(new QLabel(label, parent), row, 0);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(edit_id);
    edit->setMaxLength(max_length);
    grid->addWidget(edit, row, 1);
    *button = new QPushButton("...", parent);
    (*button)->setObjectName(button_id);
    grid->addWidget(*button, row, 2);
    return edit;
}

inline QCheckBox* make_check(QWidget* parent, const char* text, const char* id)
{
    auto* check = new QCheckBox(text, parent);
    check->setObjectName(id);
    return check;
}

// A horizontal trackbar with its read-only buddy edit.
struct trackbar {
    QSlider* slider;
    QLineEdit* buddy;
};

inline trackbar make_trackbar(QWidget* parent, const char* slider_id, const char* buddy_id, int maximum,
                              int tick)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(slider_id);
    slider->setRange(0, maximum);
    slider->setTickInterval(tick);
    slider->setTickPosition(QSlider::TicksBelow);
    auto* buddy = new QLineEdit(parent);
    buddy->setObjectName(buddy_id);
    buddy->setReadOnly(true);
    buddy->setMaximumWidth(60);
    return {slider, buddy};
}
