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

// The rows of a and b together, as spans.
Spans joined(const Spans& a, const Spans& b) {
    Spans all(a);
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end());
    Spans out;
    for (const auto& span : all) {
        if (!out.empty() && span.first <= out.back().second + 1)
            out.back().second = std::max(out.back().second, span.second);
        else
            out.push_back(span);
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
        apply(before, [&] { QItemSelectionModel::select(selection, command & ~SelectionFlags(Clear)); });
    }

    // Selects (or deselects) rows in one change, whatever the ranges already selected: the new selection
    // is found from the spans and set as a whole. Qt's own merge would split each range of the selection
    // against each new one.
    void changeRows(const Spans& rows, bool select) {
        const QItemSelection before = this->selection();
        if (before.size() <= kFewRanges || !atRoot(before) || model()->columnCount() != 1) {
            QItemSelectionModel::select(selectionOf(rows), select ? Select : Deselect);
            count(before, this->selection());
            return;
        }
        const Spans was = spansOf(before);
        const QItemSelection result = select ? selectionOf(joined(was, rows)) : minus(was, rows, model());
        apply(before, [&] {
            QItemSelectionModel::select(result, Select);
            // Made the settled part of the selection, as a change that is not a current one leaves it.
            QItemSelectionModel::select(QItemSelection(), Select);
        });
    }

    qint64 compared = 0;

private:
    // Cleared first, then set: each of Qt's comparisons meets an empty selection, which it does not walk.
    // The change is then reported once, found in one pass over both selections.
    template <class Set> void apply(const QItemSelection& before, Set set) {
        {
            const QSignalBlocker quiet(this);
            QItemSelectionModel::select(QItemSelection(), Clear);
            set();
        }
        const Spans was = spansOf(before), now = spansOf(this->selection());
        const QItemSelection selected = minus(now, was, model()), deselected = minus(was, now, model());
        if (!selected.isEmpty() || !deselected.isEmpty()) emit selectionChanged(selected, deselected);
    }

    QItemSelection selectionOf(const Spans& spans) const {
        QItemSelection out;
        for (auto [top, bottom] : spans)
            out.append(QItemSelectionRange(model()->index(top, 0), model()->index(bottom, 0)));
        return out;
    }

    static constexpr qsizetype kFewRanges = 4;

    // What Qt's comparison of two selections walks: every old range against every new one for equal
    // ones, then each intersection against the ranges of both. An empty side is not walked.
    void count(const QItemSelection& before, const QItemSelection& after) {
        if (before.isEmpty() || after.isEmpty()) return;
        const qint64 o = before.size(), n = after.size();
        compared += o * n + meeting(spansOf(before), spansOf(after)) * (o + n);
    }
};

void changeRows(QAbstractItemView* view, const std::vector<int>& rows, bool select) {
    if (rows.empty() || !view->selectionModel()) return;
    Spans spans;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        spans.emplace_back(rows[i], rows[j]);
        i = j + 1;
    }
    if (auto* onePass = dynamic_cast<OnePassSelection*>(view->selectionModel())) {
        onePass->changeRows(spans, select);
        return;
    }
    QAbstractItemModel* m = view->model();
    QItemSelection ranges;
    for (auto [top, bottom] : spans)
        ranges.append(QItemSelectionRange(m->index(top, 0), m->index(bottom, 0)));
    view->selectionModel()->select(ranges,
                                   select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

} // namespace

void deselectRows(QAbstractItemView* view, const std::vector<int>& rows) {
    changeRows(view, rows, false);
}

void selectRows(QAbstractItemView* view, const std::vector<int>& rows) {
    changeRows(view, rows, true);
}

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
