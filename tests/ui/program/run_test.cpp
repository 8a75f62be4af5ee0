// Runs from the window with the real libraries and the Linux extractor module.
#include "drivelist.h"
#include "filelist.h"
#include "folderlist.h"
#include "frmmain.h"
#include "prerequisite.h"
#include "program.h"
#include "scripted_prompt.h"
#include "settings.h"
#include "settings_store.h"
#include "temp_drive.h"

#include <QAction>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>

using namespace qm;
using qm::test::ScriptedPrompt;
using qm::test::TempDrive;
namespace fs = std::filesystem;

namespace {

const fs::path corpus = qm::test::corpusDir(QUILLMARK_CORPUS);

// The window over a store whose option texts make Linux self-extractors, with output on drive T:.
struct Window {
    TempDrive t{'T'};
    QTemporaryDir config;
    platform::IniSettingsStore store{config.path()};
    core::BasQuillmark bas;
    ScriptedPrompt prompt;
    std::unique_ptr<ui::MainProgram> program;

    Window() {
        qputenv("QUILLMARK_SYSTEM_DIR", QUILLMARK_TEST_SYSTEM_DIR);
        t.mkdir("in");
        t.mkdir("out");
        for (auto [k, v] :
             {std::pair{"Lzh_OptWin32", "s -gl -x1  -y1"}, {"Dir_Out", "T:\\out"}, {"Dir_In", "T:\\in"}})
            store.save(core::kApp, core::kSection, k, v);
    }
    void queue(const std::vector<std::string>& files) {
        QString line;
        for (auto& f : files)
            line += t.win("in\\" + f) + " ";
        program = std::make_unique<ui::MainProgram>(store, bas);
        QVERIFY(program->Form_Load(line.trimmed()));
    }
    ui::FrmMain* w() { return program->window(); }
    QStringList targets() {
        QStringList l;
        for (int i = 0; i < w()->targetList()->count(); ++i)
            l << w()->targetList()->item(i)->text();
        return l;
    }
    const QStringList& log() { return program->runLog().lines(); }
    // A corpus archive that makes a program, and one that does not (see RunTest::init).
    void good(const std::string& name) { fs::copy_file(corpus / kGood, t.host("in/" + name)); }
    void bad(const std::string& name) { fs::copy_file(corpus / kBad, t.host("in/" + name)); }
    static constexpr const char* kGood = "lzh/lha255e/lh5.lzh";
    static constexpr const char* kBad = "lzh/regression/truncated.lzh";
};

} // namespace

class RunTest : public QObject {
    Q_OBJECT
private slots:
    // Every run here queues good() and bad() archives: without them each test is skipped with the reason.
    void init() {
        QM_QCORPUS_FILE(good, Window::kGood);
        QM_QCORPUS_FILE(bad, Window::kBad);
    }

    void secondOfThreeFailsAndStays() {
        Window win;
        win.good("a.lzh");
        win.bad("b.lzh");
        win.good("c.lzh");
        win.queue({"a.lzh", "b.lzh", "c.lzh"});
        win.program->runLog().AddExec("from before");
        QVERIFY(win.w()->makeButton(2)->isEnabled());
        win.w()->makeButton(2)->click();
        QCOMPARE(win.targets(), QStringList{win.t.win("in\\b.lzh")});
        QVERIFY(win.w()->targetList()->selectedItems().isEmpty());
        QVERIFY(!win.log().contains("from before")); // the log is emptied at every run
        QCOMPARE(win.log().first(), QString("[ T:\\in\\a.lzh ]"));
        QCOMPARE(win.log().last(), QString("全て終了しました"));
        QVERIFY(win.w()->makeButton(0)->isEnabled());
        QVERIFY(!win.w()->stopButton()->isEnabled());
        QVERIFY(win.w()->sourcePanel()->isEnabled() && win.w()->menuItem("mnuOption")->isEnabled());
        QVERIFY(fs::exists(win.t.host("out/A.EXE")) && fs::exists(win.t.host("out/C.EXE")));
        QVERIFY(!fs::exists(win.t.host("out/B.EXE")));
        // The new programs are listed without any action of the user.
        QVERIFY(win.w()->outputFolderList()->path() == win.t.win("out"));
    }

    void namesNotInUtf8AreMadeUnderTheirOwnBytes() {
        // Shift-JIS names on a UTF-8 system: "テスト.lzh", and "ソ表.lzh" whose two trail bytes are 0x5C.
        const std::vector<std::pair<std::string, std::string>> names = {
            {"\x83\x65\x83\x58\x83\x67.lzh", "\x83\x65\x83\x58\x83\x67.EXE"},
            {"\x83\x5C\x95\x5C.lzh", "\x83\x5C\x95\x5C.EXE"},
        };
        Window win;
        for (const auto& [in, out] : names)
            win.good(in);
        win.queue({});
        ui::FrmMain* w = win.w();
        QVERIFY(w->sourceFolderList()->setPath(win.t.win("in")));
        w->btnAllAdd_Click();
        QCOMPARE(w->targetList()->count(), 2);
        w->makeButton(2)->click();
        QVERIFY(win.targets().isEmpty());
        QCOMPARE(win.log().count("　自己解凍ファイルを作成終了しました"), 2);
        for (const auto& [in, out] : names) {
            QVERIFY2(fs::exists(win.t.host("out/" + out)), out.c_str());
            // The program made is a real one: it tests its archive (run under a plain name: QProcess takes a
            // program name as UTF-8).
            const fs::path copy = win.t.host("check");
            fs::copy_file(win.t.host("out/" + out), copy, fs::copy_options::overwrite_existing);
            fs::permissions(copy, fs::perms::owner_all);
            QProcess p;
            p.start(QString::fromStdString(copy.string()), {"-t"});
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 0);
        }
        // The log shows the headings readably.
        auto* delegate = static_cast<QStyledItemDelegate*>(w->runLogList()->itemDelegate());
        QStringList shown;
        for (const QString& line : win.log())
            shown << delegate->displayText(line, {});
        QVERIFY(shown.contains(QStringLiteral("[ T:\\in\\テスト.lzh ]")));
        QVERIFY(shown.contains(QStringLiteral("[ T:\\in\\ソ表.lzh ]")));
    }

    void allMadeEmptiesTheList() {
        Window win;
        win.good("a.lzh");
        win.good("b.lzh");
        win.queue({"a.lzh", "b.lzh"});
        win.w()->makeButton(2)->click();
        QVERIFY(win.targets().isEmpty());
        for (int i = 0; i < 3; ++i)
            QVERIFY(!win.w()->makeButton(i)->isEnabled());
        QCOMPARE(win.log().count("　自己解凍ファイルを作成終了しました"), 2);
        // The log list holds every line of the run, the newest selected.
        QListWidget* list = win.w()->runLogList();
        QCOMPARE(list->count(), int(win.log().size()));
        for (int i = 0; i < list->count(); ++i)
            QCOMPARE(list->item(i)->text(), win.log()[i]);
        QCOMPARE(list->currentRow(), list->count() - 1);
    }

    void stopPressedDuringTheFirstEntry() {
        Window win;
        for (auto n : {"a.lzh", "b.lzh", "c.lzh"})
            win.good(n);
        win.queue({"a.lzh", "b.lzh", "c.lzh"});
        // The press arrives while the first archive is being made; the run sees it at its next yield.
        bool pressed = false;
        win.program->engine().onLibraryOutput = [&](const QByteArray&) {
            if (pressed) return;
            pressed = true;
            QVERIFY(win.w()->stopButton()->isEnabled());
            QMetaObject::invokeMethod(win.w()->stopButton(), "click", Qt::QueuedConnection);
            // During the run the window is locked.
            QVERIFY(!win.w()->makeButton(1)->isEnabled());
            // The output side's controls are disabled; the log is locked but stays readable.
            QVERIFY(!win.w()->outputDriveList()->isEnabled() && !win.w()->outputFolderList()->isEnabled());
            QVERIFY(!win.w()->outputPathBox()->isEnabled());
            QVERIFY(win.w()->runLogList()->isEnabled());
            QCOMPARE(win.w()->runLogList()->focusPolicy(), Qt::NoFocus);
            QVERIFY(!win.w()->menuItem("mnuExit")->isEnabled());
        };
        win.w()->makeButton(2)->click();
        QCOMPARE(win.targets(), (QStringList{win.t.win("in\\b.lzh"), win.t.win("in\\c.lzh")}));
        QCOMPARE(win.log().last(), QString("中断しました"));
        QCOMPARE(win.log().count("　自己解凍ファイルを作成終了しました"), 1);
        QVERIFY(!win.program->cancelFlag());
    }

    // Stopped far down a long list of archives that fail: the list shows what is still queued from its
    // first entry, not from where the run stopped.
    void stoppedRunShowsTheFirstQueuedEntry() {
        Window win;
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i) {
            names.push_back("bad" + std::to_string(100 + i) + ".lzh");
            win.bad(names.back());
        }
        win.queue(names);
        QListWidget* list = win.w()->targetList();
        int calls = 0;
        win.program->engine().onLibraryOutput = [&](const QByteArray&) {
            if (++calls == 30)
                QMetaObject::invokeMethod(win.w()->stopButton(), "click", Qt::QueuedConnection);
        };
        win.w()->makeButton(2)->click();
        QCOMPARE(win.log().last(), QString("中断しました"));
        QCOMPARE(list->count(), 40);
        QVERIFY(list->count() * list->sizeHintForRow(0) > list->viewport()->height()); // it must scroll
        QCOMPARE(list->indexAt(QPoint(2, 2)).row(), 0);
    }

    void fullOutputDiskStopsAfterThatEntry() {
        QM_QCORPUS_FILE(big, "lzh/lengths/lh1-64k.lzh");
        Window win;
        const std::string out = win.t.host("out").string();
        // Room for the first program and a little more; once it is made, what is left is filled.
        const auto module = fs::file_size(fs::path(QUILLMARK_TEST_SYSTEM_DIR) / "SFXLNX.BIN");
        const std::string size = "size=" + std::to_string((module + 64 * 1024) / 4096 * 4096);
        if (mount("tmpfs", out.c_str(), "tmpfs", 0, size.c_str()) != 0)
            QM_QSKIP("cannot mount a tmpfs here (needs root): " << std::strerror(errno));
        win.good("a.lzh");
        // An archive larger than the disk.
        fs::copy_file(big, win.t.host("in/big.lzh"));
        win.good("c.lzh");
        win.queue({"a.lzh", "big.lzh", "c.lzh"});
        // Fill most of the disk after the first program is made.
        win.program->engine().onLibraryOutput = [&, n = 0](const QByteArray&) mutable {
            if (n++ == 0) {
                const auto left = fs::space(out).available;
                std::ofstream(out + "/filler", std::ios::binary)
                    << std::string(left > 8192 ? left - 8192 : 0, 'f');
            }
        };
        win.w()->makeButton(2)->click();
        QStringList made;
        for (auto& e : fs::directory_iterator(out))
            made << QString::fromStdString(e.path().filename().string());
        umount(out.c_str());
        made.sort();
        QCOMPARE(made, (QStringList{"A.EXE", "filler"}));
        QCOMPARE(win.targets(), (QStringList{win.t.win("in\\big.lzh"), win.t.win("in\\c.lzh")}));
        QVERIFY(win.log().contains("　自己解凍ファイルを格納する為のディスクの空きが足りません"));
        QCOMPARE(win.log().last(), QString("中断しました"));
    }

    void driveRootAsOutputFolder() {
        Window win;
        TempDrive root('R', "T=" + win.t.root().string());
        win.store.save(core::kApp, core::kSection, "Dir_Out", "R:\\");
        win.good("a.lzh");
        win.queue({"a.lzh"});
        QCOMPARE(win.w()->outputFolderList()->path(), QString("R:\\"));
        win.w()->makeButton(2)->click();
        QCOMPARE(win.log().last(), QString("全て終了しました"));
        QVERIFY(fs::exists(root.host("A.EXE")));
        QCOMPARE(win.w()->OutDir(), QString("R:\\")); // no doubled backslash
    }

    // Made entries scattered through a long list leave it in one pass: no removal one by one (each moves the
    // rest of the list and every range of the selection after it).
    void madeEntriesLeaveInOnePass() {
        Window win;
        std::vector<std::string> names;
        QStringList failed;
        for (int i = 0; i < 40; ++i) {
            names.push_back("e" + std::to_string(100 + i) + ".lzh");
            if (i % 2) {
                win.bad(names.back());
                failed << win.t.win("in\\" + names.back());
            } else {
                win.good(names.back());
            }
        }
        win.queue(names);
        QAbstractItemModel* model = win.w()->targetList()->model();
        QSignalSpy removed(model, &QAbstractItemModel::rowsAboutToBeRemoved);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        win.w()->makeButton(2)->click();
        QCOMPARE(win.targets(), failed);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(reset.count(), 1);
        QVERIFY(win.w()->targetList()->selectedItems().isEmpty());
        QCOMPARE(win.log().count("　自己解凍ファイルを作成終了しました"), 20);
        QCOMPARE(win.log().last(), QString("全て終了しました"));
    }

    void closingDuringARunStopsItFirst() {
        Window win;
        for (auto n : {"a.lzh", "b.lzh"})
            win.good(n);
        win.queue({"a.lzh", "b.lzh"});
        win.program->engine().onLibraryOutput = [&](const QByteArray&) {
            QMetaObject::invokeMethod(win.w(), "close", Qt::QueuedConnection);
        };
        win.w()->makeButton(2)->click();
        QVERIFY(!win.w()->isVisible());
        QCOMPARE(win.log().last(), QString("中断しました"));
        QCOMPARE(win.store.get(core::kApp, core::kSection, "Lzh", ""), QString("True")); // settings stored
        QCOMPARE(win.targets(), QStringList{win.t.win("in\\b.lzh")});
    }
};

QTEST_MAIN(RunTest)
#include "run_test.moc"
