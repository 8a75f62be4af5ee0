// Start-up, shutdown and the menu commands of the window program, over a temporary settings store.
#include "drivelist.h"
#include "files.h"
#include "folderlist.h"
#include "frmmain.h"
#include "help.h"
#include "helpwindow.h"
#include "paths.h"
#include "pathutil.h"
#include "program.h"
#include "scripted_prompt.h"
#include "settings.h"
#include "settings_store.h"
#include "temp_drive.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>
#include <filesystem>
#include <fstream>

using namespace qm;
using qm::test::ScriptedPrompt;
using qm::test::TempDrive;

namespace {

const QString S = core::kSection;

// One program start over its own store, shared state and system folder (no libraries in it).
struct Start {
    // The member order matters: store is built from config.path(), so config comes first, and
    // program comes last so that it is destroyed while the store and state it was started with
    // still exist.
    QTemporaryDir config;
    QTemporaryDir system;
    platform::IniSettingsStore store{config.path()};
    core::BasQuillmark bas;
    std::unique_ptr<ui::MainProgram> program;

    // The variable belongs to the whole process, so the latest Start built decides the system
    // folder for every later load. With "Start a, b;" both programs load under b's folder.
    Start() { qputenv("QUILLMARK_SYSTEM_DIR", system.path().toLocal8Bit()); }
    // Builds a fresh MainProgram on each call and passes on Form_Load's result, which is false
    // when the start ends without a window, as the uninstall switch does.
    bool load(const QString& commandLine = {}) {
        program = std::make_unique<ui::MainProgram>(store, bas);
        return program->Form_Load(commandLine);
    }
    // Valid only after load(), since program is null until then. The window itself is null when
    // the uninstall switch ended the start.
    ui::FrmMain* w() const { return program->window(); }
    // Returns the queue in list order with repeats kept, so comparing it checks order and
    // duplicates as well as names.
    QStringList targets() const {
        QStringList l;
        for (int i = 0; i < w()->targetList()->count(); ++i)
            l << w()->targetList()->item(i)->text();
        return l;
    }
    // The marker default tells a key that was never written, or was deleted, from one stored with
    // an empty value.
    QString stored(const QString& key) const { return store.get(core::kApp, S, key, "<absent>"); }
};

} // namespace

// Tests that need a window build their own Start, so settings from one never reach another.
// Prompts are answered by a ScriptedPrompt, which must be set up before the step that asks,
// because the question comes up inside that call.
class ProgramTest : public QObject {
    Q_OBJECT
private slots:
    void firstStartUsesTheDefaults() {
        Start s;
        QVERIFY(s.load());
        QCOMPARE(s.w()->windowTitle(), QString("Quillmark for Win32"));
        QVERIFY(s.w()->isVisible());
        const QString here = QString::fromStdString(paths::currentFolder());
        // The expected folder goes through Exist_Check too, because the lists show the spelling it
        // returns rather than the raw current folder.
        QCOMPARE(s.w()->sourceFolderList()->path(), core::Exist_Check(here));
        QCOMPARE(s.w()->outputFolderList()->path(), core::Exist_Check(here));
        QVERIFY(!s.w()->stopButton()->isEnabled());
        for (int i = 0; i < 3; ++i)
            QVERIFY(!s.w()->makeButton(i)->isEnabled());
        QVERIFY(s.w()->OutDir().endsWith('\\'));
        // Closing the window is what writes the settings, so the store is read only after this.
        s.w()->close();
        // Placement as the window reports it: 100/100 twips, 6400 by 6400 outside, normal state.
        QCOMPARE(s.stored("Main_WindowState"), QString("0"));
        // At 96 dpi a pixel is 15 twips, so 100 twips is not a whole number of pixels. A position
        // converted back from whole pixels would read 90 or 105 and fail here.
        QCOMPARE(s.stored("Main_Left"), QString("100"));
        QCOMPARE(s.stored("Main_Top"), QString("100"));
        QCOMPARE(s.stored("Main_Width"), QString("6400"));
        QCOMPARE(s.stored("Main_Height"), QString("6400"));
        // All 22 settings written, Booleans as words.
        for (const QString& key : core::settingKeys())
            QVERIFY2(s.stored(key) != "<absent>", qPrintable(key));
        QCOMPARE(s.stored("Lzh"), QString("True"));
        QCOMPARE(s.stored("Font_Size"), QString("10"));
        QCOMPARE(s.stored("OldDir_In"), core::Exist_Check(here));
    }

    // Qt Test pairs this with uninstallSwitch by the _data suffix and runs the test once per row.
    // The column names must match the QFETCH names there.
    void uninstallSwitch_data() {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<bool>("yes");
        QTest::newRow("No") << "/U" << false;
        QTest::newRow("Yes") << "/U" << true;
        QTest::newRow("lower case, Yes") << "/u" << true;
    }
    void uninstallSwitch() {
        QFETCH(QString, commandLine);
        QFETCH(bool, yes);
        Start s;
        // A first start stores "True" for this key, so a seeded "False" separates three outcomes:
        // deleted, left alone, or overwritten with the default.
        s.store.save(core::kApp, S, "Lzh", "False");
        ScriptedPrompt prompt;
        prompt.answers = {yes ? ScriptedPrompt::Answer::Yes : ScriptedPrompt::Answer::No};
        // Either answer ends the start. Only the deletion depends on it.
        QVERIFY(!s.load(commandLine));
        QVERIFY(!s.w()); // no window at all
        QCOMPARE(prompt.messages, QStringList{"Quillmarkで使用したレジストリを削除します"});
        QCOMPARE(s.stored("Lzh"), yes ? QString("<absent>") : QString("False"));
        QCOMPARE(s.stored("Main_Left"), QString("<absent>")); // nothing written either way
    }

    // The rows cover names typed in another case, which are queued as spelled on disk; a quoted
    // name with a blank; a quote left open, which drops even the good name before it; a folder and
    // a missing file, both skipped without a message; and "/U" followed by a name.
    void commandLineNames() {
        TempDrive t;
        t.write("In/a.lzh");
        t.write("In/b.lzh");
        t.write("With Blank/c.lzh");
        t.mkdir("In/folder.lzh");
        struct Row {
            QString text;
            QStringList queued;
        } rows[] = {
            {t.win("in\\a.lzh") + " " + t.win("In\\B.LZH"), {t.win("In\\a.lzh"), t.win("In\\b.lzh")}},
            {"\"" + t.win("With Blank\\c.lzh") + "\"", {t.win("With Blank\\c.lzh")}},
            {t.win("In\\a.lzh") + " \"" + t.win("In\\b.lzh"), {}},
            {t.win("In\\folder.lzh") + " " + t.win("In\\none.lzh"), {}},
            {"/U " + t.win("In\\a.lzh"), {t.win("In\\a.lzh")}}, // not the switch: file names
        };
        for (const auto& r : rows) {
            Start s;
            ScriptedPrompt prompt;
            QVERIFY(s.load(r.text));
            QCOMPARE(s.targets(), r.queued);
            // The make button must be enabled exactly when something was queued.
            QCOMPARE(s.w()->makeButton(2)->isEnabled(), !r.queued.isEmpty());
            QVERIFY(prompt.messages.isEmpty());
        }
    }

    void hostArgumentsBecomeWindowsNames() {
        QCOMPARE(ui::commandLineText({"/U"}), QString("/U"));
        // A name that is not a switch is a host name relative to the current folder.
        const QString here = QString::fromStdString(paths::currentFolder());
        // In a folder such as C:\work the name becomes C:\work\x. A drive root already ends in a
        // backslash, so a second one must not be added.
        QCOMPARE(ui::commandLineText({"/u", "x"}),
                 QString("/u " + here + (here.endsWith('\\') ? "x" : "\\x")));
        // A leading slash alone does not make a switch: these are host paths, placed on drive C:.
        // Only the name with a blank gets quotes.
        QCOMPARE(ui::commandLineText({"/tmp/with blank/a.lzh", "/tmp/b.lzh"}),
                 QString("\"C:\\tmp\\with blank\\a.lzh\" C:\\tmp\\b.lzh"));
        QCOMPARE(ui::commandLineText({"D:\\x.lzh"}), QString("D:\\x.lzh"));
    }

    void saveDialogFiltersShowEachPatternOnce() {
        // The text alternates label and pattern. A label that already shows its own pattern in
        // brackets is kept as it is, otherwise the pattern is appended.
        QCOMPARE(ui::nameFilters("LogFile(*.LOG)|*.LOG|全てのファイル(*.*)|*.*"),
                 (QStringList{"LogFile(*.LOG)", "全てのファイル(*.*)"}));
        QCOMPARE(ui::nameFilters("Text|*.txt|Log (*.LOG)|*.LOG"),
                 (QStringList{"Text (*.txt)", "Log (*.LOG)"}));
        // The brackets here show *.A while the pattern is *.B, so the real pattern must still be
        // added.
        QCOMPARE(ui::nameFilters("Odd(*.A)|*.B"), QStringList{"Odd(*.A) (*.B)"});
    }

    void relativeNamesAreTakenFromTheCurrentFolder() {
        TempDrive t;
        t.write("In/a.lzh");
        t.write("In/Sub/b.lzh");
        const QString before = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(t.host("In").string()));
        // "./a.lzh" must lose its dot and come out the same as "a.lzh", and "none.lzh" matches no
        // file, so four arguments give three queued entries.
        const QString text = ui::commandLineText({"a.lzh", "Sub/b.lzh", "./a.lzh", "none.lzh"});
        Start s;
        ScriptedPrompt prompt;
        const bool loaded = s.load(text);
        // The current folder is shared by the whole process, and a failing QVERIFY returns at
        // once, so it is put back before the result is checked.
        QDir::setCurrent(before);
        QVERIFY(loaded);
        // Each existing name is queued, as a Windows path of the current folder's drive (the command line
        // queues a name given twice twice).
        const QString in = t.win("In");
        QCOMPARE(s.targets(), (QStringList{in + "\\a.lzh", in + "\\Sub\\b.lzh", in + "\\a.lzh"}));
        QVERIFY(prompt.messages.isEmpty());
    }

    void storedFoldersAndTheirFallback() {
        // M: is mapped to a host folder that does not exist, so the stored output folder has a
        // drive letter but cannot be opened.
        TempDrive t('T', "M=/nonexistent/qm-missing");
        t.mkdir("Src/Deep");
        t.mkdir("Out");
        Start s;
        // Stored in lower case on purpose: the list must show the folder as it is spelled on disk.
        s.store.save(core::kApp, S, "Dir_In", t.win("src\\deep"));
        s.store.save(core::kApp, S, "Dir_Out", "M:\\gone");
        QVERIFY(s.load());
        QCOMPARE(s.w()->sourceFolderList()->path(), t.win("Src\\Deep"));
        const QString here = core::Exist_Check(QString::fromStdString(paths::currentFolder()));
        QCOMPARE(s.w()->outputFolderList()->path(), here); // silent fall-back
        s.w()->close();
        // With the fixed folders off, the sides start where they were last.
        Start again;
        again.store.save(core::kApp, S, "Dir_In_Yuko", "False");
        again.store.save(core::kApp, S, "OldDir_In", t.win("Out"));
        QVERIFY(again.load());
        QCOMPARE(again.w()->sourceFolderList()->path(), t.win("Out"));
    }

    void maximizedStateAndClosingPaths() {
        Start s;
        s.store.save(core::kApp, S, "Main_WindowState", "2");
        QVERIFY(s.load());
        QVERIFY(s.w()->windowState() & Qt::WindowMaximized);
        s.w()->close();
        QCOMPARE(s.stored("Main_WindowState"), QString("2"));
        // The close box and E(&x)it store the same.
        Start a, b;
        QVERIFY(a.load());
        QVERIFY(b.load());
        a.w()->close();
        b.w()->menuItem("mnuExit")->trigger();
        QVERIFY(!b.w()->isVisible());
        // Two missing keys would also compare equal. That they are written at all is checked by
        // firstStartUsesTheDefaults.
        for (const QString& key :
             core::settingKeys() + QStringList{"Main_Left", "Main_Top", "Main_Width", "Main_Height"})
            QCOMPARE(a.stored(key), b.stored(key));
    }

    void logCopyAndSave() {
        TempDrive t;
        Start s;
        ScriptedPrompt prompt;
        QVERIFY(s.load());
        // Known text goes in first, so an empty clipboard afterwards shows that the copy cleared
        // it.
        QGuiApplication::clipboard()->setText("before");
        s.w()->menuItem("mnuLogCopy")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString()); // an empty log empties the clipboard
        // An empty log writes nothing and asks nothing, even over an existing file.
        t.write("old.log", "keep");
        prompt.fileNames = {t.win("old.log")};
        s.w()->menuItem("mnuLogSave")->trigger();
        QVERIFY(prompt.messages.isEmpty());
        s.program->runLog().AddExec("one");
        s.program->runLog().AddExec("two");
        s.w()->menuItem("mnuLogCopy")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("one\r\ntwo\r\n"));
        // Each save takes one answer: the first names the file and the second is the cancel, after
        // which the file still holds a single copy of the log.
        prompt.fileNames = {t.win("new.log"), ""};
        s.w()->menuItem("mnuLogSave")->trigger();
        s.w()->menuItem("mnuLogSave")->trigger(); // cancelled: nothing happens
        QCOMPARE(QString::fromStdString(qm::test::readFile(t.host("new.log"))), QString("one\r\ntwo\r\n"));
        QVERIFY(prompt.messages.isEmpty());
    }

    // The options dialog opened from the menu: its placement reaches the store only when it is unloaded,
    // at shutdown; a dialog never opened writes nothing.
    void dialogsFromTheMenuAndTheirPlacement() {
        Start s;
        QVERIFY(s.load());
        int shown = 0;
        QPoint first;
        auto closeWhenShown = [&] {
            // Triggering the menu item blocks until the modal dialog closes, so the timer is armed
            // beforehand and fires inside the dialog's own event loop.
            QTimer::singleShot(0, [&] {
                auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                QVERIFY(dlg);
                QCOMPARE(dlg->objectName(), QString("frmOption"));
                if (shown++ == 0) {
                    first = dlg->pos();
                    dlg->move(dlg->pos() + QPoint(30, 20));
                } else {
                    QCOMPARE(dlg->pos(), first + QPoint(30, 20)); // the same dialog, where it was left
                }
                // Closes the dialog so that the blocked trigger() returns. Cancel still keeps the
                // position it was moved to.
                dlg->findChild<QPushButton*>("btnCancel")->click();
            });
        };
        closeWhenShown();
        s.w()->menuItem("mnuOption")->trigger();
        closeWhenShown();
        s.w()->menuItem("mnuOption")->trigger();
        // A failed check inside the lambda leaves only the lambda, so the count confirms that both
        // openings got as far as the dialog.
        QCOMPARE(shown, 2);
        QCOMPARE(s.stored("Option_Left"), QString("<absent>"));
        s.w()->close();
        QVERIFY(s.stored("Option_Left") != "<absent>");
        QVERIFY(s.stored("Option_Top") != "<absent>");
        QCOMPARE(s.stored("About_Left"), QString("<absent>"));
    }

    void contextHelpOfTheMainWindow() {
        // The help file ships beside the program; the engine also looks in the current folder.
        const QString old = QDir::currentPath();
        QDir::setCurrent(QFileInfo(QUILLMARK_TEST_SYSTEM_DIR).absolutePath());
        Start s;
        QVERIFY(s.load());
        s.w()->activateWindow();
        QApplication::setActiveWindow(s.w());
        QTest::keyClick(s.w(), Qt::Key_F1);
        QWidget* help = ui::helpWindow();
        QVERIFY(help && help->isVisible());
        auto* text = help->findChild<QTextBrowser*>("helpText");
        QVERIFY(text->toPlainText().contains("メイン画面")); // topic 5000 of the shipped help file
        s.w()->menuItem("mnuHelp")->trigger();
        // The same text widget is read again, so the menu command must reuse the open help window
        // instead of making another.
        QVERIFY(text->toPlainText().contains("Quillmark ヘルプ")); // the contents
        s.w()->close();                                            // the help window goes with the program
        QVERIFY(!ui::helpWindow() || !ui::helpWindow()->isVisible());
        QDir::setCurrent(old);
    }

    // The menu bar's captions carry their access keys; the log items sit in the "(&L)og" submenu.
    void menuCaptionsAndAccessKeys() {
        Start s;
        QVERIFY(s.load());
        struct Row {
            const char* name;
            const char* caption;
            int key;
        } rows[] = {{"mnuExit", "E(&x)it", Qt::Key_X},       {"mnuFont", "Fon(&t)", Qt::Key_T},
                    {"mnuLog", "(&L)og", Qt::Key_L},         {"mnuDefault", "(&D)efault", Qt::Key_D},
                    {"mnuOption", "(&O)ption", Qt::Key_O},   {"mnuMkdir", "M(&k)dir", Qt::Key_K},
                    {"mnuHelp", "(&H)elp", Qt::Key_H},       {"mnuAbout", "(&A)bout", Qt::Key_A},
                    {"mnuLogCopy", "Log(&C)opy", Qt::Key_C}, {"mnuLogSave", "Log(&S)ave", Qt::Key_S}};
        QStringList bar;
        for (QAction* a : s.w()->menuBar()->actions())
            bar << a->objectName();
        QCOMPARE(bar, (QStringList{"mnuExit", "mnuFont", "mnuLog", "mnuDefault", "mnuOption", "mnuMkdir",
                                   "mnuHelp", "mnuAbout"}));
        for (const auto& r : rows) {
            QAction* a = s.w()->menuItem(r.name);
            QVERIFY2(a, r.name);
            QCOMPARE(a->text(), QString(r.caption));
            // QKeySequence::mnemonic takes the letter after the ampersand, so "E(&x)it" gives
            // Alt+X.
            QCOMPARE(QKeySequence::mnemonic(a->text()), QKeySequence(Qt::ALT | r.key));
        }
        QMenu* log = s.w()->menuItem("mnuLog")->menu();
        QVERIFY(log);
        QCOMPARE(log->actions().size(), 2);
        QCOMPARE(log->actions()[0]->objectName(), QString("mnuLogCopy"));
    }

    void unwritableStoreIsNotFatal() {
        QTemporaryDir dir;
        // A plain file stands where the store's parent folder should be, so "file/sub" cannot be
        // created, not even by root, whom permission bits would not stop.
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Never loaded: it is here for its constructor, which points the system folder at an empty
        // one.
        Start s;
        platform::IniSettingsStore broken(dir.filePath("file/sub"));
        core::BasQuillmark bas;
        ui::MainProgram program(broken, bas);
        QVERIFY(program.Form_Load({}));
        program.window()->close(); // says so on stderr and closes all the same
        QVERIFY(!program.window()->isVisible());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(ProgramTest)
#include "program_test.moc"
