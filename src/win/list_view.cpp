/*
 * Builds a flat, single-selection QTreeWidget over the area of a placement widget, taking its
 * column titles from a small built-in string table and its column widths from fractions of the
 * placement's width.
 */
#include "win/list_view.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QWidget>

const char* string_table_text(uint32_t id)
{
    switch (id) {
    case 5: return "Size";
    case 6: return "Register";
    case 7: return "Value";
    case 8: return "Address";
    case 9: return "Type";
    case 10: return "Condition";
    case 11: return "Flags";
    case 12: return "Count";
    default: return "";
    }
}

QTreeWidget* create_list_view(QWidget* parent, const list_view_column* columns, int column_count,
                              QWidget* placement, bool fill)
{
    if (!parent)
        parent = placement;
    QSize size = placement->contentsRect().size();
    // A child's geometry is relative to its parent, so the placement's corner is mapped into the
    // parent's coordinates unless the two are the same widget.
    QPoint at = fill ? parent->contentsRect().topLeft()
                     : (placement == parent ? QPoint(0, 0) : placement->mapTo(parent, QPoint(0, 0)));

    auto* list = new QTreeWidget(parent);
    list->setGeometry(QRect(at, size));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setColumnCount(column_count);
    QStringList titles;
    for (int i = 0; i < column_count; i++)
        titles << QString::fromUtf8(string_table_text(columns[i].title_id));
    list->setHeaderLabels(titles);
    list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Otherwise Qt would widen the last column to fill the header and override its fraction.
    list->header()->setStretchLastSection(false);
    // A placement 320 pixels wide and a fraction of 0.25 give (320 - 20) x 0.25 = 75 pixels.
    for (int i = 0; i < column_count; i++)
        list->setColumnWidth(i, int(float(size.width() - 20) * columns[i].fraction));
    list->show();
    return list;
}
