#include "targets.h"

#include "engine.h"

#include <QAbstractItemModel>
#include <QListWidget>

namespace qm::ui {

TargetItem::TargetItem(const QString& text, qint64* reads) : QListWidgetItem(text), reads_(reads) {}

QVariant TargetItem::data(int role) const {
    ++*reads_;
    return QListWidgetItem::data(role);
}

QListWidgetItem* TargetItem::clone() const {
    return new TargetItem(*this);
}

TargetKeys::TargetKeys(QListWidget* list) : QObject(list->model()), model_(list->model()) {
    QAbstractItemModel* m = model_;
    connect(m, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { add(first, last); });
    connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { remove(first, last); });
    connect(m, &QAbstractItemModel::modelAboutToBeReset, this, [this] { counts_.clear(); });
    connect(m, &QAbstractItemModel::modelReset, this, [this] { rebuild(); });
    // A new text is a new key (the old one is not known any more: the keys are counted again).
    connect(m, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.isEmpty() || roles.contains(Qt::DisplayRole) || roles.contains(Qt::EditRole))
                    rebuild();
            });
    rebuild();
}

QString TargetKeys::keyOf(int row) const {
    return core::Upper_Make(model_->index(row, 0).data(Qt::DisplayRole).toString());
}

void TargetKeys::add(int first, int last) {
    for (int row = first; row <= last; ++row)
        ++counts_[keyOf(row)];
}

void TargetKeys::remove(int first, int last) {
    for (int row = first; row <= last; ++row) {
        auto it = counts_.find(keyOf(row));
        if (it != counts_.end() && --it.value() <= 0) counts_.erase(it);
    }
}

void TargetKeys::rebuild() {
    counts_.clear();
    add(0, model_->rowCount() - 1);
}

void keepEntries(QListWidget* list, const std::function<bool(int row)>& keep, qint64* reads) {
    QStringList kept;
    const int count = list->count();
    kept.reserve(count);
    // The entry at the top of the view and the current one, or the first kept entry after them, stay
    // where the user sees them.
    const int oldTop = list->indexAt(QPoint(1, 1)).row();
    const int oldCurrent = list->currentRow();
    int newTop = -1, newCurrent = -1;
    for (int row = 0; row < count; ++row) {
        if (!keep(row)) continue;
        if (newTop < 0 && oldTop >= 0 && row >= oldTop) newTop = int(kept.size());
        if (newCurrent < 0 && oldCurrent >= 0 && row >= oldCurrent) newCurrent = int(kept.size());
        kept << list->item(row)->text();
    }
    if (kept.size() == count) return;
    if (newTop < 0 && oldTop >= 0) newTop = int(kept.size()) - 1;
    if (newCurrent < 0 && oldCurrent >= 0) newCurrent = int(kept.size()) - 1;
    // Taking entries out one by one costs a pass over the list and over the selection for each; a new list
    // of the kept ones costs one.
    list->clear();
    for (const QString& text : kept)
        list->addItem(new TargetItem(text, reads));
    if (newCurrent >= 0) list->setCurrentRow(newCurrent, QItemSelectionModel::NoUpdate);
    if (newTop >= 0) list->scrollToItem(list->item(newTop), QAbstractItemView::PositionAtTop);
}

} // namespace qm::ui
