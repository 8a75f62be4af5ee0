// quillmark-batch --unwrap: the shared corpus's archives made into programs of every kind, then written back
// as plain archives, byte-identical to the sources; programs it did not make are refused.
#include "cab_walk.h"
#include "corpus.h"
#include "lzh_walk.h"
#include "prerequisite.h"
#include "sfx_test_util.h"
#include "trailer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

using namespace sfxtest;

namespace {

// One kind of program: the --kind and the option texts that make it from LZH and from CAB sources (null:
// the kind does not read that archive type). -gu1 keeps every entry, so that the program holds the source.
struct Kind {
    const char* name;
    const char* module;
    const char* kind;
    const char* lzh;
    const char* cab;
};
const Kind kKinds[] = {
    {"DOS", "SFXDOS.BIN", "dos", "s -gu1 -jyo", nullptr},
    {"Win16", "SFXW16.BIN", "win16", "s -jw1 -gu1 -jyo", nullptr},
    {"Windows GUI", "SFXWGUI.BIN", "win32", "s -gw1 -gu1 -jyo", "-f"},
    {"Windows console", "SFXWCON.BIN", "win32", "s -gc1 -gu1 -jyo", "-f -gc1"},
    {"Linux", "SFXLNX.BIN", "win32", "s -gl -gu1 -jyo", "-f -gl"},
};

bool built(const Kind& k) {
    return fs::exists(fs::path(QUILLMARK_BATCH).parent_path() / "system" / k.module);
}

struct Batch {
    TempDir home;
    explicit Batch(const Kind& k) {
        std::string ini = "[Quillmark Win32]\nLzh=True\nUCase=False\nNozoku=False\n";
        ini += std::string(k.kind == std::string("dos")     ? "Lzh_OptDos="
                           : k.kind == std::string("win16") ? "Lzh_OptWin16="
                                                            : "Lzh_OptWin32=") +
               k.lzh + "\n";
        ini += std::string("Cab=") + (k.cab ? "True" : "False") + "\n";
        if (k.cab) ini += std::string("Cab_Opt=") + k.cab + "\n";
        writeFile(home / "cfg" / "TORVIK.ini", ini);
        fs::create_directories(home / "run");
    }
    qm::test::Ran run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{QUILLMARK_BATCH};
        argv.insert(argv.end(), args.begin(), args.end());
        return qm::test::run(argv, {.cwd = home.path(),
                                    .env = {"XDG_CONFIG_HOME=" + (home / "cfg").string(),
                                            "XDG_RUNTIME_DIR=" + (home / "run").string(), "LC_ALL=C.UTF-8"},
                                    .newSession = true});
    }
};

// The archive a source holds: the whole file for a plain archive, the cabinet inside a larger file.
std::string archiveOf(const std::string& bytes, bool lzh) {
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.data());
    if (lzh) {
        qm_lzh_span span{};
        return qm_lzh_locate(d, bytes.size(), &span) == QM_LZH_FOUND
                   ? bytes.substr(span.start, span.end - span.start)
                   : std::string();
    }
    qm_cab_span span{};
    return qm_cab_locate(d, bytes.size(), &span) == QM_CAB_FOUND ? bytes.substr(span.start, span.length)
                                                                 : std::string();
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The corpus's archives (not its self-extracting programs, nor the parts of a cabinet set after the first),
// copied under names of their own: "<folder>_<name>".
std::vector<fs::path> corpusArchives(const fs::path& corpus, const fs::path& into) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        const std::string ext = lower(e.path().extension().string());
        if (!e.is_regular_file() || (ext != ".lzh" && ext != ".cab")) continue;
        const fs::path copy =
            into / (e.path().parent_path().filename().string() + "_" + e.path().filename().string());
        fs::copy_file(e.path(), copy);
        out.push_back(copy);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Unwrap, CorpusRoundTripsThroughEveryKindByteIdentical) {
    const fs::path corpus = qm::test::corpusDir(QUILLMARK_CORPUS);
    QM_REQUIRE_CORPUS(corpus);
    TempDir work;
    fs::create_directories(work / "src");
    const std::vector<fs::path> sources = corpusArchives(corpus, work / "src");
    ASSERT_GT(sources.size(), 50u);
    std::string missing;
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        if (!built(k)) {
            missing += std::string(" ") + k.module;
            continue;
        }
        Batch batch(k);
        const fs::path made = work / k.name / "made", back = work / k.name / "back";
        fs::create_directories(made);
        fs::create_directories(back);
        std::vector<std::string> args{"--kind", k.kind, "--out", made.string()};
        for (const fs::path& s : sources)
            args.push_back(s.string());
        batch.run(args); // some sources are refused by some kinds: those are left out below
        std::vector<std::string> programs{"--unwrap", "--out", back.string()};
        for (const std::string& p : listDir(made))
            programs.push_back((made / p).string());
        ASSERT_GT(programs.size(), 3u);
        qm::test::Ran r = batch.run(programs);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        int lzh = 0, cab = 0;
        for (const fs::path& s : sources) {
            const fs::path program = made / (s.stem().string() + ".EXE");
            if (!fs::exists(program)) continue;
            SCOPED_TRACE(s.filename().string());
            const std::string ext = lower(s.extension().string());
            // The programs end in .EXE: the archives get the extension in capitals too.
            const fs::path archive = back / (s.stem().string() + (ext == ".lzh" ? ".LZH" : ".CAB"));
            ASSERT_TRUE(fs::exists(archive)) << r.err;
            const std::string source = readFile(s), back = readFile(archive);
            if (back == source)
                (ext == ".lzh" ? lzh : cab)++;
            else
                EXPECT_TRUE(back == archiveOf(source, ext == ".lzh"))
                    << "the unwrapped archive differs from its source";
        }
        EXPECT_GT(lzh, 20) << "LZH archives made and unwrapped, identical to the whole source";
        if (k.cab) {
            EXPECT_GT(cab, 5) << "CAB archives made and unwrapped";
        }
    }
    if (!missing.empty()) QM_SKIP("modules not built in this configuration:" << missing);
}

// What --unwrap refuses, each with its own words, and writes nothing for: a program it did not make, one
// whose archive was changed, and an archive whose name is taken.
TEST(Unwrap, RefusesWhatItCannotVouchFor) {
    TempDir work;
    Batch batch(kKinds[4]);
    fs::create_directories(work / "made");
    fs::create_directories(work / "back");
    std::string arc = lzhLevel2({{"", "A.TXT", std::string(5000, 'a')}});
    writeFile(work / "A.LZH", arc);
    ASSERT_EQ(batch.run({"--out", (work / "made").string(), (work / "A.LZH").string()}).code, 0);
    const std::string good = readFile(work / "made" / "A.EXE");
    ASSERT_FALSE(good.empty());
    std::string changed = good;
    changed[good.find("A.TXT") + 10] ^= 1;
    writeFile(work / "in" / "CHANGED.EXE", changed);
    writeFile(work / "in" / "PLAIN.EXE", readFile(QUILLMARK_BATCH));
    writeFile(work / "in" / "CUT.EXE", good.substr(0, good.size() - 1));
    writeFile(work / "in" / "GOOD.EXE", good);
    writeFile(work / "back" / "TAKEN.LZH", "mine");
    writeFile(work / "in" / "TAKEN.EXE", good);
    struct Case {
        const char* program;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{{"CHANGED.EXE", "CRC-32 does not match"},
                                           {"PLAIN.EXE", "not a program made by Quillmark"},
                                           {"CUT.EXE", "not a program made by Quillmark"},
                                           {"TAKEN.EXE", "exists already"}}) {
        SCOPED_TRACE(c.program);
        qm::test::Ran r =
            batch.run({"--unwrap", "--out", (work / "back").string(), (work / "in" / c.program).string()});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(listDir(work / "back"), std::vector<std::string>{"TAKEN.LZH"});
    }
    EXPECT_EQ(readFile(work / "back" / "TAKEN.LZH"), "mine");
    qm::test::Ran r =
        batch.run({"--unwrap", "--out", (work / "back").string(), (work / "in" / "GOOD.EXE").string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(readFile(work / "back" / "GOOD.LZH"), arc);
}

// The program a cabinet set makes through one kind, and its bytes with the payload changed by `change`
// and the trailer's CRC made to match it (an unsigned program: the trailer is the file's last bytes).
std::string withPayload(std::string program, const std::function<void(std::string& payload)>& change) {
    auto* end = reinterpret_cast<unsigned char*>(program.data() + program.size() - QM_SFX_TRAILER_SIZE);
    qm_sfx_trailer t{};
    if (qm_sfx_trailer_decode(end, &t) != 0) return {};
    std::string payload = program.substr(t.payload_offset, t.payload_length);
    change(payload);
    program.replace(t.payload_offset, t.payload_length, payload);
    t.payload_crc32 = qm_crc32_update(0, payload.data(), payload.size());
    qm_sfx_trailer_encode(&t, end);
    return program;
}

void replaceAt(std::string& s, size_t at, const std::string& with) {
    if (at != std::string::npos) s.replace(at, with.size(), with);
}

// A cabinet set made into a program of each CAB kind comes back as its parts, each byte-identical to its
// source and under the name the set's headers store for it: the corpus's five-part set, and a two-part
// set written by cabarc.
TEST(Unwrap, CabinetSetComesBackAsItsParts) {
    const fs::path corpus = qm::test::corpusDir(QUILLMARK_CORPUS);
    QM_REQUIRE_CORPUS(corpus);
    struct Set {
        const char* name;
        fs::path folder;
        std::vector<std::pair<std::string, std::string>> parts; // source file, name stored in the set
    };
    const std::vector<Set> sets{
        {"split",
         corpus / "cab" / "cabextract-cabs",
         {{"split-1.cab", "Split-1.CAB"},
          {"split-2.cab", "Split-2.CAB"},
          {"split-3.cab", "Split-3.CAB"},
          {"split-4.cab", "Split-4.CAB"},
          {"split-5.cab", "Split-5.CAB"}}},
        {"cabarc", fs::path(QUILLMARK_TEST_CABARC_SET), {{"set1.cab", "set1.cab"}, {"set2.cab", "set2.cab"}}},
    };
    std::string missing;
    for (const Kind& k : kKinds) {
        if (!k.cab) continue;
        if (!built(k)) {
            missing += std::string(" ") + k.module;
            continue;
        }
        for (const Set& set : sets) {
            SCOPED_TRACE(std::string(k.name) + ", " + set.name);
            TempDir work;
            Batch batch(k);
            std::vector<std::string> want;
            fs::create_directories(work / "src");
            for (const auto& [file, stored] : set.parts) {
                fs::copy_file(set.folder / file, work / "src" / file, fs::copy_options::none);
                want.push_back(stored);
            }
            std::sort(want.begin(), want.end());
            fs::create_directories(work / "made");
            fs::create_directories(work / "back");
            qm::test::Ran r = batch.run({"--kind", k.kind, "--out", (work / "made").string(),
                                         (work / "src" / set.parts.front().first).string()});
            ASSERT_EQ(r.code, 0) << r.out << r.err;
            const std::vector<std::string> made = listDir(work / "made");
            ASSERT_EQ(made.size(), 1u);
            r = batch.run(
                {"--unwrap", "--out", (work / "back").string(), (work / "made" / made[0]).string()});
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_EQ(listDir(work / "back"), want);
            for (const auto& [file, stored] : set.parts)
                EXPECT_TRUE(readFile(work / "back" / stored) == readFile(set.folder / file)) << stored;
        }
    }
    if (!missing.empty()) QM_SKIP("modules not built in this configuration:" << missing);
}

// What --unwrap refuses of a cabinet set's program, each with its own words, writing nothing: a part name
// that is no plain file name, headers that disagree on a part's name, a part that does not end where the
// next begins, and a part whose name is taken.
TEST(Unwrap, CabinetSetItCannotGiveBackIsRefused) {
    const fs::path corpus = qm::test::corpusDir(QUILLMARK_CORPUS);
    QM_REQUIRE_CORPUS(corpus);
    const Kind& lnx = kKinds[4];
    if (!built(lnx)) QM_SKIP(lnx.module << " is not built");
    TempDir work;
    Batch batch(lnx);
    fs::create_directories(work / "src");
    for (int i = 1; i <= 5; i++) {
        const std::string part = "split-" + std::to_string(i) + ".cab";
        fs::copy_file(corpus / "cab" / "cabextract-cabs" / part, work / "src" / part, fs::copy_options::none);
    }
    fs::create_directories(work / "made");
    ASSERT_EQ(batch.run({"--out", (work / "made").string(), (work / "src" / "split-1.cab").string()}).code,
              0);
    const std::vector<std::string> made = listDir(work / "made");
    ASSERT_EQ(made.size(), 1u);
    const std::string good = readFile(work / "made" / made[0]);
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* says;
    };
    const std::vector<Case> cases{
        {"a part named with folders",
         [](std::string& p) {
             // Part 3's name as part 2 stores it (its next) and as part 4 does (its previous).
             replaceAt(p, p.find("Split-3.CAB"), "../../x.CAB");
             replaceAt(p, p.find("Split-3.CAB"), "../../x.CAB");
         },
         "no plain file name"},
        {"headers that disagree on a name",
         [](std::string& p) { replaceAt(p, p.rfind("Split-3.CAB"), "Split-9.CAB"); }, "damaged"},
        {"a part longer than its place", [](std::string& p) { p[2 * 30000 + 8] ^= 0x10; }, "damaged"},
        {"a part of the set that is not a cabinet", [](std::string& p) { p[30000] = 'X'; }, "damaged"},
        {"a name taken", nullptr, "exists already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path back = work / "back";
        fs::remove_all(back);
        fs::create_directories(back);
        std::vector<std::string> before;
        if (!c.change) {
            writeFile(back / "Split-4.CAB", "mine");
            before = {"Split-4.CAB"};
        }
        const std::string program = c.change ? withPayload(good, c.change) : good;
        ASSERT_FALSE(program.empty());
        writeFile(work / "in" / "SET.EXE", program);
        qm::test::Ran r = batch.run({"--unwrap", "--out", back.string(), (work / "in" / "SET.EXE").string()});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(listDir(back), before);
        if (!c.change) {
            EXPECT_EQ(readFile(back / "Split-4.CAB"), "mine");
        }
    }
}

} // namespace
