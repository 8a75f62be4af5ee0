#include "archiver.h"
#include "engine.h"
#include "paths.h"
#include "runlog.h"
#include "scripted_prompt.h"
#include "settings.h"
#include "temp_drive.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace qm::core;
using qm::test::ScriptedPrompt;
using qm::test::TempDrive;
namespace fs = std::filesystem;

namespace {

// A library described by data: what it answers and which output file it creates.
class FakeLibrary : public ArchiverLibrary {
public:
    std::int32_t result = 0;
    std::int32_t checkAnswer = 0;
    std::int32_t running = 0;
    std::vector<fs::path> creates; // files the command creates
    QStringList commands;
    int checks = 0;
    bool canBeTold = false; // has the entry point that names the next program
    QStringList calls;      // "name X" and "command" in the order they came

    std::int32_t command(const QByteArray& text, QByteArray& output) override {
        commands << QString::fromLocal8Bit(text);
        calls << QStringLiteral("command");
        for (auto& p : creates)
            std::ofstream(p) << "sfx";
        std::memcpy(output.data(), "done", 5);
        return result;
    }
    std::int32_t checkArchive(const QByteArray&, int mode) override {
        ++checks;
        return mode == 1 ? checkAnswer : 0;
    }
    std::int32_t getRunning() override { return running; }
    std::int32_t getVersion() override { return 103; }
    void setBackgroundMode(bool) override {}
    bool nameNextProgram(const QByteArray& fileName) override {
        if (!canBeTold) return false;
        calls << QStringLiteral("name ") + QString::fromUtf8(fileName);
        return true;
    }
};

class EngineTest : public ::testing::Test {
protected:
    TempDrive t;
    ScriptedPrompt prompt;
    BasQuillmark s;
    Archivers libs;
    FakeLibrary* lzh = nullptr;
    FakeLibrary* cab = nullptr;
    RunLog log;
    Engine engine{s, libs, log};

    void SetUp() override {
        s.lzh = {true,
                 true,
                 true,
                 true,
                 true,
                 "s -+ -jyo -x1  -y1 -gm1",
                 "s -+ -jw2 -jyo -x1  -y1 -gm1",
                 "s -+ -gw2 -jyo -x1  -y1 -gm1",
                 "",
                 103,
                 {}};
        s.cab = {true, true, true, false, false, "", "", "", "-f", 103, {}};
        s.UCase = true;
        libs.lzh = std::make_unique<FakeLibrary>();
        libs.cab = std::make_unique<FakeLibrary>();
        lzh = static_cast<FakeLibrary*>(libs.lzh.get());
        cab = static_cast<FakeLibrary*>(libs.cab.get());
        t.mkdir("IN");
        t.mkdir("Out");
    }
    QString out() const { return t.win("Out\\"); }
    QStringList lines(std::initializer_list<const char*> l) {
        QStringList r;
        for (auto* x : l)
            r << QString::fromUtf8(x);
        return r;
    }
};

TEST_F(EngineTest, LzhSourceMadeAndUpperCased) {
    lzh->creates = {t.host("Out/foo.EXE")};
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\foo.lzh"), out(), kMakerDos), 0);
    ASSERT_EQ(lzh->commands.size(), 1);
    EXPECT_EQ(lzh->commands[0],
              "s -+ -jyo -x1  -y1 -gm1 -gu1 \"" + t.win("IN\\foo.lzh") + "\" \"" + out() + "\"");
    EXPECT_EQ(log.lines(), lines({"[ T:\\IN\\foo.lzh ]", "　ＬＺＨ自己解凍作成中です",
                                  "　自己解凍ファイルを作成終了しました"}));
    // The folder part keeps naming the existing folder "Out"; the file name goes upper case.
    EXPECT_TRUE(fs::exists(t.host("Out/FOO.EXE")));
    EXPECT_FALSE(fs::exists(t.host("Out/foo.EXE")));
    EXPECT_EQ(s.Dll_Output.left(4), "done");
    EXPECT_EQ(s.Dll_Output.size(), 4096);
}

TEST_F(EngineTest, OptionTextsByMakerKindAndNozoku) {
    struct Row {
        std::int16_t kind;
        bool nozoku;
        const char* lzhOpt;
    } rows[] = {
        {kMakerDos, false, "s -+ -jyo -x1  -y1 -gm1 -gu1"},
        {kMakerWin16, true, "s -+ -jw2 -jyo -x1  -y1 -gm1 -gu0"},
        {kMakerWin32, false, "s -+ -gw2 -jyo -x1  -y1 -gm1 -gu1"},
    };
    for (const auto& r : rows) {
        s.Nozoku = r.nozoku;
        lzh->commands.clear();
        cab->commands.clear();
        engine.Sfx_Make(t.win("IN\\a.lzh"), out(), r.kind);
        engine.Sfx_Make(t.win("IN\\b.cab"), out(), r.kind);
        ASSERT_EQ(lzh->commands.size(), 1);
        EXPECT_TRUE(lzh->commands[0].startsWith(QString(r.lzhOpt) + " \"")) << lzh->commands[0].toStdString();
        ASSERT_EQ(cab->commands.size(), 1);
        EXPECT_EQ(cab->commands[0],
                  "-f \"" + t.win("IN\\b.cab") + "\" \"" + out() + "\""); // never a -gu switch
    }
}

TEST_F(EngineTest, NotATargetCallsNoLibrary) {
    s.lzh.lha = false;
    for (const char* src : {"IN\\a.lha", "IN\\a.zip", "IN\\noext", "IN.D\\file"}) {
        log.clear();
        EXPECT_EQ(engine.Sfx_Make(t.win(src), out(), kMakerWin32), 1) << src;
        EXPECT_EQ(log.lines(), QStringList({"[ " + t.win(src) + " ]", "　対象外のファイルです",
                                            "　自己解凍ファイルを作成失敗しました"}));
    }
    EXPECT_TRUE(lzh->commands.isEmpty() && cab->commands.isEmpty());
    // A kind whose library is missing is not a target either.
    s.lzh.dllExist = false;
    log.clear();
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\a.LZH"), out(), kMakerDos), 1);
    EXPECT_EQ(log.lines().size(), 3);
}

TEST_F(EngineTest, ExeCheckedByBothThenNeither) {
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\setup.exe"), out(), kMakerWin32), 1);
    EXPECT_EQ(log.lines(),
              QStringList({"[ " + t.win("IN\\setup.exe") + " ]", "　ＬＺＨ確認中です", "　ＣＡＢ確認中です",
                           "　対象外のファイルです", "　自己解凍ファイルを作成失敗しました"}));
    EXPECT_EQ(lzh->checks, 1);
    EXPECT_EQ(cab->checks, 1);
}

TEST_F(EngineTest, ExeAcceptedByLzhWhileBusyNeverReachesCab) {
    lzh->checkAnswer = 1;
    lzh->running = 1;
    cab->checkAnswer = 1;
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\sfx.EXE"), out(), kMakerWin32), 1);
    EXPECT_EQ(prompt.messages, QStringList{"現在UNLHA32.DLLは使用中です"});
    EXPECT_EQ(log.lines(),
              QStringList({"[ " + t.win("IN\\sfx.EXE") + " ]", "　ＬＺＨ確認中です",
                           "　ＬＺＨ自己解凍作成中です", "　自己解凍ファイルを作成失敗しました"}));
    EXPECT_EQ(cab->checks, 0);
    EXPECT_TRUE(lzh->commands.isEmpty());
}

TEST_F(EngineTest, ExeAcceptedByCabAndXChecked) {
    cab->checkAnswer = 1;
    cab->creates = {t.host("Out/SETUP.EXE")};
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\SETUP.EXE"), out(), kMakerDos), 0);
    EXPECT_EQ(log.lines()[3], "　ＣＡＢ自己解凍作成中です");
    log.clear();
    lzh->checkAnswer = 2; // only exactly 1 means yes
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\data.x"), out(), kMakerDos), 1);
    EXPECT_EQ(log.lines()[1], "　ＬＺＨ確認中です");
    EXPECT_EQ(log.lines()[2], "　対象外のファイルです");
}

TEST_F(EngineTest, ResultCodesJudged) {
    struct Row {
        std::int32_t code;
        bool createOutput;
        std::int16_t outcome;
        std::vector<const char*> tail; // lines after the heading and the making line
    } rows[] = {
        {3, true, 0, {"　スキップされたファイルが 3あります", "　自己解凍ファイルを作成終了しました"}},
        {32767,
         false,
         1,
         {"　スキップされたファイルが 32767あります", "　自己解凍ファイルを作成失敗しました"}},
        {0, false, 1, {"　自己解凍ファイルを作成失敗しました"}}, // success reported, no file
        {32773,
         true,
         -1,
         {"　自己解凍ファイルを格納する為のディスクの空きが足りません",
          "　自己解凍ファイルを作成失敗しました"}},
        {32774,
         true,
         -1,
         {"　自己解凍ファイルの格納先が書き込みできません", "　自己解凍ファイルを作成失敗しました"}},
        {32775, true, 1, {"　自己解凍ファイルを作成失敗しました"}},
        {-2, true, 1, {"　自己解凍ファイルを作成失敗しました"}},
        {-1, true, 1, {"　対象外のファイルです", "　自己解凍ファイルを作成失敗しました"}},
    };
    for (const auto& r : rows) {
        log.clear();
        fs::remove(t.host("Out/R.EXE"));
        lzh->result = r.code;
        lzh->creates.clear();
        if (r.createOutput) lzh->creates = {t.host("Out/R.EXE")};
        EXPECT_EQ(engine.Sfx_Make(t.win("IN\\R.LZH"), out(), kMakerDos), r.outcome) << r.code;
        QStringList expected{"[ " + t.win("IN\\R.LZH") + " ]", "　ＬＺＨ自己解凍作成中です"};
        for (auto* l : r.tail)
            expected << QString::fromUtf8(l);
        EXPECT_EQ(log.lines(), expected) << r.code;
    }
}

TEST_F(EngineTest, OutputNamesAndUpperCase) {
    lzh->creates = {t.host("Out/FOO.TAR.EXE")};
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\FOO.TAR.LZH"), out(), kMakerDos), 0);
    // Full-width small letters stay small after the rename.
    lzh->creates = {t.host("Out/aｂc.EXE")};
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\aｂc.lzh"), out(), kMakerDos), 0);
    EXPECT_TRUE(fs::exists(t.host("Out/Aｂ"
                                  "C.EXE")));
    // UCase off: the name stays as made.
    s.UCase = false;
    lzh->creates = {t.host("Out/low.EXE")};
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\low.lzh"), out(), kMakerDos), 0);
    EXPECT_TRUE(fs::exists(t.host("Out/low.EXE")));
}

// A library that can be told the program's name gets the upper-case one just before the command (not when
// it is busy, not without UCase); a program that has that name already is made, with no rename.
TEST_F(EngineTest, LibraryThatCanBeToldNamesTheProgramInUpperCase) {
    lzh->canBeTold = true;
    lzh->creates = {t.host("Out/Aｂ"
                           "C.EXE")}; // as the library names it when told
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\aｂc.lzh"), out(), kMakerDos), 0);
    EXPECT_EQ(lzh->calls, QStringList({"name Aｂ"
                                       "C.EXE",
                                       "command"}));
    EXPECT_EQ(log.lines().last(), "　自己解凍ファイルを作成終了しました");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.host("Out")), fs::directory_iterator()), 1);

    // Not told: busy, or UCase off.
    lzh->calls.clear();
    lzh->running = 1;
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\busy.lzh"), out(), kMakerDos), 1);
    lzh->running = 0;
    s.UCase = false;
    lzh->creates = {t.host("Out/low.EXE")};
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\low.lzh"), out(), kMakerDos), 0);
    EXPECT_EQ(lzh->calls, QStringList({"command"}));
    EXPECT_TRUE(fs::exists(t.host("Out/low.EXE")));

    // A library told the name that makes the program under its own name anyway: renamed as before.
    s.UCase = true;
    lzh->calls.clear();
    lzh->creates = {t.host("Out/mine.EXE")};
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\mine.lzh"), out(), kMakerDos), 0);
    EXPECT_EQ(lzh->calls, QStringList({"name MINE.EXE", "command"}));
    EXPECT_EQ(log.lines().last(), "　自己解凍ファイルを作成終了しました");
    EXPECT_TRUE(fs::exists(t.host("Out/MINE.EXE")));
    EXPECT_FALSE(fs::exists(t.host("Out/mine.EXE")));
}

TEST_F(EngineTest, RenameRefusedStillCountsAsMade) {
    // Another file already holds the upper-case name: the rename is refused.
    lzh->creates = {t.host("Out/abc.EXE"), t.host("Out/ABC.EXE")};
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\abc.lzh"), out(), kMakerDos), 0);
    EXPECT_EQ(log.lines().last(), "　作成終了しましたが大文字にできませんでした");
    EXPECT_TRUE(fs::exists(t.host("Out/abc.EXE")));
}

// A source named only by its extension would give a hidden program, which the output check cannot find:
// refused with a line of its own before any library is asked.
TEST_F(EngineTest, SourcesGivingHiddenProgramsAreRefused) {
    for (const char* name : {".h.lzh", ".lzh", "..lzh", ".CAB"}) {
        SCOPED_TRACE(name);
        log.clear();
        lzh->creates = {t.host("Out/.h.EXE")};
        EXPECT_EQ(engine.Sfx_Make(t.win(std::string("IN\\") + name), out(), kMakerDos), 1);
        ASSERT_EQ(log.lines().size(), 4);
        EXPECT_EQ(log.lines()[2],
                  "　自己解凍ファイル名が「.」で始まり隠しファイルになるため作成しません（書庫の名前を変え"
                  "てください）");
        EXPECT_EQ(log.lines()[3], "　自己解凍ファイルを作成失敗しました");
    }
    EXPECT_TRUE(lzh->commands.isEmpty());
    EXPECT_TRUE(cab->commands.isEmpty());
}

// The upper-case rename changes the file name only, inside the folder the program was made in: folders whose
// names differ only in letter case are other folders here.
TEST_F(EngineTest, UpperCaseRenameStaysInItsFolder) {
    t.mkdir("out");
    t.mkdir("OUT");
    lzh->creates = {t.host("out/abc.EXE")};
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\abc.lzh"), t.win("out\\"), kMakerDos), 0);
    EXPECT_EQ(log.lines().last(), "　自己解凍ファイルを作成終了しました");
    EXPECT_TRUE(fs::exists(t.host("out/ABC.EXE")));
    EXPECT_TRUE(fs::is_empty(t.host("OUT")));
    t.mkdir("Data");
    t.mkdir("Data/sfx");
    t.mkdir("DATA");
    lzh->creates = {t.host("Data/sfx/def.EXE")};
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\def.lzh"), t.win("Data\\sfx\\"), kMakerDos), 0);
    EXPECT_EQ(log.lines().last(), "　自己解凍ファイルを作成終了しました");
    EXPECT_TRUE(fs::exists(t.host("Data/sfx/DEF.EXE")));
    EXPECT_TRUE(fs::is_empty(t.host("DATA")));
}

// A line break or a direction override in a source's name shows as an escape: the heading stays one line.
TEST_F(EngineTest, HeadingShowsControlCharactersVisibly) {
    lzh->creates = {t.host("Out/a\nb\xE2\x80\xAE"
                           "c.EXE")};
    EXPECT_EQ(engine.Sfx_Make(t.win("IN\\a\nb\xE2\x80\xAE"
                                    "c.lzh"),
                              out(), kMakerDos),
              0);
    EXPECT_EQ(log.lines()[0], "[ T:\\IN\\a\\x0Ab\\u202Ec.lzh ]");
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(u'\n'));
}

// Every make looks up the output program without regard to letter case; in a folder of many files that must
// not read the folder again for each program.
TEST_F(EngineTest, FolderIsReadOnceForManyPrograms) {
    for (int i = 0; i < 300; ++i)
        std::ofstream(t.host("Out/other" + std::to_string(i) + ".txt")) << i;
    const auto before = qm::paths::folderReads();
    for (int i = 0; i < 40; ++i) {
        const std::string stem = "prog" + std::to_string(i);
        lzh->creates = {t.host("Out/" + stem + ".EXE")};
        ASSERT_EQ(engine.Sfx_Make(t.win("IN\\" + stem + ".lzh"), out(), kMakerDos), 0);
        ASSERT_EQ(log.lines().last(), "　自己解凍ファイルを作成終了しました");
    }
    EXPECT_TRUE(fs::exists(t.host("Out/PROG39.EXE")));
    EXPECT_LE(qm::paths::folderReads() - before, 1u);
}

// A library that names its programs in capitals when told: the engine finds each program by its name in
// capitals and never reads the folder for it, however many files it holds.
TEST_F(EngineTest, ProgramsNamedInCapitalsAreFoundWithoutReadingTheFolder) {
    for (int i = 0; i < 300; ++i)
        std::ofstream(t.host("Out/other" + std::to_string(i) + ".txt")) << i;
    lzh->canBeTold = true;
    const auto before = qm::paths::folderReads();
    for (int i = 0; i < 40; ++i) {
        const std::string stem = "prog" + std::to_string(i);
        lzh->creates = {t.host("Out/PROG" + std::to_string(i) + ".EXE")};
        ASSERT_EQ(engine.Sfx_Make(t.win("IN\\" + stem + ".lzh"), out(), kMakerDos), 0);
        ASSERT_EQ(log.lines().last(), "　自己解凍ファイルを作成終了しました");
    }
    EXPECT_EQ(qm::paths::folderReads() - before, 0u);
}

TEST(EngineHelpers, NamesExtensionsUpperCase) {
    EXPECT_EQ(Name_Get("C:\\IN\\FOO.TAR.LZH"), "FOO.TAR");
    EXPECT_EQ(Name_Get("C:\\IN\\.LZH"), "");
    EXPECT_EQ(Name_Get("C:\\IN\\"), "");
    EXPECT_EQ(Name_Get("nofolder.lzh"), "");
    EXPECT_EQ(Name_Get("C:\\IN\\README"), "README");
    EXPECT_EQ(Ext_Get("C:\\A.B\\FILE"), "");
    EXPECT_EQ(Ext_Get("C:\\IN\\X.LZH"), ".LZH");
    EXPECT_EQ(Ext_Get("C:\\IN\\X"), "");
    EXPECT_EQ(Ext_Get("x.tar.gz"), ".gz");
    EXPECT_EQ(Upper_Make("aｚαяb"), "Aｚαя"
                                    "B");
    EXPECT_EQ(Upper_Make("ａｂ ＡＢ αω ая é ß"), "ａｂ ＡＢ αω ая É ß");
    EXPECT_EQ(Upper_Make("ς ё ｚ"), "ς Ё ｚ"); // ς is inside the Greek range; ё is past the Cyrillic one
}

} // namespace
