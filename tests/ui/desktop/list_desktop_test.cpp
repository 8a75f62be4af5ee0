// The run log's list on a real desktop (Xvfb with openbox): it paints, scrolls and answers the mouse and
// the keys as a QListWidget does, and a line appended to it costs the same work at any length of the log.
// Runs under tests/support/desktop-session.
#include "frmmain.h"
#include "paintpace.h"
#include "readable.h"
#include "runlog.h"
#include "settings.h"
#include "temp_drive.h"
#include "uniformlist.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>
#include <memory>

using namespace qm;
using qm::ui::UniformList;

namespace {

// A window with the list under test beside a plain QListWidget set up alike (the reference), and a line
// edit that holds the focus unless a case gives it to a list.
struct SideBySide {
    QWidget window;
    QLineEdit* focus = new QLineEdit(&window);
    UniformList* list = new UniformList(&window);
    QListWidget* reference = new QListWidget(&window);

    SideBySide() {
        auto* row = new QHBoxLayout(&window);
        row->addWidget(focus);
        for (QListWidget* l : {static_cast<QListWidget*>(list), reference}) {
            l->setSelectionMode(QAbstractItemView::SingleSelection);
            l->setUniformItemSizes(true);
            l->setFixedSize(200, 130);
            ui::showReadably(l, Qt::ElideNone);
            row->addWidget(l);
        }
        window.setWindowTitle(QStringLiteral("list test"));
        window.show();
    }
    bool exposed() {
        if (!QTest::qWaitForWindowExposed(&window)) return false;
        window.activateWindow();
        focus->setFocus();
        return QTest::qWaitFor([&] { return focus->hasFocus(); });
    }
    void both(const std::function<void(QListWidget*)>& f) {
        f(list);
        f(reference);
    }
    // Both lists as they paint now, pixel for pixel.
    bool paintAlike(QString* why) {
        QApplication::processEvents();
        const QImage a = list->viewport()->grab().toImage(), b = reference->viewport()->grab().toImage();
        if (a == b) return true;
        int differ = 0;
        for (int y = 0; y < std::min(a.height(), b.height()); ++y)
            for (int x = 0; x < std::min(a.width(), b.width()); ++x)
                differ += a.pixel(x, y) != b.pixel(x, y);
        *why = QStringLiteral("%1 of %2 pixels differ; scroll bars %3/%4 against %5/%6")
                   .arg(differ)
                   .arg(a.width() * a.height())
                   .arg(list->verticalScrollBar()->value())
                   .arg(list->verticalScrollBar()->maximum())
                   .arg(reference->verticalScrollBar()->value())
                   .arg(reference->verticalScrollBar()->maximum());
        return false;
    }
};

QString line(int i) {
    // Every tenth line is wider than the list, as a long heading is.
    return i % 10 == 9 ? QStringLiteral("[ X:\\a folder of a long name\\and another one\\%1.lzh ]").arg(i)
                       : QStringLiteral("　line %1").arg(i);
}

} // namespace

class ListDesktopTest : public QObject {
    Q_OBJECT
private slots:
    // The same lines, current row and scrolling give the same pixels as QListWidget's own placing.
    void paintsAsAQListWidget() {
        struct Case {
            const char* name;
            int lines;
            int current;   // -1: none
            int dropFront; // lines then taken from the front
            bool focused;
            int horizontal; // pixels scrolled sideways
        };
        for (const Case& c :
             {Case{"empty", 0, -1, 0, false, 0}, Case{"three lines", 3, 2, 0, false, 0},
              Case{"newest line of many", 40, 39, 0, false, 0},
              Case{"a line in the middle", 40, 17, 0, false, 0}, Case{"first line", 40, 0, 0, false, 0},
              Case{"focused", 40, 25, 0, true, 0}, Case{"scrolled sideways", 40, 39, 0, false, 60},
              Case{"oldest lines dropped", 60, 59, 25, false, 0}}) {
            SideBySide s;
            QVERIFY(s.exposed());
            s.both([&](QListWidget* l) {
                for (int i = 0; i < c.lines; ++i)
                    l->addItem(line(i));
                if (c.dropFront) l->model()->removeRows(0, c.dropFront);
                if (c.current >= 0) {
                    l->setCurrentRow(c.current - c.dropFront);
                    l->scrollTo(l->currentIndex());
                }
            });
            QApplication::processEvents();
            if (c.focused) {
                s.list->setFocus();
                QVERIFY(QTest::qWaitFor([&] { return s.list->hasFocus(); }));
            }
            s.both([&](QListWidget* l) { l->horizontalScrollBar()->setValue(c.horizontal); });
            if (c.focused) {
                // The reference shows the focus at its current row too (only one widget holds it).
                QString why;
                const QImage focusedList = s.list->viewport()->grab().toImage();
                s.reference->setFocus();
                QVERIFY(QTest::qWaitFor([&] { return s.reference->hasFocus(); }));
                QCOMPARE(focusedList, s.reference->viewport()->grab().toImage());
                continue;
            }
            QString why;
            QVERIFY2(s.paintAlike(&why), qPrintable(QString(c.name) + ": " + why));
            QCOMPARE(s.list->verticalScrollBar()->maximum(), s.reference->verticalScrollBar()->maximum());
            QCOMPARE(s.list->horizontalScrollBar()->maximum(), s.reference->horizontalScrollBar()->maximum());
        }
    }

    // A click selects the line under the mouse, the keys move the selection, the wheel scrolls: as in
    // the reference, event for event.
    void mouseKeysAndWheelAsAQListWidget() {
        SideBySide s;
        QVERIFY(s.exposed());
        s.both([](QListWidget* l) {
            for (int i = 0; i < 50; ++i)
                l->addItem(line(i));
        });
        QApplication::processEvents();
        auto alike = [&](const char* step) {
            QCOMPARE(s.list->currentRow(), s.reference->currentRow());
            QCOMPARE(s.list->verticalScrollBar()->value(), s.reference->verticalScrollBar()->value());
            QString why;
            QVERIFY2(s.paintAlike(&why), qPrintable(QString(step) + ": " + why));
        };
        s.both([](QListWidget* l) {
            const QRect r = l->visualRect(l->model()->index(3, 0));
            QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, r.center());
        });
        QCOMPARE(s.list->currentRow(), 3);
        // Both lists had the focus once; the line edit takes it back so that they paint alike.
        s.focus->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return s.focus->hasFocus(); }));
        alike("click");
        for (auto [key, name] : {std::pair{Qt::Key_Down, "down"},
                                 {Qt::Key_PageDown, "page down"},
                                 {Qt::Key_End, "end"},
                                 {Qt::Key_PageUp, "page up"},
                                 {Qt::Key_Up, "up"},
                                 {Qt::Key_Home, "home"}}) {
            s.both([key](QListWidget* l) { QTest::keyClick(l, key); });
            s.focus->setFocus();
            QVERIFY(QTest::qWaitFor([&] { return s.focus->hasFocus(); }));
            alike(name);
        }
        s.both([](QListWidget* l) {
            const QPoint at = l->viewport()->rect().center();
            QWheelEvent wheel(at, l->viewport()->mapToGlobal(at), {}, {0, -240}, Qt::NoButton, {},
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(l->viewport(), &wheel);
        });
        QVERIFY(s.list->verticalScrollBar()->value() > 0);
        alike("wheel");
    }

    // Outside a run each line is painted at once; the rows painted, and the times the scroll bars are set,
    // per line do not grow with the log: the same for a log of 1000, 8000 and 30,002 lines (where the
    // oldest line goes for each new one). The newest line is in view after each.
    void appendingALineCostsTheSameAtAnyLength() {
        test::TempDrive t('T');
        core::BasQuillmark bas;
        core::RunLog log;
        ui::FrmMain w(bas, log);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* list = dynamic_cast<UniformList*>(w.runLogList());
        QVERIFY2(list, "the log list places its rows by arithmetic");
        struct Cost {
            double painted, passes;
        };
        auto appendAt = [&](int length) -> Cost {
            log.clear();
            // The log filled as a run writes it, then painted once.
            ui::PaintPace::begin(100);
            for (int i = 0; i < length; ++i)
                log.AddExec(line(i));
            ui::PaintPace::end();
            QApplication::processEvents();
            const qint64 painted = list->rowsPainted(), passes = list->geometryPasses();
            const int lines = 200;
            for (int i = 0; i < lines; ++i) {
                log.AddExec(line(length + i));
                const QRect newest = list->visualRect(list->currentIndex());
                // In view from top to bottom (a long line runs on to the right).
                if (newest.top() < 0 || newest.bottom() >= list->viewport()->height()) {
                    qWarning() << "line" << i << "after" << length << "not in view:" << newest;
                    return {1e9, 1e9};
                }
            }
            return {double(list->rowsPainted() - painted) / lines,
                    double(list->geometryPasses() - passes) / lines};
        };
        const int rows = list->viewport()->height() / list->rowHeight() + 1;
        for (int length : {1000, 8000, 30002}) {
            const Cost c = appendAt(length);
            // One paint of the rows in view (a partly shown row included), and the scroll bars set at most
            // once for the line and once for the selection.
            QVERIFY2(c.painted <= rows + 1,
                     qPrintable(QStringLiteral("%1 lines: %2 rows painted per line, %3 in view")
                                    .arg(length)
                                    .arg(c.painted)
                                    .arg(rows)));
            QVERIFY2(c.painted >= 1, qPrintable(QStringLiteral("%1 lines: nothing painted").arg(length)));
            QVERIFY2(c.passes <= 2,
                     qPrintable(
                         QStringLiteral("%1 lines: %2 geometry passes per line").arg(length).arg(c.passes)));
            QCOMPARE(list->count(), std::min(length + 200, 30002));
        }
        QVERIFY2(!list->placedByListView(), "QListView placed every entry again");
    }
};

QTEST_MAIN(ListDesktopTest)
#include "list_desktop_test.moc"
