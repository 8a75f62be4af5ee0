// Window tests on a real desktop: run the test under tests/support/desktop-session (Xvfb with openbox),
// then find windows, read their frames and act as the user and the window manager do, through the X tools.
//
//   using namespace qm::test::desktop;
//   const WindowId id = waitForWindow(process.processId(), "Quillmark for Win32");  // mapped and framed
//   QRect outer = frame(id);                  // the outer frame in screen pixels
//   moveFrame(id, {40, 60});                  // as the user drags the title bar
//   closeBox(id);                             // the window manager's close (the close box)
//   pressKeys(id, "alt+o");                   // real key presses to that window
//
// Every wait polls with a bound and processes the caller's events meanwhile; none waits a fixed time.
#pragma once

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

namespace qm::test::desktop {

using WindowId = quint64;

// How long a wait for the window system may take before the test fails (it returns as soon as it can).
constexpr int kWaitMs = 20000;

// Runs an X tool and returns what it printed; exitCode gets its status (-1 when it did not run).
inline QString tool(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool ok = p.waitForFinished(kWaitMs);
    if (exitCode) *exitCode = ok && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

inline QString hex(WindowId id) {
    return QStringLiteral("0x") + QString::number(id, 16);
}

// The client windows of a process whose title is exactly title (mapped or not).
inline QList<WindowId> windowsOf(qint64 pid, const QString& title) {
    const QString out = tool("xdotool", {"search", "--all", "--pid", QString::number(pid), "--name",
                                         '^' + QRegularExpression::escape(title) + '$'});
    QList<WindowId> ids;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        ids << line.trimmed().toULongLong();
    return ids;
}

// The frame the window manager drew around a window: left, right, top, bottom; nullopt when not framed.
inline std::optional<QMargins> frameExtents(WindowId id) {
    const QString out = tool("xprop", {"-id", hex(id), "_NET_FRAME_EXTENTS"});
    static const QRegularExpression re(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))");
    const auto m = re.match(out);
    if (!m.hasMatch()) return std::nullopt;
    return QMargins(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(),
                    m.captured(4).toInt());
}

// The client area in screen pixels, and whether the window is mapped (viewable).
struct ClientArea {
    QRect rect;
    bool viewable = false;
};
inline ClientArea clientArea(WindowId id) {
    const QString out = tool("xwininfo", {"-id", hex(id)});
    auto number = [&](const char* label) {
        const QRegularExpression re(QString::fromLatin1(label) + R"(:\s*(-?\d+))");
        return re.match(out).captured(1).toInt();
    };
    return {QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                  number("Height")),
            out.contains("IsViewable")};
}

// Mapped and framed by the window manager.
inline bool framed(WindowId id) {
    return clientArea(id).viewable && frameExtents(id).has_value();
}

// The outer frame of a window in screen pixels.
inline QRect frame(WindowId id) {
    const QRect c = clientArea(id).rect;
    return c.marginsAdded(frameExtents(id).value_or(QMargins()));
}

// Waits until the process shows a window of that title, mapped and framed; 0 when none comes.
inline WindowId waitForWindow(qint64 pid, const QString& title, int timeoutMs = kWaitMs) {
    WindowId found = 0;
    [[maybe_unused]] const bool shown = QTest::qWaitFor(
        [&] {
            for (WindowId id : windowsOf(pid, title))
                if (framed(id)) {
                    found = id;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

// Waits until the window is no longer mapped (closed, hidden or destroyed).
inline bool waitUntilGone(WindowId id, int timeoutMs = kWaitMs) {
    return QTest::qWaitFor([&] { return !clientArea(id).viewable; }, timeoutMs);
}

// Waits until the frame is at rect (the window manager has carried out a move or resize).
inline bool waitForFrame(WindowId id, const QRect& rect, int timeoutMs = kWaitMs) {
    return QTest::qWaitFor([&] { return frame(id) == rect; }, timeoutMs);
}

// The window manager's close, as from the close box of the frame.
inline void closeBox(WindowId id) {
    tool("wmctrl", {"-i", "-c", hex(id)});
}

// Moves and resizes the frame through the window manager (as the user drags it); an empty size keeps it.
inline void moveFrame(WindowId id, QPoint topLeft, QSize size = {}) {
    const QRect now = frame(id);
    const QSize s = size.isValid() ? size : now.size();
    const QMargins m = frameExtents(id).value_or(QMargins());
    // wmctrl takes the client size and, with gravity 1 (north-west), the frame's top left.
    tool("wmctrl", {"-i", "-r", hex(id), "-e",
                    QString("1,%1,%2,%3,%4")
                        .arg(topLeft.x())
                        .arg(topLeft.y())
                        .arg(s.width() - m.left() - m.right())
                        .arg(s.height() - m.top() - m.bottom())});
}

// Activates the window and presses keys on it ("alt+o", "F1", "Escape"), as the user types them.
inline void pressKeys(WindowId id, const QString& keys) {
    tool("xdotool", {"windowactivate", "--sync", QString::number(id)});
    tool("xdotool", {"key", "--clearmodifiers", keys});
}

} // namespace qm::test::desktop
