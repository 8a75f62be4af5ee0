// quillmark-batch as a user runs it: real archives from real tools and from the corpus, the real libraries,
// the Linux extractor module; every program it makes is run and its tree compared with the reference
// extractor's.
#include "prerequisite.h"
#include "sfx_test_util.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sfxtest;

namespace {

#define REQUIRE_TOOL(t)                                                                                      \
    if (which(t).empty()) QM_SKIP(t " is not installed (scripts/setup installs it)")

const fs::path corpus = qm::test::corpusDir(QUILLMARK_CORPUS);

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
    RunResult batch(std::vector<std::string> args, const std::string& kind = "win32") {
        std::vector<std::string> argv{QUILLMARK_BATCH, "--kind", kind, "--out", out.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(
            argv, home.path(),
            {"XDG_CONFIG_HOME=" + (home / "cfg").string(), "XDG_RUNTIME_DIR=" + (home / "run").string()});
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
    REQUIRE_TOOL("lha");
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
        RunResult r =
            run({which("lha"), cmd, (u.in / name).string(), "readme.txt", "docs", "日本語の名前.txt"}, src,
                {"JAVA_TOOL_OPTIONS=-Dlha.encoding=MS932", "LC_ALL=C.UTF-8"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    for (auto [name, z] : {std::pair{"stored.cab", false}, {"mszip.cab", true}}) {
        std::vector<std::string> argv{which("gcab"), "-c"};
        if (z) argv.push_back("-z");
        argv.insert(argv.end(), {(u.in / name).string(), "readme.txt", "docs/manual.txt"});
        ASSERT_EQ(run(argv, src).code, 0);
    }
    // From the corpus: a DOS archiver's self-extractor (an .EXE holding an LZH archive) and a folder
    // archive; and a cabinet behind a program stub.
    fs::copy_file(corpus / "lzh/lha213/sfx.exe", u.in / "dossfx.exe");
    fs::copy_file(corpus / "lzh/lha255e/subdir.lzh", u.in / "subdir.lzh");
    writeFile(u.in / "cabsfx.exe",
              "MZ" + std::string(3000, '\x90') + "MSCF is not here" + readFile(u.in / "mszip.cab"));

    const std::vector<std::string> names{"lv2lh7.lzh", "lv0lh5.lzh", "lv1lh0.LZH", "stored.cab",
                                         "mszip.cab",  "dossfx.exe", "subdir.lzh", "cabsfx.exe"};
    std::vector<std::string> args;
    for (auto& n : names)
        args.push_back((u.in / n).string());
    RunResult r = u.batch(args);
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
        RunResult x = run({exe.string(), "-q", "-d", ours.string()}, u.home.path());
        EXPECT_EQ(x.code, 0) << x.out << x.err;
        fs::create_directories(ref);
        bool cab = n.find("cab") != std::string::npos;
        RunResult rr = cab ? run({which("cabextract"), "-q", "-d", ref.string(), (u.in / n).string()}, ref)
                           : run({which("lhasa"), "xq", (u.in / n).string()}, ref);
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
    fs::copy_file(corpus / "lzh/lha255e/lh5.lzh", u.in / "good.lzh");
    fs::copy_file(corpus / "lzh/regression/truncated.lzh", u.in / "truncated.lzh");
    writeFile(u.in / "notes.txt", "not an archive");
    writeFile(u.in / "fake.exe", "MZ and -lh5- but no archive");
    RunResult r = u.batch({(u.in / "good.lzh").string(), (u.in / "truncated.lzh").string(),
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
    REQUIRE_TOOL("lha");
    User u("Nozoku=True\n");
    fs::path src = u.home / "src";
    writeFile(src / "a.txt", std::string(5000, 'a'));
    writeFile(src / "b.txt", std::string(5000, 'b'));
    ASSERT_EQ(run({which("lha"), "c2o5", (u.home / "lh5.lzh").string(), "a.txt", "b.txt"}, src).code, 0);
    // Two entries of LArc's methods chained after them: the DOS module decodes neither.
    auto body = [](const fs::path& p) {
        std::string s = readFile(p);
        return s.substr(0, s.size() - 1);
    };
    writeFile(u.in / "mixed.lzh", body(u.home / "lh5.lzh") + body(corpus / "lzh/lengths/lz5-64k.lzs") +
                                      body(corpus / "lzh/lengths/lz5-1.lzs") + std::string(1, '\0'));
    RunResult r = u.batch({(u.in / "mixed.lzh").string()}, "dos");
    auto log = lines(r.out);
    ASSERT_GE(log.size(), 4u) << r.out;
    EXPECT_EQ(log[2], "　スキップされたファイルが 2あります") << r.out;
    EXPECT_EQ(log[3], "　自己解凍ファイルを作成終了しました");
    EXPECT_EQ(r.code, 0);
    // Kept with -gu1: the program holds all four.
    User keep("Nozoku=False\n");
    fs::copy_file(u.in / "mixed.lzh", keep.in / "mixed.lzh");
    RunResult k = keep.batch({(keep.in / "mixed.lzh").string()}, "dos");
    EXPECT_EQ(lines(k.out)[2], "　自己解凍ファイルを作成終了しました") << k.out;
    EXPECT_GT(fs::file_size(keep.out / "MIXED.EXE"), fs::file_size(u.out / "MIXED.EXE"));
}

TEST(BatchEndToEnd, BusyLibraryFromAnotherProcess) {
    REQUIRE_TOOL("flock");
    User u;
    fs::copy_file(corpus / "lzh/lha255e/lh5.lzh", u.in / "a.lzh");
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
    RunResult r = u.batch({(u.in / "a.lzh").string()});
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("現在UNLHA32.DLLは使用中です"), std::string::npos) << r.err;
    auto log = lines(r.out);
    EXPECT_EQ(log[2], "　自己解凍ファイルを作成失敗しました");
    EXPECT_TRUE(listDir(u.out).empty());
}

TEST(BatchEndToEnd, FullDiskStopsTheRun) {
    User u;
    // Room for one program (the module and a small archive) and some to spare, not for a second one.
    const auto module = fs::file_size(fs::path(QUILLMARK_TEST_SYSTEM_DIR) / "SFXLNX.BIN");
    const std::string size = "size=" + std::to_string((module + 80 * 1024) / 1024) + "k";
    if (mount("tmpfs", u.out.c_str(), "tmpfs", 0, size.c_str()) != 0)
        QM_SKIP("cannot mount a tmpfs here (needs root)");
    fs::copy_file(corpus / "lzh/lha255e/lh5.lzh", u.in / "first.lzh");
    // A second archive too large for what is left, and a third that must not be tried.
    std::string big(400000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char((i * 2654435761u) >> 13);
    writeFile(u.home / "src" / "big.bin", big);
    RunResult made = run({which("lha"), "c2z", (u.in / "big.lzh").string(), "big.bin"}, u.home / "src");
    fs::copy_file(corpus / "lzh/lha255e/lh0.lzh", u.in / "third.lzh");
    RunResult r =
        u.batch({(u.in / "first.lzh").string(), (u.in / "big.lzh").string(), (u.in / "third.lzh").string()});
    auto names = listDir(u.out);
    umount(u.out.c_str());
    if (made.code != 0) QM_SKIP("jlha is missing");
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
        umount(u.out.c_str());
        QM_SKIP("cannot make a read-only mount here (needs root)");
    }
    fs::copy_file(corpus / "lzh/lha255e/lh5.lzh", u.in / "a.lzh");
    fs::copy_file(corpus / "lzh/lha255e/lh0.lzh", u.in / "b.lzh");
    RunResult r = u.batch({(u.in / "a.lzh").string(), (u.in / "b.lzh").string()});
    umount(u.out.c_str());
    EXPECT_EQ(r.code, 2);
    auto log = lines(r.out);
    ASSERT_GE(log.size(), 5u) << r.out;
    EXPECT_EQ(log[2], "　自己解凍ファイルの格納先が書き込みできません");
    EXPECT_EQ(log[3], "　自己解凍ファイルを作成失敗しました");
    EXPECT_EQ(log[4], "中断しました");
}

} // namespace
