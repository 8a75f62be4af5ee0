// The folder list: the chain of folders from the drive's root down to the current folder, then the current
// folder's subfolders, as the classic folder list shows them.
//
// Positions: -1 is the current folder, -2 its parent and so on up to the root; 0 upward are the subfolders.
// Paths are Windows paths spelled as the disk stores them (no trailing backslash except for a drive root).
#pragma once

#include <QHash>
#include <QListWidget>

namespace qm::ui {

class FolderList : public QListWidget {
    Q_OBJECT
public:
    explicit FolderList(QWidget* parent = nullptr);

    // The current folder; empty until a path was set.
    QString path() const { return path_; }
    // Opens a folder, or with a drive alone ("d:", "d: [label]") that drive's current folder (its root until
    // the list was on that drive). False, and nothing changes, when the folder does not exist or cannot be
    // read (a drive mapped to a missing folder, a file, a relative path). Opening another folder emits
    // changed(); opening the current one re-reads it from disk without the signal.
    bool setPath(const QString& path);
    // The folder this list last showed on a drive (the drive's root when it never was there).
    QString driveFolder(QChar letter) const;

    // The highlighted position (-1 for the current folder after a path was set).
    int listIndex() const;
    void setListIndex(int position);
    // The full path of the entry at a position; empty outside the list.
    QString entryText(int position) const;
    // Number of subfolders (positions 0 .. listCount() - 1).
    int listCount() const { return subCount_; }
    // Number of folders above and including the current one (positions -1 .. -chainCount()).
    int chainCount() const { return chainCount_; }

    // Re-reads the current folder from disk; the highlighted entry stays where it can.
    void refresh();

signals:
    // The current folder changed, by the user (double-click) or by the program.
    void changed();
    // A key that types a character was pressed (its code: 13 Enter, 8 Backspace, ...).
    void keyPress(int keyAscii);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill(int highlight);
    int rowOf(int position) const { return position + chainCount_; }

    QString path_;
    int chainCount_ = 0;
    int subCount_ = 0;
    QHash<QChar, QString> driveFolders_;
};

} // namespace qm::ui
