// The window program in this process, on a real desktop (Xvfb with openbox): what is painted under a
// modal box during a run, and the help window over a modal dialog. Runs under
// tests/support/desktop-session.
#include "desktop.h"
#include "frmmain.h"
#include "helpwindow.h"
#include "pathutil.h"
#include "prerequisite.h"
#include "program.h"
#include "program_window.h"
#include "settings.h"
#include "settings_store.h"
#include "temp_drive.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>
#include <filesystem>
#include <unistd.h>

using namespace qm;
using namespace qm::test::desktop;
using qm::test::TempDrive;
namespace fs = std::filesystem;

namespace {

// The program over its own store, with the libraries of the build and drive T:.
using Window = ProgramWindow;

// Runs check once the first widget of type T shows as the active modal window (polling, bounded), from
// inside whatever modal loop is running then.
template <class T> void whenModal(std::function<void(T*)> check, bool* ran) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, check, ran] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            *ran = true;
            QPointer<T> still(modal);
            check(modal);
            // A check that failed returned early: the modal loop still ends.
            if (still && still->isVisible()) still->done(0);
        }
    });
    poll->start();
}

// The pixels the screen shows for a widget, and the widget as it paints now, agree outside a rectangle
// (screen coordinates) that covers part of it.
bool screenShows(QWidget* w, const QRect& coveredGlobal) {
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    const QImage now = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (screen.size() != now.size()) return false;
    const QRect covered = coveredGlobal.translated(-global.topLeft());
    for (int y = 0; y < now.height(); ++y)
        for (int x = 0; x < now.width(); ++x)
            if (!covered.contains(x, y) && screen.pixel(x, y) != now.pixel(x, y)) return false;
    return true;
}

} // namespace

class WindowDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        ui::installWidgetPrompt();
        ui::installHelpWindow();
        // The help file ships beside the program; the engine also looks in the current folder.
        QDir::setCurrent(QFileInfo(QUILLMARK_TEST_SYSTEM_DIR).absolutePath());
    }

    // Another program holds CAB32.DLL: the busy box for the fourth archive comes over a log that shows
    // every line written so far, the heading of that archive selected.
    void logIsPaintedUnderTheBusyBox() {
        QM_QCORPUS_FILE(lh5, "lzh/lha255e/lh5.lzh");
        QM_QCORPUS_FILE(cab, "cab/cabextract-cabs/simple.cab");
        Window win;
        for (const char* name : {"a.lzh", "b.lzh", "c.lzh"})
            fs::copy_file(lh5, win.t.host(std::string("in/") + name));
        fs::copy_file(cab, win.t.host("in/d.cab"));
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString lock = (QFileInfo(runtime).isDir() && runtime.startsWith('/') ? runtime : "/tmp") +
                             "/quillmark-cab32-" + QString::number(getuid()) + ".lock";
        QProcess holder;
        // The holder is one process (the shell becomes sleep), so that killing it frees the lock.
        holder.start("sh", {"-c", "exec 9>\"$0\" && flock 9 && echo held && exec sleep 600", lock});
        QVERIFY(holder.waitForReadyRead(kWaitMs));
        QVERIFY(win.start(win.t.win("in\\a.lzh") + " " + win.t.win("in\\b.lzh") + " " +
                          win.t.win("in\\c.lzh") + " " + win.t.win("in\\d.cab")));
        bool ran = false;
        whenModal<QMessageBox>(
            [&](QMessageBox* box) {
                QVERIFY(QTest::qWaitForWindowExposed(box));
                QListWidget* log = win.w()->runLogList();
                const QString heading = "[ " + core::Path_Short(win.t.win("in\\d.cab")) + " ]";
                // The list holds every line so far, the newest selected, and the fourth archive's lines in
                // view...
                const QStringList& lines = win.program->runLog().lines();
                QCOMPARE(log->count(), int(lines.size()));
                QVERIFY(log->currentItem());
                QCOMPARE(log->currentItem()->text(), lines.last());
                const auto found = log->findItems(heading, Qt::MatchExactly);
                QCOMPARE(found.size(), 1);
                const QRect boxFrame = box->frameGeometry();
                for (QListWidgetItem* item : {found.first(), log->currentItem()}) {
                    // In view from top to bottom (a long line runs on to the right, the list scrolls
                    // sideways).
                    const QRect row = log->visualItemRect(item).intersected(log->viewport()->rect());
                    QCOMPARE(row.height(), log->visualItemRect(item).height());
                    QVERIFY(row.width() > 0);
                    QVERIFY(
                        !boxFrame.contains(QRect(log->viewport()->mapToGlobal(row.topLeft()), row.size())));
                }
                // ...and that is what the screen shows around the box.
                QVERIFY(QTest::qWaitFor([&] { return screenShows(log->viewport(), boxFrame); }, kWaitMs));
                box->button(QMessageBox::Ok)->click();
            },
            &ran);
        win.w()->makeButton(2)->click();
        holder.kill();
        holder.waitForFinished(kWaitMs);
        QVERIFY(ran);
        QVERIFY(win.program->runLog().lines().contains("　現在CAB32.DLLは使用中です") ||
                win.program->runLog().lines().last() == "全て終了しました");
    }

    // F1 in the options dialog: a help window on the dialog's topic, beside the dialog, that takes the
    // user's keys and its close box while the dialog stays open.
    void helpIsUsableOverAModalDialog() {
        Window win;
        QVERIFY(win.start());
        bool ran = false;
        whenModal<QDialog>(
            [&](QDialog* dlg) {
                QVERIFY(QTest::qWaitForWindowExposed(dlg));
                const WindowId dialogId = dlg->winId();
                QVERIFY(QTest::qWaitFor([&] { return framed(dialogId); }, kWaitMs));
                pressKeys(dialogId, "F1");
                QVERIFY(QTest::qWaitFor([] { return ui::helpWindow() && ui::helpWindow()->isVisible(); },
                                        kWaitMs));
                QWidget* help = ui::helpWindow();
                const WindowId helpId = help->winId();
                QVERIFY(QTest::qWaitFor([&] { return framed(helpId); }, kWaitMs));
                auto* text = help->findChild<QTextBrowser*>("helpText");
                QVERIFY(text->toPlainText().startsWith("Option")); // the title without "(&O)"
                QVERIFY(!text->toPlainText().contains('&'));
                // Beside the dialog, not over it.
                QVERIFY(QTest::qWaitFor([&] { return !frame(helpId).intersects(frame(dialogId)); }, kWaitMs));
                // Made small by the user, it scrolls with the keys.
                moveFrame(helpId, frame(helpId).topLeft(), QSize(260, 140));
                QVERIFY(QTest::qWaitFor([&] { return text->verticalScrollBar()->maximum() > 0; }, kWaitMs));
                pressKeys(helpId, "Next");
                QVERIFY(QTest::qWaitFor([&] { return text->verticalScrollBar()->value() > 0; }, kWaitMs));
                // Its close box closes it; the dialog is still open.
                closeBox(helpId);
                QVERIFY(QTest::qWaitFor([] { return !ui::helpWindow() || !ui::helpWindow()->isVisible(); },
                                        kWaitMs));
                QVERIFY(dlg->isVisible());
                QCOMPARE(QApplication::activeModalWidget(), dlg);
                dlg->findChild<QPushButton*>("btnCancel")->click();
            },
            &ran);
        win.w()->menuItem("mnuOption")->trigger();
        QVERIFY(ran);
    }

    // F1 with the mouse resting over a menu bar item, no menu open: the main window's topic.
    void helpOverTheMenuBarIsTheWindowsTopic() {
        Window win;
        QVERIFY(win.start());
        QMenuBar* bar = win.w()->menuBar();
        QAction* option = win.w()->menuItem("mnuOption");
        const QPoint at = bar->mapToGlobal(bar->actionGeometry(option).center());
        tool("xdotool", {"windowactivate", "--sync", QString::number(win.w()->winId())});
        tool("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
        QVERIFY(QTest::qWaitFor([&] { return bar->activeAction() == option; }, kWaitMs));
        tool("xdotool", {"key", "F1"});
        QVERIFY(QTest::qWaitFor([] { return ui::helpWindow() && ui::helpWindow()->isVisible(); }, kWaitMs));
        auto* text = ui::helpWindow()->findChild<QTextBrowser*>("helpText");
        QVERIFY(text->toPlainText().startsWith("メイン画面"));
        // A link followed, and back.
        auto* browser = text;
        emit browser->anchorClicked(QUrl("topic:10000"));
        QVERIFY(browser->toPlainText().startsWith("Option"));
        ui::helpWindow()->findChild<QPushButton*>("helpBack")->click();
        QVERIFY(browser->toPlainText().startsWith("メイン画面"));
        win.w()->close();
    }
};

QTEST_MAIN(WindowDesktopTest)
#include "window_desktop_test.moc"
