// The drive list: a combo of the mapped drive letters ("c:", "d:" ...), as the classic drive list shows them.
#pragma once

#include <QComboBox>

namespace qm::ui {

class DriveList : public QComboBox {
    Q_OBJECT
public:
    explicit DriveList(QWidget* parent = nullptr);

    // The chosen drive's text: the letter in lower case and a colon ("c:"); empty when there are no drives.
    QString drive() const;
    // Chooses the drive of a path or drive text ("D:", "d:\Data", "d: [label]"). False, and nothing changes,
    // when the text does not start with a letter and a colon or that letter is not mapped. Choosing another
    // drive emits changed(); choosing the one already chosen does not.
    bool setDrive(const QString& pathOrDrive);
    // Reads the drive map again; the chosen drive stays chosen while it is still mapped.
    void refresh();

signals:
    // The chosen drive changed, by the user or by the program.
    void changed();
    // A key that types a character was pressed (its code: 13 Enter, 8 Backspace, ...).
    void keyPress(int keyAscii);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool filling_ = false;
};

} // namespace qm::ui
