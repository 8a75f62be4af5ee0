// The stored font applied to a form and its controls.
#pragma once

#include <QList>

class QWidget;

namespace qm::core {
struct BasQuillmark;
}

namespace qm::ui {

// The program's default font name ("ＭＳ 明朝") and the designed size of the forms.
QString defaultFontName();
constexpr double kDesignFontPoints = 9.75;

// Maps "ＭＳ 明朝" and "MS Mincho", which Linux does not have, to IPAMincho. Safe to call more than once.
void installFontSubstitutions();

// Fixes a control's current font in every attribute, so that a font later set on its form is not passed
// on to it (Qt hands a parent's font to each attribute a child has not set itself).
void pinFont(QWidget* control);

// For the form and then each control of the list, in order: name Font_Name, size Font_Size (whole points),
// bold Font_Bold, italic Font_Italic. A setting that cannot be made (an empty name, a size that is not
// positive) is skipped and the next one is made. Controls not in the list keep their font when it is
// pinned (pinFont); otherwise they take the form's, as Qt passes it on.
void Font_Set(QWidget* form, const QList<QWidget*>& controls, const core::BasQuillmark& s);

} // namespace qm::ui
