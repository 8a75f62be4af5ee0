// Every kind of program opened by archivers instead of being run: lhasa, 7-Zip and (for the programs that
// start with MZ) bsdtar list each program's entries and extract them as they extract the source archive,
// because the archive begins within the first 24 KB of the program (right after the executable's headers).
#include "lib_fixture.h"
#include "prerequisite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace qmtest;
namespace fs = std::filesystem;

namespace {

// Every file and folder below root: relative path -> contents (folders end in '/').
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).generic_string();
        if (e.is_directory())
            t[rel + "/"] = "";
        else
            t[rel] = readFile(e.path());
    }
    return t;
}

struct Kind {
    const char* name;
    const char* module;
    const char* lzhSwitch; // "" for DOS
    bool cab;              // the module extracts cabinets
    bool mz;               // the program starts with MZ (libarchive reads only those)
};
const Kind kKinds[] = {
    {"Linux", QM_SFX_MODULE_LINUX, "-gl", true, false},
    {"Windows console", QM_SFX_MODULE_WIN_CONSOLE, "-gc1", true, true},
    {"Windows window", QM_SFX_MODULE_WIN_GUI, "-gw1", true, true},
    {"Win16", QM_SFX_MODULE_WIN16, "-jw1", false, true},
    {"DOS", QM_SFX_MODULE_DOS, "", false, true},
};

// An archiver's way of listing and extracting: argv before the archive, and the extraction's argv given
// the folder to extract into.
struct Tool {
    const char* name;
    bool lzh, cab, mzOnly;
    std::vector<std::string> (*list)(const std::string& archive, bool cab);
    std::vector<std::string> (*extract)(const std::string& archive, bool cab, const std::string& into);
};
const Tool kTools[] = {
    {"lhasa", true, false, false,
     [](const std::string& a, bool) {
         return std::vector<std::string>{"lhasa", "l", a};
     },
     [](const std::string& a, bool, const std::string&) {
         return std::vector<std::string>{"lhasa", "xq", a}; // into the current folder
     }},
    // 7-Zip looks for the archive of an executable behind the executable's end unless it is told the type.
    {"7zz", true, true, false,
     [](const std::string& a, bool cab) {
         return std::vector<std::string>{"7zz", "l", cab ? "-tcab" : "-tlzh", a};
     },
     [](const std::string& a, bool cab, const std::string& into) {
         return std::vector<std::string>{"7zz", "x", "-y", cab ? "-tcab" : "-tlzh", "-o" + into, a};
     }},
    {"bsdtar", true, true, true,
     [](const std::string& a, bool) {
         return std::vector<std::string>{"bsdtar", "-tf", a};
     },
     [](const std::string& a, bool, const std::string& into) {
         return std::vector<std::string>{"bsdtar", "-xf", a, "-C", into};
     }},
};

TEST(AnyArchiver, OpensEveryKindOfProgramLikeItsArchive) {
    for (const char* tool : {"jlha", "gcab", "lhasa", "7zz", "bsdtar"})
        if (!haveTool(tool)) QM_SKIP(std::string(tool) + " is not installed (scripts/setup installs it)");
    TempDir dir;
    Libraries libs;
    ASSERT_TRUE(libs.load(dir / "sys")) << libs.error;
    // A text that compresses, a binary file and a file in a folder.
    const std::string src = dir / "src";
    fs::create_directories(src + "/docs");
    writeFile(src + "/readme.txt", sampleText(70000));
    std::string binary;
    for (unsigned i = 0; i < 40000; ++i)
        binary += static_cast<char>((i * 2654435761u) >> 24);
    writeFile(src + "/data.bin", binary);
    writeFile(src + "/docs/notes.txt", sampleText(3000, 7));
    const std::vector<std::string> files = {"readme.txt", "data.bin", "docs/notes.txt"};
    const std::string lzh = makeLzh(src, "../sample.lzh", "c2o6", files);
    ASSERT_FALSE(lzh.empty());
    const std::string cab = dir / "sample.cab";
    std::vector<std::string> gcab = {"gcab", "-c", "-z", cab};
    gcab.insert(gcab.end(), files.begin(), files.end());
    ASSERT_EQ(qm::test::run(gcab, {.cwd = src, .mergeOutput = true}).code, 0);

    int programs = 0;
    for (const Kind& kind : kKinds) {
        const std::string built = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + kind.module;
        if (!exists(built)) continue; // a build without that kind
        writeFile(libs.folder + "/" + kind.module, readFile(built));
        for (bool isCab : {false, true}) {
            if (isCab && !kind.cab) continue;
            SCOPED_TRACE(std::string(kind.name) + (isCab ? " CAB" : " LZH"));
            const std::string source = isCab ? cab : lzh;
            const std::string out = dir / ("out" + std::to_string(programs++));
            fs::create_directories(out);
            const std::string command = (isCab ? std::string("-f ") : std::string("s -x1 ")) +
                                        kind.lzhSwitch + " \"" + winPath(source) + "\" \"" + winPath(out) +
                                        "\\\"";
            Made m = isCab ? qmtest::cab(libs, command) : unlha(libs, command);
            ASSERT_EQ(m.code, 0) << m.text;
            const auto made = listFolder(out);
            ASSERT_EQ(made.size(), 1u);
            const std::string program = out + "/" + made[0];
            std::string why;
            auto trailer = trailerOf(program, &why);
            ASSERT_TRUE(trailer) << why;
            EXPECT_LT(trailer->payload_offset, 24u * 1024) << "the archive starts too far into the program";
            for (const Tool& tool : kTools) {
                if (!(isCab ? tool.cab : tool.lzh) || (tool.mzOnly && !kind.mz)) continue;
                SCOPED_TRACE(tool.name);
                qm::test::Ran listed =
                    qm::test::run(tool.list(program, isCab), {.cwd = out, .mergeOutput = true});
                EXPECT_EQ(listed.code, 0) << listed.out;
                for (const std::string& name :
                     {std::string("readme.txt"), std::string("data.bin"), std::string("notes.txt")})
                    EXPECT_NE(listed.out.find(name), std::string::npos) << name << " not listed:\n"
                                                                        << listed.out;
                const std::string fromProgram = out + "/" + tool.name + "-program";
                const std::string fromSource = out + "/" + tool.name + "-source";
                fs::create_directories(fromProgram);
                fs::create_directories(fromSource);
                qm::test::Ran x = qm::test::run(tool.extract(program, isCab, fromProgram),
                                                {.cwd = fromProgram, .mergeOutput = true});
                EXPECT_EQ(x.code, 0) << x.out;
                ASSERT_EQ(qm::test::run(tool.extract(source, isCab, fromSource),
                                        {.cwd = fromSource, .mergeOutput = true})
                              .code,
                          0);
                EXPECT_EQ(tree(fromProgram), tree(fromSource));
                EXPECT_EQ(tree(fromSource).count("docs/notes.txt"), 1u);
            }
        }
    }
    EXPECT_GT(programs, 0);
}

// The Linux program's archive follows its ELF and program headers alone: the module's first loadable
// segment holds nothing else (no interpreter name, notes or dynamic-link tables), and what the loader
// reads besides lies behind the archive, moved with the code. The program still runs.
// One program made through UNLHA32.DLL, with the given module in the system folder, from a small -lh5-
// archive of one text file.
struct Sample {
    std::string lzh, program;
};
void makeSample(const TempDir& dir, const char* moduleName, const std::string& module,
                const std::string& switches, Sample& made) {
    Libraries libs;
    ASSERT_TRUE(libs.load(dir / "sys")) << libs.error;
    writeFile(libs.folder + "/" + moduleName, module);
    const std::string src = dir / "src";
    fs::create_directories(src);
    writeFile(src + "/readme.txt", sampleText(20000));
    made.lzh = makeLzh(src, "../sample.lzh", "c2o5", {"readme.txt"});
    ASSERT_FALSE(made.lzh.empty());
    const std::string out = dir / "out";
    fs::create_directories(out);
    Made m = unlha(libs, "s " + switches + " \"" + winPath(made.lzh) + "\" \"" + winPath(out) + "\\\"");
    ASSERT_EQ(m.code, 0) << m.text;
    const auto names = listFolder(out);
    ASSERT_EQ(names.size(), 1u);
    made.program = out + "/" + names[0];
}

TEST(AnyArchiver, TheLinuxArchiveFollowsTheProgramHeadersAlone) {
    if (!haveTool("jlha")) QM_SKIP("jlha is not installed (scripts/setup installs it)");
    const std::string built = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + QM_SFX_MODULE_LINUX;
    if (!exists(built)) QM_SKIP("the Linux module is not built");
    TempDir dir;
    Sample made;
    ASSERT_NO_FATAL_FAILURE(makeSample(dir, QM_SFX_MODULE_LINUX, readFile(built), "-x1 -gl", made));
    const std::string& program = made.program;
    const std::string out = fs::path(program).parent_path();
    auto trailer = trailerOf(program);
    ASSERT_TRUE(trailer);
    const std::string b = readFile(program);
    ASSERT_GT(b.size(), 64u);
    auto get = [&](size_t at, unsigned width) {
        uint64_t v = 0;
        for (unsigned i = width; i-- > 0;)
            v = v << 8 | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    const uint64_t phoff = get(0x20, 8), phnum = get(0x38, 2), phentsize = get(0x36, 2);
    ASSERT_EQ(phentsize, 56u);
    const uint64_t headersEnd = phoff + phnum * phentsize;
    const uint64_t archiveEnd = trailer->payload_offset + trailer->payload_length;
    bool first = true;
    for (uint64_t i = 0; i < phnum; i++) {
        const size_t ph = static_cast<size_t>(phoff + i * phentsize);
        const uint64_t type = get(ph, 4), offset = get(ph + 8, 8), filesz = get(ph + 32, 8);
        SCOPED_TRACE("program header " + std::to_string(i) + ", type " + std::to_string(type));
        if (type == 1 && first) { // the first PT_LOAD
            first = false;
            EXPECT_EQ(offset, 0u);
            // One byte past the program headers gives the segment its address; nothing else is in it.
            EXPECT_LE(filesz, headersEnd + 1) << "the first loadable segment holds more than the headers";
            EXPECT_EQ(trailer->payload_offset, filesz) << "the archive does not follow the headers";
        } else if (type == 3 || type == 2 || type == 4 || type == 0x6474e553) {
            // PT_INTERP, PT_DYNAMIC, PT_NOTE, PT_GNU_PROPERTY
            EXPECT_GE(offset, archiveEnd) << "read by the loader, but in front of the archive";
        }
    }
    EXPECT_FALSE(first) << "no loadable segment";
    qm::test::Ran r = qm::test::run({program, "-t"}, {.cwd = out, .mergeOutput = true});
    EXPECT_EQ(r.code, 0) << r.out;
}

// An archive too large for the fields that would move the code (the DOS header's 16-bit paragraph count,
// about 1 MB; the Win16 module's 16-bit sector offsets, 16 MB) follows the whole module, as programs were
// laid out before, and the program still holds the archive byte for byte where lhasa finds it.
TEST(AnyArchiver, AnArchiveTooLargeToMoveTheCodeFollowsTheModule) {
    if (!haveTool("jlha") || !haveTool("lhasa"))
        QM_SKIP("jlha or lhasa is not installed (scripts/setup installs them)");
    struct Case {
        const char* module;
        const char* lzhSwitch;
        size_t bytes; // of data that does not compress
    } cases[] = {{QM_SFX_MODULE_DOS, "", size_t(3) << 19}, {QM_SFX_MODULE_WIN16, "-jw1", size_t(33) << 19}};
    TempDir dir;
    Libraries libs;
    ASSERT_TRUE(libs.load(dir / "sys")) << libs.error;
    const std::string src = dir / "src";
    fs::create_directories(src);
    int n = 0;
    for (const Case& c : cases) {
        const std::string built = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + c.module;
        if (!exists(built)) continue;
        SCOPED_TRACE(c.module);
        const std::string module = readFile(built);
        writeFile(libs.folder + "/" + c.module, module);
        std::string data(c.bytes, '\0');
        uint64_t x = 88172645463325252ull;
        for (char& b : data) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            b = static_cast<char>(x >> 32);
        }
        const std::string name = "big" + std::to_string(n) + ".bin";
        writeFile(src + "/" + name, data);
        const std::string lzh = makeLzh(src, "../big" + std::to_string(n) + ".lzh", "c2o5", {name});
        ASSERT_FALSE(lzh.empty());
        const std::string out = dir / ("out" + std::to_string(n++));
        fs::create_directories(out);
        Made m = unlha(libs, std::string("s ") + c.lzhSwitch + " \"" + winPath(lzh) + "\" \"" + winPath(out) +
                                 "\\\"");
        ASSERT_EQ(m.code, 0) << m.text;
        const auto made = listFolder(out);
        ASSERT_EQ(made.size(), 1u);
        const std::string program = out + "/" + made[0];
        auto trailer = trailerOf(program);
        ASSERT_TRUE(trailer);
        EXPECT_EQ(trailer->payload_offset, module.size());
        EXPECT_EQ(readFile(program).compare(0, module.size(), module), 0)
            << "the module is not the program's start";
        EXPECT_TRUE(payloadOf(program) == readFile(lzh));
        const std::string into = out + "/x";
        fs::create_directories(into);
        ASSERT_EQ(qm::test::run({"lhasa", "xq", program}, {.cwd = into, .mergeOutput = true}).code, 0);
        EXPECT_TRUE(readFile(into + "/" + name) == data);
    }
    EXPECT_GT(n, 0);
}

// A Windows module whose headers have no free room for the section entry that covers the archive (so
// that a signature covers it) keeps the archive behind the whole module, where the signature covers it
// as what follows the last section: the module's bytes stay as they are (bar the zeroed PE checksum).
TEST(AnyArchiver, AWindowsModuleWithoutRoomForTheArchiveSectionKeepsTheArchiveBehindIt) {
    if (!haveTool("jlha")) QM_SKIP("jlha is not installed (scripts/setup installs it)");
    const std::string built = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + QM_SFX_MODULE_WIN_GUI;
    if (!exists(built)) QM_SKIP("the Windows module is not built");
    std::string module = readFile(built);
    auto get = [&](size_t at, unsigned width) {
        uint64_t v = 0;
        for (unsigned i = width; i-- > 0;)
            v = v << 8 | static_cast<unsigned char>(module[at + i]);
        return v;
    };
    const size_t pe = static_cast<size_t>(get(0x3C, 4)), opt = pe + 24;
    const size_t sections = static_cast<size_t>(get(pe + 6, 2));
    const size_t tableEnd = opt + static_cast<size_t>(get(pe + 20, 2)) + 40 * sections;
    ASSERT_LE(tableEnd + 40, get(opt + 60, 4)) << "the test needs header room behind the section table";
    module[tableEnd + 20] = 1; // a byte in use where the entry would go
    TempDir dir;
    Sample made;
    ASSERT_NO_FATAL_FAILURE(makeSample(dir, QM_SFX_MODULE_WIN_GUI, module, "-gw1", made));
    const std::string& program = made.program;
    auto trailer = trailerOf(program);
    ASSERT_TRUE(trailer);
    EXPECT_EQ(trailer->payload_offset, module.size());
    std::string start = readFile(program).substr(0, module.size());
    ASSERT_EQ(start.size(), module.size());
    start.replace(opt + 64, 4, module.substr(opt + 64, 4)); // the checksum the maker writes as 0
    EXPECT_TRUE(start == module) << "the module is not the program's start, unchanged";
    EXPECT_TRUE(payloadOf(program) == readFile(made.lzh));
}

} // namespace
