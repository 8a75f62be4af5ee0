// SFXWCON.BIN and SFXWGUI.BIN under wine: byte-identical trees from archives made by jlha, gcab and the
// corpus (Japanese names included), and hostile archives, with the Windows name rules on top.
#include "../lzh_forms.h"
#include "corpus.h"
#include "extract_run.h"
#include "held_read.h"
#include "lzh_walk.h"
#include "made_meanwhile.h"
#include "prerequisite.h"
#include "sfx_test_util.h"
#include "trailer.h"
#include "wine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace sfxtest;

namespace {

using qm::test::corpusFile;

// One wine prefix for the whole test binary, in a temporary folder, booted once.
auto* const wine = qm::test::WineEnvironment::add();

#define REQUIRE_WINE()                                                                                       \
    if (!wine->ready()) QM_SKIP(wine->why())

using qm::test::windowsPath;

qm::test::Ran runWine(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{which("wine"), exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return qm::test::run(argv, {.cwd = cwd, .env = wine->env(), .newSession = true});
}

struct Module {
    const char* file;
    std::vector<std::string> silent; // arguments that make it run without questions
};
const Module console{QM_SFX_MODULE_WIN_CONSOLE, {"-q"}};
const Module gui{QM_SFX_MODULE_WIN_GUI, {"/S"}};

qm::test::Ran extract(const Module& m, const fs::path& archive, const fs::path& dest, const fs::path& work) {
    fs::path exe = work / "SETUP.EXE";
    makeSfx(systemDir() / m.file, archive, exe);
    std::vector<std::string> args = m.silent;
    args.push_back("-d");
    args.push_back(windowsPath(dest));
    return runWine(exe, args, work);
}

void makeSourceTree(const fs::path& root) {
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += "行 " + std::to_string(i) + " のテキスト\n";
    std::string binary(40000, '\0');
    for (size_t i = 0; i < binary.size(); i++)
        binary[i] = static_cast<char>((i * 2654435761u) >> 13);
    writeFile(root / "readme.txt", "hello\r\n");
    writeFile(root / "データ" / "表示.bin", binary);
    writeFile(root / "データ" / "ソフト.txt", text);
}

TEST(WindowsModules, JlhaAndGcabArchivesExtractByteIdentical) {
    REQUIRE_WINE();
    QM_REQUIRE_JLHA();
    if (which("gcab").empty()) QM_SKIP("gcab is not installed (scripts/setup installs it)");
    TempDir work;
    makeSourceTree(work / "src");
    ASSERT_EQ(qm::test::run({qm::test::jlha(), "c1o7", (work / "a.lzh").string(), "readme.txt", "データ"},
                            {.cwd = work / "src",
                             .env = {"JAVA_TOOL_OPTIONS=-Dlha.encoding=MS932", "LC_ALL=C.UTF-8"},
                             .newSession = true})
                  .code,
              0);
    ASSERT_EQ(qm::test::run({which("gcab"), "-c", "-z", (work / "a.cab").string(), "readme.txt",
                             "データ/表示.bin", "データ/ソフト.txt"},
                            {.cwd = work / "src", .newSession = true})
                  .code,
              0);
    Tree want = readTree(work / "src");
    for (const Module* m : {&console, &gui}) {
        for (const char* arc : {"a.lzh", "a.cab"}) {
            SCOPED_TRACE(std::string(m->file) + " " + arc);
            fs::path out = work / (std::string("out-") + m->file + arc);
            qm::test::Ran r = extract(*m, work / arc, out, work.path());
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(readTree(out), want);
        }
    }
}

// The corpus through the console module gives what the Linux module gives (which the Linux tests hold
// against lhasa and cabextract).
TEST(WindowsModules, CorpusMatchesTheLinuxModule) {
    REQUIRE_WINE();
    for (const char* rel : {"lzh/lha_unix114i/h2_lh6.lzh", "lzh/lhmelt_16536/h1_subdir.lzh",
                            "lzh/lha213/lh5.lzh", "lzh/lengths/lh1-64k.lzh", "cab/cabextract-cabs/mixed.cab",
                            "cab/cabextract-cabs/encoding-sjis.cab", "cab/cabextract-cabs/case-utf8.cab"}) {
        SCOPED_TRACE(rel);
        TempDir work;
        qm::test::Ran r = extract(console, corpusFile(rel), work / "win", work.path());
        EXPECT_EQ(r.code, 0) << r.err;
        makeSfx(linuxModule(), corpusFile(rel), work / "L.EXE");
        qm::test::Ran l = qm::test::run({(work / "L.EXE").string(), "-q", "-d", (work / "lnx").string()},
                                        {.cwd = work.path(), .newSession = true});
        ASSERT_EQ(l.code, 0) << l.err;
        EXPECT_EQ(readTree(work / "win"), readTree(work / "lnx"));
    }
}

// A stored level-0 LZH archive with the given raw names, for names no archiver would write.
std::string lzhLevel0(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out;
    for (const auto& [name, data] : entries) {
        std::string h;
        h += '\0';
        h += '\0';
        h += "-lh0-";
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; i++)
                h += static_cast<char>(v >> (8 * i));
        };
        put32(static_cast<uint32_t>(data.size()));
        put32(static_cast<uint32_t>(data.size()));
        put32(0x5A210000); // 2025-01-01 in DOS time
        h += '\x20';
        h += '\0';
        h += static_cast<char>(name.size());
        h += name;
        unsigned crc = lzhforms::crc16(data);
        h += static_cast<char>(crc);
        h += static_cast<char>(crc >> 8);
        h[0] = static_cast<char>(h.size() - 2);
        unsigned sum = 0;
        for (size_t i = 2; i < h.size(); i++)
            sum += static_cast<unsigned char>(h[i]);
        h[1] = static_cast<char>(sum);
        out += h + data;
    }
    return out + std::string(1, '\0');
}

// Forms of other systems' archivers (our generators): both modules extract each as the form says, with
// Windows' own name for a name ending in a dot.
TEST(WindowsModules, ArchivesOfOtherSystemsExtract) {
    REQUIRE_WINE();
    TempDir work;
    for (const auto& f : lzhforms::forms()) {
        writeFile(work / f.name, f.bytes);
        Tree want;
        for (const auto& [path, data] : f.dosTree.empty() ? f.tree : f.dosTree)
            want[path] = path.back() == '/' ? "" : digest(data);
        for (const Module* m : {&console, &gui}) {
            SCOPED_TRACE(f.name + " " + m->file + " (" + f.note + ")");
            TempDir run;
            qm::test::Ran r = extract(*m, work / f.name, run / "out", run.path());
            EXPECT_EQ(r.code, QM_EXTRACT_EXIT_OK) << r.err;
            EXPECT_EQ(readTree(run / "out"), want);
        }
    }
}

// Real archives of Mac LHA (MacBinary), Amiga LhA 1.22, PMarc, LArc and UNLHA32 from lhasa's test data:
// the console module (and the window module for the Mac ones) extracts what lhasa extracts, compared
// case-blind (lhasa lowers all-capital names) and with Windows' names for names ending in a dot.
TEST(WindowsModules, LhasaTestArchivesOfOtherSystemsExtractAsLhasaDoes) {
    REQUIRE_WINE();
    if (which("lhasa").empty()) QM_SKIP("lhasa is not installed");
    auto windowsNames = [](const Tree& t) {
        Tree out;
        for (const auto& [path, data] : t) {
            std::string p, part;
            for (char c : path + "/") {
                if (c != '/') {
                    part += c;
                    continue;
                }
                while (!part.empty() && part.back() == '.')
                    part.pop_back();
                if (!part.empty()) p += part + "/";
                part.clear();
            }
            if (path.back() != '/' && !p.empty()) p.pop_back();
            out[p] = data;
        }
        return out;
    };
    int compared = 0;
    for (const char* folder : {"maclha_224", "lha_amiga_122", "pmarc124", "pmarc2", "larc333", "unlha32"}) {
        fs::path dir = fs::path(QUILLMARK_LHASA_ARCHIVES) / folder;
        ASSERT_TRUE(fs::exists(dir)) << dir;
        for (const auto& name : listDir(dir)) {
            if (name == "README") continue;
            // The archive as the library takes it: found in other systems' self-extractors, and without
            // what follows its end (PMarc pads its archives to 128-byte records).
            std::string bytes = readFile(dir / name);
            qm_lzh_span span;
            ASSERT_EQ(
                qm_lzh_locate(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &span),
                QM_LZH_FOUND)
                << name;
            TempDir arc;
            writeFile(arc / "a.lzh", bytes.substr(span.start, span.end - span.start));
            std::vector<const Module*> modules{&console};
            if (std::string(folder) == "maclha_224") modules.push_back(&gui);
            for (const Module* m : modules) {
                SCOPED_TRACE(std::string(folder) + "/" + name + " " + m->file);
                TempDir run;
                fs::create_directories(run / "ref");
                qm::test::Ran ref = qm::test::run({which("lhasa"), "xq", (dir / name).string()},
                                                  {.cwd = run / "ref", .newSession = true});
                ASSERT_EQ(ref.code, 0) << ref.err;
                qm::test::Ran r = extract(*m, arc / "a.lzh", run / "out", run.path());
                EXPECT_EQ(r.code, QM_EXTRACT_EXIT_OK) << r.err;
                EXPECT_EQ(windowsNames(readTree(run / "out", true)),
                          windowsNames(readTree(run / "ref", true)));
                ++compared;
            }
        }
    }
    EXPECT_GE(compared, 45);
}

TEST(WindowsModules, HostileNamesWriteNothingOutside) {
    REQUIRE_WINE();
    TempDir work;
    writeFile(work / "names.lzh", lzhLevel0({{"CON", "x"},
                                             {"dir\\nul.txt", "x"},
                                             {"a:stream", "x"},
                                             {"C:\\evil.txt", "x"},
                                             {"\\\\server\\share\\evil.txt", "x"},
                                             {"trail.", "x"},
                                             {"blank ", "x"},
                                             {"..\\evil.txt", "x"},
                                             {"ok.txt", "fine"}}));
    for (const auto& arc :
         {work / "names.lzh", corpusFile("lzh/regression/dotdot.lzh"),
          corpusFile("lzh/regression/symlink2.lzh"), corpusFile("cab/cabextract-cabs/dirwalk-vulns.cab")}) {
        for (const Module* m : {&console, &gui}) {
            SCOPED_TRACE(arc.filename().string() + " " + m->file);
            TempDir run;
            fs::create_directories(run / "parent" / "target");
            qm::test::Ran r = extract(*m, arc, run / "parent" / "target", run.path());
            EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED) << r.err;
            EXPECT_EQ(listDir(run / "parent"), std::vector<std::string>{"target"});
            EXPECT_FALSE(fs::exists(run / "evil.txt"));
            if (arc.filename() == "names.lzh") {
                // "trail." is created as "trail", as Windows itself names it (MSX PMarc writes such names).
                EXPECT_EQ(listDir(run / "parent" / "target"),
                          (std::vector<std::string>{"ok.txt", "server", "trail"}));
                EXPECT_NE(r.err.find("device name"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("':' stream"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("dot or a blank"), std::string::npos) << r.err;
            }
        }
    }
}

// Names that differ in the archive never land on one file, with the Windows characters escaped too.
TEST(WindowsModules, NoTwoNamesBecomeOneFile) {
    REQUIRE_WINE();
    TempDir work;
    const std::vector<std::pair<std::string, std::string>> written = {
        {"a?b", "a%3Fb"}, {"a%3Fb", "a%253Fb"}, {"r\n.txt", "r%0A.txt"}, {"r%0A.txt", "r%250A.txt"}};
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [stored, name] : written)
        entries.push_back({stored, "from " + stored});
    writeFile(work / "a.lzh", lzhLevel0(entries));
    fs::path dest = work / "t";
    qm::test::Ran r = extract(console, work / "a.lzh", dest, work.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listDir(dest), (std::vector<std::string>{"a%253Fb", "a%3Fb", "r%0A.txt", "r%250A.txt"}));
    for (const auto& [stored, name] : written)
        EXPECT_EQ(readFile(dest / name), "from " + stored);
}

// The Windows modules make no links: they say so once, with how many, extract everything else and end
// with the exit code for "some skipped"; -t passes.
TEST(WindowsModules, LinksAreNotCreatedAndSaidOnce) {
    REQUIRE_WINE();
    TempDir work;
    writeFile(
        work / "a.lzh",
        lzhLevel2({{"", "f.txt", "f", false}, lzhLink("", "l1", "f.txt"), lzhLink("", "l2", "../../outside")},
                  true));
    fs::path dest = work / "t";
    qm::test::Ran r = extract(console, work / "a.lzh", dest, work.path());
    EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED) << r.err;
    EXPECT_NE(r.err.find("SETUP.EXE: symbolic link, not created (2 of them: this program creates no links)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("l1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 entry failed or was skipped"), std::string::npos) << r.err;
    EXPECT_EQ(listDir(dest), std::vector<std::string>{"f.txt"});
    qm::test::Ran t = runWine(work / "SETUP.EXE", {"-t"}, work.path());
    EXPECT_EQ(t.code, 0) << t.err;
}

// Names stored in UTF-16 as well are the names written, where the code-page name lost characters.
TEST(WindowsModules, NamesOfTheUnicodeHeaders) {
    REQUIRE_WINE();
    TempDir work;
    writeFile(
        work / "a.lzh",
        lzhLevel2({lzhUnicode("", "\xC3\x9C\xC3\x96\xC3\x84\xC3\xBC\xC3\xB6\xC3\xA4.txt", "1", "______.txt"),
                   lzhUnicode("フォルダー/中", "表示.txt", "2", "______.txt"),
                   lzhUnicode("", "한국어 \xF0\x9F\x98\x80.txt", "3", "___ _.txt")}));
    const Tree want{{"\xC3\x9C\xC3\x96\xC3\x84\xC3\xBC\xC3\xB6\xC3\xA4.txt", digest("1")},
                    {"フォルダー/", ""},
                    {"フォルダー/中/", ""},
                    {"フォルダー/中/表示.txt", digest("2")},
                    {"한국어 \xF0\x9F\x98\x80.txt", digest("3")}};
    for (const Module* m : {&console, &gui}) {
        SCOPED_TRACE(m->file);
        fs::path dest = work / (std::string("t-") + m->file);
        qm::test::Ran r = extract(*m, work / "a.lzh", dest, work.path());
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readTree(dest), want);
    }
}

// The maker's -y1 never replaces a recipient's file: with no one to ask (no console, /S) it is kept and
// listed, and the exit code says so. The recipient's -y replaces it.
TEST(WindowsModules, ExistingFilesAreKeptWithoutTheRecipientsConsent) {
    REQUIRE_WINE();
    TempDir work;
    writeFile(work / "a.lzh", lzhLevel0({{"mine.txt", "theirs"}, {"new.txt", "new"}}));
    for (const Module* m : {&console, &gui}) {
        SCOPED_TRACE(m->file);
        fs::path dest = work / (std::string("t-") + m->file);
        writeFile(dest / "mine.txt", "mine");
        makeSfx(systemDir() / m->file, work / "a.lzh", work / "Y1.EXE",
                QM_SFX_FLAG_KEEP_FOLDERS | QM_SFX_FLAG_NO_ASK);
        std::vector<std::string> args = m->silent;
        args.insert(args.end(), {"-d", windowsPath(dest)});
        qm::test::Ran r = runWine(work / "Y1.EXE", args, work.path());
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED) << r.err;
        EXPECT_NE(r.err.find("mine.txt: exists; kept"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(dest / "mine.txt"), "mine");
        EXPECT_EQ(readFile(dest / "new.txt"), "new");
        args.push_back("-y");
        r = runWine(work / "Y1.EXE", args, work.path());
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(dest / "mine.txt"), "theirs");
    }
}

// A file that takes an entry's name while the entry is written (the module held in a read of its own
// program, by a fanotify permission event, while the entry's temporary file exists) is never replaced
// without the recipient's consent, and a folder there is never replaced at all.
TEST(WindowsModules, FileMadeMeanwhileIsAskedAbout) {
    REQUIRE_WINE();
    // Large enough that the module reads its program again while it writes the entry.
    const std::string data(4 << 20, 'n');
    for (const auto& c : madeMeanwhile()) {
        SCOPED_TRACE(c.what);
        TempDir work;
        const fs::path target = work / "t", exe = work / "SETUP.EXE";
        fs::create_directories(target);
        writeFile(work / "a.lzh", lzhLevel2({{"", "a.txt", data, false}, {"", "b.txt", "b\n", false}}));
        makeSfx(systemDir() / console.file, work / "a.lzh", exe, QM_SFX_FLAG_KEEP_FOLDERS);
        std::string unavailable;
        const int fan = qm::test::watchReads(exe.string(), &unavailable);
        if (fan < 0) QM_SKIP(unavailable);
        std::vector<std::string> argv{which("wine"), exe.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"-d", windowsPath(target)});
        const fs::path errFile = work / "err.txt";
        qm::test::Process module(argv, {.cwd = work.path(),
                                        .env = wine->env(),
                                        .newSession = true,
                                        .outFile = (work / "out.txt").string(),
                                        .errFile = errFile.string()});
        auto writing = [&] {
            for (const auto& e : fs::directory_iterator(target))
                if (isModuleTempFile(e.path())) return true;
            return false;
        };
        const bool held = qm::test::holdWhile(
            fan, 0,
            [&] {
                if (!writing()) return false;
                if (c.folder)
                    fs::create_directory(target / "a.txt");
                else
                    writeFile(target / "a.txt", "mine\n");
                return true;
            },
            [&] { return module.ended(); });
        close(fan);
        const int status = module.finish();
        const std::string err = readFile(errFile);
        ASSERT_TRUE(held) << "the module was not held while it wrote a.txt: " << err;
        ASSERT_TRUE(WIFEXITED(status)) << status << " " << err;
        EXPECT_EQ(WEXITSTATUS(status), c.code) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        if (c.folder)
            EXPECT_TRUE(fs::is_directory(target / "a.txt"));
        else
            EXPECT_TRUE(readFile(target / "a.txt") == (c.left ? std::string(c.left) : data))
                << readFile(target / "a.txt").substr(0, 40);
        EXPECT_EQ(readFile(target / "b.txt"), "b\n");
        EXPECT_FALSE(writing()) << "a temporary file was left";
    }
}

// An archive's name that is only the 8.3 alias of a different, long-named file in the destination: that
// file is named in the report, kept without the recipient's answer about it, and never replaced under -y.
// (The alias is the one wine gives the file; Windows would give LONGNA~1.TXT.)
TEST(WindowsModules, AnAliasOfADifferentFileIsNeverReplaced) {
    REQUIRE_WINE();
    if (which("gcab").empty()) QM_SKIP("gcab missing (scripts/setup)");
    TempDir work;
    fs::path dest = work / "dest";
    writeFile(dest / "longname1.txt", "mine");
    qm::test::Ran dir = runWine("cmd", {"/c", "dir", "/x", windowsPath(dest)}, work.path());
    std::string alias;
    std::stringstream lines(dir.out);
    for (std::string l; std::getline(lines, l);) {
        std::stringstream words(l);
        std::vector<std::string> w;
        for (std::string x; words >> x;)
            w.push_back(x);
        if (w.size() >= 2 && w.back() == "longname1.txt" && w[w.size() - 2].find('~') != std::string::npos)
            alias = w[w.size() - 2];
    }
    ASSERT_FALSE(alias.empty()) << dir.out << dir.err;
    writeFile(work / "src" / alias, "from the archive");
    ASSERT_EQ(qm::test::run({which("gcab"), "-c", (work / "a.cab").string(), alias},
                            {.cwd = work / "src", .newSession = true})
                  .code,
              0);
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {{{}, "longname1.txt: exists; kept"},
                 {{"-y"}, "longname1.txt: a different file is in the way"}};
    for (const Module* m : {&console, &gui}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(m->file) + " " + c.reason);
            makeSfx(systemDir() / m->file, work / "a.cab", work / "A.EXE");
            std::vector<std::string> args = m->silent;
            args.insert(args.end(), {"-d", windowsPath(dest)});
            args.insert(args.end(), c.args.begin(), c.args.end());
            qm::test::Ran r = runWine(work / "A.EXE", args, work.path());
            EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED) << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
            EXPECT_EQ(readFile(dest / "longname1.txt"), "mine");
            EXPECT_EQ(listDir(dest), std::vector<std::string>{"longname1.txt"});
        }
    }
}

// Bidirectional and zero-width characters are written escaped, as they are shown: a cabinet gcab makes with
// "invoice_<U+202E>txt.exe" never puts a file that Explorer shows as "invoice_exe.txt" on the disk.
TEST(WindowsModules, BidirectionalAndZeroWidthCharactersAreWrittenEscaped) {
    REQUIRE_WINE();
    if (which("gcab").empty()) QM_SKIP("gcab missing (scripts/setup)");
    TempDir work;
    const std::vector<std::string> stored = {"invoice_\xE2\x80\xAEtxt.exe", "zero\xE2\x80\x8Bwidth.txt"};
    const std::vector<std::string> written = {"invoice_%E2%80%AEtxt.exe", "zero%E2%80%8Bwidth.txt"};
    for (const auto& n : stored)
        writeFile(work / "src" / n, n);
    std::vector<std::string> argv = {which("gcab"), "-c", (work / "a.cab").string()};
    argv.insert(argv.end(), stored.begin(), stored.end());
    ASSERT_EQ(qm::test::run(argv, {.cwd = work / "src", .newSession = true}).code, 0);
    for (const Module* m : {&console, &gui}) {
        SCOPED_TRACE(m->file);
        fs::path dest = work / (std::string("t-") + m->file);
        qm::test::Ran r = extract(*m, work / "a.cab", dest, work.path());
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(listDir(dest), written) << r.err;
        for (size_t i = 0; i < stored.size(); i++)
            EXPECT_EQ(readFile(dest / written[i]), stored[i]);
    }
}

// Output to a pipe is in the console's code page (CP932 on a Japanese system); a character it lacks is
// written escaped, never as a look-alike: a refused "COM<superscript one>.txt" is not shown as "COM1.txt".
TEST(WindowsModules, PipedOutputEscapesWhatTheCodePageLacks) {
    REQUIRE_WINE();
    if (which("gcab").empty()) QM_SKIP("gcab missing (scripts/setup)");
    TempDir work;
    fs::path locales = work / "locale";
    fs::create_directories(locales);
    qm::test::Ran l =
        qm::test::run({which("localedef"), "-i", "ja_JP", "-f", "UTF-8", (locales / "ja_JP.UTF-8").string()},
                      {.cwd = work.path(), .newSession = true});
    if (l.code != 0 && l.code != 1)
        QM_SKIP("cannot compile the ja_JP.UTF-8 locale (scripts/setup): " + l.err);
    const std::vector<std::string> names = {"COM\xC2\xB9.txt", "caf\xC3\xA9.txt", "\xE8\xA1\xA8.txt"};
    for (const auto& n : names)
        writeFile(work / "src" / n, n);
    std::vector<std::string> argv = {which("gcab"), "-c", (work / "a.cab").string()};
    argv.insert(argv.end(), names.begin(), names.end());
    ASSERT_EQ(qm::test::run(argv, {.cwd = work / "src", .newSession = true}).code, 0);
    makeSfx(systemDir() / QM_SFX_MODULE_WIN_CONSOLE, work / "a.cab", work / "SETUP.EXE");
    std::vector<std::string> env = wine->env();
    env.push_back("LOCPATH=" + locales.string());
    env.push_back("LC_ALL=ja_JP.UTF-8");
    qm::test::Ran r =
        qm::test::run({which("wine"), (work / "SETUP.EXE").string(), "-d", windowsPath(work / "t")},
                      {.cwd = work.path(), .env = env, .newSession = true});
    EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED) << r.err;
    EXPECT_NE(r.err.find("COM%C2%B9.txt"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("COM1"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("caf%C3%A9.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(utf8ToCp932("\xE8\xA1\xA8.txt")), std::string::npos) << r.out; // in CP932 as it is
}

// A long name that fails is reported whole, once, with nothing after it (texts are built with their
// lengths, never cut into fixed buffers).
TEST(WindowsModules, LongNamesAreReportedWhole) {
    REQUIRE_WINE();
    TempDir work;
    std::string dir, shown;
    for (char c : std::string("nmopq")) {
        dir += (dir.empty() ? "" : "\xFF") + std::string(250, c);
        shown += std::string(250, c) + "/";
    }
    const std::string leaf(300, 'e'); // longer than the file system takes: it fails
    shown += leaf;
    writeFile(work / "a.lzh", lzhLevel2({{dir, leaf, "x"}, {"", "ok.txt", "ok"}}));
    for (const Module* m : {&console, &gui}) {
        SCOPED_TRACE(m->file);
        TempDir run;
        qm::test::Ran r = extract(*m, work / "a.lzh", run / "t", run.path());
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED) << r.err;
        EXPECT_NE(r.err.find(shown + ": "), std::string::npos) << r.err.substr(0, 300);
        EXPECT_EQ(readFile(run / "t" / "ok.txt"), "ok");
    }
}

// A DLL planted beside the program (a downloads folder) under the name of one the window module uses is
// never loaded: wine is told to prefer such DLLs to its own, as Windows does for a DLL it does not know.
TEST(WindowsModules, PlantedDllBesideTheProgramIsNotLoaded) {
    REQUIRE_WINE();
    std::string cc = which("i686-w64-mingw32-gcc-posix");
    if (cc.empty()) QM_SKIP("mingw-w64 missing (scripts/setup)");
    TempDir work;
    writeFile(work / "mark.c",
              "#include <windows.h>\n"
              "BOOL WINAPI DllMain(HINSTANCE h, DWORD why, LPVOID r) {\n"
              "    (void)h, (void)r;\n"
              "    if (why == DLL_PROCESS_ATTACH) {\n"
              "        HANDLE f = CreateFileW(MARK L\"-planted.txt\", GENERIC_WRITE, 0, NULL,\n"
              "                               CREATE_ALWAYS, 0, NULL);\n"
              "        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);\n"
              "    }\n"
              "    return TRUE;\n"
              "}\n");
    // What the module could want from them, so that a program importing them would start with the fakes.
    writeFile(work / "exports.c",
              "#define API __attribute__((stdcall))\n"
              "__declspec(dllexport) void* API CommandLineToArgvW(const void* a, int* n) { (void)a; *n = 0; "
              "return 0; }\n"
              "__declspec(dllexport) void* API SHBrowseForFolderW(void* a) { (void)a; return 0; }\n"
              "__declspec(dllexport) int API SHGetPathFromIDListW(const void* a, void* b) { (void)a, "
              "(void)b; return 0; }\n"
              "__declspec(dllexport) long API CoInitialize(void* a) { (void)a; return 0; }\n"
              "__declspec(dllexport) void API CoTaskMemFree(void* a) { (void)a; }\n"
              "__declspec(dllexport) int API InitCommonControlsEx(const void* p) { (void)p; return 1; }\n");
    const std::vector<std::string> dlls{"comctl32", "shell32", "ole32"};
    for (const auto& d : dlls) {
        qm::test::Ran c = qm::test::run({cc, "-shared", "-DMARK=L\"" + d + "\"", "-o", d + ".dll", "mark.c",
                                         "exports.c", "-Wl,--kill-at"},
                                        {.cwd = work.path(), .newSession = true});
        ASSERT_EQ(c.code, 0) << c.err;
    }
    writeFile(work / "a.lzh", lzhLevel0({{"ok.txt", "ok"}}));
    makeSfx(systemDir() / QM_SFX_MODULE_WIN_GUI, work / "a.lzh", work / "SETUP.EXE");
    std::vector<std::string> env = wine->env();
    env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=;comctl32,shell32,ole32=n,b");
    qm::test::Ran r =
        qm::test::run({which("wine"), (work / "SETUP.EXE").string(), "/S", "-d", windowsPath(work / "t")},
                      {.cwd = work.path(), .env = env, .newSession = true});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(work / "t" / "ok.txt"), "ok");
    for (const auto& d : dlls)
        EXPECT_FALSE(fs::exists(work / (d + "-planted.txt"))) << d << ".dll beside the program was loaded";
}

// A folder inside the target is replaced by a link to a folder outside while a large entry in it is being
// written (the module is held still the moment its temporary file appears, the folder is swapped, and it is
// let go). Nothing reaches the outside folder, the run stops saying why, and no data is left in a
// temporary file. Under wine the swap is made by the host, beyond wine's sharing rules (on Windows the
// held folder cannot be renamed at all): the module's own check of each folder's path finds it.
TEST(WindowsModules, FolderSwappedForALinkMidExtraction) {
    REQUIRE_WINE();
    if (which("gcab").empty()) QM_SKIP("gcab missing (scripts/setup)");
    TempDir work;
    fs::create_directories(work / "src" / "sub");
    {
        int fd = open((work / "src" / "sub" / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 256 << 20), 0); // 256 MB of zeros: long enough to be caught while written
        close(fd);
    }
    writeFile(work / "src" / "sub" / "after_swap.txt", "after\r\n");
    ASSERT_EQ(
        qm::test::run({which("gcab"), "-cz", (work / "a.cab").string(), "sub/big.bin", "sub/after_swap.txt"},
                      {.cwd = work / "src", .newSession = true})
            .code,
        0);
    fs::remove(work / "src" / "sub" / "big.bin");
    for (const Module* m : {&console, &gui}) {
        SCOPED_TRACE(m->file);
        TempDir t;
        fs::path parent = t / "parent", target = parent / "target", outside = parent / "outside";
        fs::create_directories(outside);
        writeFile(outside / "keep.txt", "keep");
        fs::create_directories(target);
        makeSfx(systemDir() / m->file, work / "a.cab", t / "SETUP.EXE");
        std::vector<std::string> argv{which("wine"), (t / "SETUP.EXE").string()};
        argv.insert(argv.end(), m->silent.begin(), m->silent.end());
        argv.insert(argv.end(), {"-d", windowsPath(target)});
        fs::path errFile = t / "err.txt";
        qm::test::Process proc(
            argv, {.cwd = t.path(), .env = wine->env(), .outFile = "/dev/null", .errFile = errFile.string()});
        auto temp = [&](const fs::path& dir) {
            std::vector<fs::path> found;
            if (fs::is_directory(dir) && !fs::is_symlink(dir))
                for (const auto& e : fs::directory_iterator(dir))
                    if (isModuleTempFile(e.path())) found.push_back(e.path());
            return found;
        };
        bool caught = false;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!temp(target / "sub").empty()) {
                proc.kill(SIGSTOP);
                caught = !temp(target / "sub").empty() && !fs::exists(target / "sub" / "big.bin");
                break;
            }
            if (proc.ended()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!caught) {
            proc.kill(SIGKILL);
            proc.waitKilled();
        }
        ASSERT_TRUE(caught) << "the write was not caught in the middle";
        fs::rename(target / "sub", target / "sub.old");
        fs::create_directory_symlink("../outside", target / "sub");
        proc.kill(SIGCONT);
        status = proc.waitKilled();
        std::string err = readFile(errFile);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == QM_EXTRACT_EXIT_FATAL)
            << status << " " << err;
        EXPECT_NE(err.find("a folder was replaced while extracting into it"), std::string::npos) << err;
        EXPECT_EQ(listDir(outside), std::vector<std::string>{"keep.txt"}) << "written outside the target";
        EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
        EXPECT_FALSE(fs::exists(target / "sub.old" / "big.bin"));
        EXPECT_FALSE(fs::exists(target / "sub.old" / "after_swap.txt"));
        for (const auto& p : temp(target / "sub.old"))
            EXPECT_EQ(fs::file_size(p), 0u) << "data left in " << p;
    }
}

// The window module's question, answered with Enter alone on a real display (Xvfb with openbox): the
// default button is はい only when the program was made with -y1. Every window of the module shown (the
// main window, the question, the final message) gets Enter.
TEST(WindowsModules, WindowQuestionDefaultsToTheMakersAnswer) {
    REQUIRE_WINE();
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
        if (which(tool).empty()) QM_SKIP(tool << " missing (scripts/setup)");
    TempDir work;
    // Xvfb picks a free display and writes its number to the pipe's write end, the one descriptor it
    // inherits (a number of our own choosing may be another test's server).
    const qm::test::RunOptions quiet{.outFile = "/dev/null", .errFile = "/dev/null"};
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFD, 0), 0);
    qm::test::Process xvfb({which("Xvfb"), "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24",
                            "-nolisten", "tcp"},
                           quiet);
    close(fds[1]);
    std::string number;
    for (char ch; read(fds[0], &ch, 1) == 1 && ch != '\n';)
        number += ch;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string display = ":" + number;
    std::vector<std::string> xenv{"DISPLAY=" + display};
    bool up = false;
    for (int i = 0; i < 100 && !up; i++) {
        up = qm::test::run({which("xdotool"), "getdisplaygeometry"},
                           {.cwd = work.path(), .env = xenv, .newSession = true})
                 .code == 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::unique_ptr<qm::test::Process> wm;
    if (up) {
        qm::test::RunOptions o = quiet;
        o.env = xenv;
        wm = std::make_unique<qm::test::Process>(std::vector<std::string>{which("openbox")}, o);
    }
    // The prefix's wine session started without a display: a new one starts on this display.
    wine->keepServer();
    writeFile(work / "a.lzh", lzhLevel0({{"b.txt", "new"}}));
    // The window and its question speak the user's language: a Japanese locale for the last case.
    fs::path locales = work / "locale";
    fs::create_directories(locales);
    qm::test::Ran l =
        qm::test::run({which("localedef"), "-i", "ja_JP", "-f", "UTF-8", (locales / "ja_JP.UTF-8").string()},
                      {.cwd = work.path(), .newSession = true});
    const bool japanese = l.code == 0 || l.code == 1;
    struct Case {
        unsigned flags;
        const char* tag;
        const char* after;
        bool japanese;
        const char* title; // of the window and of its question
    } cases[] = {
        {QM_SFX_FLAG_KEEP_FOLDERS | QM_SFX_FLAG_NO_ASK, "new", "new", false,
         "SETUP.EXE - Self-extracting archive"},
        {QM_SFX_FLAG_KEEP_FOLDERS, "mine", "mine", false, "SETUP.EXE - Self-extracting archive"},
        {QM_SFX_FLAG_KEEP_FOLDERS | QM_SFX_FLAG_NO_ASK, "new-ja", "new", true, "SETUP.EXE - 自己解凍書庫"},
    };
    for (const auto& c : cases) {
        if (!up) break;
        if (c.japanese && !japanese) {
            ADD_FAILURE() << "cannot compile the ja_JP.UTF-8 locale (scripts/setup installs locales): "
                          << l.err;
            continue;
        }
        SCOPED_TRACE(c.tag);
        fs::path dest = work / ("t-" + std::string(c.tag));
        writeFile(dest / "b.txt", "mine");
        makeSfx(systemDir() / QM_SFX_MODULE_WIN_GUI, work / "a.lzh", work / "SETUP.EXE", c.flags);
        std::vector<std::string> env = wine->env();
        env.push_back("DISPLAY=" + display);
        if (c.japanese) {
            env.push_back("LOCPATH=" + locales.string());
            env.push_back("LC_ALL=ja_JP.UTF-8");
        }
        qm::test::Process proc({which("wine"), (work / "SETUP.EXE").string(), "-d", windowsPath(dest)},
                               {.cwd = work.path(),
                                .env = env,
                                .outFile = "/dev/null",
                                .errFile = (work / "wine-err.txt").string()});
        std::set<std::string> pressed, titles;
        int status = 0, windows = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            qm::test::Ran s =
                qm::test::run({which("xdotool"), "search", "--onlyvisible", "--name", "SETUP.EXE - "},
                              {.cwd = work.path(), .env = xenv, .newSession = true});
            std::istringstream ids(s.out);
            std::string id;
            while (ids >> id) {
                // A window can show before it takes keys: it gets Enter again while it stays.
                if (pressed.insert(id).second) {
                    windows++;
                    qm::test::Ran name = qm::test::run({which("xdotool"), "getwindowname", id},
                                                       {.cwd = work.path(), .env = xenv, .newSession = true});
                    if (name.code == 0) titles.insert(name.out.substr(0, name.out.find('\n')));
                }
                qm::test::run({which("xdotool"), "windowactivate", id},
                              {.cwd = work.path(), .env = xenv, .newSession = true});
                qm::test::run({which("xdotool"), "key", "--window", id, "Return"},
                              {.cwd = work.path(), .env = xenv, .newSession = true});
            }
            ended = proc.ended();
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        if (!ended) proc.kill(SIGKILL);
        status = proc.waitKilled();
        EXPECT_TRUE(ended) << "the window module did not end";
        EXPECT_GE(windows, 2) << "the question was not shown";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << status << readFile(work / "wine-err.txt");
        EXPECT_EQ(readFile(dest / "b.txt"), c.after);
        EXPECT_EQ(titles, std::set<std::string>{c.title});
    }
    wine->keepServer(); // the next tests' session has no display
    if (wm) {
        wm->kill(SIGTERM);
        wm->waitKilled();
    }
    xvfb.kill(SIGTERM);
    xvfb.waitKilled();
    ASSERT_TRUE(up) << "Xvfb did not start";
}

TEST(WindowsModules, DamagedPayloadIsRefused) {
    REQUIRE_WINE();
    TempDir work;
    std::string arc = readFile(corpusFile("lzh/lha213/lh5.lzh"));
    uint32_t good = qm_crc32_update(0, arc.data(), arc.size());
    arc[arc.size() / 2] ^= 1;
    writeFile(work / "bad.lzh", arc);
    makeSfx(systemDir() / QM_SFX_MODULE_WIN_CONSOLE, work / "bad.lzh", work / "BAD.EXE", 1, &good);
    qm::test::Ran r = runWine(work / "BAD.EXE", {"-d", windowsPath(work / "t")}, work.path());
    EXPECT_EQ(r.code, QM_EXTRACT_EXIT_FATAL);
    EXPECT_NE(r.err.find("CRC-32"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(work / "t"));
}

// The modules speak the user's language: Japanese under a Japanese locale (wine: code page 932 and a
// Japanese display language), English under another. Redirected output is in the console's code page
// (CP932 here); a console gets the text through the wide-character interface (wine shows it on its
// terminal in UTF-8).
TEST(WindowsModules, MessagesFollowTheUsersLanguage) {
    REQUIRE_WINE();
    TempDir work;
    fs::path locales = work / "locale";
    fs::create_directories(locales);
    for (const char* l : {"ja_JP", "en_US"}) {
        qm::test::Ran r = qm::test::run(
            {which("localedef"), "-i", l, "-f", "UTF-8", (locales / (std::string(l) + ".UTF-8")).string()},
            {.cwd = work.path(), .newSession = true});
        if (r.code != 0 && r.code != 1)
            QM_SKIP("cannot compile the " << l << " locale (scripts/setup installs locales): " << r.err);
    }
    writeFile(work / "a.lzh", lzhLevel2({{"", "a.txt", "hello"}}));
    makeSfx(systemDir() / QM_SFX_MODULE_WIN_CONSOLE, work / "a.lzh", work / "TEST.EXE");
    makeSfx(systemDir() / QM_SFX_MODULE_WIN_GUI, work / "a.lzh", work / "GUI.EXE");
    writeFile(work / "file", "");
    struct Case {
        const char* locale;
        std::string badOption, skipped, guiKept, noFolder; // noFolder: the words around the system's reason
    } cases[] = {
        {"ja_JP.UTF-8",
         "TEST.EXE: -x というオプションはありません\n使い方: TEST.EXE [-d フォルダー] [-l] [-t] [-y] [-q]\n",
         "スキップ a.txt: 既にあるため残しました (上書きするには -y を付けて実行してください)\n"
         "TEST.EXE: 1 個が失敗したか、スキップされました\n",
         "a.txt: 既にあるため残しました (上書きするには -y を付けて実行してください)\n",
         "TEST.EXE: 展開先のフォルダーを開けないか作れません (展開先のフォルダーの作成: "},
        {"en_US.UTF-8", "TEST.EXE: unknown option -x\nusage: TEST.EXE [-d DIR] [-l] [-t] [-y] [-q]\n",
         "skipped  a.txt: exists; kept (run with -y to overwrite)\nTEST.EXE: 1 entry failed or was skipped\n",
         "a.txt: exists; kept (run with -y to overwrite)\n",
         "TEST.EXE: the destination folder cannot be opened or created (create the destination folder: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        std::vector<std::string> env = wine->env();
        env.push_back("LOCPATH=" + locales.string());
        env.push_back(std::string("LC_ALL=") + c.locale);
        auto wine = [&](const char* exe, std::vector<std::string> args) {
            args.insert(args.begin(), {which("wine"), (work / exe).string()});
            qm::test::Ran r = qm::test::run(args, {.cwd = work.path(), .env = env, .newSession = true});
            r.out = cp932ToUtf8(r.out);
            r.err = cp932ToUtf8(r.err);
            return r;
        };
        qm::test::Ran r = wine("TEST.EXE", {"-x"});
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_USAGE);
        EXPECT_EQ(r.err.substr(0, c.badOption.size()), c.badOption);
        fs::path dest = work / (std::string("out-") + c.locale);
        r = wine("TEST.EXE", {"-d", windowsPath(dest)});
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_OK) << r.err;
        r = wine("TEST.EXE", {"-d", windowsPath(dest)});
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED);
        EXPECT_EQ(r.err, c.skipped);
        r = wine("GUI.EXE", {"/S", "-d", windowsPath(dest)});
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED);
        EXPECT_EQ(r.err, c.guiKept);
        r = wine("TEST.EXE", {"-d", windowsPath(work / "file" / "sub")});
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_FATAL);
        EXPECT_EQ(r.err.substr(0, c.noFolder.size()), c.noFolder);
        const std::string code = std::string(c.locale).rfind("ja", 0) == 0 ? "(エラー 3))\n" : "(error 3))\n";
        EXPECT_EQ(r.err.size() > code.size() ? r.err.substr(r.err.size() - code.size()) : r.err, code);

        // On a console (a terminal for wine): the same text, which wine writes to the terminal in UTF-8.
        if (which("script").empty()) continue;
        std::string command = which("wine") + " " + (work / "TEST.EXE").string() + " -x";
        r = qm::test::run({which("script"), "-qec", command, "/dev/null"},
                          {.cwd = work.path(), .env = env, .newSession = true});
        std::string shown;
        for (size_t i = 0; i < r.out.size(); i++) {
            if (r.out[i] == '\x1b') { // a terminal control sequence: ESC [ ... up to its final letter
                while (i + 1 < r.out.size() && !isalpha(static_cast<unsigned char>(r.out[++i]))) {
                }
                continue;
            }
            if (r.out[i] != '\r') shown += r.out[i];
        }
        EXPECT_NE(shown.find(c.badOption.substr(0, c.badOption.find('\n') + 1)), std::string::npos) << shown;
    }
}

} // namespace
