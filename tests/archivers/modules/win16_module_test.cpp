// SFXW16.BIN, the 16-bit Windows module, under wine: programs made by quillmark-batch --kind win16 from
// archives jlha makes (header levels 0-2, stored, -lh5-, -lh7-, folders, empty files, Shift-JIS names)
// extract the archived tree byte for byte in silent mode; damage leaves no partial file and is written
// into the result file (wine gives every Win16 program the exit status 0, so the result file is the
// only report a script gets).
#include "../catalogue.h"
#include "extract_run.h"
#include "prerequisite.h"
#include "sfx_test_util.h"
#include "trailer.h"
#include "wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sfxtest;

namespace {

fs::path win16Module() {
    return systemDir() / QM_SFX_MODULE_WIN16;
}

// One wine prefix for the whole test binary, booted once, with a Japanese locale (code page 932 for wine)
// compiled into it, since this system may have none installed.
auto* const wine = qm::test::WineEnvironment::add({.japanese = true});

#define REQUIRE_WINE()                                                                                       \
    if (!wine->ready()) QM_SKIP(wine->why())

using qm::test::windowsPath;

struct Extracted {
    qm::test::Ran run;
    std::string result; // the result file, converted from Shift-JIS
};

// Runs exe /S -d dest -r result [extra...] and reads the result file.
Extracted extractSilently(const fs::path& exe, const fs::path& dest, const fs::path& work,
                          const std::vector<std::string>& extra = {}) {
    fs::path result = work / "result.log";
    fs::remove(result);
    std::vector<std::string> argv{which("wine"), exe.string(),       "/S", "-d", windowsPath(dest),
                                  "-r",          windowsPath(result)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Extracted e;
    e.run = qm::test::run(argv, {.cwd = work, .env = wine->env(), .newSession = true});
    e.result = cp932ToUtf8(readFile(result));
    return e;
}

// jlha writes Shift-JIS names when asked to.
bool jlha(const std::string& command, const fs::path& archive, const fs::path& src,
          const std::vector<std::string>& files) {
    std::vector<std::string> argv = {qm::test::jlha(), command, fs::absolute(archive).string()};
    argv.insert(argv.end(), files.begin(), files.end());
    return qm::test::run(argv, {.cwd = src,
                                .env = {"JAVA_TOOL_OPTIONS=-Dlha.encoding=MS932", "LC_ALL=C.UTF-8"},
                                .newSession = true})
                   .code == 0 &&
           fs::exists(archive);
}

// 8.3 names, as a Windows 3.x program writes them, so the extracted tree is the archived one exactly.
void makeSourceTree(const fs::path& root) {
    std::string text;
    for (int i = 0; i < 4000; i++)
        text += "line " + std::to_string(i) + " of the text\r\n";
    std::string binary(70000, '\0');
    for (size_t i = 0; i < binary.size(); i++)
        binary[i] = static_cast<char>((i * 2654435761u) >> 13);
    writeFile(root / "README.TXT", "hello\r\n");
    writeFile(root / "EMPTY.DAT", "");
    writeFile(root / "DATA" / "TEXT.TXT", text);
    writeFile(root / "DATA" / "BINARY.BIN", binary);
    writeFile(root / "DATA" / "DEEP" / "LAST.TXT", "deep\r\n");
    writeFile(root / "\xE8\xA1\xA8.TXT", "hyou\r\n");                        // 表: 95 5C in Shift-JIS
    writeFile(root / "\xE6\x97\xA5\xE6\x9C\xAC" / "\xE6\x96\x87.TXT", text); // 日本\文
    fs::create_directories(root / "EMPTYDIR");
}

const std::vector<std::string> kFiles = {"README.TXT", "EMPTY.DAT",        "DATA",
                                         "EMPTYDIR",   "\xE8\xA1\xA8.TXT", "\xE6\x97\xA5\xE6\x9C\xAC"};

fs::path quillmarkBatch() {
    return systemDir().parent_path() / "quillmark-batch";
}

// quillmark-batch --kind win16, through the real LZH library, as the "Ｗｉｎ１６" button makes programs.
fs::path makeWithBatch(const fs::path& archive, const fs::path& work) {
    fs::path out = work / "made", home = work / "home";
    fs::create_directories(out);
    fs::create_directories(home / "cfg");
    fs::create_directories(home / "run");
    qm::test::Ran r =
        qm::test::run({quillmarkBatch().string(), "--kind", "win16", "--out", out.string(), archive.string()},
                      {.cwd = work,
                       .env = {"XDG_CONFIG_HOME=" + (home / "cfg").string(),
                               "XDG_RUNTIME_DIR=" + (home / "run").string(), "HOME=" + home.string()},
                       .newSession = true});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> made = listDir(out);
    EXPECT_EQ(made.size(), 1u) << r.out;
    return made.empty() ? fs::path() : out / made.front();
}

TEST(Win16Module, IsAnNeProgramUnder32KB) {
    std::string bytes = readFile(win16Module());
    ASSERT_GE(bytes.size(), 0x40u);
    EXPECT_LE(bytes.size(), 32768u) << "the module is meant to stay within 32 KB";
    if (which("file").empty()) QM_SKIP("file(1) missing");
    qm::test::Ran f = qm::test::run({which("file"), "-b", win16Module().string()},
                                    {.cwd = systemDir(), .newSession = true});
    EXPECT_EQ(f.out.rfind("MS-DOS executable, NE for MS Windows 3.x", 0), 0u) << f.out;
}

TEST(Win16Module, ProgramsMadeByTheBatchExtractTheArchivedTreeByteIdentical) {
    REQUIRE_WINE();
    QM_REQUIRE_JLHA();
    if (!fs::exists(quillmarkBatch())) QM_SKIP("quillmark-batch is not built");
    TempDir work;
    makeSourceTree(work / "src");
    Tree want = readTree(work / "src");
    int made = 0;
    // Header levels 0, 1, 2; stored, -lh5-, -lh7-.
    for (const char* cmd : {"c0zq", "c0o5q", "c1o5q", "c1zq", "c2o5q", "c2o7q", "c2zq"}) {
        SCOPED_TRACE(cmd);
        fs::path archive = work / (std::string("A") + (cmd + 1) + ".LZH");
        ASSERT_TRUE(jlha(cmd, archive, work / "src", kFiles));
        fs::path exe = makeWithBatch(archive, work / cmd);
        ASSERT_TRUE(fs::exists(exe));
        fs::path dest = work / cmd / "dest";
        Extracted e = extractSilently(exe, dest, work / cmd);
        EXPECT_NE(e.result.find("exit 0"), std::string::npos) << e.result << e.run.err;
        EXPECT_EQ(readTree(dest), want) << e.result;
        made++;
    }
    EXPECT_EQ(made, 7);
}

// A flipped byte inside -lh5- data (the payload's CRC-32 made to match it, so only the entry's CRC-16
// can tell): that file is not written, no temporary file stays, the others are extracted, and the
// result says so. A payload whose CRC-32 does not match: nothing at all is written.
TEST(Win16Module, DamageLeavesNoPartialFileAndIsReported) {
    REQUIRE_WINE();
    QM_REQUIRE_JLHA();
    TempDir work;
    makeSourceTree(work / "src");
    fs::path archive = work / "A.LZH";
    ASSERT_TRUE(jlha("c2o5q", archive, work / "src", {"README.TXT", "DATA"}));
    std::string bytes = readFile(archive);
    size_t at = bytes.find("TEXT.TXT");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 400] = static_cast<char>(bytes[at + 400] ^ 0x55);
    writeFile(work / "BAD.LZH", bytes);
    makeSfx(win16Module(), work / "BAD.LZH", work / "BAD.EXE", QM_SFX_FLAG_KEEP_FOLDERS);

    Extracted e = extractSilently(work / "BAD.EXE", work / "dest", work.path());
    // The result speaks the system's language (Japanese here), with the catalogue's texts.
    EXPECT_NE(e.result.find("DATA\\TEXT.TXT: " + catalogue::text(QM_MSG_CATALOGUE, "r_crc", 1)),
              std::string::npos)
        << e.result;
    EXPECT_NE(e.result.find("exit 1"), std::string::npos) << e.result;
    Tree got = readTree(work / "dest");
    EXPECT_EQ(got.count("DATA/TEXT.TXT"), 0u);
    EXPECT_EQ(got["README.TXT"], digest("hello\r\n"));
    for (const auto& [name, content] : got)
        EXPECT_EQ(name.find("$$$"), std::string::npos) << "a temporary file stayed: " << name;

    uint32_t wrong = 0x12345678;
    makeSfx(win16Module(), archive, work / "CRC.EXE", QM_SFX_FLAG_KEEP_FOLDERS, &wrong);
    e = extractSilently(work / "CRC.EXE", work / "dest2", work.path());
    EXPECT_NE(e.result.find(catalogue::text(QM_MSG_CATALOGUE, "r_payload_crc", 1)), std::string::npos)
        << e.result;
    EXPECT_NE(e.result.find("exit 2"), std::string::npos) << e.result;
    EXPECT_TRUE(readTree(work / "dest2").empty());
}

// An existing file is replaced only with the recipient's -y: silent mode has no one to ask.
TEST(Win16Module, ExistingFilesAreKeptWithoutConsent) {
    REQUIRE_WINE();
    QM_REQUIRE_JLHA();
    TempDir work;
    makeSourceTree(work / "src");
    fs::path archive = work / "A.LZH";
    ASSERT_TRUE(jlha("c2o5q", archive, work / "src", {"README.TXT", "EMPTY.DAT"}));
    makeSfx(win16Module(), archive, work / "A.EXE", QM_SFX_FLAG_KEEP_FOLDERS);
    writeFile(work / "dest" / "README.TXT", "mine\r\n");

    Extracted e = extractSilently(work / "A.EXE", work / "dest", work.path());
    EXPECT_NE(e.result.find("README.TXT: " + catalogue::text(QM_MSG_CATALOGUE, "r_exists", 1)),
              std::string::npos)
        << e.result;
    EXPECT_NE(e.result.find("exit 1"), std::string::npos) << e.result;
    EXPECT_EQ(readFile(work / "dest" / "README.TXT"), "mine\r\n");
    EXPECT_TRUE(fs::exists(work / "dest" / "EMPTY.DAT"));

    e = extractSilently(work / "A.EXE", work / "dest", work.path(), {"-y"});
    EXPECT_NE(e.result.find("exit 0"), std::string::npos) << e.result;
    EXPECT_EQ(readFile(work / "dest" / "README.TXT"), "hello\r\n");
}

// The silent form's result file never replaces a file of its name (a SETUP.LOG of the recipient's beside
// the program, or the file -r names): the run is refused as a bad command line (exit 3), and nothing is
// extracted.
TEST(Win16Module, ResultFileNeverReplacesAFile) {
    REQUIRE_WINE();
    TempDir work;
    writeFile(work / "a.lzh", lzhLevel2({{"", "A.TXT", "a", false}}));
    makeSfx(win16Module(), work / "a.lzh", work / "SETUP.EXE", QM_SFX_FLAG_KEEP_FOLDERS);
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "-r MINE.TXT" : "SETUP.LOG");
        fs::path mine = work / (named ? "MINE.TXT" : "SETUP.LOG");
        writeFile(mine, "mine\r\n");
        std::vector<std::string> argv{which("wine"), (work / "SETUP.EXE").string(), "/S", "-d",
                                      windowsPath(work / "dest")};
        if (named) argv.insert(argv.end(), {"-r", windowsPath(mine)});
        qm::test::Ran r =
            qm::test::run(argv, {.cwd = work.path(),
                                 .env = wine->env(),
                                 .newSession = true}); // wine ends with 0 whatever a Win16 program says
        EXPECT_EQ(readFile(mine), "mine\r\n") << r.err;
        EXPECT_FALSE(fs::exists(work / "dest"));
    }
}

// Windows hands a Win16 program at most 126 characters of its command line and cuts the rest: a tail of
// that length is refused (exit 3, said in the default result file), never taken as a cut folder name.
TEST(Win16Module, CommandTailAtTheLimitIsRefused) {
    REQUIRE_WINE();
    TempDir work;
    writeFile(work / "a.lzh", lzhLevel2({{"", "A.TXT", "a", false}}));
    makeSfx(win16Module(), work / "a.lzh", work / "SETUP.EXE", QM_SFX_FLAG_KEEP_FOLDERS);
    const std::string said = catalogue::text(QM_MSG_CATALOGUE, "w16_tail_too_long", 1).substr(4);
    // The tail is " /S -d DIR -r FILE": DIR is made as long as the row asks.
    const std::string result = windowsPath(work / "R.LOG");
    const size_t fixed = std::string(" /S -d  -r ").size() + result.size();
    for (size_t tail : {size_t(125), size_t(126), size_t(160)}) {
        SCOPED_TRACE(tail);
        std::string base = windowsPath(work / ("d" + std::to_string(tail)));
        std::string dir = base + std::string(tail - fixed - base.size(), 'x');
        fs::remove(work / "R.LOG");
        fs::remove(work / "SETUP.LOG");
        qm::test::Ran r =
            qm::test::run({which("wine"), (work / "SETUP.EXE").string(), "/S", "-d", dir, "-r", result},
                          {.cwd = work.path(), .env = wine->env(), .newSession = true});
        if (tail < 126) {
            EXPECT_NE(cp932ToUtf8(readFile(work / "R.LOG")).find("exit 0"), std::string::npos) << r.err;
            EXPECT_TRUE(fs::exists(work / dir.substr(base.size() - 4) / "A.TXT"));
            continue;
        }
        std::string log = cp932ToUtf8(readFile(work / "SETUP.LOG"));
        EXPECT_NE(log.find(said), std::string::npos) << log;
        EXPECT_NE(log.find("exit 3"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(work / "R.LOG"));
        for (const auto& n : listDir(work.path()))
            EXPECT_NE(n.rfind("d" + std::to_string(tail), 0), 0u) << "a folder of a cut name: " << n;
    }
}

// Links already in the destination are never written through: an entry below a folder link is refused and
// the folder it leads to stays untouched; with -y, a file link is replaced by the new file and what it
// led to keeps its bytes. (wine shows the prefix's drive with Unix links as they are.)
TEST(Win16Module, LinksInTheDestinationAreNeverWrittenThrough) {
    REQUIRE_WINE();
    QM_REQUIRE_JLHA();
    TempDir work;
    writeFile(work / "src" / "LINK" / "EVIL.TXT", "evil\r\n");
    writeFile(work / "src" / "README.TXT", "hello\r\n");
    fs::path archive = work / "A.LZH";
    ASSERT_TRUE(jlha("c2o5q", archive, work / "src", {"LINK", "README.TXT"}));
    makeSfx(win16Module(), archive, work / "A.EXE", QM_SFX_FLAG_KEEP_FOLDERS);
    writeFile(work / "outside" / "KEEP.TXT", "mine\r\n");
    fs::create_directories(work / "dest");
    fs::create_directory_symlink(work / "outside", work / "dest" / "LINK");
    fs::create_symlink(work / "outside" / "KEEP.TXT", work / "dest" / "README.TXT");

    Extracted e = extractSilently(work / "A.EXE", work / "dest", work.path(), {"-y"});
    EXPECT_EQ(listDir(work / "outside"), std::vector<std::string>{"KEEP.TXT"}) << e.result;
    EXPECT_EQ(readFile(work / "outside" / "KEEP.TXT"), "mine\r\n") << e.result;
    EXPECT_NE(e.result.find("LINK\\EVIL.TXT: " + catalogue::text(QM_MSG_CATALOGUE, "r_not_folder", 1)),
              std::string::npos)
        << e.result;
    EXPECT_NE(e.result.find("exit 1"), std::string::npos) << e.result;
    EXPECT_TRUE(fs::is_symlink(work / "dest" / "LINK"));
    EXPECT_FALSE(fs::is_symlink(work / "dest" / "README.TXT"));
    EXPECT_EQ(readFile(work / "dest" / "README.TXT"), "hello\r\n") << e.result;
}

// A generated BASE~N name never lands on a name the destination already has, a file or a folder, even with
// -y: on Windows such a name may be the alias of an unrelated long-named file.
TEST(Win16Module, GeneratedShortNamesSkipNamesOnTheDisk) {
    REQUIRE_WINE();
    QM_REQUIRE_JLHA();
    TempDir work;
    writeFile(work / "src" / "longname_report.txt", "new file\r\n");
    writeFile(work / "src" / "longfolder" / "IN.TXT", "new folder\r\n");
    fs::path archive = work / "A.LZH";
    ASSERT_TRUE(jlha("c2o5q", archive, work / "src", {"longname_report.txt", "longfolder"}));
    makeSfx(win16Module(), archive, work / "A.EXE", QM_SFX_FLAG_KEEP_FOLDERS);
    writeFile(work / "dest" / "LONGNA~1.TXT", "mine\r\n");
    writeFile(work / "dest" / "LONGFO~1" / "IN.TXT", "my folder\r\n");

    Extracted e = extractSilently(work / "A.EXE", work / "dest", work.path(), {"-y"});
    EXPECT_NE(e.result.find("exit 0"), std::string::npos) << e.result;
    Tree want = {{"LONGNA~1.TXT", digest("mine\r\n")},
                 {"LONGFO~1/", ""},
                 {"LONGFO~1/IN.TXT", digest("my folder\r\n")},
                 {"LONGNA~2.TXT", digest("new file\r\n")},
                 {"LONGFO~2/", ""},
                 {"LONGFO~2/IN.TXT", digest("new folder\r\n")}};
    EXPECT_EQ(readTree(work / "dest"), want) << e.result;
}

// This kind creates no symbolic links: the result says so once for all of them (exit 1, "some skipped")
// and names none of them; /S -t takes a link as any entry and passes.
TEST(Win16Module, LinksAreNotCreatedAndSaidOnce) {
    REQUIRE_WINE();
    TempDir work;
    writeFile(work / "A.LZH", lzhLevel2({{"", "F.TXT", "f", false},
                                         lzhLink("", "l1", "F.TXT"),
                                         lzhLink("", "l2", "../../outside")}));
    makeSfx(win16Module(), work / "A.LZH", work / "A.EXE", QM_SFX_FLAG_KEEP_FOLDERS);
    std::string count = catalogue::text(QM_MSG_CATALOGUE, "link_not_made", 1);
    count.replace(count.find("%lu"), 3, "2");
    const std::string once = catalogue::text(QM_MSG_CATALOGUE, "r_link", 1) + " (" + count + ")";

    Extracted e = extractSilently(work / "A.EXE", work / "dest", work.path());
    size_t at = e.result.find(once);
    EXPECT_NE(at, std::string::npos) << e.result;
    EXPECT_EQ(e.result.find(once, at + 1), std::string::npos) << e.result;
    EXPECT_EQ(e.result.find("l1"), std::string::npos) << e.result;
    EXPECT_NE(e.result.find("exit 1"), std::string::npos) << e.result;
    EXPECT_EQ(readTree(work / "dest"), (Tree{{"F.TXT", digest("f")}})) << e.result;

    e = extractSilently(work / "A.EXE", work / "dest2", work.path(), {"-t"});
    EXPECT_NE(e.result.find("exit 0"), std::string::npos) << e.result;
    EXPECT_NE(e.result.find("l2\r\n"), std::string::npos) << e.result;
    EXPECT_FALSE(fs::exists(work / "dest2"));
}

// Names stored in UTF-16 as well (Windows archivers) are the names, mapped to 8.3 as every name is: what
// the DOS rules cannot keep (here every character outside ASCII) makes a short name; nothing of the
// code-page name is used.
TEST(Win16Module, NamesOfTheUnicodeHeaders) {
    REQUIRE_WINE();
    TempDir work;
    writeFile(work / "A.LZH", lzhLevel2({lzhUnicode("", "ÜÖÄüöä.txt", "1", "______.txt"),
                                         lzhUnicode("フォルダー/中", "表示.txt", "2", "______.txt"),
                                         lzhUnicode("", "한국어 😀.txt", "3", "___ _.txt"),
                                         lzhUnicode("", "readme.txt", "4", "x.txt")}));
    makeSfx(win16Module(), work / "A.LZH", work / "A.EXE", QM_SFX_FLAG_KEEP_FOLDERS);
    Extracted e = extractSilently(work / "A.EXE", work / "dest", work.path());
    // The result is CP932 around the names as stored: read as bytes.
    const std::string result = readFile(work / "result.log");
    EXPECT_NE(result.find("exit 0"), std::string::npos) << result;
    Tree want = {{"FILE~1.TXT", digest("1")}, {"FILE~1/", ""},
                 {"FILE~1/FILE~1/", ""},      {"FILE~1/FILE~1/FILE~1.TXT", digest("2")},
                 {"FILE~2.TXT", digest("3")}, {"README.TXT", digest("4")}};
    EXPECT_EQ(readTree(work / "dest"), want) << e.result;
}

// The console and device names of Windows are mapped to short names like the DOS devices; the files are
// written under those.
TEST(Win16Module, ConsoleAndDeviceNamesAreMapped) {
    REQUIRE_WINE();
    QM_REQUIRE_JLHA();
    TempDir work;
    const std::vector<std::string> names = {"CONIN$", "CONOUT$", "conin$.txt"};
    for (const auto& n : names)
        writeFile(work / "src" / n, n + "\r\n");
    fs::path archive = work / "A.LZH";
    ASSERT_TRUE(jlha("c2o5q", archive, work / "src", names));
    makeSfx(win16Module(), archive, work / "A.EXE", QM_SFX_FLAG_KEEP_FOLDERS);

    Extracted e = extractSilently(work / "A.EXE", work / "dest", work.path());
    EXPECT_NE(e.result.find("exit 0"), std::string::npos) << e.result;
    Tree want = {{"CONIN$~1", digest("CONIN$\r\n")},
                 {"CONOUT~1", digest("CONOUT$\r\n")},
                 {"CONIN$~1.TXT", digest("conin$.txt\r\n")}};
    EXPECT_EQ(readTree(work / "dest"), want) << e.result;
}

// ---- the window, on Xvfb with openbox -------------------------------------------------------------------

// A process that runs beside the test (the X server, the window manager, the program), its output dropped,
// in a session of its own, and ended with SIGTERM with the test.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env)
        : proc_(
              argv,
              {.cwd = cwd, .env = env, .newSession = true, .outFile = "/dev/null", .errFile = "/dev/null"}) {}
    ~Child() {
        if (proc_.started() && !proc_.ended()) {
            proc_.kill(SIGTERM);
            proc_.waitKilled();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Waits for the process to end (at most the deadline); its exit status, or -1 while it runs.
    int wait(std::chrono::seconds deadline) {
        auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) { // looks at least once, so a deadline of 0 asks whether it has ended
            if (proc_.ended()) {
                int status = proc_.waitKilled();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

private:
    qm::test::Process proc_;
};

// Xvfb on a display it picks itself, with openbox managing the windows.
class Desktop {
public:
    Desktop() {
        if (which("Xvfb").empty() || which("openbox").empty() || which("xdotool").empty() ||
            which("xprop").empty()) {
            why = "Xvfb, openbox, xdotool or xprop missing (scripts/setup installs them)";
            missingTools = true;
            return;
        }
        // Xvfb writes its display number to the pipe's write end, the one descriptor it inherits.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[1], F_SETFD, 0) != 0) {
            why = "pipe failed";
            return;
        }
        xvfb_ = std::make_unique<Child>(std::vector<std::string>{which("Xvfb"), "-displayfd",
                                                                 std::to_string(fds[1]), "-screen", "0",
                                                                 "800x600x24", "-nolisten", "tcp"},
                                        fs::temp_directory_path(), std::vector<std::string>{});
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            why = "Xvfb did not start";
            return;
        }
        display = ":" + number;
        // openbox has been seen to end at once now and then on a loaded machine: a window manager that has
        // not taken the screen within the bound is started again, up to three times.
        int status = -1;
        for (int attempt = 0; attempt < 3 && !managed(); attempt++) {
            wm =
                std::make_unique<Child>(std::vector<std::string>{which("openbox")}, fs::temp_directory_path(),
                                        std::vector<std::string>{"DISPLAY=" + display});
            for (int i = 0; i < 200 && !managed() && (status = wm->wait(std::chrono::seconds(0))) < 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!managed())
            why = "openbox did not start" +
                  (status >= 0 ? " (it ended with status " + std::to_string(status) + ")" : std::string());
    }
    ~Desktop() {
        wm.reset();
        xvfb_.reset();
    }
    // xdotool on this display.
    qm::test::Ran xdotool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{which("xdotool")};
        argv.insert(argv.end(), args.begin(), args.end());
        return qm::test::run(
            argv, {.cwd = fs::temp_directory_path(), .env = {"DISPLAY=" + display}, .newSession = true});
    }
    // The windows whose title matches the pattern, in creation order.
    std::vector<std::string> windows(const std::string& pattern) const {
        qm::test::Ran r = xdotool({"search", "--onlyvisible", "--name", pattern});
        std::vector<std::string> ids;
        std::stringstream lines(r.out);
        for (std::string id; std::getline(lines, id);)
            if (!id.empty()) ids.push_back(id);
        return ids;
    }
    // Waits until a window matching the pattern shows that is not one of `seen`; its id, or "".
    std::string waitForWindow(const std::string& pattern, const std::vector<std::string>& seen = {}) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& id : windows(pattern))
                if (std::find(seen.begin(), seen.end(), id) == seen.end()) return id;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }
    std::string why, display;
    bool missingTools = false;

private:
    // openbox has taken the screen when the root window names it as the window manager.
    bool managed() const {
        return qm::test::run(
                   {"/bin/sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"},
                   {.cwd = fs::temp_directory_path(), .env = {"DISPLAY=" + display}, .newSession = true})
                   .code == 0;
    }
    std::unique_ptr<Child> xvfb_;
    std::unique_ptr<Child> wm;
};

// The window driven as a recipient drives it: the destination given, the Extract button clicked, the
// question about an existing file answered No, the final message closed. The files are extracted byte
// for byte, the existing one is kept, the program ends.
TEST(Win16Module, WindowExtractsThroughItsExtractButtonAndAsksBeforeReplacing) {
    REQUIRE_WINE();
    QM_REQUIRE_JLHA();
    Desktop desk;
    if (desk.missingTools) QM_SKIP(desk.why);
    ASSERT_TRUE(desk.why.empty()) << desk.why;
    TempDir work;
    makeSourceTree(work / "src");
    fs::path archive = work / "A.LZH";
    ASSERT_TRUE(jlha("c2o5q", archive, work / "src", kFiles));
    makeSfx(win16Module(), archive, work / "SETUP.EXE", QM_SFX_FLAG_KEEP_FOLDERS);
    writeFile(work / "dest" / "README.TXT", "mine\r\n");

    std::vector<std::string> env = wine->env();
    for (auto& e : env)
        if (e.rfind("DISPLAY=", 0) == 0) e = "DISPLAY=" + desk.display;
    // The prefix's wine processes started without a display for the silent tests; start them anew on this
    // one.
    wine->keepServer();
    Child program({which("wine"), (work / "SETUP.EXE").string(), "-d", windowsPath(work / "dest")},
                  work.path(), env);

    std::string main = desk.waitForWindow("SETUP\\.EXE$");
    ASSERT_FALSE(main.empty()) << "the window did not show";
    // The Extract button's middle, in the window's client area (win16.c lays it out at 240,96 88x28).
    EXPECT_EQ(desk.xdotool({"mousemove", "--window", main, "284", "110", "click", "1"}).code, 0);

    std::string question = desk.waitForWindow(
        "^\xE8\x87\xAA\xE5\xB7\xB1\xE8\xA7\xA3\xE5\x87\x8D\xE6\x9B\xB8\xE5\xBA\xAB$"); // 自己解凍書庫
    ASSERT_FALSE(question.empty()) << "no question about README.TXT";
    desk.xdotool({"windowactivate", "--sync", question});
    desk.xdotool({"key", "n"});

    std::string final = desk.waitForWindow(
        "^\xE8\x87\xAA\xE5\xB7\xB1\xE8\xA7\xA3\xE5\x87\x8D\xE6\x9B\xB8\xE5\xBA\xAB$", {question});
    ASSERT_FALSE(final.empty()) << "no final message";
    Tree want = readTree(work / "src");
    want["README.TXT"] = digest("mine\r\n");
    EXPECT_EQ(readTree(work / "dest"), want);

    desk.xdotool({"windowactivate", "--sync", final});
    desk.xdotool({"key", "Return"});
    EXPECT_EQ(program.wait(std::chrono::seconds(60)), 0) << "the program did not end after the final message";
}

// The destination chosen through Browse (COMMDLG's file dialog: the folder of the name typed is taken),
// then Extract: the files land in that folder, none in the default one (the program's own).
TEST(Win16Module, BrowseChoosesTheDestinationFolder) {
    REQUIRE_WINE();
    QM_REQUIRE_JLHA();
    Desktop desk;
    if (desk.missingTools) QM_SKIP(desk.why);
    ASSERT_TRUE(desk.why.empty()) << desk.why;
    TempDir work;
    makeSourceTree(work / "src");
    fs::path archive = work / "A.LZH";
    ASSERT_TRUE(jlha("c1o5q", archive, work / "src", kFiles));
    fs::create_directories(work / "app");
    fs::create_directories(work / "picked");
    makeSfx(win16Module(), archive, work / "app" / "SETUP.EXE", QM_SFX_FLAG_KEEP_FOLDERS);

    std::vector<std::string> env = wine->env();
    for (auto& e : env)
        if (e.rfind("DISPLAY=", 0) == 0) e = "DISPLAY=" + desk.display;
    wine->keepServer();
    Child program({which("wine"), (work / "app" / "SETUP.EXE").string()}, work / "app", env);

    std::string main = desk.waitForWindow("SETUP\\.EXE$");
    ASSERT_FALSE(main.empty()) << "the window did not show";
    // The Browse button's middle (334,30 88x24).
    EXPECT_EQ(desk.xdotool({"mousemove", "--window", main, "378", "42", "click", "1"}).code, 0);
    const std::string browseTitle = "^\xE5\xB1\x95\xE9\x96\x8B\xE5\x85\x88"; // 展開先
    std::string dialog = desk.waitForWindow(browseTitle);
    ASSERT_FALSE(dialog.empty()) << "the file dialog did not show";
    desk.xdotool({"windowactivate", "--sync", dialog});
    desk.xdotool({"type", "--delay", "20", windowsPath(work / "picked") + "\\FOLDER"});
    desk.xdotool({"key", "Return"});
    for (int i = 0; i < 600 && !desk.windows(browseTitle).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(desk.windows(browseTitle).empty()) << "the file dialog did not close";

    EXPECT_EQ(desk.xdotool({"mousemove", "--window", main, "284", "110", "click", "1"}).code, 0);
    std::string final =
        desk.waitForWindow("^\xE8\x87\xAA\xE5\xB7\xB1\xE8\xA7\xA3\xE5\x87\x8D\xE6\x9B\xB8\xE5\xBA\xAB$");
    ASSERT_FALSE(final.empty()) << "no final message";
    EXPECT_EQ(readTree(work / "picked"), readTree(work / "src"));
    EXPECT_EQ(listDir(work / "app"), std::vector<std::string>{"SETUP.EXE"})
        << "nothing in the default folder";
    desk.xdotool({"windowactivate", "--sync", final});
    desk.xdotool({"key", "Return"});
    EXPECT_EQ(program.wait(std::chrono::seconds(60)), 0) << "the program did not end after the final message";
}

} // namespace
