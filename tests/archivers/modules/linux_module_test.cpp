// SFXLNX.BIN as a real process: self-extractors made from archives of real tools (jlha, gcab) and of the
// corpus, compared with what lhasa and cabextract extract; hostile archives; the command line.
#include "../lzh_forms.h"
#include "corpus.h"
#include "prerequisite.h"
#include "sfx_test_util.h"

#include "extract_run.h"
#include "trailer.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>

using namespace sfxtest;

namespace {

const fs::path corpus = qm::test::corpusDir(QUILLMARK_CORPUS);
using qm::test::corpusFile;

#define REQUIRE_TOOL(name)                                                                                   \
    if (which(name).empty()) QM_SKIP(name << " is not installed (scripts/setup installs it)")

// Runs a self-extractor made from archive with the given arguments; the program lives in its own folder.
struct Sfx {
    TempDir dir;
    fs::path exe;
    explicit Sfx(const fs::path& archive, unsigned flags = QM_SFX_FLAG_KEEP_FOLDERS) {
        exe = dir / "TEST.EXE";
        makeSfx(linuxModule(), archive, exe, flags);
    }
    qm::test::Ran operator()(const std::vector<std::string>& args, const fs::path& cwd) const {
        std::vector<std::string> argv{exe.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return qm::test::run(argv, {.cwd = cwd, .newSession = true});
    }
};

// The source tree jlha and gcab archive: text, binary, an empty file, a folder, Japanese names (one of
// them with a Shift-JIS trail byte 0x5C: "ソ" is 83 5C).
void makeSourceTree(const fs::path& root) {
    std::mt19937 rng(42);
    std::string binary(70000, '\0');
    for (auto& c : binary)
        c = static_cast<char>(rng());
    std::string text;
    for (int i = 0; i < 4000; i++)
        text += "line " + std::to_string(i) + " of some text\n";
    writeFile(root / "readme.txt", "hello\n");
    writeFile(root / "data" / "random.bin", binary);
    writeFile(root / "data" / "text.txt", text);
    writeFile(root / "data" / "empty.dat", "");
    writeFile(root / "ソフト表.txt", text.substr(0, 5000));
}

// lhasa writes the raw bytes of Shift-JIS names (its known failure on Linux): the comparison converts them
// the way a Japanese system reads them.
Tree lhasaTree(const fs::path& root) {
    Tree raw = readTree(root), tree;
    for (auto& [name, content] : raw) {
        std::string conv = cp932ToUtf8(name);
        tree[conv.empty() ? name : conv] = content;
    }
    return tree;
}

Tree asciiOnly(const Tree& t) {
    Tree out;
    for (const auto& [k, v] : t)
        if (std::all_of(k.begin(), k.end(), [](unsigned char c) { return c < 0x80; })) out[k] = v;
    return out;
}

Tree withoutFolders(const Tree& t) {
    Tree out;
    for (const auto& [k, v] : t)
        if (k.empty() || k.back() != '/') out[k] = v;
    return out;
}

// ---- archives made by jlha: header levels x methods, Shift-JIS names ------------------------------------

struct JlhaCase {
    const char* level;
    const char* method; // jlha option: z stores, o5/o6/o7 choose -lh5-/-lh6-/-lh7-
    const char* expect; // method the compressible files get
};

class JlhaArchives : public testing::TestWithParam<JlhaCase> {};

TEST_P(JlhaArchives, ExtractLikeLhasaAndTheSource) {
    QM_REQUIRE_JLHA();
    REQUIRE_TOOL("lhasa");
    const auto& p = GetParam();
    TempDir work;
    makeSourceTree(work / "src");
    std::string cmd = std::string("c") + p.level + p.method;
    // jlha writes names in the encoding its property lha.encoding names: MS932 makes them Shift-JIS, as
    // Japanese archivers do.
    qm::test::Ran made = qm::test::run(
        {qm::test::jlha(), cmd, (work / "a.lzh").string(), "readme.txt", "data", "ソフト表.txt"},
        {.cwd = work / "src",
         .env = {"JAVA_TOOL_OPTIONS=-Dlha.encoding=MS932", "LC_ALL=C.UTF-8"},
         .newSession = true});
    ASSERT_EQ(made.code, 0) << made.err;
    std::string arc = readFile(work / "a.lzh");
    ASSERT_EQ(arc[20], p.level[0] - '0') << "header level";
    ASSERT_NE(arc.find(p.expect), std::string::npos);
    ASSERT_NE(arc.find(utf8ToCp932("ソフト表.txt")), std::string::npos)
        << "the Shift-JIS name is in the archive";

    Sfx sfx(work / "a.lzh");
    qm::test::Ran r = sfx({"-d", (work / "out").string()}, work.path());
    EXPECT_EQ(r.code, 0) << r.err;
    fs::create_directories(work / "ref");
    qm::test::Ran ref = qm::test::run({which("lhasa"), "xq", (work / "a.lzh").string()},
                                      {.cwd = work / "ref", .newSession = true});
    ASSERT_EQ(ref.code, 0) << ref.err;

    Tree ours = readTree(work / "out");
    EXPECT_EQ(ours, readTree(work / "src"));
    if (p.level[0] == '2') {
        EXPECT_EQ(ours, lhasaTree(work / "ref"));
    } else {
        // lhasa's known failure: in level 0/1 names it takes the trail byte 0x5C of "ソ" and "表" for a
        // separator and splits the file into folders. The ASCII-named entries must still agree.
        EXPECT_EQ(asciiOnly(ours), asciiOnly(lhasaTree(work / "ref")));
        EXPECT_TRUE(fs::exists(work / "ref" / "\x83")) << "lhasa no longer splits the name: compare it whole";
    }
    expectNoTempFiles(work.path());
}

INSTANTIATE_TEST_SUITE_P(, JlhaArchives,
                         testing::Values(JlhaCase{"0", "z", "-lh0-"}, JlhaCase{"1", "z", "-lh0-"},
                                         JlhaCase{"2", "z", "-lh0-"}, JlhaCase{"0", "o5", "-lh5-"},
                                         JlhaCase{"1", "o6", "-lh6-"}, JlhaCase{"2", "o7", "-lh7-"},
                                         JlhaCase{"0", "o7", "-lh7-"}, JlhaCase{"2", "o5", "-lh5-"}),
                         [](const auto& info) {
                             return std::string("level") + info.param.level + "_" + info.param.method;
                         });

// ---- archives made by gcab -------------------------------------------------------------------------------

class GcabArchives : public testing::TestWithParam<bool> {};

TEST_P(GcabArchives, ExtractLikeCabextractAndTheSource) {
    REQUIRE_TOOL("gcab");
    REQUIRE_TOOL("cabextract");
    TempDir work;
    makeSourceTree(work / "src");
    std::vector<std::string> argv{which("gcab"), "-c"};
    if (GetParam()) argv.push_back("-z");
    argv.push_back((work / "a.cab").string());
    for (const char* f : {"readme.txt", "data/random.bin", "data/text.txt", "data/empty.dat", "ソフト表.txt"})
        argv.push_back(f);
    qm::test::Ran made = qm::test::run(argv, {.cwd = work / "src", .newSession = true});
    ASSERT_EQ(made.code, 0) << made.err;

    Sfx sfx(work / "a.cab");
    qm::test::Ran r = sfx({"-q", "-d", (work / "out").string()}, work.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "") << "-q prints nothing when all is well";
    qm::test::Ran ref =
        qm::test::run({which("cabextract"), "-q", "-d", (work / "ref").string(), (work / "a.cab").string()},
                      {.cwd = work.path(), .newSession = true});
    ASSERT_EQ(ref.code, 0) << ref.err;
    Tree ours = readTree(work / "out");
    EXPECT_EQ(ours, readTree(work / "src"));
    EXPECT_EQ(ours, readTree(work / "ref"));
}

INSTANTIATE_TEST_SUITE_P(, GcabArchives, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "mszip" : "stored"; });

// A level-0 header without the data's CRC (early archivers end the header right after the name): the
// library verifies such an entry by its length alone, and the module extracts it the same way instead of
// reporting a CRC error. (lhasa is wrong here: it stops at such a header silently, lists nothing, exit 0.)
TEST(SfxLzh, LevelZeroWithoutCrcExtracts) {
    const std::string data = lzhforms::content(1000, 9);
    std::string e = lzhforms::levelOneEntry(0, "OLD.TXT", data);
    e.erase(22 + 7, 2); // the CRC after the name
    e[0] = static_cast<char>(e[0] - 2);
    unsigned sum = 0;
    for (size_t i = 2; i < 22 + 7; ++i)
        sum += static_cast<unsigned char>(e[i]);
    e[1] = static_cast<char>(sum);
    TempDir work;
    writeFile(work / "a.lzh", e + std::string(1, '\0'));
    Sfx sfx(work / "a.lzh");
    qm::test::Ran r = sfx({"-d", (work / "out").string()}, work.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readTree(work / "out"), (Tree{{"OLD.TXT", digest(data)}}));
}

// ---- the corpus ------------------------------------------------------------------------------------------

// Every LZH archive of the corpus but the hostile ones extracts to what lhasa extracts (names compared
// without letter case: lhasa lowers all-capital DOS names, we keep them as stored). Where lhasa fails (a
// method it lacks), we must fail too, naming the entry.
TEST(SfxCorpus, LzhMatchesLhasa) {
    REQUIRE_TOOL("lhasa");
    QM_REQUIRE_CORPUS(corpus);
    int compared = 0;
    for (const auto& e : fs::recursive_directory_iterator(corpusFile("lzh"))) {
        std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".lzh" && ext != ".lzs" && ext != ".pma")) continue;
        if (e.path().parent_path().filename() == "regression") continue;
        if (e.path().filename().string().find("symlink") != std::string::npos) continue; // hostile, below
        SCOPED_TRACE(e.path().string());
        if (e.path().filename() == "h0_subdir.lzh" && e.path().parent_path().filename() == "lha_unix114i") {
            // Level-0 folder entries with empty names (Unix LHA cannot store their names at level 0): they
            // name the destination itself and are passed over; the file after them is extracted. lhasa is
            // wrong here: it stops at the first of them, extracts nothing and still succeeds.
            TempDir work;
            qm::test::Ran r = Sfx(e.path())({"-d", (work / "out").string()}, work.path());
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(readTree(work / "out"), (Tree{{"hello.txt", digest("hello world\n")}}));
            fs::create_directories(work / "ref");
            qm::test::run({which("lhasa"), "xq", e.path().string()},
                          {.cwd = work / "ref", .newSession = true});
            EXPECT_TRUE(fs::is_empty(work / "ref")) << "lhasa reads past nameless folders now";
            continue;
        }
        TempDir work;
        fs::create_directories(work / "ref");
        qm::test::Ran ref = qm::test::run({which("lhasa"), "xq", e.path().string()},
                                          {.cwd = work / "ref", .newSession = true});
        Sfx sfx(e.path());
        qm::test::Ran r = sfx({"-d", (work / "out").string()}, work.path());
        if (ref.code != 0) {
            EXPECT_NE(r.code, 0) << "lhasa fails on this archive; so must we";
            EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(withoutFolders(readTree(work / "out", true)),
                      withoutFolders(readTree(work / "ref", true)));
            compared++;
        }
        expectNoTempFiles(work.path());
    }
    EXPECT_GT(compared, 40);
}

// CAB corpus against cabextract. Known differences: names without the UTF flag are CP932 for us (cabextract
// reads them as Latin-1), so those are checked against the corpus' own listings; a cabinet embedded in a
// larger file and the parts of a set are not whole cabinets and are refused or partly extracted.
TEST(SfxCorpus, CabMatchesCabextract) {
    REQUIRE_TOOL("cabextract");
    const fs::path dir = corpusFile("cab/cabextract-cabs");
    for (const char* name :
         {"simple.cab", "mixed.cab", "dir.cab", "case-ascii.cab", "case-utf8.cab", "large-files-cab.cab"}) {
        SCOPED_TRACE(name);
        TempDir work;
        qm::test::Ran ref =
            qm::test::run({which("cabextract"), "-q", "-d", (work / "ref").string(), (dir / name).string()},
                          {.cwd = work.path(), .newSession = true});
        Sfx sfx(dir / name);
        qm::test::Ran r = sfx({"-q", "-d", (work / "out").string()}, work.path());
        if (ref.code != 0) {
            EXPECT_NE(r.code, 0) << "cabextract fails on this cabinet; so must we";
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readTree(work / "out"), readTree(work / "ref"));
    }
}

TEST(SfxCorpus, CabShiftJisNamesMatchTheListing) {
    const fs::path dir = corpusFile("cab/cabextract-cabs");
    TempDir work;
    Sfx sfx(dir / "encoding-sjis.cab");
    qm::test::Ran r = sfx({"-d", (work / "out").string()}, work.path());
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> want;
    std::istringstream listing(readFile(dir / "encoding-sjis.txt"));
    for (std::string line; std::getline(listing, line);)
        if (!line.empty()) want.push_back(cp932ToUtf8(line));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listDir(work / "out"), want);
}

TEST(SfxCorpus, CabinetSetPartAndEmbeddedCabinet) {
    const fs::path dir = corpusFile("cab/cabextract-cabs");
    TempDir work;
    // search.cab holds a cabinet after other bytes: a self-extractor's payload must be the cabinet itself.
    qm::test::Ran r = Sfx(dir / "search.cab")({"-d", (work / "a").string()}, work.path());
    EXPECT_EQ(r.code, QM_EXTRACT_EXIT_FATAL);
    EXPECT_FALSE(fs::exists(work / "a"));
    // The first part of a set: what continues in the next part is reported by name.
    r = Sfx(dir / "split-1.cab")({"-d", (work / "b").string()}, work.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("another cabinet"), std::string::npos) << r.err;
}

// ---- system calls that must not grow with the entries or the bytes ---------------------------------------

// Runs the program under strace (tracing the calls of the set `trace`) with TZ unset, so that the C
// library's time zone handling is the one most recipients have. Returns the traced lines. (In sanitizer
// builds the leak check is off for it: LeakSanitizer cannot run under ptrace.)
std::vector<std::string> traced(const fs::path& exe, const std::vector<std::string>& args,
                                const fs::path& cwd, const std::string& trace) {
    TempDir t;
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string noLeaks =
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    std::vector<std::string> argv{which("env"), "-u", "TZ",  noLeaks, which("strace"),      "-f",
                                  "-qq",        "-e", trace, "-o",    (t / "log").string(), exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    qm::test::Ran r = qm::test::run(argv, {.cwd = cwd, .newSession = true});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(readFile(t / "log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

size_t countContaining(const std::vector<std::string>& lines, const std::string& what) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.find(what) != l.npos; }));
}

// A test run writes no file, so it converts no entry's time: each conversion (mktime) looks at the time zone
// file again, which was two thirds of a test of 10,000 entries. Entries with MS-DOS times, every one
// different: jlha's level 0 and 1 headers, and gcab's cabinet.
TEST(SfxLinux, TestingConvertsNoEntryTimes) {
    REQUIRE_TOOL("strace");
    QM_REQUIRE_JLHA();
    REQUIRE_TOOL("gcab");
    TempDir work;
    const int n = 150;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        writeFile(work / "src" / name, "entry " + std::to_string(i) + "\n");
        fs::last_write_time(work / "src" / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(24 * (i + 1)));
        names.push_back(name);
    }
    struct Kind {
        std::string archive;
        std::vector<std::string> make;
    };
    std::vector<Kind> kinds = {{"l0.lzh", {qm::test::jlha(), "c0", (work / "l0.lzh").string()}},
                               {"l1.lzh", {qm::test::jlha(), "c1", (work / "l1.lzh").string()}},
                               {"g.cab", {which("gcab"), "-c", (work / "g.cab").string()}}};
    for (auto& k : kinds) {
        k.make.insert(k.make.end(), names.begin(), names.end());
        qm::test::Ran made = qm::test::run(k.make, {.cwd = work / "src", .newSession = true});
        ASSERT_EQ(made.code, 0) << k.archive << ": " << made.err;
        Sfx sfx(work / k.archive);
        auto testing = traced(sfx.exe, {"-t", "-q"}, work.path(), "trace=newfstatat,stat,lstat,statx");
        EXPECT_LE(countContaining(testing, "/etc/localtime"), 2u)
            << k.archive << ": the time zone file is looked at per entry";
        // Extracting sets the times, so it converts them (and the conversion is seen here, or the count above
        // would prove nothing).
        auto extracting = traced(sfx.exe, {"-q", "-d", (work / ("out-" + k.archive)).string()}, work.path(),
                                 "trace=newfstatat,stat,lstat,statx");
        EXPECT_GE(countContaining(extracting, "/etc/localtime"), static_cast<size_t>(n - 1)) << k.archive;
        EXPECT_EQ(readTree(work / ("out-" + k.archive)), readTree(work / "src")) << k.archive;
    }
}

// liblhasa's decoders pull one to four bytes at a time: those come out of one read of the payload per 64 KB,
// not one read each. LArc's real -lz5- entry (221 KB packed, 1.2 MB) and the corpus's -lzs- one (330 KB).
TEST(SfxLinux, SmallPiecesOfLargeEntriesAreReadInBlocks) {
    REQUIRE_TOOL("strace");
    TempDir work;
    for (const fs::path& archive : {fs::path(QUILLMARK_LHASA_ARCHIVES) / "larc333" / "long.lzs",
                                    corpusFile("lzh/generated/lzs/long.lzs")}) {
        Sfx sfx(archive);
        auto reads = traced(sfx.exe, {"-t", "-q"}, work.path(), "trace=pread64");
        uint64_t packed = fs::file_size(archive);
        EXPECT_LE(reads.size(), packed / 32768 + 16) << archive << ": " << reads.size() << " reads";
        EXPECT_GE(reads.size(), packed / 65536) << archive << ": the reads are not seen";
    }
}

} // namespace
