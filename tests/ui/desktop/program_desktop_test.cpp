// The real program on a real desktop (Xvfb with openbox): where its windows open and what it stores when
// the user or the system closes them. Runs under tests/support/desktop-session.
#include "desktop.h"
#include "settings.h"
#include "settings_store.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using namespace qm;
using namespace qm::test::desktop;

namespace {

const QString kMainTitle = QStringLiteral("Quillmark for Win32");

// One start of the real program over a settings folder of its own.
class Program {
public:
    explicit Program(const QString& configFolder) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", configFolder);
        env.insert("QUILLMARK_SYSTEM_DIR", system_.path()); // no libraries: nothing to find
        env.insert("LANG", "C.UTF-8");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QStringLiteral(QUILLMARK_APP), {});
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }
    qint64 pid() const { return process_.processId(); }
    // The main window once it is mapped and framed.
    WindowId mainWindow() {
        if (!main_) main_ = waitForWindow(pid(), kMainTitle);
        return main_;
    }
    // True when the program ended by itself, with status 0.
    bool endedNormally() {
        return process_.waitForFinished(kWaitMs) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

private:
    QTemporaryDir system_;
    QProcess process_;
    WindowId main_ = 0;
};

QString stored(const QTemporaryDir& config, const QString& key) {
    platform::IniSettingsStore store(config.path());
    return store.get(core::kApp, core::kSection, key, QStringLiteral("<absent>"));
}

void store(const QTemporaryDir& config, const QString& key, const QString& value) {
    platform::IniSettingsStore s(config.path());
    QVERIFY(s.save(core::kApp, core::kSection, key, value));
}

QStringList placement(const QTemporaryDir& config, const QStringList& keys) {
    QStringList values;
    for (const QString& k : keys)
        values << k + '=' + stored(config, k);
    return values;
}

QString describe(const QRect& r) {
    return QString("frame at %1,%2, %3 by %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

const QStringList kMainKeys = {"Main_Left", "Main_Top", "Main_Width", "Main_Height", "Main_WindowState"};

} // namespace

class ProgramDesktopTest : public QObject {
    Q_OBJECT
private slots:
    // Nothing moved: the same placement after every start and close, and the frame where it says.
    void mainPlacementStaysOverStarts() {
        QTemporaryDir config;
        const QStringList first = {"Main_Left=100", "Main_Top=100", "Main_Width=6400", "Main_Height=6400",
                                   "Main_WindowState=0"};
        for (int start = 1; start <= 3; ++start) {
            Program p(config.path());
            const WindowId id = p.mainWindow();
            QVERIFY2(id, "the main window was not shown");
            // 100 twips are 6.67 pixels at 96 dpi, 6400 twips 426.67.
            QVERIFY2(waitForFrame(id, QRect(7, 7, 427, 427)), qPrintable(describe(frame(id))));
            closeBox(id);
            QVERIFY(p.endedNormally());
            QCOMPARE(placement(config, kMainKeys), first);
        }
    }

    // Moved and resized by the user: stored where it was left, and opened there again.
    void mainPlacementFollowsTheUser() {
        QTemporaryDir config;
        const QRect moved(150, 90, 600, 510);
        {
            Program p(config.path());
            const WindowId id = p.mainWindow();
            QVERIFY(id);
            moveFrame(id, moved.topLeft(), moved.size());
            QVERIFY2(waitForFrame(id, moved), qPrintable(describe(frame(id))));
            closeBox(id);
            QVERIFY(p.endedNormally());
        }
        const QStringList expected = {"Main_Left=2250", "Main_Top=1350", "Main_Width=9000",
                                      "Main_Height=7650", "Main_WindowState=0"};
        QCOMPARE(placement(config, kMainKeys), expected);
        Program again(config.path());
        const WindowId id = again.mainWindow();
        QVERIFY(id);
        QVERIFY2(waitForFrame(id, moved), qPrintable(describe(frame(id))));
        closeBox(id);
        QVERIFY(again.endedNormally());
        QCOMPARE(placement(config, kMainKeys), expected);
    }

    // Stored sizes the window system cannot show, and positions beyond its coordinates: a window still
    // opens, can be closed, and stores what it showed.
    void unusablePlacementStillShowsAWindow_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("width 0") << "Main_Width"
                                 << "0";
        QTest::newRow("width negative") << "Main_Width"
                                        << "-3000";
        QTest::newRow("height 0") << "Main_Height"
                                  << "0";
        QTest::newRow("left far beyond") << "Main_Left"
                                         << "3E+38";
        QTest::newRow("top far before") << "Main_Top"
                                        << "-3E+38";
    }
    void unusablePlacementStillShowsAWindow() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QTemporaryDir config;
        store(config, key, value);
        Program p(config.path());
        const WindowId id = p.mainWindow();
        QVERIFY2(id, "no window to close");
        // The minimum size is applied when the window is placed again after openbox framed it: wait for
        // that placement rather than reading the first frame.
        const auto usable = [&] {
            const QRect f = frame(id);
            return f.width() >= 100 && f.height() >= 60;
        };
        QVERIFY2(QTest::qWaitFor(usable, kWaitMs), qPrintable(describe(frame(id))));
        closeBox(id);
        QVERIFY(p.endedNormally());
        const float w = stored(config, "Main_Width").toFloat();
        const float h = stored(config, "Main_Height").toFloat();
        QVERIFY(w >= 1500 && h >= 900);
        const float left = stored(config, "Main_Left").toFloat();
        const float top = stored(config, "Main_Top").toFloat();
        QVERIFY(std::fabs(left) <= 32768 * 15 && std::fabs(top) <= 32768 * 15);
    }

    // The system's end of the program is the close request: the settings are stored as by the close box,
    // also while a modal dialog is open.
    void shutdownSignalsStoreTheSettings_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("dialogOpen");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM over the options dialog") << int(SIGTERM) << true;
    }
    void shutdownSignalsStoreTheSettings() {
        QFETCH(int, signal);
        QFETCH(bool, dialogOpen);
        QTemporaryDir config;
        Program p(config.path());
        const WindowId id = p.mainWindow();
        QVERIFY(id);
        if (dialogOpen) {
            pressKeys(id, "alt+o");
            QVERIFY(waitForWindow(p.pid(), "Option"));
        }
        QCOMPARE(::kill(pid_t(p.pid()), signal), 0);
        QVERIFY(p.endedNormally());
        for (const QString& key : core::settingKeys())
            QVERIFY2(stored(config, key) != "<absent>", qPrintable(key));
        QCOMPARE(placement(config, kMainKeys),
                 (QStringList{"Main_Left=100", "Main_Top=100", "Main_Width=6400", "Main_Height=6400",
                              "Main_WindowState=0"}));
        if (dialogOpen) QCOMPARE(stored(config, "Option_Left"), QString("100"));
    }

    // Each dialog opened from the menu and closed with its close box, three times, then once more after a
    // new start: it opens where its placement says and stores the same placement every time.
    void dialogPlacementStaysOverCloseBoxes_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("placementKeys");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QSize>("outerSize"); // empty: the dialog's own fixed size
        QTest::newRow("options") << "alt+o"
                                 << "Option" << QStringList{"Option_Left", "Option_Top"}
                                 << QStringList{"Option_Left=100", "Option_Top=100"} << QSize();
        QTest::newRow("default folders")
            << "alt+d"
            << "Default" << QStringList{"Default_Left", "Default_Top", "Default_Width", "Default_Height"}
            << QStringList{"Default_Left=100", "Default_Top=100", "Default_Width=5000", "Default_Height=5000"}
            << QSize(333, 333);
        QTest::newRow("new folder") << "alt+k"
                                    << "Mkdir" << QStringList{"Mkdir_Left", "Mkdir_Top", "Mkdir_Width"}
                                    << QStringList{"Mkdir_Left=100", "Mkdir_Top=100", "Mkdir_Width=4000"}
                                    << QSize();
        QTest::newRow("about") << "alt+a"
                               << "About" << QStringList{"About_Left", "About_Top"}
                               << QStringList{"About_Left=100", "About_Top=100"} << QSize();
    }
    void dialogPlacementStaysOverCloseBoxes() {
        QFETCH(QString, keys);
        QFETCH(QString, title);
        QFETCH(QStringList, placementKeys);
        QFETCH(QStringList, expected);
        QFETCH(QSize, outerSize);
        QTemporaryDir config;
        QRect firstFrame;
        for (int start = 1; start <= 2; ++start) {
            Program p(config.path());
            const WindowId main = p.mainWindow();
            QVERIFY(main);
            for (int cycle = 1; cycle <= (start == 1 ? 3 : 1); ++cycle) {
                pressKeys(main, keys);
                const WindowId dlg = waitForWindow(p.pid(), title);
                QVERIFY2(dlg, qPrintable(title + " was not shown"));
                // The frame goes where the placement says (the window manager may place it first).
                if (firstFrame.isNull()) {
                    // Position and size may arrive in separate configure events: wait for both.
                    const auto placed = [&] {
                        const QRect f = frame(dlg);
                        return f.topLeft() == QPoint(7, 7) && (!outerSize.isValid() || f.size() == outerSize);
                    };
                    QVERIFY2(QTest::qWaitFor(placed, kWaitMs), qPrintable(describe(frame(dlg))));
                    firstFrame = frame(dlg);
                    if (outerSize.isValid()) QCOMPARE(firstFrame.size(), outerSize);
                }
                QVERIFY2(waitForFrame(dlg, firstFrame), qPrintable(describe(frame(dlg))));
                closeBox(dlg);
                QVERIFY(waitUntilGone(dlg));
            }
            closeBox(main);
            QVERIFY(p.endedNormally());
            QCOMPARE(placement(config, placementKeys), expected);
        }
    }
};

QTEST_GUILESS_MAIN(ProgramDesktopTest)
#include "program_desktop_test.moc"
