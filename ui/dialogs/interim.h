// Twips placement and the font applier, kept here until the shared widget helpers land in ui/widgets.
// REPLACE with ui/widgets/twips.h and ui/widgets/fontset.h (same names and signatures) once merged.
#pragma once

#include <QList>
#include <QRect>

class QWidget;

namespace qm::core {
struct BasQuillmark;
}

namespace qm::ui {

// A control's place in twips, relative to its container.
struct TwipsRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const TwipsRect&, const TwipsRect&) = default;
};

// px = round(twips × dpi / 1440).
int twipsToPx(int twips, qreal dpi);
double pxToTwips(int px, qreal dpi);
QRect toPixels(const TwipsRect& r, const QWidget* w);
void placeTwips(QWidget* control, const TwipsRect& r);
// To the nearest whole number, halves to the even neighbour.
int roundHalfEven(double v);

void installFontSubstitutions();
// The stored font (name, size, bold, italic, in that order) on the form, then on each listed control.
void Font_Set(QWidget* form, const QList<QWidget*>& controls, const core::BasQuillmark& s);

} // namespace qm::ui
