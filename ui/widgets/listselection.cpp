#include "listselection.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <algorithm>

namespace qm::ui {

std::vector<bool> selectedRows(const QAbstractItemView* view) {
    const int count = view->model() ? view->model()->rowCount(view->rootIndex()) : 0;
    std::vector<bool> selected(static_cast<size_t>(count), false);
    if (!view->selectionModel()) return selected;
    for (const QItemSelectionRange& r : view->selectionModel()->selection())
        for (int row = std::max(0, r.top()); row <= r.bottom() && row < count; ++row)
            selected[static_cast<size_t>(row)] = true;
    return selected;
}

namespace {

void changeRows(QAbstractItemView* view, const std::vector<int>& rows,
                QItemSelectionModel::SelectionFlags how) {
    if (rows.empty() || !view->selectionModel()) return;
    QAbstractItemModel* m = view->model();
    QItemSelection ranges;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        ranges.append(QItemSelectionRange(m->index(rows[i], 0), m->index(rows[j], 0)));
        i = j + 1;
    }
    view->selectionModel()->select(ranges, how);
}

} // namespace

void deselectRows(QAbstractItemView* view, const std::vector<int>& rows) {
    changeRows(view, rows, QItemSelectionModel::Deselect);
}

void selectRows(QAbstractItemView* view, const std::vector<int>& rows) {
    changeRows(view, rows, QItemSelectionModel::Select);
}

} // namespace qm::ui
