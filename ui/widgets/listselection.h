// The selection of a list read and changed in one pass: asking each entry whether it is selected, or
// changing entries one at a time, walks the selection's ranges once for every entry.
#pragma once

#include <QtGlobal>
#include <vector>

class QAbstractItemView;

namespace qm::ui {

// Which rows of the view's model are selected, read from the selection's ranges in one pass.
std::vector<bool> selectedRows(const QAbstractItemView* view);
// Deselects the given rows (in increasing order) in one change of the selection: contiguous rows go as one
// range.
void deselectRows(QAbstractItemView* view, const std::vector<int>& rows);
// Selects the given rows (in increasing order) in the same way. In a view that selects in one pass (below)
// either costs one pass over the selection's ranges, however many there are.
void selectRows(QAbstractItemView* view, const std::vector<int>& rows);

// Gives a one-column list a selection model whose clearing changes ("select all", a click that replaces
// the selection) cost one pass over the ranges of the selection. Qt's own compares the old selection
// with the new one range by range and then every intersection with every range: selecting all over a
// selection of k separate ranges costs k * k.
void selectInOnePass(QAbstractItemView* view);
// The pairs of ranges Qt's selection model has compared in the view since selectInOnePass (its cost, as
// counted from the sizes of the selections it was given); -1 when the view does not select in one pass.
qint64 comparedRangePairs(const QAbstractItemView* view);

} // namespace qm::ui
