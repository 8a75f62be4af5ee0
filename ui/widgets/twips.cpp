/*
 * Converts between twips and pixels at a given resolution, and places controls by the rounded
 * result.
 */
#include "twips.h"

#include <QWidget>
#include <cmath>

namespace qm::ui {

int twipsToPx(int twips, qreal dpi) {
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

double pxToTwips(int px, qreal dpi) {
    return dpi > 0 ? px * 1440.0 / dpi : 0.0;
}

QRect toPixels(const TwipsRect& r, const QWidget* w) {
    const qreal dx = w->logicalDpiX();
    const qreal dy = w->logicalDpiY();
    return QRect(twipsToPx(r.left, dx), twipsToPx(r.top, dy), twipsToPx(r.width, dx),
                 twipsToPx(r.height, dy));
}

void placeTwips(QWidget* control, const TwipsRect& r) {
    control->setGeometry(toPixels(r, control));
}

int roundHalfEven(double v) {
    // nearbyint follows the current rounding mode, by default to nearest even: 2.5 gives 2 and 3.5
    // gives 4.
    return static_cast<int>(std::nearbyint(v));
}

} // namespace qm::ui
