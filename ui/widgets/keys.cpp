/*
 * Maps a key press to a character code, settling Enter, Backspace and Escape by key first because
 * the printable test on their text would give 0.
 */
#include "keys.h"

#include <QKeyEvent>

namespace qm::ui {

int keyAscii(const QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return kKeyEnter;
    case Qt::Key_Backspace:
        return kKeyBackspace;
    case Qt::Key_Escape:
        return 27;
    default:
        break;
    }
    const QString text = event->text();
    if (text.isEmpty() || !text[0].isPrint()) return 0;
    return text[0].unicode();
}

} // namespace qm::ui
