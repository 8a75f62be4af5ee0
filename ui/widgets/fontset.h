// The stored font applied to a form and its controls.
#pragma once

#include <QList>
#include <QString>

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

// The size range of the font dialog, which the windows are laid out for.
constexpr int kFontDialogMinPoints = 8;
constexpr int kFontDialogMaxPoints = 10;
// True when the font system has the family, itself or through a substitution ("ＭＳ 明朝" → IPAMincho).
bool knownFontFamily(const QString& name);
// The size Font_Set applies for a stored size: clamped to the font dialog's range.
int fontPointsToApply(int stored);

// For the form and then each control of the list, in order: name Font_Name, size Font_Size (whole points),
// bold Font_Bold, italic Font_Italic. A setting that cannot be made (an empty name or one the font system
// does not know, a size that is not positive) is skipped and the next one is made; a size outside the font
// dialog's range is applied at its nearest end. Controls not in the list keep their font when it is
// pinned (pinFont); otherwise they take the form's, as Qt passes it on.
void Font_Set(QWidget* form, const QList<QWidget*>& controls, const core::BasQuillmark& s);

} // namespace qm::ui
