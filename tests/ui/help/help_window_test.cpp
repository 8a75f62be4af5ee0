// The help window's own rules (offscreen): what the engine hands it, titles, links and the way back.
// Frames, placement and modality are tested on the desktop (tests/ui/desktop).
#include "help.h"
#include "helpwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

using namespace qm;
using platform::HELP_CONTEXT;
using platform::HELP_INDEX;
using platform::HELP_QUIT;

// Drives the help engine through platform::WinHelp and reads the outcome from widgets that are
// found by object name inside ui::helpWindow(). The window is installed once, before the first
// test, so the tests share it and each test that opens it ends with HELP_QUIT. The engine looks
// for a help file in the current directory, so a test that needs one makes a temporary folder
// current and later sets the old one back. Link clicks are imitated by emitting anchorClicked with
// a topic: address.
class HelpWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ui::installHelpWindow(); }

    void accessKeysLeaveTheTitles_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("title");
        QTest::newRow("key first") << "(&O)ption"
                                   << "Option";
        QTest::newRow("key inside") << "E(&x)it"
                                    << "Exit";
        QTest::newRow("key last") << "Fon(&t)"
                                  << "Font";
        QTest::newRow("plain ampersand key") << "&Save"
                                             << "Save";
        QTest::newRow("doubled ampersand") << "A && B"
                                           << "A & B";
        QTest::newRow("Japanese") << "メイン画面"
                                  << "メイン画面";
        QTest::newRow("lone ampersand at the end") << "A &"
                                                   << "A &";
    }
    void accessKeysLeaveTheTitles() {
        QFETCH(QString, caption);
        QFETCH(QString, title);
        // A bracketed key goes with its brackets, so "E(&x)it" becomes "Exit", while "&Save" loses
        // only the ampersand. A doubled ampersand leaves one, and one with nothing after it stays.
        QCOMPARE(ui::withoutAccessKeys(caption), title);
    }

    void contentsTopicsLinksAndBack() {
        QTemporaryDir dir;
        QFile f(dir.filePath("torvik.hlp")); // found whatever the letter case
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A # line opens a topic with its number and title. The first text names no other topic,
        // so "Default" on the contents page can only come from the list of titles that the window
        // adds, without their access keys.
        f.write("#13000 Contents\nwelcome\n#9000 (&D)efault\nfolders at start\n#10000 (&O)ption\nkinds\n");
        f.close();
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QVERIFY(platform::WinHelp(nullptr, "TORVIK.HLP", HELP_INDEX, 0));
        // Both pointers are used across the later WinHelp calls, so the window has to keep these
        // widgets when it changes its content.
        auto* text = ui::helpWindow()->findChild<QTextBrowser*>("helpText");
        auto* back = ui::helpWindow()->findChild<QPushButton*>("helpBack");
        QVERIFY(text->toPlainText().contains("welcome"));
        QVERIFY(text->toPlainText().contains("Default"));
        QVERIFY(!text->toPlainText().contains("&"));
        QVERIFY(!back->isEnabled());
        // A link, another link, and back twice.
        emit text->anchorClicked(QUrl("topic:9000"));
        QVERIFY(text->toPlainText().startsWith("Default"));
        emit text->anchorClicked(QUrl("topic:10000"));
        QVERIFY(text->toPlainText().startsWith("Option"));
        QVERIFY(back->isEnabled());
        // The history holds the contents and then 9000, so the first click shows 9000 and the
        // second empties it.
        back->click();
        QVERIFY(text->toPlainText().startsWith("Default"));
        back->click();
        QVERIFY(text->toPlainText().contains("welcome"));
        QVERIFY(!back->isEnabled());
        // A topic by number replaces what was shown and starts a new history.
        QVERIFY(platform::WinHelp(nullptr, "TORVIK.HLP", HELP_CONTEXT, 9000));
        QVERIFY(text->toPlainText().contains("folders at start"));
        QVERIFY(!text->toPlainText().contains("welcome"));
        QVERIFY(!back->isEnabled());
        // An unknown topic shows the contents.
        QVERIFY(!platform::WinHelp(nullptr, "TORVIK.HLP", HELP_CONTEXT, 4242));
        QVERIFY(text->toPlainText().contains("welcome"));
        // Quitting may destroy the window or just hide it; the check below accepts both.
        platform::WinHelp(nullptr, "TORVIK.HLP", HELP_QUIT, 0);
        QVERIFY(!ui::helpWindow() || !ui::helpWindow()->isVisible());
        QDir::setCurrent(old);
    }

    // The options topic (the options dialog's F1) links to the topic of the libraries' command language,
    // which names every switch and every result code of the libraries' own.
    void commandLanguageTopicIsReachableFromTheOptionsTopic() {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(QString(QUILLMARK_SOURCE_DIR) + "/app/TORVIK.HLP", dir.filePath("TORVIK.HLP")));
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QVERIFY(platform::WinHelp(nullptr, "TORVIK.HLP", HELP_CONTEXT, 10000));
        auto* text = ui::helpWindow()->findChild<QTextBrowser*>("helpText");
        QVERIFY(text->toHtml().contains("topic:10100"));
        emit text->anchorClicked(QUrl("topic:10100"));
        // The text is copied before HELP_QUIT, after which the browser may be gone.
        const QString topic = text->toPlainText();
        QDir::setCurrent(old);
        platform::WinHelp(nullptr, "x", HELP_QUIT, 0);
        QVERIFY(topic.contains(QString::fromUtf8("圧縮ライブラリのオプション文字列")));
        for (const char* sw : {"-gw<n>", "-jw<n>", "-gc<n>", "-gl", "-gu0", "-gu1", "-x1", "-x0", "-jyo",
                               "-y<n>", "-gm<n>", "-+", "-f"})
            QVERIFY2(topic.contains(QString::fromUtf8(sw)), sw);
        QFile codes(QString(QUILLMARK_SOURCE_DIR) + "/archivers/format/result_codes.h");
        QVERIFY(codes.open(QIODevice::ReadOnly));
        // Captures the upper-case hex digits alone: a define ending in 0x801F gives 801F, which
        // the topic must show as （801Fh）.
        static const QRegularExpression define("#define QM_ERR_\\w+ 0x([0-9A-F]+)");
        int n = 0;
        for (auto it = define.globalMatch(QString::fromUtf8(codes.readAll())); it.hasNext(); ++n) {
            const QString hex = it.next().captured(1);
            QVERIFY2(topic.contains(QString::fromUtf8("（%1h）").arg(hex)), qPrintable(hex));
        }
        // Without a lower bound the loop would pass even if the expression matched no define at
        // all.
        QVERIFY(n >= 15);
    }

    void missingFileIsReportedByTheHelpWindowOnly() {
        QVERIFY(!platform::WinHelp(nullptr, "NO-SUCH-HELP.HLP", HELP_INDEX, 0));
        auto* text = ui::helpWindow()->findChild<QTextBrowser*>("helpText");
        // The call returns false, yet the window exists and its text names the file that was asked
        // for.
        QVERIFY(text->toPlainText().contains("NO-SUCH-HELP.HLP"));
        platform::WinHelp(nullptr, "x", HELP_QUIT, 0);
    }
};

QTEST_MAIN(HelpWindowTest)
#include "help_window_test.moc"
