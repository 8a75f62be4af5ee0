// Character codes of key presses, as the windows' key handlers see them.
#pragma once

class QKeyEvent;

namespace qm::ui {

constexpr int kKeyEnter = 13;
constexpr int kKeyBackspace = 8;

// The character code a key press types: 13 for Enter (either key), 8 for Backspace, 27 for Escape, the
// first character of the typed text otherwise; 0 for keys that type nothing (arrows, function keys).
int keyAscii(const QKeyEvent* event);

} // namespace qm::ui
