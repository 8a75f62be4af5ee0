/*
 * Converts between twips (1440 to the inch) and pixels, and puts the stored font on a form and its
 * controls. Placement goes from placeTwips through toPixels to twipsToPx, using the widget's own
 * horizontal and vertical dpi.
 */
#include "interim.h"

#include "settings.h"

#include <QFont>
#include <QWidget>
#include <cmath>

namespace qm::ui {

// At 96 dpi 120 twips give 8 px. Halves round away from zero: 5 twips at 144 dpi are 0.5, so 1 px.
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
    return static_cast<int>(std::nearbyint(v));
}

void installFontSubstitutions() {
    for (const QString& name : {QStringLiteral("ＭＳ 明朝"), QStringLiteral("MS Mincho")})
        if (!QFont::substitutes(name).contains(QStringLiteral("IPAMincho")))
            QFont::insertSubstitution(name, QStringLiteral("IPAMincho"));
}

// An empty name or a size of 0 or less keeps the widget's present value; null entries are skipped.
void Font_Set(QWidget* form, const QList<QWidget*>& controls, const core::BasQuillmark& s) {
    installFontSubstitutions();
    auto apply = [&s](QWidget* w) {
        if (!w) return;
        QFont f = w->font();
        if (!s.Font_Name.isEmpty()) f.setFamily(s.Font_Name);
        if (s.Font_Size > 0) f.setPointSize(s.Font_Size);
        f.setBold(s.Font_Bold);
        f.setItalic(s.Font_Italic);
        w->setFont(f);
    };
    apply(form);
    for (QWidget* w : controls)
        apply(w);
}

} // namespace qm::ui
