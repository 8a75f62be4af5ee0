// The batch run over archives made by real archivers (jlha, gcab), through the real libraries and the
// Linux extractor module, on a real output folder: every entry in order, the stop request between two
// entries, the stop at a full or unwritable output disk, the skipped names, the closing line.
#include "archiver.h"
#include "batchrun.h"
#include "engine.h"
#include "lzh_maker.h"
#include "prerequisite.h"
#include "process.h"
#include "runlog.h"
#include "scripted_prompt.h"
#include "settings.h"
#include "temp_drive.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>

using namespace qm::core;
using qm::test::ScriptedPrompt;
using qm::test::TempDrive;
namespace fs = std::filesystem;

namespace {

const QString kMadeLine = QStringLiteral("　自己解凍ファイルを作成終了しました");
const QString kFailedLine = QStringLiteral("　自己解凍ファイルを作成失敗しました");
const QString kDiskLine = QStringLiteral("　自己解凍ファイルを格納する為のディスクの空きが足りません");
const QString kNotWritableLine = QStringLiteral("　自己解凍ファイルの格納先が書き込みできません");

class BatchRunTest : public ::testing::Test {
protected:
    TempDrive t{'T'};
    ScriptedPrompt prompt;
    BasQuillmark s;
    Archivers libs;
    RunLog log;
    Engine engine{s, libs, log};
    std::string jlha, gcab;

    void SetUp() override {
        QM_REQUIRE_JLHA();
        jlha = qm::test::jlha();
        gcab = qm::test::which("gcab");
        if (gcab.empty()) QM_SKIP("gcab is missing; run scripts/setup");
        if (!fs::exists(fs::path(QUILLMARK_TEST_SYSTEM_DIR) / "SFXLNX.BIN"))
            QM_SKIP("the Linux extractor module SFXLNX.BIN was not built");
        setenv("QUILLMARK_SYSTEM_DIR", QUILLMARK_TEST_SYSTEM_DIR, 1);
        s.lzh.handled = s.cab.handled = true;
        s.lzh.optWin32 = QStringLiteral("s -gl -x1  -y1");
        s.cab.opt = QStringLiteral("-f -gl");
        s.UCase = true;
        libs = Dll_Init(s);
        ASSERT_TRUE(s.lzh.dllExist && s.cab.dllExist) << "the built libraries were not found";
        t.mkdir("in");
        t.mkdir("out");
        t.mkdir("src");
        std::string text;
        for (int i = 0; i < 2000; ++i)
            text += "line " + std::to_string(i) + " of the text\n";
        t.write("src/readme.txt", text);
        t.write("src/data.bin", std::string(5000, '\x5C'));
    }

    // An LZH archive made by jlha (-lh5-) of the two files.
    QString lzh(const std::string& name) {
        const auto r = qm::test::run({jlha, "aq", t.host("in/" + name).string(), "readme.txt", "data.bin"},
                                     {.cwd = t.host("src"), .mergeOutput = true});
        EXPECT_EQ(r.code, 0) << r.out;
        return t.win("in\\" + name);
    }
    // An MSZIP cabinet made by gcab of the two files.
    QString cab(const std::string& name) {
        const auto r = qm::test::run({gcab, "-cz", t.host("in/" + name).string(), "readme.txt", "data.bin"},
                                     {.cwd = t.host("src"), .mergeOutput = true});
        EXPECT_EQ(r.code, 0) << r.out;
        return t.win("in\\" + name);
    }
    // A file with an archive's name that no archiver made.
    QString notAnArchive(const std::string& name) {
        t.write("in/" + name, "this is no archive at all\n");
        return t.win("in\\" + name);
    }
    int headings() const {
        int n = 0;
        for (const QString& l : log.lines())
            n += l.startsWith(QStringLiteral("[ "));
        return n;
    }
    // The made program tests its own archive.
    void verifies(const std::string& program) {
        const fs::path p = t.host("out/" + program);
        ASSERT_TRUE(fs::exists(p)) << program;
        const auto r = qm::test::run({p.string(), "-t"}, {.cwd = t.root(), .mergeOutput = true});
        EXPECT_EQ(r.code, 0) << program << ": " << r.out;
    }
};

TEST_F(BatchRunTest, EveryEntryInOrderAndWhatFailedStays) {
    const QStringList entries{lzh("a.lzh"), notAnArchive("b.lzh"), cab("c.cab")};
    BatchRun run(engine, log, entries, t.win("out"), kMakerWin32);
    EXPECT_EQ(run.outputFolder(), t.win("out\\"));
    EXPECT_EQ(run.count(), 3);
    std::vector<std::int16_t> outcomes;
    while (!run.atEnd()) {
        EXPECT_EQ(run.position(), qsizetype(outcomes.size()));
        outcomes.push_back(run.step());
    }
    EXPECT_EQ(outcomes, (std::vector<std::int16_t>{0, 1, 0}));
    run.finish();
    run.finish(); // once only
    EXPECT_FALSE(run.stopped());
    EXPECT_TRUE(run.made(0));
    EXPECT_FALSE(run.made(1));
    EXPECT_TRUE(run.made(2));
    EXPECT_EQ(run.madeCount(), 2);
    EXPECT_EQ(run.notMadeCount(), 1);
    EXPECT_EQ(run.remaining(), QStringList{entries[1]});
    EXPECT_EQ(headings(), 3);
    EXPECT_EQ(log.lines().first(), QStringLiteral("[ T:\\in\\a.lzh ]"));
    EXPECT_EQ(log.lines().count(kMadeLine), 2);
    EXPECT_EQ(log.lines().count(kFailedLine), 1);
    EXPECT_EQ(log.lines().count(kRunAllDone), 1);
    EXPECT_EQ(log.lines().last(), kRunAllDone);
    verifies("A.EXE");
    verifies("C.EXE");
    EXPECT_FALSE(fs::exists(t.host("out/B.EXE")));
    // A step past the end makes nothing and writes nothing.
    const auto before = log.lines().size();
    EXPECT_EQ(run.step(), 1);
    EXPECT_EQ(log.lines().size(), before);
}

// A stop asked for while an entry is being made: that entry is finished, no later one is started.
TEST_F(BatchRunTest, StopBetweenTwoEntries) {
    QStringList entries;
    for (const char* n : {"a.lzh", "b.lzh", "c.lzh", "d.lzh"})
        entries << lzh(n);
    BatchRun run(engine, log, entries, t.win("out\\"), kMakerWin32);
    EXPECT_EQ(run.outputFolder(), t.win("out\\")); // no second backslash
    int calls = 0;
    engine.onLibraryOutput = [&](const QByteArray&) {
        if (++calls == 2) run.stop();
    };
    while (!run.atEnd())
        run.step();
    run.finish();
    EXPECT_TRUE(run.stopped());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(headings(), 2);
    EXPECT_EQ(run.position(), 2);
    EXPECT_EQ(run.remaining(), (QStringList{entries[2], entries[3]}));
    EXPECT_EQ(log.lines().last(), kRunStopped);
    EXPECT_EQ(log.lines().count(kRunAllDone), 0);
    verifies("A.EXE");
    verifies("B.EXE");
    EXPECT_FALSE(fs::exists(t.host("out/C.EXE")));
}

// A stop that comes after the last entry was made still ends the run as stopped.
TEST_F(BatchRunTest, StopAfterTheLastEntryCounts) {
    BatchRun run(engine, log, {lzh("a.lzh")}, t.win("out"), kMakerWin32);
    run.step();
    EXPECT_TRUE(run.atEnd());
    run.stop();
    run.finish();
    EXPECT_EQ(run.remaining(), QStringList{});
    EXPECT_EQ(log.lines().last(), kRunStopped);
}

// The output disk fills while the run goes on: the entry that did not fit stops the run with the disk
// line, and it and every later entry stay queued.
TEST_F(BatchRunTest, FullOutputDiskStopsTheRun) {
    const std::string out = t.host("out").string();
    const auto module = fs::file_size(fs::path(QUILLMARK_TEST_SYSTEM_DIR) / "SFXLNX.BIN");
    const std::string size = "size=" + std::to_string((module + 64 * 1024) / 4096 * 4096);
    if (mount("tmpfs", out.c_str(), "tmpfs", 0, size.c_str()) != 0)
        QM_SKIP("cannot mount a tmpfs here (needs root): " << std::strerror(errno));
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{out};
    const QStringList entries{lzh("a.lzh"), lzh("b.lzh"), cab("c.cab"), lzh("d.lzh")};
    BatchRun run(engine, log, entries, t.win("out"), kMakerWin32);
    // Once the first program is made, what is left of the disk is filled.
    engine.onLibraryOutput = [&, n = 0](const QByteArray&) mutable {
        if (n++ != 0) return;
        const auto left = fs::space(out).available;
        std::ofstream(out + "/filler", std::ios::binary) << std::string(left > 8192 ? left - 8192 : 0, 'f');
    };
    std::vector<std::int16_t> outcomes;
    while (!run.atEnd())
        outcomes.push_back(run.step());
    run.finish();
    EXPECT_EQ(outcomes, (std::vector<std::int16_t>{0, -1}));
    EXPECT_TRUE(run.stopped());
    EXPECT_EQ(run.remaining(), (QStringList{entries[1], entries[2], entries[3]}));
    EXPECT_EQ(log.lines().count(kDiskLine), 1);
    EXPECT_EQ(headings(), 2);
    EXPECT_EQ(log.lines().last(), kRunStopped);
    verifies("A.EXE");
    EXPECT_FALSE(fs::exists(t.host("out/B.EXE")));
}

// An output folder that cannot be written stops the run at its first entry.
TEST_F(BatchRunTest, UnwritableOutputFolderStopsTheRun) {
    const std::string out = t.host("out").string();
    if (mount(out.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) != 0)
        QM_SKIP("cannot bind-mount here (needs root): " << std::strerror(errno));
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{out};
    if (mount(nullptr, out.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        QM_SKIP("cannot remount read-only here");
    const QStringList entries{cab("a.cab"), lzh("b.lzh")};
    BatchRun run(engine, log, entries, t.win("out"), kMakerWin32);
    run.runAll();
    EXPECT_TRUE(run.stopped());
    EXPECT_EQ(run.madeCount(), 0);
    EXPECT_EQ(run.remaining(), entries);
    EXPECT_EQ(headings(), 1);
    EXPECT_EQ(log.lines().count(kNotWritableLine), 1);
    EXPECT_EQ(log.lines().last(), kRunStopped);
}

// Entries turned into their source at their turn: one that cannot be read then is skipped with a line
// that shows its name on one line, counts as not made, and the run goes on.
TEST_F(BatchRunTest, SkippedEntriesAreLoggedAndCounted) {
    const QString good = lzh("a.lzh");
    const QString gone = QStringLiteral("T:\\in\\gone\nlzh");
    BatchRun run(engine, log, {gone, good}, t.win("out"), kMakerWin32);
    QStringList asked;
    run.sourceOf = [&](const QString& entry) {
        asked << entry;
        return entry == good ? entry : QString();
    };
    run.runAll();
    EXPECT_EQ(asked, (QStringList{gone, good}));
    EXPECT_FALSE(run.stopped());
    EXPECT_EQ(run.notMadeCount(), 1);
    EXPECT_EQ(run.madeCount(), 1);
    EXPECT_EQ(run.remaining(), QStringList{gone});
    ASSERT_GE(log.lines().size(), 2);
    EXPECT_EQ(log.lines().first(), kRunSkipped + QStringLiteral("T:\\in\\gone\\x0Alzh"));
    EXPECT_EQ(headings(), 1);
    EXPECT_EQ(log.lines().last(), kRunAllDone);
    verifies("A.EXE");
}

// The entries are taken when the run is made: a later change of the caller's list does not reach it.
TEST_F(BatchRunTest, EntriesAreTakenOnce) {
    QStringList queue{lzh("a.lzh")};
    BatchRun run(engine, log, queue, t.win("out"), kMakerWin32);
    queue << lzh("b.lzh");
    run.runAll();
    EXPECT_EQ(run.count(), 1);
    EXPECT_EQ(headings(), 1);
    EXPECT_FALSE(fs::exists(t.host("out/B.EXE")));
}

} // namespace
