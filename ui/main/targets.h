// The target list's entries: the Upper_Make key of every entry kept in a hash beside the list, so that the
// duplicate test of an add costs one look-up whatever the list's length, and the list's reshaping in one
// pass.
#pragma once

#include <QHash>
#include <QListWidgetItem>
#include <QObject>
#include <QString>
#include <functional>

class QAbstractItemModel;
class QListWidget;

namespace qm::ui {

// A target entry. Every read of the entry's data is counted, so that tests and
// benchmarks can tell how often the entries were walked.
class TargetItem : public QListWidgetItem {
public:
    TargetItem(const QString& text, qint64* reads);
    QVariant data(int role) const override;
    QListWidgetItem* clone() const override;

private:
    qint64* reads_;
};

// The keys of a list's entries, kept in step with the list's model: entries added in any way (addItem,
// addItems, insertItem), taken out, cleared or given a new text.
class TargetKeys : public QObject {
public:
    // Follows the list's model (read through the model alone: the model also speaks while the list is
    // being destroyed).
    explicit TargetKeys(QListWidget* list);

    bool contains(const QString& key) const { return counts_.contains(key); }

private:
    QString keyOf(int row) const;
    void add(int first, int last);
    void remove(int first, int last);
    void rebuild();

    QAbstractItemModel* model_;
    QHash<QString, int> counts_; // key -> how many entries have it (the command line may queue twins)
};

// Keeps the entries of the list for which keep(row) holds, in their order, and takes out the others: one
// pass over the list and one reset of its model, however the taken entries lie. Nothing changes when every
// entry is kept. The kept entries lose their selection; the view keeps showing, at its top and as the
// current entry, what it showed there, or the next entry kept.
void keepEntries(QListWidget* list, const std::function<bool(int row)>& keep, qint64* reads);
} // namespace qm::ui
