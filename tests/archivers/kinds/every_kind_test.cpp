// Every kind of program from every archive the library accepts: the corpus and the generated forms are
// made through the real libraries into Linux, Windows console, Windows window (silent), Win16 and DOS
// programs; each program extracts under its own system (wine, DOSBox) and its -t passes (where the module
// has one). Extractions are compared with lhasa, cabextract or the generated tree; the short names of the
// DOS and Win16 modules through their 8.3 mapping; the entries a module cannot extract must be exactly the
// ones the maker left out with -gu0 and counted in its log.
//
// For speed every kind runs as one batch: the Linux and wine programs in parallel (one wineserver kept for
// the whole run), the DOS programs in one DOSBox start running a batch file.
#include "../lzh_forms.h"
#include "cab_gen.h"
#include "dosbox.h"
#include "lib_fixture.h"
#include "prerequisite.h"
#include "process.h"
#include "result_codes.h"
#include "wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iconv.h>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace qmtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// ---- processes: qm::test::run starts them with posix_spawn, so several threads may start them at once ----

// Runs job(0..n-1) on a few threads.
void parallel(size_t n, unsigned threads, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, threads); ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < n;)
                job(i);
        });
    for (auto& t : pool)
        t.join();
}

unsigned workers() {
    return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

// Every file and folder below root: relative path ('/' between parts, folders end in '/') -> contents.
using Tree = std::map<std::string, std::string>;
Tree readTree(const std::string& root) {
    Tree t;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return t;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Lexically: fs::relative would follow a link to what it names.
        std::string rel = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink())
            t[rel + "@"] = "";
        else if (it->is_directory())
            t[rel + "/"] = "";
        else
            t[rel] = readFile(it->path());
    }
    return t;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::vector<std::string> parts(const std::string& path) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) v.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return v;
}

// ---- the 8.3 names of the DOS and Win16 modules ----
// The exact short names are checked on archives of names chosen for it, against trees written by hand
// (kShortNames below), not against a second copy of the rule. Elsewhere (the corpus, the forms) a name the
// modules write is either the archived one in capitals or a short name of the BASE~N[.EXT] form, and holds
// the archived bytes.

std::string convert(const std::string& text, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in = text, out(text.size() * 4 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - ol);
    return out;
}

// Whether got (a host name, UTF-8) can be the module's 8.3 name for the archived part want (UTF-8): the
// same name upper-cased, or a short name of the form BASE~N[.EXT] (CP932 bytes: BASE and N at most 8
// together, EXT at most 3, neither holding a dot).
bool sameDosPart(const std::string& want, const std::string& got) {
    if (got == upper(want)) return true;
    std::string g = convert(got, "UTF-8", "CP932");
    if (g.empty()) g = got;
    static const std::regex shortName(R"(([^~.]+)~([1-9][0-9]*)(\.([^.]{1,3}))?)");
    std::smatch m;
    return std::regex_match(g, m, shortName) && m[1].length() + 1 + m[2].length() <= 8;
}

bool sameDosPath(const std::string& want, const std::string& got) {
    auto w = parts(want), g = parts(got);
    if (w.size() != g.size()) return false;
    for (size_t i = 0; i < w.size(); ++i)
        if (!sameDosPart(w[i], g[i])) return false;
    return true;
}

// ---- kinds of programs ----

enum Kind { Linux, Console, Window, Win16, Dos };

// The names archive (below) as the DOS and Win16 modules must write it, worked out by hand from their
// documented rule: a valid 8.3 name stays, in capitals; any other becomes BASE~N.EXT, N the first number
// free in the folder (the entries in archive order), BASE the name's allowed characters before its last dot
// in capitals, cut to leave room for ~N ("FILE" when none is left), EXT the first three allowed after it. A
// device name (con) is never kept as it is. DOSBox takes only ASCII names: Shift-JIS characters are not
// allowed there, while under wine in a Japanese locale the Win16 module keeps them, two bytes each.
const std::vector<std::pair<std::string, std::string>> kNamesArchive = {
    {"LongFileName.text", "first long name\r\n"},
    {"LongFileName2.text", "second long name\r\n"},
    {"Long Folder/inner file.txt", "inside a long folder\r\n"},
    {"a.b.c.txt", "dots\r\n"},
    {"con.txt", "a device name\r\n"},
    {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "nihon\r\n"}, // 日本.txt
    {"\xE8\xA1\xA8.txt", "hyou\r\n"},              // 表.txt: 95 5C in Shift-JIS
    {"README.TXT", "capitals only\r\n"},
    {"short.txt", "a short name\r\n"},
};
const std::map<Kind, std::map<std::string, std::string>> kShortNames = {
    {Dos,
     {{"LongFileName.text", "LONGFI~1.TEX"},
      {"LongFileName2.text", "LONGFI~2.TEX"},
      {"Long Folder/", "LONGFO~1/"},
      {"Long Folder/inner file.txt", "LONGFO~1/INNERF~1.TXT"},
      {"a.b.c.txt", "ABC~1.TXT"},
      {"con.txt", "CON~1.TXT"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "FILE~1.TXT"},
      {"\xE8\xA1\xA8.txt", "FILE~2.TXT"},
      {"README.TXT", "README.TXT"},
      {"short.txt", "SHORT.TXT"}}},
    {Win16,
     {{"LongFileName.text", "LONGFI~1.TEX"},
      {"LongFileName2.text", "LONGFI~2.TEX"},
      {"Long Folder/", "LONGFO~1/"},
      {"Long Folder/inner file.txt", "LONGFO~1/INNERF~1.TXT"},
      {"a.b.c.txt", "ABC~1.TXT"},
      {"con.txt", "CON~1.TXT"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.TXT"},
      {"\xE8\xA1\xA8.txt", "\xE8\xA1\xA8.TXT"},
      {"README.TXT", "README.TXT"},
      {"short.txt", "SHORT.TXT"}}},
};
struct KindInfo {
    const char* name;
    const char* lzhSwitch; // the maker's switch for LZH archives
    bool cab;              // whether the module reads cabinets
    bool hasTest;          // whether the module has -t
    bool shortNames;       // 8.3 names
};
const std::map<Kind, KindInfo> kinds = {
    {Linux, {"Linux", "-gl", true, true, false}},
    {Console, {"console", "-gc2", true, true, false}},
    {Window, {"window", "-gw2", true, false, false}},
    {Win16, {"Win16", "-jw2", false, false, true}},
    {Dos, {"DOS", "", false, true, true}},
};

// ---- what is known to differ from the reference, entry by entry ----
// Where lhasa or cabextract is wrong, or does what a module refuses by design, the table says what the
// reference does, what the modules do, and how the test compares.
enum class Rule {
    Refused,     // the entry is refused with a message (exit 1) by the kinds named; the rest is compared
    LinkNotMade, // a link the kinds named do not create (its target leads outside, or the kind makes none):
                 // said (exit 1), and compared as Refused; -t passes
    LeftOut,     // the maker leaves the entry out (-gu0) for the kinds named, naming it; the rest is compared
    Tree,        // the reference is wrong: the sound tree is the one given here, one row per file
    NamesDiffer, // names are read in another encoding: files compared by content, and counted
    Only,        // the reference extracts more than the archive's own entries: only these rows count
    ArchivedTree, // the reference is wrong on this entry (data: the path it writes); the archived tree is
                  // used
};
constexpr unsigned kLinux = 1 << 0, kConsole = 1 << 1, kWindow = 1 << 2, kWin16 = 1 << 3, kDos = 1 << 4;
constexpr unsigned kWindows = kConsole | kWindow, kLong = kLinux | kWindows, kShort = kWin16 | kDos,
                   kAll = kLong | kShort;
struct Known {
    const char* archive; // path under the corpus, or a generated archive's name
    const char* entry;   // the entry (as the reference names it), "" for the archive as a whole
    const char* reference;
    const char* ours;
    Rule rule;
    unsigned kinds = kAll;          // the kinds the row holds for
    const char* data = "";          // Tree: the file's contents
    int files[5] = {0, 0, 0, 0, 0}; // NamesDiffer: files each kind extracts (Linux .. DOS)
    unsigned extractFails = 0; // NamesDiffer: kinds that leave some entries unwritten, ending with exit 1
    unsigned testFails = 0;    // NamesDiffer: kinds whose -t fails some entries (refused names)
    int leftOutFolders = 0;    // Tree: of the entries -gu0 leaves out, how many are folders (no file lost)
};

// lhasa makes every link. The Linux module makes those whose target stays inside the folder; the Windows,
// Win16 and DOS modules make none (said once).
#define LINK_NOT_MADE(archive, entry, kinds)                                                                 \
    {                                                                                                        \
        archive, entry, "lhasa makes the symbolic link",                                                     \
            "not created (the target leads outside, or the kind makes no links): said, exit 1; -t passes",   \
            Rule::LinkNotMade, kinds                                                                         \
    }
#define LINK_INSIDE(archive, entry) LINK_NOT_MADE(archive, entry, kWindows | kShort)
#define LINK_OUTSIDE(archive, entry) LINK_NOT_MADE(archive, entry, kAll)
const Known knownDifferences[] = {
    LINK_INSIDE("lzh/lha_unix114i/h0_symlink.lzh", "symlink"),
    LINK_INSIDE("lzh/lha_unix114i/h1_symlink.lzh", "symlink"),
    LINK_INSIDE("lzh/lha_unix114i/h1_symlink2.lzh", "symlink"),
    LINK_OUTSIDE("lzh/lha_unix114i/h1_symlink3.lzh", "subdir/symlink"),
    LINK_INSIDE("lzh/lha_unix114i/h2_symlink.lzh", "symlink"),
    LINK_INSIDE("lzh/lha_unix114i/h2_symlink2.lzh", "symlink"),
    LINK_OUTSIDE("lzh/lha_unix114i/h2_symlink3.lzh", "subdir/symlink"),
    // foo.txt -> bar.txt, then the file foo.txt: the file is written, the link is not made over it.
    LINK_OUTSIDE("lzh/regression/symlink1.lzh", "etc"),
    LINK_OUTSIDE("lzh/regression/symlink2.lzh", "etc"),
    LINK_OUTSIDE("lzh/regression/symlink3.lzh", "etc"),
    // dotdot.lzh is made for no kind: the maker leaves out every entry (expectedRefusals). abspath.lzh and
    // badterm.lzh are made for every kind: each drops the leading separator of an absolute name, as lhasa
    // does, and extracts it inside the target.
    {"jlha names.lzh", "con.txt", "(the archived tree)",
     "the maker leaves the device name out for the Windows modules (-gu0, counted); DOS and Win16 give it a "
     "short name",
     Rule::LeftOut, kWindows},
    {"jlha names-level1.lzh", "con.txt", "(the archived tree)",
     "the maker leaves the device name out for the Windows modules (-gu0, counted); DOS and Win16 give it a "
     "short name",
     Rule::LeftOut, kWindows},
    // Where lhasa is wrong on these two archives, the test compares with the archived tree, and
    // LhasaIsWrongWhereTheTableSays checks that lhasa still gives what the row's data says.
    {"jlha names.lzh", "README.TXT", "lhasa lowers a name of capitals only", "written as stored",
     Rule::ArchivedTree, kAll, "readme.txt"},
    {"jlha names-level1.lzh", "README.TXT", "lhasa lowers a name of capitals only", "written as stored",
     Rule::ArchivedTree, kAll, "readme.txt"},
    {"jlha names.lzh", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "lhasa writes the Shift-JIS bytes as they are",
     "Linux writes UTF-8, Windows UTF-16 (the same name); DOS and Win16 the 8.3 name", Rule::ArchivedTree,
     kAll, "\x93\xFA\x96\x7B.txt"},
    {"jlha names-level1.lzh", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "lhasa writes the Shift-JIS bytes as they are",
     "Linux writes UTF-8, Windows UTF-16 (the same name); DOS and Win16 the 8.3 name", Rule::ArchivedTree,
     kAll, "\x93\xFA\x96\x7B.txt"},
    {"jlha names.lzh", "\xE8\xA1\xA8.txt", "lhasa writes the Shift-JIS bytes as they are",
     "Linux writes UTF-8, Windows UTF-16 (the same name); DOS and Win16 the 8.3 name", Rule::ArchivedTree,
     kAll, "\x95\\.txt"},
    {"jlha names-level1.lzh", "\xE8\xA1\xA8.txt",
     "lhasa splits the name at the trail byte 0x5C of 表 (95 5C): a folder \\x95 holding .txt",
     "every module writes 表.txt as one name", Rule::ArchivedTree, kAll, "\x95/.txt"},
    {"lzh/lha_unix114i/h0_subdir.lzh", "hello.txt",
     "lhasa stops at the first nameless folder entry and extracts nothing, with exit 0",
     "the two nameless folder entries are the destination itself and are passed over; hello.txt is extracted",
     Rule::Tree, kLong, "hello world\n"},
    {"lzh/lha_unix114i/h0_subdir.lzh",
     "hello.txt",
     "lhasa stops at the first nameless folder entry and extracts nothing, with exit 0",
     "the two nameless folder entries are left out by -gu0 (counted); hello.txt is extracted",
     Rule::Tree,
     kShort,
     "hello world\n",
     {},
     0,
     0,
     2},
    {"lzh/regression/badterm.lzh", "tmp/%1B]2;malicious%07%0A",
     "lhasa writes the name's control characters (an escape sequence, a bell, a line feed) as they are",
     "the Linux and Windows modules write each as %XX, inside the target (the leading separator dropped)",
     Rule::Tree, kLong, ""},
    {"cab/cabextract-cabs/search.cab", "hello.cab",
     "cabextract extracts every cabinet it finds inside the file, the inner ones too",
     "a program holds the first cabinet of a file, whose one entry is hello.cab", Rule::Only, kLong},
    // dirwalk-vulns.cab (cabextract writes every name, dropping leading separators and turning '..' into
    // 'xx') is not made: its names with a '..' part would be refused by the modules (expectedRefusals).
    {"cab/cabextract-cabs/encoding-latin1.cab",
     "",
     "cabextract takes names without the UTF-8 flag for ISO-8859-1",
     "the modules read them in the Japanese code page (CP932), bytes it lacks as %XX",
     Rule::NamesDiffer,
     kLong,
     "",
     {3, 3, 3}},
    {"cab/cabextract-cabs/encoding-koi8.cab",
     "",
     "cabextract takes names without the UTF-8 flag for ISO-8859-1",
     "the modules read them in the Japanese code page (CP932), bytes it lacks as %XX",
     Rule::NamesDiffer,
     kLong,
     "",
     {3, 3, 3}},
    {"cab/cabextract-cabs/encoding-sjis.cab",
     "",
     "cabextract writes the Shift-JIS names' bytes as they are",
     "the modules write them in UTF-8 (Linux) or UTF-16 (Windows), bytes CP932 lacks as %XX",
     Rule::NamesDiffer,
     kLong,
     "",
     {6, 6, 6}},
    {"cab/cabextract-cabs/utf8-stresstest.cab",
     "",
     "cabextract turns every invalid UTF-8 sequence into U+FFFD, so different names become one file and "
     "later entries overwrite earlier ones",
     "every invalid byte becomes %XX, so every entry keeps a file of its own, but for two of the same name, "
     "where the second is not written over the first (exit 1); not made for Windows, which refuses four "
     "names ending in a blank (expectedRefusals)",
     Rule::NamesDiffer,
     kLinux,
     "",
     {78},
     kLinux},
};
#undef LINK

std::vector<const Known*> knownFor(const std::string& archive, Kind kind) {
    std::vector<const Known*> v;
    for (const auto& k : knownDifferences)
        if (archive == k.archive && (k.kinds & (1u << kind))) v.push_back(&k);
    return v;
}

// The exit status a program of this kind ends its extraction (or its -t) with: 1 where it refuses
// something by design, else 0.
int expectedStatus(const std::string& archive, Kind kind, bool test) {
    for (const Known* k : knownFor(archive, kind))
        if ((k->rule == Rule::Refused || (k->rule == Rule::LinkNotMade && !test)) ||
            ((test ? k->testFails : k->extractFails) & (1u << kind)))
            return 1;
    return 0;
}

// ---- the run: sources, programs, outcomes ----

struct Source {
    std::string id;   // "lzh/lha213/lh0.lzh" or "form level3.lzh"
    std::string path; // the archive on disk
    bool cab = false;
    Tree reference;                      // what a sound extraction gives
    Tree windowsReference;               // where MS-DOS and Windows give another tree; empty: the same
    std::map<Kind, Tree> shortReference; // the exact tree a module of 8.3 names gives (none: any such names)
    bool haveReference = false;
    bool caseBlind = false; // the reference lowers names of capitals only
};

struct Program {
    size_t source;
    Kind kind;
    std::string exe;   // the made program
    int makeCode = -1; // the library's result
    std::string log;   // its text
    int leftOut = 0;   // entries left out by -gu0, as the log counts them
    int extractStatus = -1, testStatus = -1;
    std::string extractOut, testOut;
    std::string target; // where it extracted
    bool ran = false;
};

class EveryKind : public ::testing::Test {
public:
    static void cleanUp();

protected:
    static void SetUpTestSuite();
    static inline std::string skipWhy;
    static inline std::unique_ptr<TempDir> dir;
    static inline std::unique_ptr<Libraries> libs;
    static inline std::vector<Source> sources;
    static inline std::vector<Program> programs;
    static inline std::map<Kind, std::string> kindSkip; // why a kind could not run
    static inline std::unique_ptr<qm::test::WinePrefix> wine;
    // Sources the library refused, by kind, with its code and text.
    struct Refused {
        Kind kind;
        int code;
        std::string text;
    };
    static inline std::map<std::string, std::vector<Refused>> refused;
};

using qm::test::windowsPath;

int leftOutCount(const std::string& log) {
    static const std::regex re(R"(left out ([0-9]+) entr)");
    std::smatch m;
    return std::regex_search(log, m, re) ? std::stoi(m[1]) : 0;
}

void collectCorpus(const std::string& top, std::vector<std::string>& into) {
    std::vector<std::string> folders = {top};
    while (!folders.empty()) {
        std::string d = folders.back();
        folders.pop_back();
        for (const auto& n : listFolder(d)) {
            std::string p = d + "/" + n;
            if (fs::is_directory(p))
                folders.push_back(p);
            else if (n != "README" && n != "README.md" && n.size() > 4 && n.substr(n.size() - 4) != ".txt")
                into.push_back(p);
        }
    }
    std::sort(into.begin(), into.end());
}

void runHostKinds(std::vector<Program>& programs, std::map<Kind, std::string>& skip,
                  std::unique_ptr<qm::test::WinePrefix>& wine, const std::string& work);
void runDos(std::vector<Program>& programs, std::map<Kind, std::string>& skip, const std::string& work);

// Both test suites of this file share one run, made when the first starts and removed at the end.
class RunCleanup : public ::testing::Environment {
public:
    void TearDown() override { EveryKind::cleanUp(); }
};
testing::Environment* const cleanup = testing::AddGlobalTestEnvironment(new RunCleanup);

void EveryKind::SetUpTestSuite() {
    static bool once = false;
    if (once) return;
    once = true;
    auto begun = std::chrono::steady_clock::now();
    std::string corpusTop = corpus("");
    if (!fs::is_directory(corpusTop)) {
        skipWhy = qm::test::corpusMissingText(corpusTop);
        return;
    }
    for (const char* tool : {"lhasa", "cabextract"})
        if (!haveTool(tool)) {
            skipWhy = std::string(tool) + " is not installed (scripts/setup installs it)";
            return;
        }
    dir = std::make_unique<TempDir>();
    libs = std::make_unique<Libraries>();
    if (!libs->load(*dir / "sys")) {
        skipWhy = libs->error;
        return;
    }
    // A kind whose module is not part of this build is not tested (and says so).
    for (auto [kind, m] :
         {std::pair{Linux, QM_SFX_MODULE_LINUX}, std::pair{Console, QM_SFX_MODULE_WIN_CONSOLE},
          std::pair{Window, QM_SFX_MODULE_WIN_GUI}, std::pair{Win16, QM_SFX_MODULE_WIN16},
          std::pair{Dos, QM_SFX_MODULE_DOS}}) {
        std::string built = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + m;
        if (exists(built))
            writeFile(libs->folder + "/" + m, readFile(built));
        else
            kindSkip[kind] = built + " is not built";
    }

    // The sources: the whole corpus, the generated LZH forms, generated cabinets.
    std::vector<std::string> files;
    collectCorpus(corpusTop + "lzh", files);
    collectCorpus(corpusTop + "cab", files);
    for (const auto& f : files) {
        Source s;
        s.id = f.substr(corpusTop.size());
        s.path = f;
        s.cab = s.id.rfind("cab/", 0) == 0;
        sources.push_back(s);
    }
    fs::create_directories(*dir / "gen");
    for (const auto& f : lzhforms::forms()) {
        Source s;
        s.id = "form " + f.name;
        s.path = *dir / ("gen/" + f.name);
        writeFile(s.path, f.bytes);
        s.reference = f.tree;
        s.windowsReference = f.dosTree;
        s.haveReference = true;
        sources.push_back(s);
    }
    // Names the 8.3 mapping has to shorten (long names and folders, several dots, Shift-JIS, a device
    // name) and names lhasa gets wrong (a 0x5C trail byte in a level-1 header, capitals only), at header
    // levels 1 and 2. Compared with the archived tree.
    if (qm::test::jlhaProblem().empty()) {
        std::string src = *dir / "names";
        const auto& files = kNamesArchive;
        std::vector<std::string> names;
        for (const auto& [name, data] : files) {
            fs::create_directories(fs::path(src + "/" + name).parent_path());
            writeFile(src + "/" + name, data);
            names.push_back(name);
        }
        for (auto [command, file] : {std::pair{"c2q", "names.lzh"}, std::pair{"c1q", "names-level1.lzh"}}) {
            // jlha writes Shift-JIS names when asked to.
            std::string made = *dir / file;
            std::vector<std::string> argv = {qm::test::jlha(), command, made};
            argv.insert(argv.end(), names.begin(), names.end());
            if (qm::test::run(argv, {.cwd = src,
                                     .env = {"JAVA_TOOL_OPTIONS=-Dlha.encoding=MS932", "LC_ALL=C.UTF-8"},
                                     .mergeOutput = true})
                    .code != 0)
                continue;
            Source s;
            s.id = std::string("jlha ") + file;
            s.path = made;
            for (const auto& [name, data] : files)
                s.reference[name] = data;
            s.reference["Long Folder/"] = "";
            for (const auto& [kind, names] : kShortNames)
                for (const auto& [name, data] : s.reference)
                    s.shortReference[kind][names.at(name)] = data;
            s.haveReference = true;
            sources.push_back(s);
        }
    }
    {
        using namespace cabgen;
        for (bool mszip : {true, false})
            for (bool backwards : {false, true}) {
                CabLayout layout;
                layout.mszip = mszip;
                layout.filesBackwards = backwards;
                layout.folders = {
                    {{"a.txt", sampleText(100000, 1)}, {"dir/b.txt", sampleText(7, 2)}, {"e.txt", ""}},
                    {{"c.txt", sampleText(40000, 5)}}};
                Source s;
                s.id = std::string("generated ") + (mszip ? "mszip" : "stored") +
                       (backwards ? "-backwards" : "") + ".cab";
                s.path = *dir / ("gen/" + s.id.substr(10));
                s.cab = true;
                writeFile(s.path, makeCab(layout));
                for (const auto& folder : layout.folders)
                    for (const auto& f : folder)
                        s.reference[f.name] = f.data;
                s.reference["dir/"] = "";
                s.haveReference = true;
                sources.push_back(s);
            }
        // What other writers do around a cabinet: reserved header fields filled, and bytes before it that
        // look like a cabinet header.
        std::string plain = readFile(sources.back().path);
        Tree tree = sources.back().reference;
        std::string reserved = plain;
        put32(reserved, 4, 0xFFFFFFFF);
        put32(reserved, 12, 0x12345678);
        put32(reserved, 20, 0xDEADBEEF);
        std::string junk = std::string("MZ\x90\0MSCFMSCF\xff\xff\xff\xff", 16) + sampleText(3000, 9) + "MSCF";
        for (const auto& [name, bytes] :
             {std::pair{"reserved.cab", reserved}, std::pair{"junk-before.bin", junk + plain}}) {
            Source s;
            s.id = std::string("generated ") + name;
            s.path = *dir / (std::string("gen/") + name);
            s.cab = true;
            writeFile(s.path, bytes);
            s.reference = tree;
            s.haveReference = true;
            sources.push_back(s);
        }
        // A two-part set written by wine's cabarc (-d 50000), a file continued from the first part into the
        // second: its program holds both and extracts as cabextract extracts the set.
        {
            Source s;
            s.id = "cabarc two-part set";
            s.path = QUILLMARK_TEST_CABARC_SET;
            s.cab = true;
            sources.push_back(s);
        }
        // Hostile layouts: accepted or not, whatever is accepted must extract.
        for (const auto& [name, bytes] : {std::pair{"shared-blocks.cab", sharedBlockRun(40)},
                                          std::pair{"nested-candidates.cab", nestedCandidates(40)}}) {
            Source s;
            s.id = std::string("generated ") + name;
            s.path = *dir / (std::string("gen/") + name);
            s.cab = true;
            writeFile(s.path, bytes);
            sources.push_back(s);
        }
    }

    // References: lhasa and cabextract, one process per archive, in parallel.
    parallel(sources.size(), workers(), [&](size_t i) {
        Source& s = sources[i];
        if (s.haveReference) return;
        std::string ref = *dir / ("ref/" + std::to_string(i));
        fs::create_directories(ref);
        qm::test::Ran p =
            s.cab ? qm::test::run({"cabextract", "-q", "-d", ref, s.path}, {.cwd = ref, .mergeOutput = true})
                  : qm::test::run({"lhasa", "xq", s.path}, {.cwd = ref, .mergeOutput = true});
        s.reference = readTree(ref);
        s.haveReference = p.code == 0;
        s.caseBlind = !s.cab;
    });

    // The programs: every kind of every source the library accepts, each in a folder of its own.
    for (size_t i = 0; i < sources.size(); ++i) {
        for (const auto& [kind, info] : kinds) {
            if ((sources[i].cab && !info.cab) || kindSkip.count(kind)) continue;
            Program p;
            p.source = i;
            p.kind = kind;
            std::string out = *dir / ("out/" + std::to_string(programs.size()));
            fs::create_directories(out);
            std::string command = sources[i].cab ? std::string("-f ") + info.lzhSwitch
                                                 : std::string("s -x1 -jyo -gu0 ") + info.lzhSwitch;
            command += " \"" + qmtest::winPath(sources[i].path) + "\" \"" + qmtest::winPath(out) + "\\\"";
            Made m = sources[i].cab ? cab(*libs, command) : unlha(*libs, command);
            p.makeCode = m.code;
            p.log = m.text;
            p.leftOut = leftOutCount(m.text);
            if (m.code < 0 || m.code > 32767) { // refused: nothing to run
                refused[sources[i].id].push_back({kind, m.code, m.text});
                continue;
            }
            auto made = listFolder(out);
            if (made.size() == 1) p.exe = out + "/" + made[0];
            p.target = *dir / ("x/" + std::to_string(programs.size()));
            programs.push_back(p);
        }
    }
    auto made = std::chrono::steady_clock::now();
    std::map<Kind, std::string> dosSkip;
    std::chrono::steady_clock::time_point dosDone, hostDone;
    std::thread dos([&] {
        runDos(programs, dosSkip, dir->path());
        dosDone = std::chrono::steady_clock::now();
    });
    runHostKinds(programs, kindSkip, wine, dir->path());
    hostDone = std::chrono::steady_clock::now();
    dos.join();
    auto s = [&](auto t) { return std::chrono::duration<double>(t - made).count(); };
    std::fprintf(stderr,
                 "%zu sources, %zu programs made in %.1f s; Linux and wine done after %.1f s more, DOSBox "
                 "after %.1f s\n",
                 sources.size(), programs.size(), std::chrono::duration<double>(made - begun).count(),
                 s(hostDone), s(dosDone));
    kindSkip.insert(dosSkip.begin(), dosSkip.end());
}

void EveryKind::cleanUp() {
    wine.reset();
    programs.clear();
    sources.clear();
    libs.reset();
    dir.reset();
}

} // namespace

namespace {

// Linux programs run here, the Windows ones under wine (one prefix, one wineserver kept for the whole run).
void runHostKinds(std::vector<Program>& programs, std::map<Kind, std::string>& skip,
                  std::unique_ptr<qm::test::WinePrefix>& wine, const std::string& work) {
    // A Japanese system (code page 932), as the programs are meant for.
    wine = std::make_unique<qm::test::WinePrefix>(qm::test::WineOptions{.japanese = true}, work);
    if (!wine->ready())
        for (Kind k : {Console, Window, Win16})
            skip[k] = wine->why();
    const std::vector<std::string>& wineEnv = wine->env();
    std::vector<size_t> todo;
    for (size_t i = 0; i < programs.size(); ++i)
        if (programs[i].kind != Dos && !skip.count(programs[i].kind) && !programs[i].exe.empty())
            todo.push_back(i);
    parallel(todo.size(), workers(), [&](size_t n) {
        Program& p = programs[todo[n]];
        fs::create_directories(p.target);
        chmod(p.exe.c_str(), 0755);
        std::string cwd = fs::path(p.exe).parent_path();
        qm::test::Ran x, t;
        switch (p.kind) {
        case Linux:
            x = qm::test::run({p.exe, "-d", p.target, "-q"}, {.cwd = cwd, .mergeOutput = true});
            t = qm::test::run({p.exe, "-t", "-q"}, {.cwd = cwd, .mergeOutput = true});
            break;
        case Console:
            x = qm::test::run({"wine", p.exe, "-q", "-d", windowsPath(p.target)},
                              {.cwd = cwd, .env = wineEnv, .mergeOutput = true});
            t = qm::test::run({"wine", p.exe, "-t", "-q"}, {.cwd = cwd, .env = wineEnv, .mergeOutput = true});
            break;
        case Window:
            x = qm::test::run({"wine", p.exe, "/S", "-d", windowsPath(p.target)},
                              {.cwd = cwd, .env = wineEnv, .mergeOutput = true});
            break;
        case Win16: {
            // wine gives a Win16 program the exit status 0 whatever it does: the result file says.
            std::string result = cwd + "/RESULT.LOG";
            x = qm::test::run({"wine", p.exe, "/S", "-d", windowsPath(p.target), "-r", windowsPath(result)},
                              {.cwd = cwd, .env = wineEnv, .mergeOutput = true});
            std::string text = exists(result) ? readFile(result) : "";
            static const std::regex exitLine(R"(exit ([0-9]+))");
            std::smatch m;
            x.code = std::regex_search(text, m, exitLine) ? std::stoi(m[1]) : -1;
            x.out += text;
            break;
        }
        case Dos:
            break;
        }
        p.ran = true;
        p.extractStatus = x.code;
        p.extractOut = x.out;
        p.testStatus = t.code;
        p.testOut = t.out;
    });
}

// The DOS programs in one DOSBox start: a batch file extracts with each, then tests it, and writes each
// ERRORLEVEL into a file.
void runDos(std::vector<Program>& programs, std::map<Kind, std::string>& skip, const std::string& work) {
    if (!haveTool("dosbox")) {
        skip[Dos] = "dosbox is not installed (scripts/setup installs it)";
        return;
    }
    std::string c = work + "/dosc";
    fs::create_directories(c + "/SAND");
    writeFile(c + "/EL.BAT", qm::test::errorLevelBatch());
    writeFile(c + "/EMPTY.TXT", "");
    std::string batch;
    std::map<size_t, std::string> ids;
    for (size_t i = 0; i < programs.size(); ++i) {
        Program& p = programs[i];
        if (p.kind != Dos || p.exe.empty()) continue;
        char id[8];
        snprintf(id, sizeof id, "%03zu", ids.size());
        ids[i] = id;
        writeFile(c + "/T" + id + ".EXE", readFile(p.exe));
        std::string t = std::string("T") + id;
        batch += t + ".EXE -d SAND\\O" + id + " < EMPTY.TXT > X" + id + ".TXT\r\ncall EL.BAT XE" + id +
                 ".TXT\r\n" + t + ".EXE -t < EMPTY.TXT > Y" + id + ".TXT\r\ncall EL.BAT YE" + id + ".TXT\r\n";
        p.target = c + "/SAND/O" + id;
    }
    writeFile(c + "/RUN.BAT", batch);
    qm::test::Ran r = qm::test::runDosBox(c, work + "/dosbox.conf", work, "", 240s);
    if (r.code != 0) ADD_FAILURE() << "DOSBox did not finish (status " << r.code << "): " << r.out;
    for (const auto& [i, id] : ids) {
        Program& p = programs[i];
        auto level = [&](const std::string& f) {
            return exists(c + "/" + f) ? std::atoi(readFile(c + "/" + f).c_str()) : -1;
        };
        p.ran = exists(c + "/XE" + id + ".TXT");
        p.extractStatus = level("XE" + id + ".TXT");
        p.testStatus = level("YE" + id + ".TXT");
        if (exists(c + "/X" + id + ".TXT")) p.extractOut = readFile(c + "/X" + id + ".TXT");
        if (exists(c + "/Y" + id + ".TXT")) p.testOut = readFile(c + "/Y" + id + ".TXT");
    }
}

} // namespace

namespace {

bool isFolder(const std::string& path) {
    return !path.empty() && path.back() == '/';
}

// Compares what a program extracted with its source's reference; returns the differences, one a line.
std::string differences(const Program& p, const Source& s, int* shortened = nullptr) {
    const KindInfo& info = kinds.at(p.kind);
    Tree ref = p.kind != Linux && !s.windowsReference.empty() ? s.windowsReference : s.reference;
    const bool exactShort = s.shortReference.count(p.kind) > 0;
    if (exactShort) ref = s.shortReference.at(p.kind);
    Tree got = readTree(p.target);
    std::ostringstream why;
    auto known = knownFor(s.id, p.kind);
    Tree only;
    bool erased = false;
    int leftOutFolders = 0;
    for (const Known* k : known) {
        if (k->rule == Rule::Refused || k->rule == Rule::LinkNotMade) {
            // Every file under the refused name goes, and folders it leaves empty.
            std::string e = k->entry;
            for (auto it = ref.begin(); it != ref.end();)
                it = (e.empty() || it->first == e || it->first == e + "@" || it->first.rfind(e + "/", 0) == 0)
                         ? (erased = true, ref.erase(it))
                         : std::next(it);
        } else if (k->rule == Rule::LeftOut) {
            if (p.log.find(std::string(k->entry) + " (") == std::string::npos)
                why << k->entry << " is not named as left out: " << p.log << "\n";
        } else if (k->rule == Rule::Tree || k->rule == Rule::Only) {
            only[k->entry] = k->rule == Rule::Tree ? std::string(k->data) : ref[k->entry];
            leftOutFolders += k->leftOutFolders;
        } else if (k->rule == Rule::NamesDiffer) {
            // Each file's contents must be some file's of the reference (cabextract may have written fewer
            // files, one over another), and each kind extracts the number of files the row gives.
            std::set<std::string> want;
            for (const auto& [path, data] : ref)
                if (!isFolder(path)) want.insert(data);
            int files = 0;
            for (const auto& [path, data] : got) {
                if (isFolder(path)) continue;
                ++files;
                if (!want.count(data)) why << path << ": contents not in the reference\n";
            }
            if (files != k->files[p.kind])
                why << files << " files extracted, expected " << k->files[p.kind] << "\n";
            return why.str();
        }
    }
    if (!only.empty()) ref = only;
    for (bool again = erased; again;) {
        again = false;
        for (auto it = ref.begin(); it != ref.end(); ++it) {
            if (!isFolder(it->first)) continue;
            auto next = std::next(it);
            if (next == ref.end() || next->first.rfind(it->first, 0) != 0) {
                ref.erase(it);
                again = true;
                break;
            }
        }
    }
    std::set<std::string> used;
    auto match = [&](const std::string& want) -> std::string {
        for (const auto& [path, data] : got) {
            if (used.count(path) || isFolder(path) != isFolder(want)) continue;
            std::string w = isFolder(want) ? want.substr(0, want.size() - 1) : want;
            std::string g = isFolder(path) ? path.substr(0, path.size() - 1) : path;
            bool same = exactShort                         ? w == g
                        : info.shortNames                  ? sameDosPath(w, g)
                        : (s.caseBlind || p.kind != Linux) ? lower(w) == lower(g)
                                                           : w == g;
            if (same && (isFolder(want) || data == ref.at(want))) return path;
        }
        return {};
    };
    int missing = 0;
    std::vector<std::string> missingNames;
    // Files and links (the Linux module makes those of the reference; the table names the rest).
    for (const auto& [path, data] : ref) {
        if (isFolder(path)) continue;
        std::string m = match(path);
        if (m.empty()) {
            ++missing;
            missingNames.push_back(path);
            continue;
        }
        used.insert(m);
        if (shortened &&
            (exactShort ? m.find('~') != std::string::npos : m != path && upper(m) != upper(path)))
            ++*shortened;
    }
    for (const auto& [path, data] : ref) {
        if (!isFolder(path)) continue;
        std::string m = match(path);
        if (m.empty() && !p.leftOut)
            why << "folder " << path << " missing\n";
        else
            used.insert(m);
    }
    for (const auto& [path, data] : got)
        if (!used.count(path) && !isFolder(path)) why << path << " extracted, but not in the reference\n";
    if (missing != p.leftOut - leftOutFolders) {
        why << missing << " reference files missing, the maker's log counts " << p.leftOut << " left out:";
        for (const auto& n : missingNames)
            why << " " << n;
        why << "\n";
    }
    // The log names what it left out (up to eight, then "..."): each missing file is one of them.
    std::string listed = p.log.substr(std::min(p.log.size(), p.log.find("left out")));
    listed = lower(listed.substr(0, listed.find('\n')));
    if (listed.find(", ...") == std::string::npos)
        for (const auto& n : missingNames) {
            std::string base = lower(n.substr(n.find_last_of('/') + 1));
            if (listed.find(base) == std::string::npos) why << n << " is missing but not named as left out\n";
        }
    return why.str();
}

class EveryKindRuns : public EveryKind, public ::testing::WithParamInterface<Kind> {};

// Each kind extracts what the reference extracts, but for what the maker left out (and counted).
TEST_P(EveryKindRuns, ExtractionsAreTheReferenceTree) {
    if (!skipWhy.empty()) QM_SKIP(skipWhy);
    Kind kind = GetParam();
    if (kindSkip.count(kind)) QM_SKIP(kindSkip.at(kind));
    int compared = 0, shortened = 0;
    for (const Program& p : programs) {
        if (p.kind != kind) continue;
        const Source& s = sources[p.source];
        SCOPED_TRACE(s.id + " as a " + kinds.at(kind).name + " program");
        ASSERT_FALSE(p.exe.empty()) << p.log;
        ASSERT_TRUE(p.ran) << p.log;
        EXPECT_EQ(p.extractStatus, expectedStatus(s.id, kind, false)) << p.extractOut;
        if (!s.haveReference) continue;
        EXPECT_EQ(differences(p, s, &shortened), "") << "log: " << p.log << "\noutput: " << p.extractOut;
        ++compared;
    }
    // The 8.3 mapping was really exercised: long names, Shift-JIS names, device names.
    if (kinds.at(kind).shortNames) {
        EXPECT_GE(shortened, 6);
    }
    EXPECT_GE(compared, kinds.at(kind).cab ? 100 : 70);
}

// "Made" means "extracts": every program's own -t passes.
TEST_P(EveryKindRuns, EveryProgramsTestPasses) {
    if (!skipWhy.empty()) QM_SKIP(skipWhy);
    Kind kind = GetParam();
    if (!kinds.at(kind).hasTest) QM_SKIP_CASE_ABSENT(kinds.at(kind).name << " programs have no -t");
    if (kindSkip.count(kind)) QM_SKIP(kindSkip.at(kind));
    int tested = 0;
    for (const Program& p : programs) {
        if (p.kind != kind) continue;
        const Source& s = sources[p.source];
        SCOPED_TRACE(s.id + " as a " + kinds.at(kind).name + " program");
        ASSERT_TRUE(p.ran) << p.log;
        EXPECT_EQ(p.testStatus, expectedStatus(s.id, kind, true)) << p.testOut;
        ++tested;
    }
    EXPECT_GE(tested, kinds.at(kind).cab ? 100 : 70);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKindRuns, ::testing::Values(Linux, Console, Window, Win16, Dos),
                         [](const auto& info) { return std::string(kinds.at(info.param).name); });

} // namespace

namespace {

// Entries without a name (Unix LHA's level-0 folders): a nameless folder is the destination itself, which
// the Linux and Windows programs pass over, so they keep them; the DOS code reports such an entry and
// extracts nothing from it, so -gu0 leaves them out for DOS and Win16. -gu1 keeps them for every kind.
TEST_F(EveryKind, NamelessEntriesAreLeftOutWhereTheModuleRefusesThem) {
    if (!skipWhy.empty()) QM_SKIP(skipWhy);
    std::string source = corpus("lzh/lha_unix114i/h0_subdir.lzh");
    for (const auto& [kind, info] : kinds) {
        SCOPED_TRACE(info.name);
        std::string out = *dir / ("nameless-" + std::to_string(kind));
        fs::create_directories(out);
        auto command = [&](const std::string& options) {
            return options + " " + info.lzhSwitch + " \"" + qmtest::winPath(source) + "\" \"" +
                   qmtest::winPath(out) + "\\\"";
        };
        Made m = unlha(*libs, command("s -jyo -gu0"));
        int leftOut = info.shortNames ? 2 : 0;
        EXPECT_EQ(m.code, leftOut) << m.text; // the count left out
        if (leftOut) {
            EXPECT_EQ(leftOutCount(m.text), leftOut) << m.text;
        }
        auto t = trailerOf(out + "/h0_subdir.EXE");
        ASSERT_TRUE(t) << m.text;
        EXPECT_EQ(t->entry_count, 3u - leftOut);
        Made kept = unlha(*libs, command("s -jyo -gu1"));
        EXPECT_EQ(kept.code, 0) << kept.text;
        auto k = trailerOf(out + "/h0_subdir.EXE");
        ASSERT_TRUE(k);
        EXPECT_EQ(k->entry_count, 3u);
    }
}

} // namespace

namespace {

// What the library refuses, and why: damaged archives, parts of cabinet sets, and archives every entry of
// which the chosen module cannot extract (-gu0 would leave an empty program). Everything else is made, so
// the runs above cover it. The longest matching prefix holds.
struct Refusal {
    const char* archive; // a source's name or the start of it
    unsigned kinds;      // the kinds that refuse it (0: none)
    int code;
    const char* why;
};
const Refusal expectedRefusals[] = {
    {"cab/cabextract-bugs/", kLong, QM_ERR_DAMAGED, "cabinets made to crash or hang extractors"},
    {"cab/cabextract-bugs/cve-2010-2801-qtm-flush.cab", 0, 0, "sound enough: made, and its -t passes"},
    {"cab/cabextract-cabs/split-", kLong, QM_ERR_MULTIPART, "a later part of a five-part cabinet set"},
    {"cab/cabextract-cabs/split-1.cab", 0, 0, "the first part of a set: made with the four parts beside it"},
    {"cab/cabextract-cabs/dirwalk-vulns.cab", kLong, QM_ERR_DAMAGED,
     "names with a '..' part, which every module refuses"},
    {"cab/cabextract-cabs/utf8-stresstest.cab", kWindows, QM_ERR_DAMAGED,
     "four names ending in a blank, which the Windows modules refuse"},
    {"generated shared-blocks.cab", kLong, QM_ERR_DAMAGED,
     "folders listing more blocks than the cabinet holds"},
    {"generated nested-candidates.cab", kLong, QM_ERR_DAMAGED, "a data block running past the end"},
    {"lzh/regression/truncated.lzh", kAll, QM_ERR_DAMAGED, "cut short inside its first header"},
    {"lzh/regression/dotdot.lzh", kAll, QM_ERR_ALL_LEFT_OUT, "two entries, of names with '..'"},
    {"lzh/unlha32/lh2.lzh", kAll, QM_ERR_ALL_LEFT_OUT, "-lh2- only, which no module decodes"},
    {"lzh/unlha32/lh3.lzh", kAll, QM_ERR_ALL_LEFT_OUT, "-lh3- only, which no module decodes"},
    {"lzh/generated/pm1/", kShort, QM_ERR_ALL_LEFT_OUT, "-pm1- only, which the DOS code lacks"},
    {"lzh/unlha32/h2_lhx.lzh", kShort, QM_ERR_ALL_LEFT_OUT, "-lhx- only, which the DOS code lacks"},
    {"lzh/unlha32/lhx_long.lzh", kShort, QM_ERR_ALL_LEFT_OUT, "-lhx- only, which the DOS code lacks"},
};

const Refusal* refusalFor(const std::string& id) {
    const Refusal* best = nullptr;
    for (const auto& r : expectedRefusals)
        if (id.rfind(r.archive, 0) == 0 && (!best || std::strlen(r.archive) > std::strlen(best->archive)))
            best = &r;
    return best;
}

TEST_F(EveryKind, OnlyDamagedOrUnextractableArchivesAreRefused) {
    if (!skipWhy.empty()) QM_SKIP(skipWhy);
    for (const Source& s : sources) {
        const Refusal* r = refusalFor(s.id);
        std::map<Kind, const Refused*> got;
        if (refused.count(s.id))
            for (const auto& x : refused.at(s.id))
                got[x.kind] = &x;
        for (const auto& [kind, info] : kinds) {
            if ((s.cab && !info.cab) || kindSkip.count(kind)) continue;
            SCOPED_TRACE(s.id + " as a " + info.name + " program");
            bool expected = r && (r->kinds & (1u << kind));
            if (!expected) {
                EXPECT_FALSE(got.count(kind)) << "refused: " << got[kind]->text;
                continue;
            }
            if (!got.count(kind)) {
                ADD_FAILURE() << "made, though " << r->why;
                continue;
            }
            EXPECT_EQ(got.at(kind)->code, r->code) << got.at(kind)->text;
        }
    }
}

} // namespace

namespace {

// The rows that say lhasa is wrong on an entry of an archive made here still hold: lhasa writes the
// row's path (or not the entry's) where the archived tree has the entry, and agrees on everything else.
TEST_F(EveryKind, LhasaIsWrongWhereTheTableSays) {
    if (!skipWhy.empty()) QM_SKIP(skipWhy);
    int checked = 0;
    for (const Source& s : sources) {
        std::vector<const Known*> rows;
        for (const auto& k : knownDifferences)
            if (s.id == k.archive && k.rule == Rule::ArchivedTree) rows.push_back(&k);
        if (rows.empty()) continue;
        SCOPED_TRACE(s.id);
        std::string ref = *dir / ("lhasa-" + std::to_string(checked));
        fs::create_directories(ref);
        ASSERT_EQ(qm::test::run({"lhasa", "xq", s.path}, {.cwd = ref, .mergeOutput = true}).code, 0);
        Tree want = s.reference;
        for (const Known* k : rows) {
            std::string data = want.at(k->entry);
            want.erase(k->entry);
            std::string wrong = k->data;
            want[wrong] = data;
            for (size_t slash = wrong.find('/'); slash != std::string::npos;
                 slash = wrong.find('/', slash + 1))
                want[wrong.substr(0, slash + 1)] = "";
        }
        EXPECT_EQ(readTree(ref), want);
        ++checked;
    }
    EXPECT_EQ(checked, 2);
}

} // namespace
