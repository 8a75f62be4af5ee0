// quillmark-batch as a user runs it: real archives from real tools and from the corpus, the real libraries,
// the Linux extractor module; every program it makes is run and its tree compared with the reference
// extractor's.
#include "../archivers/lzh_forms.h"
#include "corpus.h"
#include "lzh_maker.h"
#include "prerequisite.h"
#include "sfx_test_util.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sfxtest;

namespace {

#define REQUIRE_TOOL(t)                                                                                      \
    if (which(t).empty()) QM_SKIP(t " is not installed (scripts/setup installs it)")

using qm::test::corpusFile;

// A user's set-up: a settings store with both kinds on, .EXE sources for both, and the Linux module.
struct User {
    TempDir home;
    fs::path in, out;
    explicit User(const std::string& extra = {}) {
        in = home / "in";
        out = home / "out";
        fs::create_directories(in);
        fs::create_directories(out);
        writeFile(home / "cfg" / "TORVIK.ini",
                  "[Quillmark Win32]\nLzh=True\nCab=True\nLzh_Exe=True\nCab_Exe=True\n"
                  "Lzh_OptWin32=s -gl -x1  -y1\nLzh_OptDos=s -x1\nCab_Opt=-f -gl\n" +
                      extra);
        fs::create_directories(home / "run");
    }
    std::vector<std::string> batchArgv(const std::vector<std::string>& args,
                                       const std::string& kind = "win32") const {
        std::vector<std::string> argv{QUILLMARK_BATCH, "--kind", kind, "--out", out.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::vector<std::string> env() const {
        return {"XDG_CONFIG_HOME=" + (home / "cfg").string(), "XDG_RUNTIME_DIR=" + (home / "run").string()};
    }
    qm::test::Ran batch(std::vector<std::string> args, const std::string& kind = "win32") {
        return qm::test::run(batchArgv(args, kind), {.cwd = home.path(), .env = env(), .newSession = true});
    }
};

std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> l;
    size_t i = 0;
    while (i < out.size()) {
        size_t j = out.find('\n', i);
        if (j == std::string::npos) j = out.size();
        l.push_back(out.substr(i, j - i));
        i = j + 1;
    }
    return l;
}

// lhasa keeps Shift-JIS names as raw bytes; read them as a Japanese system does.
Tree asJapanese(const Tree& raw) {
    Tree t;
    for (auto& [name, content] : raw) {
        std::string conv = cp932ToUtf8(name);
        t[conv.empty() ? name : conv] = content;
    }
    return t;
}

// Names compared without ASCII letter case: lhasa lowers the all-capital names of DOS archives.
Tree lowerAscii(const Tree& t) {
    Tree out;
    for (const auto& [key, content] : t) {
        std::string name = key;
        for (auto& c : name)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        out[name] = content;
    }
    return out;
}

TEST(BatchEndToEnd, ArchivesOfRealToolsBecomeWorkingPrograms) {
    QM_REQUIRE_JLHA();
    REQUIRE_TOOL("gcab");
    REQUIRE_TOOL("lhasa");
    REQUIRE_TOOL("cabextract");
    User u;
    fs::path src = u.home / "src";
    writeFile(src / "readme.txt", "hello\n");
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "line " + std::to_string(i) + "\n";
    writeFile(src / "docs" / "manual.txt", text);
    writeFile(src / "日本語の名前.txt", text.substr(0, 999));
    // jlha: header level 2 with -lh7-, level 0 with -lh5-, level 1 stored; names in Shift-JIS.
    for (auto [name, cmd] :
         {std::pair{"lv2lh7.lzh", "c2o7"}, {"lv0lh5.lzh", "c0o5"}, {"lv1lh0.LZH", "c1z"}}) {
        qm::test::Ran r = qm::test::run(
            {qm::test::jlha(), cmd, (u.in / name).string(), "readme.txt", "docs", "日本語の名前.txt"},
            {.cwd = src,
             .env = {"JAVA_TOOL_OPTIONS=-Dlha.encoding=MS932", "LC_ALL=C.UTF-8"},
             .newSession = true});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    for (auto [name, z] : {std::pair{"stored.cab", false}, {"mszip.cab", true}}) {
        std::vector<std::string> argv{which("gcab"), "-c"};
        if (z) argv.push_back("-z");
        argv.insert(argv.end(), {(u.in / name).string(), "readme.txt", "docs/manual.txt"});
        ASSERT_EQ(qm::test::run(argv, {.cwd = src, .newSession = true}).code, 0);
    }
    // From the corpus: a DOS archiver's self-extractor (an .EXE holding an LZH archive) and a folder
    // archive; and a cabinet behind a program stub.
    fs::copy_file(corpusFile("lzh/lha213/sfx.exe"), u.in / "dossfx.exe");
    fs::copy_file(corpusFile("lzh/lha255e/subdir.lzh"), u.in / "subdir.lzh");
    writeFile(u.in / "cabsfx.exe",
              "MZ" + std::string(3000, '\x90') + "MSCF is not here" + readFile(u.in / "mszip.cab"));

    const std::vector<std::string> names{"lv2lh7.lzh", "lv0lh5.lzh", "lv1lh0.LZH", "stored.cab",
                                         "mszip.cab",  "dossfx.exe", "subdir.lzh", "cabsfx.exe"};
    std::vector<std::string> args;
    for (auto& n : names)
        args.push_back((u.in / n).string());
    qm::test::Ran r = u.batch(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    auto log = lines(r.out);
    EXPECT_EQ(log.back(), "全て終了しました");
    EXPECT_EQ(std::count(log.begin(), log.end(), "　自己解凍ファイルを作成終了しました"), long(names.size()))
        << r.out;

    for (const auto& n : names) {
        SCOPED_TRACE(n);
        std::string stem = fs::path(n).stem().string();
        for (auto& c : stem)
            c = char(toupper(static_cast<unsigned char>(c)));
        fs::path exe = u.out / (stem + ".EXE");
        ASSERT_TRUE(fs::exists(exe));
        fs::path ours = u.home / ("x-" + stem), ref = u.home / ("r-" + stem);
        qm::test::Ran x = qm::test::run({exe.string(), "-q", "-d", ours.string()},
                                        {.cwd = u.home.path(), .newSession = true});
        EXPECT_EQ(x.code, 0) << x.out << x.err;
        fs::create_directories(ref);
        bool cab = n.find("cab") != std::string::npos;
        qm::test::Ran rr =
            cab ? qm::test::run({which("cabextract"), "-q", "-d", ref.string(), (u.in / n).string()},
                                {.cwd = ref, .newSession = true})
                : qm::test::run({which("lhasa"), "xq", (u.in / n).string()},
                                {.cwd = ref, .newSession = true});
        ASSERT_EQ(rr.code, 0) << rr.err;
        // lhasa splits level-0/1 Shift-JIS names at a 0x5C trail byte: compare those archives without them.
        Tree mine = lowerAscii(readTree(ours)), theirs = lowerAscii(asJapanese(readTree(ref)));
        if (n == "lv0lh5.lzh" || n == "lv1lh0.LZH") {
            mine.erase("日本語の名前.txt");
            for (auto it = theirs.begin(); it != theirs.end();)
                it = it->first.find("docs") == 0 || it->first == "readme.txt" ? std::next(it)
                                                                              : theirs.erase(it);
        }
        EXPECT_EQ(mine, theirs);
    }
}

TEST(BatchEndToEnd, EngineLinesAndExitStatus) {
    User u;
    fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), u.in / "good.lzh");
    fs::copy_file(corpusFile("lzh/regression/truncated.lzh"), u.in / "truncated.lzh");
    writeFile(u.in / "notes.txt", "not an archive");
    writeFile(u.in / "fake.exe", "MZ and -lh5- but no archive");
    qm::test::Ran r = u.batch({(u.in / "good.lzh").string(), (u.in / "truncated.lzh").string(),
                               (u.in / "notes.txt").string(), (u.in / "fake.exe").string()});
    EXPECT_EQ(r.code, 1) << "some were not made";
    auto log = lines(r.out);
    const std::vector<std::string> expected{
        "[ C:\\tmp\\...\\in\\good.lzh ]", // the heading shortens the temporary folder's path
        "　ＬＺＨ自己解凍作成中です",
        "　自己解凍ファイルを作成終了しました",
    };
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), expected);
    // The damaged archive: the library's own code, no judgement line, the failure line.
    EXPECT_EQ(log[4], "　ＬＺＨ自己解凍作成中です");
    EXPECT_EQ(log[5], "　自己解凍ファイルを作成失敗しました");
    EXPECT_EQ(log[7], "　対象外のファイルです"); // notes.txt
    EXPECT_EQ(std::vector<std::string>(log.begin() + 10, log.begin() + 14),
              (std::vector<std::string>{"　ＬＺＨ確認中です", "　ＣＡＢ確認中です", "　対象外のファイルです",
                                        "　自己解凍ファイルを作成失敗しました"}));
    EXPECT_EQ(log.back(), "全て終了しました");
    EXPECT_EQ(listDir(u.out), std::vector<std::string>{"GOOD.EXE"}) << "nothing but the made program";
}

TEST(BatchEndToEnd, SkippedEntriesForTheDosModule) {
    QM_REQUIRE_JLHA();
    User u("Nozoku=True\n");
    fs::path src = u.home / "src";
    writeFile(src / "a.txt", std::string(5000, 'a'));
    writeFile(src / "b.txt", std::string(5000, 'b'));
    ASSERT_EQ(qm::test::run({qm::test::jlha(), "c2o5", (u.home / "lh5.lzh").string(), "a.txt", "b.txt"},
                            {.cwd = src, .newSession = true})
                  .code,
              0);
    // Two entries of PMarc's -pm1- chained after them: the DOS module decodes neither.
    std::string lh5 = readFile(u.home / "lh5.lzh");
    writeFile(u.in / "mixed.lzh",
              lh5.substr(0, lh5.size() - 1) +
                  lzhforms::firstEntries(readFile(corpusFile("lzh/generated/pm1/pm1.pma")), 2) +
                  std::string(1, '\0'));
    qm::test::Ran r = u.batch({(u.in / "mixed.lzh").string()}, "dos");
    auto log = lines(r.out);
    ASSERT_GE(log.size(), 4u) << r.out;
    EXPECT_EQ(log[2], "　スキップされたファイルが 2あります") << r.out;
    EXPECT_EQ(log[3], "　自己解凍ファイルを作成終了しました");
    EXPECT_EQ(r.code, 0);
    // Kept with -gu1: the program holds all four.
    User keep("Nozoku=False\n");
    fs::copy_file(u.in / "mixed.lzh", keep.in / "mixed.lzh");
    qm::test::Ran k = keep.batch({(keep.in / "mixed.lzh").string()}, "dos");
    EXPECT_EQ(lines(k.out)[2], "　自己解凍ファイルを作成終了しました") << k.out;
    EXPECT_GT(fs::file_size(keep.out / "MIXED.EXE"), fs::file_size(u.out / "MIXED.EXE"));
}

// --verbose shows the libraries' reports with every name escaped as the run log's headings are: bidi
// controls and C1 and C0 control characters in an archive's name or an entry's name never reach the
// terminal raw.
TEST(BatchEndToEnd, VerboseReportShowsNamesEscaped) {
    QM_REQUIRE_JLHA();
    User u;
    fs::path src = u.home / "src";
    struct Case {
        std::string archive, entry, shown; // shown: the escaped form expected in the report
    } cases[] = {
        {"plain.lzh", "x\u202Etxt.exe", "x\\u202Etxt.exe"},
        {"bidi\u2066\u202E.lzh", "entry.txt", "bidi\\u2066\\u202E.lzh"},
        {"c1\u0085\u009B.lzh", "entry.txt", "c1\\x85\\x9B.lzh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        fs::remove_all(src);
        writeFile(src / c.entry, std::string(4000, 'q') + "some text to pack");
        const fs::path archive = u.home / c.archive;
        ASSERT_EQ(qm::test::run({qm::test::jlha(), "c2o5", archive.string(), c.entry},
                                {.cwd = src,
                                 .env = {"JAVA_TOOL_OPTIONS=-Dlha.encoding=UTF-8", "LC_ALL=C.UTF-8"},
                                 .newSession = true})
                      .code,
                  0);
        // Damaged in its data: the library's report names the archive and the entry.
        std::string bytes = readFile(archive);
        bytes[bytes.size() - 8] = static_cast<char>(bytes[bytes.size() - 8] ^ 0x5A);
        writeFile(u.in / c.archive, bytes);
        qm::test::Ran r = u.batch({"--verbose", (u.in / c.archive).string()});
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("holds a damaged LZH archive"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        for (const char* raw : {"\u202E", "\u2066", "\u0085", "\u009B", "\x1B"})
            EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
    }
}

// A host file name holding a backslash (as unpacking a Windows-made zip file leaves it) is not converted:
// as a Windows path it would name another file, here another archive that exists. The run says why.
TEST(BatchEndToEnd, HostNamesHoldingABackslashAreRefused) {
    User u;
    fs::create_directories(u.in / "bs" / "evil");
    fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), u.in / "bs" / "evil\\b.lzh");
    fs::copy_file(corpusFile("lzh/lha213/lh5.lzh"), u.in / "bs" / "evil" / "b.lzh"); // another archive
    fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), u.in / "only\\here.lzh");
    struct Case {
        std::string arg; // as given on the command line
        std::string shown;
    } cases[] = {
        {(u.in / "bs" / "evil\\b.lzh").string(), "evil\\b.lzh"},
        {"in/only\\here.lzh", "in/only\\here.lzh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        qm::test::Ran r = u.batch({c.arg});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.shown + ": not converted: a name in it holds a backslash"), std::string::npos)
            << r.err;
        EXPECT_EQ(listDir(u.out), std::vector<std::string>{})
            << "nothing made, least of all from another file";
    }
}

// Archives and files as other programs and other systems leave them, one row each, through quillmark-batch
// as a user runs it (the real libraries, the real Linux extractor): what the run says (with --verbose), and
// the tree the program made extracts, which is lhasa's where the row says so. No row's output holds a raw
// control character.
TEST(BatchEndToEnd, ArchivesAndFilesAsOthersLeaveThem) {
    QM_REQUIRE_JLHA();
    REQUIRE_TOOL("lhasa");
    TempDir work;
    const fs::path src = work / "src";
    Tree texts;
    for (const char* n : {"one.txt", "two.txt", "three.txt"}) {
        std::string t;
        for (int i = 0; i < 400; ++i)
            t += std::string(n) + " line " + std::to_string(i) + "\n";
        writeFile(src / n, t);
        texts[n] = t;
    }
    auto jlha = [&](const char* options, const std::string& archive, const std::vector<std::string>& files,
                    const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv{qm::test::jlha(), options, (work / archive).string()};
        argv.insert(argv.end(), files.begin(), files.end());
        EXPECT_EQ(qm::test::run(argv, {.cwd = src, .env = env, .newSession = true}).code, 0) << archive;
        return readFile(work / archive);
    };
    const std::string first = jlha("c2o5", "first.lzh", {"one.txt", "two.txt"});
    const std::string second = jlha("c1o5", "second.lzh", {"three.txt"});
    std::string startDamaged = jlha("c1z", "stored.lzh", {"one.txt", "two.txt", "three.txt"});
    ASSERT_EQ(startDamaged.substr(2, 5), "-lh0-");
    startDamaged[2] = static_cast<char>(startDamaged[2] ^ 0x20); // "-lh0-" becomes "\rlh0-"
    const std::string rtl = "x\u202Etxt.exe";
    writeFile(src / rtl, texts["one.txt"]);
    const std::string bidi =
        jlha("c2o5", "bidi.lzh", {rtl}, {"JAVA_TOOL_OPTIONS=-Dlha.encoding=UTF-8", "LC_ALL=C.UTF-8"});
    const std::string packed = lzhforms::lh5MatchBeforeStart();
    const std::string spaces =
        lzhforms::levelOneEntry(1, "spaces.txt", std::string(256, ' ') + "A", 'U', "-lh5-", &packed) +
        std::string(1, '\0');
    const std::string absolute = readFile(corpusFile("lzh/regression/abspath.lzh"));

    struct Case {
        const char* label;
        std::string file;  // the archive's name in the input folder, as given to quillmark-batch
        std::string bytes; // its contents
        bool noModule;     // a text stands in the Linux extractor's place
        int code;          // the exit status
        std::string says;  // in the output
        Tree tree;         // what the program extracts (empty: nothing is made)
        bool asLhasa;      // lhasa extracts the same tree
    } cases[] = {
        {"a text in the extractor's place", "a.lzh", first, true, 1, "is not an ELF program", {}, false},
        {"a backslash in the host name",
         "bs\\b.lzh",
         first,
         false,
         1,
         "bs\\b.lzh: not converted: a name in it holds a backslash",
         {},
         false},
        {"two archives joined",
         "joined.lzh",
         first + second,
         false,
         0,
         "goes on after its LZH archive of 2 entries: the " + std::to_string(second.size()) +
             " bytes from offset " + std::to_string(first.size()) +
             " (another LZH archive of 1 entry) are not part of it",
         {{"one.txt", texts["one.txt"]}, {"two.txt", texts["two.txt"]}},
         true},
        {"a damaged first header",
         "damaged.lzh",
         startDamaged,
         false,
         1,
         "holds a damaged LZH archive",
         {},
         false},
        {"a match before the start",
         "spaces.lzh",
         spaces,
         false,
         0,
         "made ",
         {{"spaces.txt", std::string(256, ' ') + "A"}},
         true},
        {"an absolute name",
         "abspath.lzh",
         absolute,
         false,
         0,
         "made ",
         {{"tmp/absolute_path.txt", "This is a file that has an absolute filename.\n"}},
         true},
        {"a name that turns the text around",
         "bidi.lzh",
         bidi,
         false,
         0,
         "renamed 1 entry: the Linux console extractor writes their names with %XX",
         {{"x%E2%80%AEtxt.exe", texts["one.txt"]}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        User u;
        writeFile(u.in / c.file, c.bytes);
        // The name the backslash would give: another archive, which must not be read.
        if (c.file.find('\\') != std::string::npos) writeFile(u.in / "bs" / "b.lzh", second);
        std::vector<std::string> env = u.env();
        if (c.noModule) {
            const fs::path sys = u.home / "sys";
            fs::create_directories(sys);
            for (const char* f : {"UNLHA32.DLL", "CAB32.DLL"})
                fs::copy_file(fs::path(QUILLMARK_TEST_SYSTEM_DIR) / f, sys / f);
            writeFile(sys / "SFXLNX.BIN", std::string(200, 't'));
            env.push_back("QUILLMARK_SYSTEM_DIR=" + sys.string());
        }
        qm::test::Ran r = qm::test::run(u.batchArgv({"--verbose", (u.in / c.file).string()}),
                                        {.cwd = u.home.path(), .env = env, .newSession = true});
        const std::string said = r.out + r.err;
        EXPECT_EQ(r.code, c.code) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        for (const char* raw : {"\u202E", "\x1B", "\a"})
            EXPECT_EQ(said.find(raw), std::string::npos) << said;
        if (c.tree.empty()) {
            EXPECT_EQ(listDir(u.out), std::vector<std::string>{}) << said;
            continue;
        }
        std::string stem = fs::path(c.file).stem().string();
        for (auto& ch : stem)
            ch = char(toupper(static_cast<unsigned char>(ch)));
        const fs::path exe = u.out / (stem + ".EXE"), ours = u.home / "ours", ref = u.home / "lhasa";
        qm::test::Ran x = qm::test::run({exe.string(), "-q", "-d", ours.string()},
                                        {.cwd = u.home.path(), .newSession = true});
        EXPECT_EQ(x.code, 0) << x.out << x.err;
        // The tree as readTree gives it (long files by size and digest).
        const fs::path want = u.home / "want";
        for (const auto& [name, data] : c.tree)
            writeFile(want / name, data);
        EXPECT_EQ(readTree(ours), readTree(want));
        if (!c.asLhasa) continue;
        fs::create_directories(ref);
        ASSERT_EQ(
            qm::test::run({which("lhasa"), "xq", (u.in / c.file).string()}, {.cwd = ref, .newSession = true})
                .code,
            0);
        EXPECT_EQ(readTree(ref), readTree(want));
    }
}

TEST(BatchEndToEnd, BusyLibraryFromAnotherProcess) {
    REQUIRE_TOOL("flock");
    User u;
    fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), u.in / "a.lzh");
    // Another program holds the library's lock for the length of its command.
    std::string lock =
        (u.home / "run" / ("quillmark-unlha32-" + std::to_string(getuid()) + ".lock")).string();
    pid_t holder = fork();
    if (holder == 0) {
        execlp("flock", "flock", "-s", lock.c_str(), "sleep", "10", nullptr);
        _exit(127);
    }
    for (int i = 0; i < 100 && !fs::exists(lock); ++i)
        usleep(20000);
    usleep(100000);
    qm::test::Ran r = u.batch({(u.in / "a.lzh").string()});
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.code, 1);
    // The message box's text comes in order with the log, on the same stream.
    auto log = lines(r.out);
    EXPECT_EQ(log[2], "Quillmark: 現在UNLHA32.DLLは使用中です") << r.out;
    EXPECT_EQ(log[3], "　自己解凍ファイルを作成失敗しました");
    EXPECT_TRUE(listDir(u.out).empty());
}

TEST(BatchEndToEnd, FullDiskStopsTheRun) {
    QM_REQUIRE_JLHA();
    User u;
    // Room for one program (the module and a small archive) and some to spare, not for a second one.
    const auto module = fs::file_size(fs::path(QUILLMARK_TEST_SYSTEM_DIR) / "SFXLNX.BIN");
    const std::string size = "size=" + std::to_string((module + 80 * 1024) / 1024) + "k";
    if (mount("tmpfs", u.out.c_str(), "tmpfs", 0, size.c_str()) != 0)
        QM_SKIP("cannot mount a tmpfs here (needs root): " << std::strerror(errno));
    fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), u.in / "first.lzh");
    // A second archive too large for what is left, and a third that must not be tried.
    std::string big(400000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char((i * 2654435761u) >> 13);
    writeFile(u.home / "src" / "big.bin", big);
    qm::test::Ran made = qm::test::run({qm::test::jlha(), "c2z", (u.in / "big.lzh").string(), "big.bin"},
                                       {.cwd = u.home / "src", .newSession = true});
    fs::copy_file(corpusFile("lzh/lha255e/lh0.lzh"), u.in / "third.lzh");
    qm::test::Ran r =
        u.batch({(u.in / "first.lzh").string(), (u.in / "big.lzh").string(), (u.in / "third.lzh").string()});
    auto names = listDir(u.out);
    umount(u.out.c_str());
    ASSERT_EQ(made.code, 0) << "jlha failed: " << made.out << made.err;
    EXPECT_EQ(r.code, 2) << r.out;
    auto log = lines(r.out);
    EXPECT_NE(std::find(log.begin(), log.end(), "　自己解凍ファイルを格納する為のディスクの空きが足りません"),
              log.end())
        << r.out;
    EXPECT_EQ(log.back(), "中断しました");
    EXPECT_EQ(names, std::vector<std::string>{"FIRST.EXE"}) << "no partial file, the third never made";
}

TEST(BatchEndToEnd, ReadOnlyOutputStopsTheRun) {
    User u;
    // A read-only bind mount refuses writes even to root.
    if (mount(u.out.c_str(), u.out.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, u.out.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        const int err = errno;
        umount(u.out.c_str());
        QM_SKIP("cannot make a read-only mount here (needs root): " << std::strerror(err));
    }
    fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), u.in / "a.lzh");
    fs::copy_file(corpusFile("lzh/lha255e/lh0.lzh"), u.in / "b.lzh");
    qm::test::Ran r = u.batch({(u.in / "a.lzh").string(), (u.in / "b.lzh").string()});
    umount(u.out.c_str());
    EXPECT_EQ(r.code, 2);
    auto log = lines(r.out);
    ASSERT_GE(log.size(), 5u) << r.out;
    EXPECT_EQ(log[2], "　自己解凍ファイルの格納先が書き込みできません");
    EXPECT_EQ(log[3], "　自己解凍ファイルを作成失敗しました");
    EXPECT_EQ(log[4], "中断しました");
}

// Usage errors have a status of their own, 64, as sysexits.h's EX_USAGE; --help says so and succeeds.
TEST(BatchEndToEnd, UsageErrorsExitWith64) {
    User u;
    const std::vector<std::vector<std::string>> cases{
        {"--no-such-option", "a.lzh"},
        {"--kind", "nt", "a.lzh"},
        {"--kind", "win32"},
        {"--out", (u.home / "missing").string(), "a.lzh"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{QUILLMARK_BATCH};
        argv.insert(argv.end(), args.begin(), args.end());
        qm::test::Ran r = qm::test::run(argv, {.cwd = u.home.path(),
                                               .env = {"XDG_CONFIG_HOME=" + (u.home / "cfg").string()},
                                               .newSession = true});
        EXPECT_EQ(r.code, 64) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("quillmark-batch: "), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    qm::test::Ran help =
        qm::test::run({QUILLMARK_BATCH, "--help"}, {.cwd = u.home.path(), .newSession = true});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("64 a usage error"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--wait"), std::string::npos) << help.out;
}

// The help and the usage errors speak the user's language: Japanese where the locale for messages (LC_ALL,
// else LC_MESSAGES, else LANG) starts with "ja", English elsewhere; the status is the same.
TEST(BatchEndToEnd, HelpAndErrorsInTheUsersLanguage) {
    User u;
    struct Case {
        std::vector<std::string> env;
        bool japanese;
    };
    const std::vector<Case> cases{
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=ja_JP.UTF-8"}, true},
        {{"LC_ALL=", "LC_MESSAGES=ja_JP.UTF-8", "LANG=C.UTF-8"}, true},
        {{"LC_ALL=ja_JP.UTF-8", "LC_MESSAGES=C", "LANG=C"}, true},
        {{"LC_ALL=C.UTF-8", "LC_MESSAGES=", "LANG=ja_JP.UTF-8"}, false},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=de_DE.UTF-8"}, false},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG="}, false},
    };
    for (const Case& c : cases) {
        const std::string what = c.env[0] + " " + c.env[1] + " " + c.env[2];
        qm::test::Ran help = qm::test::run({QUILLMARK_BATCH, "--help"},
                                           {.cwd = u.home.path(), .env = c.env, .newSession = true});
        EXPECT_EQ(help.code, 0) << what;
        EXPECT_NE(help.out.find("--wait"), std::string::npos) << what << help.out;
        EXPECT_EQ(help.out.find("使い方: quillmark-batch [オプション]") != std::string::npos, c.japanese)
            << what << help.out;
        EXPECT_EQ(help.out.find("Usage: quillmark-batch [options]") != std::string::npos, !c.japanese)
            << what << help.out;

        qm::test::Ran kind = qm::test::run({QUILLMARK_BATCH, "--kind", "nt", "a.lzh"},
                                           {.cwd = u.home.path(), .env = c.env, .newSession = true});
        EXPECT_EQ(kind.code, 64) << what;
        EXPECT_EQ(kind.err,
                  c.japanese
                      ? "quillmark-batch: --kind は dos、win16 または win32 です（\"nt\" は使えません）\n"
                      : "quillmark-batch: --kind must be dos, win16 or win32, not \"nt\"\n")
            << what;
        qm::test::Ran unknown = qm::test::run({QUILLMARK_BATCH, "--no-such-option"},
                                              {.cwd = u.home.path(), .env = c.env, .newSession = true});
        EXPECT_EQ(unknown.code, 64) << what;
        EXPECT_EQ(unknown.err,
                  c.japanese ? "quillmark-batch: 不明なオプションです: --no-such-option（--help を参照）\n"
                             : "quillmark-batch: unknown option --no-such-option; see --help\n")
            << what;
    }
}

// Into a pipe, every line comes in order on one stream: a file that cannot be read gets its own log line
// between its neighbours' lines, and nothing goes to stderr.
TEST(BatchEndToEnd, SkippedFilesAreLoggedInOrderOnOneStream) {
    User u;
    fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), u.in / "first.lzh");
    fs::copy_file(corpusFile("lzh/lha255e/lh0.lzh"), u.in / "third.lzh");
    qm::test::Ran r = u.batch(
        {(u.in / "first.lzh").string(), (u.in / "second.lzh").string(), (u.in / "third.lzh").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.empty()) << r.err;
    auto log = lines(r.out);
    ASSERT_GE(log.size(), 8u) << r.out;
    EXPECT_EQ(log[2], "　自己解凍ファイルを作成終了しました");
    EXPECT_EQ(log[3], "　読み込めないファイルのため飛ばしました: " + (u.in / "second.lzh").string());
    EXPECT_NE(log[4].find("third.lzh ]"), std::string::npos) << r.out;
    EXPECT_EQ(log.back(), "全て終了しました");
}

// Run twice, the default CAB command replaces the program it made the first time.
TEST(BatchEndToEnd, CabProgramIsReplacedOnTheNextRun) {
    User u;
    fs::copy_file(corpusFile("cab/cabextract-cabs/search.cab"), u.in / "search.cab");
    for (int run = 0; run < 2; ++run) {
        qm::test::Ran r = u.batch({(u.in / "search.cab").string()});
        EXPECT_EQ(r.code, 0) << run << ": " << r.out;
        EXPECT_EQ(lines(r.out)[2], "　自己解凍ファイルを作成終了しました") << r.out;
    }
    EXPECT_EQ(listDir(u.out), std::vector<std::string>{"SEARCH.EXE"});
}

// What the libraries refuse ends with the failure line and leaves the files as they were: an .EXE source
// lying where its own program goes, an archive whose every entry -gu0 leaves out, and a source whose program
// would have a hidden name (refused by the engine before any library is asked).
TEST(BatchEndToEnd, RefusalsKeepEveryFile) {
    User u("Nozoku=True\n");
    const std::string sfx = readFile(corpusFile("lzh/lha255e/sfx.exe"));
    writeFile(u.out / "own.exe", sfx);
    fs::copy_file(corpusFile("lzh/generated/pm1/pm1.pma"), u.in / "pmarc.lzh");
    fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), u.in / ".lzh");
    qm::test::Ran own = u.batch({(u.out / "own.exe").string()});
    EXPECT_EQ(own.code, 1) << own.out;
    EXPECT_EQ(lines(own.out)[3], "　自己解凍ファイルを作成失敗しました") << own.out;
    EXPECT_EQ(readFile(u.out / "own.exe"), sfx);
    qm::test::Ran empty = u.batch({(u.in / "pmarc.lzh").string()}, "dos");
    EXPECT_EQ(empty.code, 1) << empty.out;
    EXPECT_EQ(lines(empty.out)[2], "　自己解凍ファイルを作成失敗しました") << empty.out;
    qm::test::Ran hidden = u.batch({(u.in / ".lzh").string()});
    EXPECT_EQ(hidden.code, 1);
    auto log = lines(hidden.out);
    EXPECT_EQ(log[2],
              "　自己解凍ファイル名が「.」で始まり隠しファイルになるため作成しません（書庫の名前を変えて"
              "ください）")
        << hidden.out;
    EXPECT_EQ(log[3], "　自己解凍ファイルを作成失敗しました");
    EXPECT_EQ(listDir(u.out), std::vector<std::string>{"own.exe"});
}

// The upper-case rename keeps the program in its folder when a folder of another letter case stands beside
// it; a line break in a source's name stays inside its heading line.
TEST(BatchEndToEnd, UpperCaseNamesAndOddNames) {
    User u;
    fs::create_directories(u.home / "OUT");
    fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), u.in / "low.lzh");
    fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), u.in / "two\nlines.lzh");
    qm::test::Ran r = u.batch({(u.in / "low.lzh").string(), (u.in / "two\nlines.lzh").string()});
    EXPECT_EQ(r.code, 0) << r.out;
    auto log = lines(r.out);
    ASSERT_EQ(log.size(), 7u) << r.out;
    EXPECT_NE(log[3].find("two\\x0Alines.lzh ]"), std::string::npos) << r.out;
    EXPECT_EQ(listDir(u.out), (std::vector<std::string>{"LOW.EXE", "TWO\nLINES.EXE"}));
    EXPECT_TRUE(fs::is_empty(u.home / "OUT"));
}

// A library file that is present but cannot be loaded keeps its kind (the heading is written, the archive is
// not a target), and stderr says why.
TEST(BatchEndToEnd, LibraryPresentButNotLoadable) {
    User u;
    fs::path sys = u.home / "sys";
    fs::create_directories(sys);
    fs::copy_file(fs::path(QUILLMARK_TEST_SYSTEM_DIR) / "CAB32.DLL", sys / "CAB32.DLL");
    fs::copy_file(fs::path(QUILLMARK_TEST_SYSTEM_DIR) / "SFXLNX.BIN", sys / "SFXLNX.BIN");
    writeFile(sys / "UNLHA32.DLL", "not a library");
    fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), u.in / "a.lzh");
    fs::copy_file(corpusFile("cab/cabextract-cabs/search.cab"), u.in / "b.cab");
    qm::test::Ran r = qm::test::run(
        {QUILLMARK_BATCH, "--out", u.out.string(), (u.in / "a.lzh").string(), (u.in / "b.cab").string()},
        {.cwd = u.home.path(),
         .env = {"XDG_CONFIG_HOME=" + (u.home / "cfg").string(),
                 "XDG_RUNTIME_DIR=" + (u.home / "run").string(), "QUILLMARK_SYSTEM_DIR=" + sys.string()},
         .newSession = true});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find("UNLHA32.DLL was found in"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("but cannot be loaded"), std::string::npos) << r.err;
    auto log = lines(r.out);
    ASSERT_GE(log.size(), 7u) << r.out;
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 4),
              (std::vector<std::string>{"　ＬＺＨ自己解凍作成中です", "　対象外のファイルです",
                                        "　自己解凍ファイルを作成失敗しました"}));
    EXPECT_EQ(log[6], "　自己解凍ファイルを作成終了しました");
    EXPECT_EQ(listDir(u.out), std::vector<std::string>{"B.EXE"});
}

// --wait: a run waits while another program holds the library, and runs in parallel (as xargs -P starts
// them) make every program instead of failing each other's entries.
TEST(BatchEndToEnd, WaitingRunsShareTheLibrary) {
    REQUIRE_TOOL("flock");
    User u;
    std::vector<std::vector<std::string>> batches(4);
    for (int i = 0; i < 24; ++i) {
        fs::path a = u.in / ("a" + std::to_string(i) + ".lzh");
        fs::copy_file(corpusFile(i % 2 ? "lzh/lha255e/lh5.lzh" : "lzh/lha255e/lh0.lzh"), a);
        batches[i % 4].push_back(a.string());
    }
    const std::string lock =
        (u.home / "run" / ("quillmark-unlha32-" + std::to_string(getuid()) + ".lock")).string();
    pid_t holder = fork();
    if (holder == 0) {
        execlp("flock", "flock", "-s", lock.c_str(), "sleep", "0.5", nullptr);
        _exit(127);
    }
    for (int i = 0; i < 100 && !fs::exists(lock); ++i)
        usleep(20000);
    std::vector<std::unique_ptr<qm::test::Process>> runs;
    for (const auto& args : batches) {
        std::vector<std::string> a{"--wait"};
        a.insert(a.end(), args.begin(), args.end());
        runs.push_back(std::make_unique<qm::test::Process>(
            u.batchArgv(a), qm::test::RunOptions{.cwd = u.home.path(), .env = u.env(), .newSession = true}));
    }
    for (auto& p : runs) {
        int status = p->finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << status << " " << p->rawOutput() << p->errors();
        EXPECT_EQ(p->rawOutput().find("使用中"), std::string::npos) << p->rawOutput();
    }
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(listDir(u.out).size(), 24u);
}

// The output folder is read once a run, however many programs go into it: a run of 40 archives reads it no
// more often than a run of 4, in a folder that already holds 2000 files.
TEST(BatchEndToEnd, OutputFolderIsReadOncePerRun) {
    User u;
    for (int i = 0; i < 2000; ++i)
        writeFile(u.out / ("present" + std::to_string(i) + ".dat"), "x");
    std::vector<std::string> all;
    for (int i = 0; i < 44; ++i) {
        fs::path a = u.in / ("arc" + std::to_string(i) + ".lzh");
        fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), a);
        all.push_back(a.string());
    }
    // Under AddressSanitizer the counter is preloaded before its runtime, which it must be told to allow.
    const char* asanNow = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string("ASAN_OPTIONS=") + (asanNow ? asanNow + std::string(":") : "") +
                             "verify_asan_link_order=0";
    auto readsOfOut = [&](const std::vector<std::string>& archives) {
        fs::path logFile = u.home / "opendir.log";
        fs::remove(logFile);
        std::vector<std::string> argv{QUILLMARK_BATCH, "--out", u.out.string()};
        argv.insert(argv.end(), archives.begin(), archives.end());
        qm::test::Ran r = qm::test::run(
            argv, {.cwd = u.home.path(),
                   .env = {"XDG_CONFIG_HOME=" + (u.home / "cfg").string(),
                           "XDG_RUNTIME_DIR=" + (u.home / "run").string(), "LD_PRELOAD=" QM_COUNT_OPENDIR,
                           "QM_OPENDIR_LOG=" + logFile.string(), asan},
                   .newSession = true});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        int reads = 0;
        for (const auto& l : lines(fs::exists(logFile) ? readFile(logFile) : ""))
            if (fs::path(l) == u.out) ++reads;
        return reads;
    };
    const int few = readsOfOut({all.begin(), all.begin() + 4});
    const int many = readsOfOut({all.begin() + 4, all.end()});
    EXPECT_GE(few, 1) << "the counter sees the folder reads";
    EXPECT_LE(many, few);
    EXPECT_LE(many, 2) << "the engine and the library read it once each";
}

// What one make costs the file system, counted at the C library's entry points over a run of 4 and a run
// of 20 archives (the difference is 16 makes, whatever the start-up costs): each folder of the paths is
// looked up a few times per make, not once per name per step (39 look-ups a make before); the program is
// given its name once, the upper-case one, not once by the library and again by the engine; and the busy
// test and the command use the lock file already open instead of opening it twice a make.
TEST(BatchEndToEnd, FileSystemCallsPerMakeStayFew) {
    User u; // UCase is on by default: every program ends up with its upper-case name
    fs::create_directories(u.in / "deeper" / "still" / "folder");
    std::vector<std::string> all;
    for (int i = 0; i < 24; ++i) {
        fs::path a = u.in / "deeper" / "still" / "folder" / ("arc" + std::to_string(i) + ".lzh");
        fs::copy_file(corpusFile("lzh/lha255e/lh5.lzh"), a);
        all.push_back(a.string());
    }
    const char* asanNow = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string("ASAN_OPTIONS=") + (asanNow ? asanNow + std::string(":") : "") +
                             "verify_asan_link_order=0";
    struct Counts {
        long lookups = -1, names = -1, lockOpens = -1, moduleOpens = -1, ids = -1;
    };
    auto countsOf = [&](const std::vector<std::string>& archives) {
        fs::path logFile = u.home / "fscalls.log";
        fs::remove(logFile);
        std::vector<std::string> argv{QUILLMARK_BATCH, "--out", u.out.string()};
        argv.insert(argv.end(), archives.begin(), archives.end());
        qm::test::Ran r = qm::test::run(
            argv, {.cwd = u.home.path(),
                   .env = {"XDG_CONFIG_HOME=" + (u.home / "cfg").string(),
                           "XDG_RUNTIME_DIR=" + (u.home / "run").string(), "LD_PRELOAD=" QM_COUNT_FS_CALLS,
                           "QM_FSCALLS_LOG=" + logFile.string(), asan},
                   .newSession = true});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        Counts c;
        for (const auto& l : lines(fs::exists(logFile) ? readFile(logFile) : "")) {
            const size_t blank = l.find(' ');
            if (blank == std::string::npos) continue;
            const long n = std::stol(l.substr(blank + 1));
            const std::string kind = l.substr(0, blank);
            (kind == "lookup"        ? c.lookups
             : kind == "name"        ? c.names
             : kind == "lock-open"   ? c.lockOpens
             : kind == "module-open" ? c.moduleOpens
                                     : c.ids) = n;
        }
        return c;
    };
    const Counts few = countsOf({all.begin(), all.begin() + 4});
    const Counts many = countsOf({all.begin() + 4, all.end()});
    ASSERT_GE(few.lookups, 4) << "the counter sees the look-ups";
    ASSERT_GE(few.names, 4) << "the counter sees the renames and links";
    EXPECT_EQ(listDir(u.out).size(), 24u);
    for (int i = 0; i < 24; ++i)
        EXPECT_TRUE(fs::exists(u.out / ("ARC" + std::to_string(i) + ".EXE"))) << i;
    std::cout << "4 makes: " << few.lookups << " look-ups, " << few.names << " names, " << few.lockOpens
              << " lock opens, " << few.moduleOpens << " module opens, " << few.ids
              << " ids; 20 makes: " << many.lookups << ", " << many.names << ", " << many.lockOpens << ", "
              << many.moduleOpens << ", " << many.ids << "\n";
    const double lookups = (many.lookups - few.lookups) / 16.0;
    const double names = (many.names - few.names) / 16.0;
    const double lockOpens = (many.lockOpens - few.lockOpens) / 16.0;
    EXPECT_LE(lookups, 16) << "look-ups per make";
    EXPECT_EQ(names, 1) << "names given per make";
    EXPECT_EQ(lockOpens, 0) << "lock file opens per make";
    EXPECT_LE(many.lockOpens, 2) << "the lock file is opened once a run";
    ASSERT_GE(few.moduleOpens, 1) << "the counter sees the module opened";
    ASSERT_GE(few.ids, 1) << "the counter sees getuid and getpid";
    EXPECT_EQ(many.moduleOpens, 1) << "the module is opened once a run";
    EXPECT_LE((many.ids - few.ids) / 16.0, 5) << "getuid and getpid per make";
}

// The manual page of the command language renders without a warning and names every result code of the
// libraries' own, and every switch.
TEST(BatchEndToEnd, ManualPageOfTheCommandLanguage) {
    REQUIRE_TOOL("man");
    REQUIRE_TOOL("groff");
    const fs::path page = fs::path(QUILLMARK_SOURCE_DIR) / "docs/man/quillmark-sfx.7";
    TempDir tmp;
    qm::test::Ran lint = qm::test::run({which("groff"), "-man", "-Tutf8", "-ww", "-z", page.string()},
                                       {.cwd = tmp.path(), .newSession = true});
    EXPECT_EQ(lint.code, 0);
    EXPECT_TRUE(lint.err.empty()) << lint.err;
    qm::test::Ran shown = qm::test::run({which("man"), "-l", "-P", "cat", page.string()},
                                        {.cwd = tmp.path(), .env = {"MANWIDTH=100"}, .newSession = true});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const std::string codes = readFile(fs::path(QUILLMARK_SOURCE_DIR) / "archivers/format/result_codes.h");
    int n = 0;
    for (size_t at = 0; (at = codes.find("#define QM_ERR_", at)) != std::string::npos; ++n) {
        size_t hex = codes.find("0x", at) + 2;
        std::string code = codes.substr(hex, codes.find(' ', hex) - hex) + "h";
        EXPECT_NE(shown.out.find(code), std::string::npos) << code;
        at = hex;
    }
    EXPECT_GE(n, 15);
    for (const char* sw : {"-gw", "-jw", "-gc", "-gl", "-gu0", "-gu1", "-x1", "-x0", "-jyo", "-yn", "-gmn",
                           "-+", "-f", "--wait", "64 a usage error"})
        EXPECT_NE(shown.out.find(sw), std::string::npos) << sw;
}

} // namespace
