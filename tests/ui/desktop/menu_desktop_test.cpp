// The menu bar on a real desktop (Xvfb with openbox): the item the keyboard or the mouse is on is drawn
// highlighted. Runs under tests/support/desktop-session.
#include "desktop.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace qm::test::desktop;

namespace {

// The top rows of the window's client area, where the menu bar is, as the X server shows them.
QImage menuStrip(WindowId id) {
    QProcess p;
    p.start("import", {"-window", hex(id), "-crop", "420x18+0+0", "png:-"});
    if (!p.waitForFinished(kWaitMs)) return {};
    return QImage::fromData(p.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

// The columns in which two pictures of the strip differ; an empty range when they are the same.
std::pair<int, int> changedColumns(const QImage& a, const QImage& b) {
    int first = -1, last = -1;
    for (int x = 0; x < std::min(a.width(), b.width()); ++x)
        for (int y = 0; y < std::min(a.height(), b.height()); ++y)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// Waits until the strip differs from before; the new picture (null when it never changed).
QImage waitForChange(WindowId id, const QImage& before) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWaitMs) {
        const QImage now = menuStrip(id);
        if (!now.isNull() && changedColumns(before, now).first >= 0) return now;
        QTest::qWait(50);
    }
    return {};
}

QPoint clientTopLeft(WindowId id) {
    const QString info = tool("xwininfo", {"-id", hex(id)});
    const auto x = QRegularExpression(R"(Absolute upper-left X:\s*(-?\d+))").match(info);
    const auto y = QRegularExpression(R"(Absolute upper-left Y:\s*(-?\d+))").match(info);
    return {x.captured(1).toInt(), y.captured(1).toInt()};
}

} // namespace

class MenuDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void keyboardAndMouseHighlightTheItem() {
        QTemporaryDir config, system;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("QUILLMARK_SYSTEM_DIR", system.path());
        env.insert("LANG", "C.UTF-8");
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUILLMARK_APP), {});
        const WindowId id = waitForWindow(program.processId(), QStringLiteral("Quillmark for Win32"));
        QVERIFY(id);
        tool("xdotool", {"windowactivate", "--sync", QString::number(id)});
        // The pointer away from the bar, and the bar as drawn with nothing highlighted.
        const QPoint origin = clientTopLeft(id);
        tool("xdotool", {"mousemove", QString::number(origin.x() + 100), QString::number(origin.y() + 150)});
        QImage plain = menuStrip(id);
        QVERIFY(!plain.isNull());

        // Alt: the keyboard is on the first item, which is drawn highlighted.
        pressKeys(id, "alt");
        const QImage first = waitForChange(id, plain);
        QVERIFY2(!first.isNull(), "no item highlighted after Alt");
        const auto onFirst = changedColumns(plain, first);
        // Right: the highlight moves to the next item.
        pressKeys(id, "Right");
        const QImage second = waitForChange(id, first);
        QVERIFY2(!second.isNull(), "the highlight did not follow the Right key");
        const auto onSecond = changedColumns(plain, second);
        QVERIFY(onSecond.first > onFirst.first);

        // Back to nothing highlighted, then the pointer over the fourth item, "(D)efault".
        pressKeys(id, "Escape");
        QElapsedTimer clock;
        clock.start();
        while (changedColumns(plain, menuStrip(id)).first >= 0 && clock.elapsed() < kWaitMs)
            QTest::qWait(50);
        QCOMPARE(changedColumns(plain, menuStrip(id)).first, -1);
        tool("xdotool", {"mousemove", QString::number(origin.x() + 150), QString::number(origin.y() + 8)});
        const QImage hovered = waitForChange(id, plain);
        QVERIFY2(!hovered.isNull(), "no item highlighted under the pointer");
        const auto underPointer = changedColumns(plain, hovered);
        QVERIFY(underPointer.first <= 150 && underPointer.second >= 150);
        QVERIFY(underPointer.first > onSecond.second);

        program.kill();
        program.waitForFinished(kWaitMs);
    }
};

QTEST_MAIN(MenuDesktopTest)
#include "menu_desktop_test.moc"
