#include "folderlist.h"

#include "keys.h"
#include "paths.h"
#include "pathutil.h"
#include "readable.h"
#include "system.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::ui {

namespace {

constexpr int kPathRole = Qt::UserRole;

// "d:" or "d: [label]": a drive with nothing after its colon but a label.
bool isDriveAlone(const QString& text) {
    if (text.size() < 2 || text[1] != u':' || !text[0].isLetter()) return false;
    return text.size() == 2 || text[2] == u' ';
}

// The host folder of a Windows path when it is a folder we can list.
bool isReadableFolder(const QString& winPath) {
    auto host = paths::resolveExisting(platform::toHost(winPath));
    if (!host) return false;
    // By its bytes: a host name that is not UTF-8 has no QString that QFileInfo would turn back into it.
    struct stat st {};
    return ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(host->c_str(), R_OK | X_OK) == 0;
}

// A folder picture: closed, a plain yellow folder; open, its front flap lifted and the inside shown pale.
QIcon folderIcon(bool open, int side) {
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    const QColor edge(120, 90, 0), back(230, 190, 60), front(250, 215, 90), inside(255, 245, 200);
    p.setPen(QPen(edge, 1));
    // The back with its tab.
    QPolygonF backShape({{1, s * 0.25},
                         {s * 0.4, s * 0.25},
                         {s * 0.5, s * 0.15},
                         {s - 1.5, s * 0.15},
                         {s - 1.5, s - 2},
                         {1, s - 2}});
    p.setBrush(open ? inside : back);
    p.drawPolygon(backShape);
    if (open) {
        // The flap, lifted and slanted to the right.
        QPolygonF flap({{s * 0.2, s * 0.45}, {s - 0.5, s * 0.45}, {s - s * 0.2, s - 2}, {1, s - 2}});
        p.setBrush(front);
        p.drawPolygon(flap);
    } else {
        p.setBrush(front);
        p.drawRect(QRectF(1, s * 0.35, s - 2.5, s * 0.65 - 2));
    }
    return QIcon(pm);
}

} // namespace

FolderList::FolderList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    showReadably(this, Qt::ElideMiddle);
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { setPath(item->data(kPathRole).toString()); });
}

QString FolderList::driveFolder(QChar letter) const {
    letter = letter.toUpper();
    return driveFolders_.value(letter, QString(letter) + QStringLiteral(":\\"));
}

bool FolderList::setPath(const QString& path) {
    const bool driveAlone = isDriveAlone(path);
    QString canonical = core::Exist_Check(driveAlone ? driveFolder(path[0]) : path);
    // A drive's remembered folder that has gone since: the drive opens at its root.
    if (driveAlone && (canonical.isEmpty() || !isReadableFolder(canonical)))
        canonical = core::Exist_Check(path.left(2).toUpper() + u'\\');
    if (canonical.isEmpty() || !isReadableFolder(canonical)) return false;
    const bool changedFolder = canonical != path_;
    path_ = canonical;
    driveFolders_[path_[0]] = path_;
    fill(-1);
    if (changedFolder) emit changed();
    return true;
}

void FolderList::refresh() {
    if (path_.isEmpty()) return;
    const int highlighted = listIndex();
    fill(highlighted);
}

void FolderList::fill(int highlight) {
    clear();
    const int side = std::max(12, fontMetrics().height() - 2);
    const QIcon open = folderIcon(true, side);
    const QIcon closed = folderIcon(false, side);

    // The chain: the root, then each folder down to the current one, indented one step a level.
    QStringList names = path_.mid(3).split(u'\\', Qt::SkipEmptyParts);
    QString at = path_.left(3);
    // The open folders (the chain) and the subfolders are drawn differently, each indented by its level.
    // Each item is made whole before it joins the list: a change to an item made in the list is looked for
    // in the list (all of it, while the item is not yet there), so the list would cost the square of its
    // length.
    auto add = [this](const QIcon& icon, const QString& text, const QString& full, int level) {
        auto* item = new QListWidgetItem(icon, text);
        item->setData(kPathRole, full);
        item->setData(kLevelRole, level);
        item->setToolTip(platform::readableText(full));
        addItem(item);
    };
    add(open, at, at, 0);
    for (int i = 0; i < names.size(); ++i) {
        at = core::withBackslash(at) + names[i];
        add(open, names[i], at, i + 1);
    }
    chainCount_ = static_cast<int>(names.size()) + 1;

    // The subfolders, in name order without regard to letter case; hidden ones (a leading dot) are left out.
    QStringList subs;
    for (const auto& f : paths::findAll(platform::toHost(path_), {"*"}, paths::Filter::Any)) {
        if (!f.isDirectory || f.name.empty() || f.name[0] == '.') continue;
        subs << platform::fromHost(f.name);
    }
    std::stable_sort(subs.begin(), subs.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    for (const auto& s : subs)
        add(closed, s, core::withBackslash(path_) + s, chainCount_);
    subCount_ = static_cast<int>(subs.size());

    setListIndex(std::clamp(highlight, -chainCount_, std::max(subCount_ - 1, -1)));
}

int FolderList::listIndex() const {
    const int row = currentRow();
    return row < 0 ? -1 : row - chainCount_;
}

void FolderList::setListIndex(int position) {
    const int row = rowOf(position);
    if (row < 0 || row >= count()) return;
    setCurrentRow(row);
    scrollToItem(item(row));
}

QString FolderList::entryText(int position) const {
    const int row = rowOf(position);
    if (row < 0 || row >= count()) return {};
    return item(row)->data(kPathRole).toString();
}

void FolderList::keyPressEvent(QKeyEvent* event) {
    const int code = keyAscii(event);
    if (code) emit keyPress(code);
    // Enter and Backspace belong to the window's key handler alone: no item search, no activation.
    if (code == kKeyEnter || code == kKeyBackspace) return event->accept();
    QListWidget::keyPressEvent(event);
}

} // namespace qm::ui
