/*
 * Builds a tree widget without root decorations, used as a flat list, and on every resize
 * stretches it over the window and divides the width among its columns.
 */
#include "debug/list_monitor.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QTreeWidget>

list_monitor::list_monitor(debugger& d, const QStringList& columns, const std::vector<double>& shares)
    : monitor_window(d), shares_(shares)
{
    list = new QTreeWidget(this);
    list->setObjectName("16962");
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setHeaderLabels(columns);
    list->setFont(debugger_font());
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    resize(320, 240);
}

void list_monitor::resizeEvent(QResizeEvent* event)
{
    list->setGeometry(rect());
    // Twenty pixels are held back: at width 320, a share of 0.5 gives 150.
    int width = std::max(0, event->size().width() - 20);
    for (size_t i = 0; i < shares_.size(); i++)
        list->setColumnWidth(int(i), int(width * shares_[i]));
}
