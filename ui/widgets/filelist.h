// The file list: the normal files of one folder that match a pattern, with extended multiple selection.
#pragma once

#include <QListWidget>

namespace qm::ui {

class FileList : public QListWidget {
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);

    // The folder listed (a Windows path); empty until one was set.
    QString folder() const { return folder_; }
    // Lists another folder. False, and nothing changes, when it does not exist.
    bool setFolder(const QString& folder);
    // One or more wildcard patterns joined by ";" ("*.LZH;*.EXE"); re-lists the folder.
    QString pattern() const { return pattern_; }
    void setPattern(const QString& pattern);

    // Listed files by position, 0 .. listCount() - 1: the name without folder and the selected flag.
    int listCount() const { return count(); }
    QString name(int position) const;
    bool isSelected(int position) const;
    void setSelected(int position, bool selected);

    // Re-reads the folder from disk; names still listed keep their selection.
    void refresh();

signals:
    void keyPress(int keyAscii);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill();

    QString folder_;
    QString pattern_ = QStringLiteral("*.*");
};

} // namespace qm::ui
