// A list box whose entries are all one height, placed by arithmetic.
//
// QListView places every entry again after each insertion or removal (it keeps one position per entry), so
// a list that grows line by line and shows each line at once does work in the square of its length. Here
// an entry's place is its row times the row height: adding, removing, scrolling to or painting entries
// costs the same whatever their number, and a paint touches only the rows in sight. It is a QListWidget
// in every other way (items, selection, delegate, keys and mouse), without hidden rows.
#pragma once

#include <QListWidget>

namespace qm::ui {

class UniformList : public QListWidget {
public:
    explicit UniformList(QWidget* parent = nullptr);
    ~UniformList() override;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void doItemsLayout() override;

    // The height of every row and the width the rows take (at least the viewport's), in pixels.
    int rowHeight() const;
    int rowWidth() const;

    // Work counters for tests and benchmarks: rows painted, and times the geometry (scroll bars) was set.
    qint64 rowsPainted() const { return rowsPainted_; }
    qint64 geometryPasses() const { return geometryPasses_; }
    // Whether QListView's own placing of every entry ever ran (it must not: it is what costs per entry).
    bool placedByListView() const { return !contentsSize().isEmpty(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void scrollContentsBy(int dx, int dy) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    QSize viewportSizeHint() const override;

private:
    // Whole rows the viewport shows (at least 1).
    int rowsInView() const;
    // The row at the viewport's top edge.
    int topRow() const;
    // The first and last row a viewport rectangle touches, clamped to the rows there are; false when none.
    bool rowsIn(const QRect& viewportRect, int* first, int* last) const;
    // Sets the scroll bars again when what they depend on changed since they were last set.
    void syncGeometry();
    QModelIndex rowIndex(int row) const;

    mutable int cachedRowHeight_ = -1; // without a grid: the first entry's height, until the font changes
    mutable int cachedRowWidth_ = -1;
    struct Key {
        int rows = -1, rowHeight = -1, contentWidth = -1, viewWidth = -1, viewHeight = -1;
        bool perItem = true;
        bool operator==(const Key&) const = default;
    } geometryKey_;
    qint64 rowsPainted_ = 0;
    qint64 geometryPasses_ = 0;
};

} // namespace qm::ui
