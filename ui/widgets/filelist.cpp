/*
 * Lists a folder's matching files by rebuilding all items from disk. The folder, the pattern and
 * refresh() all lead to fill(), which clears the list and with it the selection and the current
 * item. Only refresh() puts these back, so a caller that sets a folder or pattern starts with
 * nothing selected.
 */
#include "filelist.h"

#include "keys.h"
#include "listselection.h"
#include "paths.h"
#include "pathutil.h"
#include "readable.h"
#include "system.h"

#include <QKeyEvent>
#include <QSet>
#include <algorithm>

namespace qm::ui {

FileList::FileList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    selectInOnePass(this);
    showReadably(this, Qt::ElideMiddle);
}

bool FileList::setFolder(const QString& folder) {
    const QString canonical = core::Exist_Check(folder);
    if (canonical.isEmpty()) return false;
    folder_ = canonical;
    fill();
    return true;
}

void FileList::setPattern(const QString& pattern) {
    pattern_ = pattern;
    fill();
}

QString FileList::name(int position) const {
    if (position < 0 || position >= count()) return {};
    return item(position)->text();
}

bool FileList::isSelected(int position) const {
    if (position < 0 || position >= count()) return false;
    return item(position)->isSelected();
}

void FileList::setSelected(int position, bool selected) {
    if (position < 0 || position >= count()) return;
    item(position)->setSelected(selected);
}

// Names, not rows, are remembered, since files may have come or gone: a selected "b.txt" at row 0
// is found again at row 1 once "a.txt" appears. A name that has vanished is dropped.
void FileList::refresh() {
    QSet<QString> selected;
    for (auto* it : selectedItems())
        selected.insert(it->text());
    const QString current = currentItem() ? currentItem()->text() : QString();
    fill();
    std::vector<int> again;
    for (int i = 0; i < count(); ++i) {
        if (selected.contains(item(i)->text())) again.push_back(i);
        // NoUpdate moves the current item without selecting it, so a current but unselected file
        // stays unselected.
        if (item(i)->text() == current) setCurrentRow(i, QItemSelectionModel::NoUpdate);
    }
    // In one change of the selection: one item at a time walks the selection's ranges for each.
    selectRows(this, again);
}

void FileList::fill() {
    clear();
    if (folder_.isEmpty()) return;
    std::vector<std::string> patterns;
    // Empty parts are skipped: "*.LZH;;*.EXE" gives two patterns, while ";" gives none and leaves
    // the list empty.
    for (const auto& p : pattern_.split(u';', Qt::SkipEmptyParts))
        patterns.push_back(platform::toHost(p));
    if (patterns.empty()) return;
    QStringList names;
    for (const auto& f : paths::findAll(platform::toHost(folder_), patterns, paths::Filter::NormalFiles))
        names << platform::fromHost(f.name);
    // Name order without regard to letter case, as the classic list sorts.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // Names that differ only in case compare equal, and the stable sort leaves them in the
        // order findAll gave.
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    addItems(names);
}

void FileList::keyPressEvent(QKeyEvent* event) {
    if (int code = keyAscii(event)) emit keyPress(code);
    QListWidget::keyPressEvent(event);
}

} // namespace qm::ui
