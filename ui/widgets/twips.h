// Twips (1/1440 inch), the unit every position and size of the forms is given in, and pixels.
#pragma once

#include <QRect>

class QWidget;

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
// The twips a pixel count stands for (not rounded: the forms read client sizes as they are).
double pxToTwips(int px, qreal dpi);

// The pixel rectangle of a twips rectangle at the widget's logical resolution (x with the horizontal,
// y with the vertical one).
QRect toPixels(const TwipsRect& r, const QWidget* w);
// Places a control at a twips rectangle.
void placeTwips(QWidget* control, const TwipsRect& r);

// Rounding of a value assigned to a 16-bit integer: to the nearest, halves to the even neighbour.
int roundHalfEven(double v);

} // namespace qm::ui
