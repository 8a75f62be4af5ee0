// Placement of a top-level window by its outer frame, as placements are stored.
//
// The frame belongs to the window manager and is known only once the window is framed. A window is placed
// first with the frame last seen on any window (none before the first), and placed again once its own
// frame is known, so that what was asked for is what the frame ends up at.
#pragma once

#include <QMargins>
#include <QPixmap>
#include <QRect>

class QWidget;

namespace qm::ui {

// The window-system coordinate range (X11 positions and sizes are 16-bit).
constexpr int kMinCoordinate = -32768;
constexpr int kMaxCoordinate = 32767;

// Pixels for a twips position, clamped to the window system's coordinates (a NaN counts as 0).
int positionPx(double twips, qreal dpi);
// Pixels for a twips size, clamped to at least minimumPx and at most the largest coordinate.
int sizePx(double twips, qreal dpi, int minimumPx);

// The frame around w's client area: its own once framed, otherwise the last frame seen.
QMargins frameOf(const QWidget* w);
// Waits, taking no user input, until w is shown by the window system and framed by the window manager (or
// timeoutMs has passed). True when it is.
bool waitUntilFramed(QWidget* w, int timeoutMs = 3000);
// The outer frame of w in pixels.
QRect outerGeometry(const QWidget* w);
// Moves w so that its frame's top left is at p.
void setOuterPosition(QWidget* w, QPoint p);
// Resizes w so that its frame has size s (the client area at least 1 by 1).
void setOuterSize(QWidget* w, QSize s);
// What the screen shows of w with its frame, once framed and painted (for screenshots).
QPixmap grabOuterFrame(QWidget* w);

} // namespace qm::ui
