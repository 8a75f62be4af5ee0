/*
 * Converts twips to bounded pixels, and moves, sizes and grabs windows by their outer frame.
 * Sizing and measuring rely on frameOf, which keeps the last non-empty frame of an exposed window
 * in lastFrame and lends it to windows that report none yet. A size set before exposure may
 * therefore rest on another window's frame, and is set again once waitUntilFramed succeeds to be
 * exact.
 */
#include "placement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace qm::ui {

namespace {

QMargins lastFrame;

int clampedPx(double twips, qreal dpi, int lo) {
    // NaN is replaced before the clamp, and the clamp is done in double, because converting an
    // out-of-range double to int is undefined. At 96 dpi, 720 twips give 48.
    const double px = std::isnan(twips) ? 0.0 : std::round(twips * dpi / 1440.0);
    return static_cast<int>(std::clamp(px, double(lo), double(kMaxCoordinate)));
}

bool framed(const QWidget* w) {
    const QWindow* win = w->windowHandle();
    return win && w->isVisible() && win->isExposed();
}

} // namespace

int positionPx(double twips, qreal dpi) {
    return clampedPx(twips, dpi, kMinCoordinate);
}

int sizePx(double twips, qreal dpi, int minimumPx) {
    // The minimum is bounded first, since std::clamp needs its low end not above its high end.
    return clampedPx(twips, dpi, std::clamp(minimumPx, 1, kMaxCoordinate));
}

QMargins frameOf(const QWidget* w) {
    const QWindow* win = w->windowHandle();
    const QMargins m = win ? win->frameMargins() : QMargins();
    if (framed(w)) {
        if (!m.isNull()) lastFrame = m;
        return m;
    }
    // Some window systems know the frame before the window is shown.
    return m.isNull() ? lastFrame : m;
}

bool waitUntilFramed(QWidget* w, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!framed(w) && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents,
                                        20);
    // The frame's own events (reparenting, the frame extents) come with or just before the exposure.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Called for its side effect: an exposed window's frame is stored in lastFrame.
    frameOf(w);
    return framed(w);
}

QRect outerGeometry(const QWidget* w) {
    if (framed(w)) return w->frameGeometry();
    return QRect(w->pos(), w->size().grownBy(frameOf(w)));
}

void setOuterPosition(QWidget* w, QPoint p) {
    // A window's position is its frame's.
    w->move(p);
}

void setOuterSize(QWidget* w, QSize s) {
    const QMargins m = frameOf(w);
    w->resize(std::max(1, s.width() - m.left() - m.right()), std::max(1, s.height() - m.top() - m.bottom()));
}

QPixmap grabOuterFrame(QWidget* w) {
    waitUntilFramed(w);
    w->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const QRect r = outerGeometry(w);
    QScreen* screen = w->screen();
    return screen ? screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()) : QPixmap();
}

} // namespace qm::ui
