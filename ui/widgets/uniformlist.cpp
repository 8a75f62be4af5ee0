/*
 * Lists rows of one shared height without storing positions: a row's place is its number times the
 * height, less the scroll offset. The height comes from the grid or from the first entry, measured
 * once and cached, and visualRect and rowsIn convert between rows and viewport pixels for
 * painting, hit testing, selection and scrolling. The scroll bars hold the position, in rows or in
 * pixels by scroll mode. After a change, syncGeometry has to run before range or offset are relied
 * on; it calls updateGeometries when the stored key no longer matches. Several overrides call
 * QAbstractItemView directly, passing over QListView's own layout.
 */
#include "uniformlist.h"

#include <QCursor>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>

namespace qm::ui {

UniformList::UniformList(QWidget* parent) : QListWidget(parent) {
    setUniformItemSizes(true);
    // QListView's own handling of removals and resets lays the entries out again; here the scroll bars are
    // set again after them, which costs the same for any number of entries.
    QAbstractItemModel* m = model();
    auto changed = [this] {
        syncGeometry();
        viewport()->update();
    };
    // These signals come after the model has changed, so syncGeometry already reads the new row
    // count. Insertions are not connected here because the rowsInserted override handles them.
    connect(m, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(m, &QAbstractItemModel::modelReset, this, changed);
    connect(m, &QAbstractItemModel::layoutChanged, this, changed);
    connect(m, &QAbstractItemModel::rowsMoved, this, changed);
}

// The model resets while the widget is destroyed (it is a child): nothing may follow it then.
UniformList::~UniformList() {
    disconnect(model(), nullptr, this, nullptr);
}

QModelIndex UniformList::rowIndex(int row) const {
    return model()->index(row, 0, rootIndex());
}

// A valid grid size wins; otherwise the first entry is measured on demand and kept. An empty list
// answers with the font height but does not cache it, so the first entry added later is still
// measured. The result is at least 1, which lets callers divide by it.
int UniformList::rowHeight() const {
    const QSize grid = gridSize();
    if (grid.isValid()) return std::max(1, grid.height());
    if (cachedRowHeight_ < 0 && model()->rowCount(rootIndex()) > 0) {
        const QSize s = sizeHintForIndex(rowIndex(0));
        cachedRowHeight_ = std::max(1, s.height());
        cachedRowWidth_ = std::max(0, s.width());
    }
    return cachedRowHeight_ > 0 ? cachedRowHeight_ : std::max(1, fontMetrics().height());
}

int UniformList::rowWidth() const {
    const QSize grid = gridSize();
    int content = 0;
    if (grid.isValid()) {
        content = grid.width();
    } else {
        rowHeight(); // measures the first entry
        content = std::max(0, cachedRowWidth_);
    }
    return std::max(viewport()->width(), content);
}

// A row cut off at the bottom does not count: 105 pixels with rows of 20 give 5.
int UniformList::rowsInView() const {
    return std::max(1, viewport()->height() / rowHeight());
}

int UniformList::topRow() const {
    return verticalOffset() / rowHeight();
}

int UniformList::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

// The scroll bar counts rows in ScrollPerItem mode and pixels otherwise. With rows of 20, a value
// of 3 means 60 pixels in the first case and 3 in the second.
int UniformList::verticalOffset() const {
    const int v = verticalScrollBar()->value();
    return verticalScrollMode() == ScrollPerItem ? v * rowHeight() : v;
}

// Rows out of sight get a rectangle too, above or below the viewport: row 10 of height 20 at
// offset 60 has its top at 140. An index that is not a first-column entry of this list gives an
// empty one.
QRect UniformList::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || index.column() != 0)
        return {};
    const int h = rowHeight();
    return {-horizontalOffset(), index.row() * h - verticalOffset(), rowWidth(), h};
}

bool UniformList::rowsIn(const QRect& viewportRect, int* first, int* last) const {
    const int rows = model()->rowCount(rootIndex());
    // A drag upwards or to the left can give a rectangle with negative size, which would otherwise
    // count as empty.
    const QRect r = viewportRect.normalized();
    if (rows == 0 || r.isEmpty()) return false;
    // QRect's bottom is the last pixel inside. A rectangle at 15, 30 high, ends at 44; with offset
    // 60 it covers 75 to 104, which for rows of 20 is rows 3 to 5.
    const int h = rowHeight(), top = r.top() + verticalOffset(), bottom = r.bottom() + verticalOffset();
    const int left = r.left() + horizontalOffset(), right = r.right() + horizontalOffset();
    // A negative bottom has to be caught before the division, which rounds towards zero: -5 / 20
    // is 0 and would report row 0. A rectangle below the last row needs no test here, as first
    // then exceeds last.
    if (bottom < 0 || right < 0 || left >= rowWidth()) return false;
    *first = std::max(0, top / h);
    *last = std::min(rows - 1, bottom / h);
    return *first <= *last;
}

QModelIndex UniformList::indexAt(const QPoint& point) const {
    int first = 0, last = -1;
    if (!rowsIn(QRect(point, QSize(1, 1)), &first, &last)) return {};
    return rowIndex(first);
}

void UniformList::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex()) return;
    // The range must include rows just added, since setValue cuts its argument to the current
    // range.
    syncGeometry();
    const int h = rowHeight(), row = index.row(), inView = rowsInView();
    const QRect rect = visualRect(index);
    if (hint == EnsureVisible && rect.top() >= 0 && rect.bottom() < viewport()->height()) {
        viewport()->update(rect);
        return;
    }
    // The row the view's top edge goes to.
    int top = topRow();
    switch (hint) {
    case EnsureVisible:
        // A row above the view goes to its top, one below becomes the last whole row: row 12 with
        // 5 in view gives top row 8, showing 8 to 12.
        top = row * h < verticalOffset() ? row : row - inView + 1;
        break;
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - inView + 1;
        break;
    case PositionAtCenter:
        top = row - inView / 2;
        break;
    }
    top = std::max(0, top);
    if (verticalScrollMode() == ScrollPerItem) {
        verticalScrollBar()->setValue(top);
    } else if (hint == EnsureVisible && row * h >= verticalOffset()) {
        // Pixel scrolling: the row's bottom edge at the view's bottom edge.
        verticalScrollBar()->setValue((row + 1) * h - viewport()->height());
    } else {
        verticalScrollBar()->setValue(top * h);
    }
}

void UniformList::updateGeometries() {
    ++geometryPasses_;
    const int rows = model()->rowCount(rootIndex());
    const int h = rowHeight(), viewH = viewport()->height(), viewW = viewport()->width();
    const int content = gridSize().isValid() ? gridSize().width() : (rows > 0 ? rowWidth() : 0);
    const bool perItem = verticalScrollMode() == ScrollPerItem;
    // Stored before the scroll bars are touched: a bar that appears or goes can resize the
    // viewport and start a nested pass, whose newer key must not be overwritten afterwards.
    geometryKey_ = {rows, h, content, viewW, viewH, perItem};

    QScrollBar* v = verticalScrollBar();
    if (perItem) {
        const int inView = std::max(1, viewH / h);
        v->setSingleStep(1);
        v->setPageStep(inView);
        // The largest value is the top row of the last page: 100 rows with 5 in view give 95.
        v->setRange(0, std::max(0, rows - inView));
    } else {
        v->setSingleStep(h);
        v->setPageStep(viewH);
        // The product is taken in 64 bits and capped, as 200 million rows of 20 pixels would
        // overflow an int.
        v->setRange(0, std::max(0, int(std::min<qint64>(qint64(rows) * h - viewH, INT_MAX))));
    }
    QScrollBar* hb = horizontalScrollBar();
    hb->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
    hb->setPageStep(viewW);
    hb->setRange(0, std::max(0, content - viewW));
    QAbstractItemView::updateGeometries();
}

void UniformList::syncGeometry() {
    const int rows = model()->rowCount(rootIndex());
    // The values must be computed as in updateGeometries and stand in the order of Key's fields; a
    // difference would cause a full pass on every call.
    const Key now{rows,
                  rowHeight(),
                  gridSize().isValid() ? gridSize().width() : (rows > 0 ? rowWidth() : 0),
                  viewport()->width(),
                  viewport()->height(),
                  verticalScrollMode() == ScrollPerItem};
    if (!(now == geometryKey_)) updateGeometries();
}

void UniformList::doItemsLayout() {
    // Nothing to place: the scroll bars are set for the current entries and font.
    cachedRowHeight_ = cachedRowWidth_ = -1;
    // The base call runs updateGeometries, which measures the first entry again, so the cache has
    // to be dropped before it.
    QAbstractItemView::doItemsLayout();
}

void UniformList::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex()) return;
    syncGeometry();
    // What moved down from the first new row on.
    const QRect from = visualRect(rowIndex(start));
    // Rows added below the visible part need no repaint: in a view 105 high, a row starting at 120
    // is skipped, while one at 60 repaints from 60 down.
    if (from.top() < viewport()->height())
        viewport()->update(QRect(0, std::max(0, from.top()), viewport()->width(), viewport()->height()));
}

void UniformList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // The rows are still in the model at this point; the scroll bars follow later, on rowsRemoved.
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void UniformList::resizeEvent(QResizeEvent* event) {
    // A current row that was whole in view stays so (a scroll bar that appears makes the view lower).
    const QModelIndex current = currentIndex();
    const QRect was = visualRect(current);
    // The viewport already has its new size here, so the old height comes from the event.
    const bool inView = current.isValid() && was.top() >= 0 && was.bottom() < event->oldSize().height();
    QAbstractItemView::resizeEvent(event);
    syncGeometry();
    if (inView) scrollTo(current);
}

void UniformList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        cachedRowHeight_ = cachedRowWidth_ = -1;
    QListWidget::changeEvent(event);
}

void UniformList::scrollContentsBy(int dx, int dy) {
    // A scroll bar in rows moves the contents by whole rows.
    QAbstractItemView::scrollContentsBy(dx, verticalScrollMode() == ScrollPerItem ? dy * rowHeight() : dy);
}

QModelIndex UniformList::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = model()->rowCount(rootIndex());
    if (rows == 0) return {};
    const QModelIndex current = currentIndex();
    // With no current entry, End goes to the last row and every other action to the first.
    if (!current.isValid()) return rowIndex(action == MoveEnd ? rows - 1 : 0);
    int row = current.row();
    // Paging moves one row less than the view holds, so one row stays in sight: 5 in view move by
    // 4.
    const int page = std::max(1, rowsInView() - 1);
    switch (action) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break; // one column: the current entry stays
    }
    // Movement stops at the ends without wrapping: 4 down from row 97 of 100 gives 99.
    return rowIndex(std::clamp(row, 0, rows - 1));
}

void UniformList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel()) return;
    QItemSelection selection;
    int first = 0, last = -1;
    // A click (a rectangle of one pixel) selects the row under it; a drag the rows it spans.
    if (rowsIn(rect, &first, &last)) selection.select(rowIndex(first), rowIndex(last));
    // An empty selection is passed on as well, so that a click below the last row with a clearing
    // command still deselects.
    selectionModel()->select(selection, command);
}

QRegion UniformList::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const QRect view = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex() || range.left() > 0) continue;
        const QRect top = visualRect(rowIndex(range.top())), bottom = visualRect(rowIndex(range.bottom()));
        // A range is contiguous, so its first and last rows span it; clipping to the viewport
        // keeps a long selection from yielding a huge region.
        region += QRect(top.topLeft(), bottom.bottomRight()).intersected(view);
    }
    return region;
}

QSize UniformList::viewportSizeHint() const {
    const int rows = model()->rowCount(rootIndex());
    if (rows == 0) return QAbstractItemView::viewportSizeHint();
    const int content = gridSize().isValid() ? gridSize().width() : rowWidth();
    return {content, int(std::min<qint64>(qint64(rows) * rowHeight(), INT_MAX))};
}

void UniformList::paintEvent(QPaintEvent* event) {
    syncGeometry();
    QAbstractItemDelegate* delegate = itemDelegate();
    int first = 0, last = -1;
    if (!delegate || !rowsIn(event->rect(), &first, &last)) return;

    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QPainter painter(viewport());
    const QStyle::State base = option.state;
    const bool enabled = base & QStyle::State_Enabled;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QModelIndex hover =
        viewport()->underMouse() ? indexAt(viewport()->mapFromGlobal(QCursor::pos())) : QModelIndex();
    const QItemSelectionModel* selections = selectionModel();
    const bool alternate = alternatingRowColors();

    for (int row = first; row <= last; ++row) {
        const QModelIndex index = rowIndex(row);
        option.rect = visualRect(index);
        // One option serves all rows, so the state starts afresh each time; flags added for the
        // previous row would otherwise carry over.
        option.state = base;
        if (selections && selections->isSelected(index)) option.state |= QStyle::State_Selected;
        if (enabled) {
            const bool itemEnabled = model()->flags(index) & Qt::ItemIsEnabled;
            if (!itemEnabled) option.state &= ~QStyle::State_Enabled;
            // Set for enabled rows too, or the rows after a disabled one would keep its colours.
            option.palette.setCurrentColorGroup(itemEnabled ? QPalette::Normal : QPalette::Disabled);
        }
        if (focus && index == current) {
            option.state |= QStyle::State_HasFocus;
            if (state() == EditingState) option.state |= QStyle::State_Editing;
        }
        option.state.setFlag(QStyle::State_MouseOver, index == hover);
        // Parity follows the row number, not the place on screen, so a row keeps its shade while
        // scrolling.
        option.features.setFlag(QStyleOptionViewItem::Alternate, alternate && row % 2 == 1);
        delegate->paint(&painter, option, index);
        ++rowsPainted_;
    }
}

} // namespace qm::ui
