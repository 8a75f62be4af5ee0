/*
 * Draws the button pictures as vector shapes at the requested size, so no image files are needed.
 * pictureIcon opens a painter on a transparent pixmap and picks the shapes for the picture, and
 * the helpers draw into that painter. Positions are mostly fractions of the button's height, which
 * keeps proportions steady across sizes. Later shapes cover earlier ones, so the drawing order
 * within a case matters.
 */
#include "pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qm::ui {

namespace {

const QColor kGreen(0x1e, 0x8c, 0x2f);
const QColor kRed(0xc8, 0x1e, 0x1e);
const QColor kBlue(0x1f, 0x5f, 0xbf);
const QColor kFolder(0xe8, 0xb8, 0x3a);

// A solid arrow pointing down, its tip at (cx, bottom).
void arrowDown(QPainter& p, qreal cx, qreal top, qreal bottom, qreal half, const QColor& c) {
    const qreal head = (bottom - top) * 0.5;
    QPainterPath path;
    path.moveTo(cx - half * 0.45, top);
    path.lineTo(cx + half * 0.45, top);
    path.lineTo(cx + half * 0.45, bottom - head);
    path.lineTo(cx + half, bottom - head);
    path.lineTo(cx, bottom);
    path.lineTo(cx - half, bottom - head);
    path.lineTo(cx - half * 0.45, bottom - head);
    path.closeSubpath();
    p.fillPath(path, c);
}

// A solid arrow pointing right (or left), centred on (cx, cy).
void arrowSide(QPainter& p, qreal cx, qreal cy, qreal halfW, qreal halfH, bool right, const QColor& c) {
    // Mirrors every x offset, so one path serves both directions; the shaft meets the head at cx +
    // s * 0.1 * halfW, just past the centre towards the tip.
    const qreal s = right ? 1 : -1;
    const qreal head = halfW * 0.9;
    QPainterPath path;
    path.moveTo(cx - s * halfW, cy - halfH * 0.4);
    path.lineTo(cx - s * halfW + s * (2 * halfW - head), cy - halfH * 0.4);
    path.lineTo(cx - s * halfW + s * (2 * halfW - head), cy - halfH);
    path.lineTo(cx + s * halfW, cy);
    path.lineTo(cx - s * halfW + s * (2 * halfW - head), cy + halfH);
    path.lineTo(cx - s * halfW + s * (2 * halfW - head), cy + halfH * 0.4);
    path.lineTo(cx - s * halfW, cy + halfH * 0.4);
    path.closeSubpath();
    p.fillPath(path, c);
}

// The stroke grows with the box but stays at least 2 wide, a floor that applies below a width of
// 9; the round caps reach slightly outside r.
void cross(QPainter& p, QRectF r, const QColor& c) {
    QPen pen(c, std::max<qreal>(2.0, r.width() / 4.5), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

// Each line sits in the middle of its equal share of the height: 4 lines over a height of 16 lie
// at 2, 6, 10 and 14.
void lines(QPainter& p, QRectF r, int count) {
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.2));
    for (int i = 0; i < count; ++i) {
        const qreal y = r.top() + (i + 0.5) * r.height() / count;
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
}

} // namespace

QIcon pictureIcon(Picture picture, QSize size, qreal dpr) {
    QPixmap pm(size * dpr);
    // Set before the painter opens, so that all drawing below uses device-independent coordinates
    // while the pixmap holds size * dpr real pixels.
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    const qreal cx = w / 2;
    switch (picture) {
    case Picture::AddOne:
        arrowDown(p, cx, h * 0.08, h * 0.70, h * 0.36, kGreen);
        lines(p, QRectF(w * 0.2, h * 0.78, w * 0.6, h * 0.2), 1);
        break;
    case Picture::AddAll:
        // Centres 0.72 h apart with half widths of 0.32 h leave a gap of 0.08 h between the heads.
        arrowDown(p, cx - h * 0.36, h * 0.08, h * 0.70, h * 0.32, kGreen);
        arrowDown(p, cx + h * 0.36, h * 0.08, h * 0.70, h * 0.32, kGreen);
        lines(p, QRectF(w * 0.15, h * 0.78, w * 0.7, h * 0.2), 1);
        break;
    case Picture::RemoveOne:
        cross(p, QRectF(cx - h * 0.28, h * 0.18, h * 0.56, h * 0.56), kRed);
        break;
    case Picture::RemoveAll:
        lines(p, QRectF(cx - h * 0.5, h * 0.15, h, h * 0.7), 4);
        cross(p, QRectF(cx - h * 0.3, h * 0.16, h * 0.6, h * 0.6), kRed);
        break;
    case Picture::EntryFolder: {
        const QRectF body(w * 0.14, h * 0.36, w * 0.72, h * 0.54);
        QPainterPath tab;
        tab.addRoundedRect(QRectF(body.left(), body.top() - h * 0.14, body.width() * 0.45, h * 0.2), 1, 1);
        p.fillPath(tab, kFolder.darker(115));
        p.fillRect(body, kFolder);
        p.setPen(QPen(kFolder.darker(160), 1));
        p.drawRect(body);
        // An arrow up out of the folder: to the folder the entry lies in.
        p.save();
        // After the half turn a local y lands at h * 0.5 - y, so the tip given as 0.46 h ends up
        // at 0.04 h, pointing up.
        p.translate(cx, h * 0.5);
        p.rotate(180);
        arrowDown(p, 0, -h * 0.02, h * 0.46, h * 0.26, kBlue);
        p.restore();
        break;
    }
    case Picture::CopyRight:
        // Capping the width at 1.6 h keeps the arrow from stretching on a wide button: 100 × 20
        // gives a half width of 12.8, not 40.
        arrowSide(p, cx, h / 2, std::min(w, h * 1.6) * 0.4, h * 0.42, true, kBlue);
        break;
    case Picture::CopyLeft:
        arrowSide(p, cx, h / 2, std::min(w, h * 1.6) * 0.4, h * 0.42, false, kBlue);
        break;
    }
    // Ends painting before the icon takes the pixmap; p would otherwise stay active on it until
    // the return.
    p.end();
    return QIcon(pm);
}

} // namespace qm::ui
