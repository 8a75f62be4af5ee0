// SFXLNX.BIN speaks the language of the recipient's locale: LC_ALL, then LC_MESSAGES, then LANG (the
// first set and non-empty one decides); Japanese for a locale starting with "ja", English otherwise.
#include "prerequisite.h"
#include "sfx_test_util.h"

#include "trailer.h"

#include <gtest/gtest.h>

using namespace sfxtest;

namespace {

// Runs a small self-extractor as a child process under different locale environments and compares
// its exit codes and messages, byte for byte, with expected English or Japanese texts. The first
// test builds one good and one damaged program, then puts both through the same commands for each
// locale case, picking the expected set through a pointer. The second provokes a failing folder
// creation, to see the C library's own error text inside the module's message. It needs Japanese
// locales, which it compiles into its temporary folder, and is skipped where they cannot be had.
struct Texts {
    std::string badOption, listHead, listTotal, extracted, skipped, damaged;
};

const Texts english{
    "TEST.EXE: unknown option -x\n"
    "usage: TEST.EXE [-d DIR] [-l] [-t] [-y] [-q]\n"
    "  -d DIR  extract into DIR (created if missing) instead of the current folder\n"
    "  -l      list the entries\n"
    "  -t      test: decode every entry and check its CRC, write nothing\n"
    "  -y      overwrite existing files without asking\n"
    "  -q      quiet: report failures only\n",
    "LZH archive\n      size      packed  method   date              name\n",
    "         5  1 entries\n",
    "extracted a.txt\n",
    "skipped  a.txt: exists; kept (run with -y to overwrite)\nTEST.EXE: 1 entry failed or was skipped\n",
    "TEST.EXE: the archive inside this program is damaged (CRC-32 mismatch)\n",
};

// Filled by position like the English set: adjacent literals join into one string and the comma
// ends a field, so both sets must keep the order of the struct.
const Texts japanese{
    "TEST.EXE: -x というオプションはありません\n"
    "使い方: TEST.EXE [-d フォルダー] [-l] [-t] [-y] [-q]\n"
    "  -d フォルダー  このフォルダーに展開する (なければ作る)\n"
    "  -l      中身の一覧を表示する\n"
    "  -t      テスト: 全部を復元して CRC を確かめる (何も書き込まない)\n"
    "  -y      既にあるファイルを確認せずに上書きする\n"
    "  -q      失敗だけを表示する\n",
    "LZH 書庫\n    サイズ    圧縮後  方式     日付              名前\n",
    "         5  1 個\n",
    "展開      a.txt\n",
    "スキップ a.txt: 既にあるため残しました (上書きするには -y を付けて実行してください)\n"
    "TEST.EXE: 1 個が失敗したか、スキップされました\n",
    "TEST.EXE: このプログラムの中の書庫が壊れています (CRC-32 が一致しません)\n",
};

// The last line of s (with its line break).
std::string lastLine(const std::string& s) {
    // The search starts before the final line break, so that one is not taken for the start of the
    // line: in "a\nb\n" it starts at index 2, finds the break at 1 and returns "b\n". The size
    // check keeps size() - 2 from wrapping around for an empty or one-character string.
    size_t at = s.size() > 1 ? s.rfind('\n', s.size() - 2) : std::string::npos;
    return at == std::string::npos ? s : s.substr(at + 1);
}

TEST(LinuxModuleLanguage, FollowsTheLocaleOfMessages) {
    // The first non-empty variable decides even when it is not Japanese: LC_ALL=POSIX gives
    // English although both others say ja_JP. Only the start of the value counts, so en_JA is
    // English.
    struct Case {
        std::vector<std::string> env; // every one of LC_ALL, LC_MESSAGES, LANG is given (empty: not set)
        const Texts* want;
    } cases[] = {
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=ja_JP.UTF-8"}, &japanese},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, &english},
        {{"LC_ALL=C", "LC_MESSAGES=", "LANG=ja_JP.UTF-8"}, &english},
        {{"LC_ALL=POSIX", "LC_MESSAGES=ja_JP.UTF-8", "LANG=ja_JP.UTF-8"}, &english},
        {{"LC_ALL=", "LC_MESSAGES=ja", "LANG=en_US.UTF-8"}, &japanese},
        {{"LC_ALL=", "LC_MESSAGES=C", "LANG=ja_JP.UTF-8"}, &english},
        {{"LC_ALL=ja_JP.eucJP", "LC_MESSAGES=C", "LANG=C"}, &japanese},
        {{"LC_ALL=ja_JP.UTF-8", "LC_MESSAGES=", "LANG="}, &japanese},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=ja"}, &japanese},
        {{"LC_ALL=", "LC_MESSAGES=japanese", "LANG="}, &japanese},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=C.UTF-8"}, &english},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=fr_FR.UTF-8"}, &english},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG="}, &english},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=en_JA"}, &english},
    };
    TempDir work;
    writeFile(work / "a.lzh", lzhLevel2({{"", "a.txt", "hello"}}));
    makeSfx(linuxModule(), work / "a.lzh", work / "TEST.EXE");
    const uint32_t badCrc = 1;
    // The last argument puts a wrong checksum into the program. It goes into its own folder so
    // that the file can still be called TEST.EXE, the name the expected messages begin with.
    makeSfx(linuxModule(), work / "a.lzh", work / "BAD" / "TEST.EXE", 1, &badCrc);
    const std::string exe = (work / "TEST.EXE").string();
    for (const auto& c : cases) {
        std::string label;
        for (const auto& e : c.env)
            label += e + " ";
        SCOPED_TRACE(label);
        fs::path dest = work / "out";
        // The previous case left a.txt here; without this the first extraction below would skip it
        // and exit with 1.
        fs::remove_all(dest);

        qm::test::Ran r = qm::test::run({exe, "-x"}, {.cwd = work.path(), .env = c.env, .newSession = true});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, c.want->badOption);

        r = qm::test::run({exe, "-l"}, {.cwd = work.path(), .env = c.env, .newSession = true});
        EXPECT_EQ(r.code, 0) << r.err;
        // Only the head is compared, because the entry's line after it holds a date. If the output
        // is shorter, substr returns what there is and the comparison fails normally.
        EXPECT_EQ(r.out.substr(0, c.want->listHead.size()), c.want->listHead);
        EXPECT_EQ(lastLine(r.out), c.want->listTotal);

        r = qm::test::run({exe, "-d", dest.string()}, {.cwd = work.path(), .env = c.env, .newSession = true});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.want->extracted);
        // The same command again, without -y: a.txt now exists, so the entry is skipped and the
        // exit code turns from 0 to 1.
        r = qm::test::run({exe, "-d", dest.string()}, {.cwd = work.path(), .env = c.env, .newSession = true});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.want->skipped);
        EXPECT_EQ(readFile(dest / "a.txt"), "hello");

        // The folder still holds a.txt, yet the exact match allows no skip message: the damage
        // must be the only thing reported.
        r = qm::test::run({(work / "BAD" / "TEST.EXE").string(), "-d", dest.string()},
                          {.cwd = work.path(), .env = c.env, .newSession = true});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.want->damaged);
    }
}

// The system's reason in a detail is the C library's, in Japanese where it has that language (a locale
// compiled here, the C library's translations from libc-l10n), in UTF-8 whatever the locale's code set;
// the words around it are the module's own.
TEST(LinuxModuleLanguage, SystemReasonsFollowTheLocaleToo) {
    TempDir work;
    fs::path locales = work / "locale";
    fs::create_directories(locales);
    for (const auto& [name, charset] :
         {std::pair{"ja_JP.UTF-8", "UTF-8"}, std::pair{"ja_JP.eucJP", "EUC-JP"}}) {
        // The output path contains slashes, so localedef writes a folder there instead of adding
        // to the system's locale archive.
        qm::test::Ran l =
            qm::test::run({which("localedef"), "-i", "ja_JP", "-f", charset, (locales / name).string()},
                          {.cwd = work.path(), .newSession = true});
        // Exit code 1 means localedef gave warnings but still wrote the locale, so it is accepted.
        if (l.code != 0 && l.code != 1)
            QM_SKIP("cannot compile " << name << " (scripts/setup installs locales): " << l.err);
    }
    if (!fs::exists("/usr/share/locale/ja/LC_MESSAGES/libc.mo"))
        QM_SKIP("the C library's Japanese texts are missing (scripts/setup installs libc-l10n)");
    writeFile(work / "a.lzh", lzhLevel2({{"", "a.txt", "hello"}}));
    makeSfx(linuxModule(), work / "a.lzh", work / "TEST.EXE");
    // A regular file where a parent folder is needed makes creating file/sub fail with "Not a
    // directory".
    writeFile(work / "file", "");
    struct Case {
        std::vector<std::string> env;
        std::string want;
    } cases[] = {
        {{"LC_ALL=ja_JP.UTF-8"},
         "TEST.EXE: 展開先のフォルダーを開けないか作れません (フォルダー作成 file/sub: "
         "ディレクトリではありません)\n"},
        {{"LC_ALL=ja_JP.eucJP"},
         "TEST.EXE: 展開先のフォルダーを開けないか作れません (フォルダー作成 file/sub: "
         "ディレクトリではありません)\n"},
        {{"LC_ALL=", "LANG=ja_JP.UTF-8", "LC_MESSAGES=C"},
         "TEST.EXE: the destination folder cannot be opened or created (mkdir file/sub: Not a directory)\n"},
        {{"LC_ALL=", "LANG=C.UTF-8"},
         "TEST.EXE: the destination folder cannot be opened or created (mkdir file/sub: Not a directory)\n"},
    };
    // Not const, because each case's environment is extended below.
    for (auto& c : cases) {
        // Makes the C library look for locales in the folder compiled above. Appended last, so
        // env[0] remains the LC_ALL setting used as the label.
        c.env.push_back("LOCPATH=" + locales.string());
        SCOPED_TRACE(c.env[0]);
        // The path is relative to the working folder, so the message shows file/sub and the
        // expected text needs no temporary folder name.
        qm::test::Ran r = qm::test::run({(work / "TEST.EXE").string(), "-d", "file/sub"},
                                        {.cwd = work.path(), .env = c.env, .newSession = true});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.want);
    }
}

} // namespace
