#include "listselection.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <algorithm>
#include <utility>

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

namespace {

// A selection of a one-column list as row spans, in order, overlapping and touching spans joined.
using Spans = std::vector<std::pair<int, int>>;

Spans spansOf(const QItemSelection& selection) {
    Spans s;
    s.reserve(static_cast<size_t>(selection.size()));
    for (const QItemSelectionRange& r : selection)
        if (r.isValid()) s.emplace_back(r.top(), r.bottom());
    std::sort(s.begin(), s.end());
    Spans joined;
    for (const auto& span : s) {
        if (!joined.empty() && span.first <= joined.back().second + 1)
            joined.back().second = std::max(joined.back().second, span.second);
        else
            joined.push_back(span);
    }
    return joined;
}

// The rows of a that are not in b, as a selection.
QItemSelection minus(const Spans& a, const Spans& b, const QAbstractItemModel* m) {
    QItemSelection out;
    size_t j = 0;
    for (auto [top, bottom] : a) {
        while (j < b.size() && b[j].second < top)
            ++j;
        int from = top;
        for (size_t k = j; k < b.size() && b[k].first <= bottom && from <= bottom; ++k) {
            if (b[k].first > from)
                out.append(QItemSelectionRange(m->index(from, 0), m->index(b[k].first - 1, 0)));
            from = std::max(from, b[k].second + 1);
        }
        if (from <= bottom) out.append(QItemSelectionRange(m->index(from, 0), m->index(bottom, 0)));
    }
    return out;
}

// How many spans of a meet a span of b.
qint64 meeting(const Spans& a, const Spans& b) {
    qint64 n = 0;
    size_t j = 0;
    for (auto [top, bottom] : a) {
        while (j < b.size() && b[j].second < top)
            ++j;
        if (j < b.size() && b[j].first <= bottom) ++n;
    }
    return n;
}

bool atRoot(const QItemSelection& selection) {
    return std::all_of(selection.begin(), selection.end(),
                       [](const QItemSelectionRange& r) { return !r.parent().isValid(); });
}

class OnePassSelection : public QItemSelectionModel {
public:
    using QItemSelectionModel::QItemSelectionModel;
    using QItemSelectionModel::select;

    void select(const QItemSelection& selection, SelectionFlags command) override {
        const QItemSelection before = this->selection();
        const bool list = model() && model()->columnCount() == 1 && atRoot(before) && atRoot(selection);
        if (!(command & Clear) || !list || before.size() <= kFewRanges) {
            QItemSelectionModel::select(selection, command);
            count(before, this->selection());
            return;
        }
        // Cleared first, then selected: each of Qt's comparisons meets an empty selection, which it does
        // not walk. The change is then reported once, found in one pass over both selections.
        {
            const QSignalBlocker quiet(this);
            QItemSelectionModel::select(QItemSelection(), Clear);
            QItemSelectionModel::select(selection, command & ~SelectionFlags(Clear));
        }
        const Spans was = spansOf(before), now = spansOf(this->selection());
        const QItemSelection selected = minus(now, was, model()), deselected = minus(was, now, model());
        if (!selected.isEmpty() || !deselected.isEmpty()) emit selectionChanged(selected, deselected);
    }

    qint64 compared = 0;

private:
    static constexpr qsizetype kFewRanges = 4;

    // What Qt's comparison of two selections walks: every old range against every new one for equal
    // ones, then each intersection against the ranges of both. An empty side is not walked.
    void count(const QItemSelection& before, const QItemSelection& after) {
        if (before.isEmpty() || after.isEmpty()) return;
        const qint64 o = before.size(), n = after.size();
        compared += o * n + meeting(spansOf(before), spansOf(after)) * (o + n);
    }
};

} // namespace

void selectInOnePass(QAbstractItemView* view) {
    QItemSelectionModel* old = view->selectionModel();
    view->setSelectionModel(new OnePassSelection(view->model(), view));
    delete old;
}

qint64 comparedRangePairs(const QAbstractItemView* view) {
    const auto* s = dynamic_cast<const OnePassSelection*>(view->selectionModel());
    return s ? s->compared : -1;
}

} // namespace qm::ui
