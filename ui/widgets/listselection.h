// The selection of a list read and changed in one pass: asking each entry whether it is selected, or
// changing entries one at a time, walks the selection's ranges once for every entry.
#pragma once

#include <vector>

class QAbstractItemView;

namespace qm::ui {

// Which rows of the view's model are selected, read from the selection's ranges in one pass.
std::vector<bool> selectedRows(const QAbstractItemView* view);
// Deselects the given rows (in increasing order) in one change of the selection: contiguous rows go as one
// range.
void deselectRows(QAbstractItemView* view, const std::vector<int>& rows);
// Selects the given rows (in increasing order) in the same way.
void selectRows(QAbstractItemView* view, const std::vector<int>& rows);

} // namespace qm::ui
