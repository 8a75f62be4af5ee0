/*
 * Fills a combo with the letters of the drive map and finds entries by their text, so each item
 * and each look-up goes through driveText() to get the same lower-case form.
 */
#include "drivelist.h"

#include "keys.h"
#include "paths.h"

#include <QKeyEvent>
#include <QSignalBlocker>

namespace qm::ui {

namespace {

QString driveText(char letter) {
    return QString(QChar(letter).toLower()) + u':';
}

} // namespace

DriveList::DriveList(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    refresh();
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_) emit changed();
    });
}

QString DriveList::drive() const {
    return currentText();
}

bool DriveList::setDrive(const QString& pathOrDrive) {
    // Letters outside ASCII are refused before the cast to char, which would cut their code short.
    // Text after the colon is ignored: "D:\Data" looks up "d:".
    if (pathOrDrive.size() < 2 || pathOrDrive[1] != u':' || !pathOrDrive[0].isLetter() ||
        pathOrDrive[0].unicode() > 0x7F)
        return false;
    const int index = findText(driveText(static_cast<char>(pathOrDrive[0].toUpper().unicode())));
    if (index < 0) return false;
    setCurrentIndex(index); // emits changed() only when the drive is another one
    return true;
}

// filling_ silences the index changes of the rebuild, and one changed() follows if the choice was
// lost: with "e:" unmapped, the first drive takes its place.
void DriveList::refresh() {
    const QString chosen = drive();
    filling_ = true;
    clear();
    for (const auto& d : paths::drives())
        addItem(driveText(d.letter));
    int index = chosen.isEmpty() ? -1 : findText(chosen);
    if (index < 0 && count() > 0) index = 0;
    setCurrentIndex(index);
    filling_ = false;
    if (drive() != chosen && !chosen.isEmpty()) emit changed();
}

void DriveList::keyPressEvent(QKeyEvent* event) {
    const int code = keyAscii(event);
    if (code) emit keyPress(code);
    if (code == kKeyEnter) return event->accept();
    QComboBox::keyPressEvent(event);
}

} // namespace qm::ui
