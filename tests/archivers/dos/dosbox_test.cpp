// SFXDOS.BIN as a real DOS program: self-extractors (module + archive + trailer) run under DOSBox,
// headless. Every case is prepared first and all of them run in one DOSBox start (a batch file runs each
// program and writes its ERRORLEVEL to a file); the tests then check what each one left on disk.
#include "dosbox.h"
#include "prerequisite.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iconv.h>
#include <memory>
#include <set>

#include "../catalogue.h"
#include "../lzh_forms.h"
#include "../modules/sfx_test_util.h"
#include "dos_test_util.h"
#include "trailer.h"

using namespace qmdos;

namespace {

constexpr uint8_t KEEP = QM_SFX_FLAG_KEEP_FOLDERS;

struct Case {
    std::string sfx;                              // the program's bytes
    std::string args;                             // its command line after "-d <target>"
    std::string input;                            // standard input (a file, so a question never hangs)
    std::function<void(const fs::path&)> prepare; // fills the target folder beforehand
    bool own_target = false;                      // args name the target themselves
    bool japanese = false;                        // run on a DOS whose code page is 932
};

struct Outcome {
    bool ran = false;
    int errorlevel = -1;
    std::string output;
    std::map<std::string, std::string> files; // what the target folder holds afterwards
};

class DosBox : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static void prepare(); // makes every case and runs them all in one DOSBox start

    // The outcome of a case; skips the test when DOSBox could not run.
    static const Outcome& outcome(const std::string& name);

    static inline std::unique_ptr<TempDir> drive; // mounted as C:
    static inline std::string skip_reason;
    static inline std::map<std::string, Outcome> outcomes;
    static inline std::map<std::string, std::string> case_dirs; // case -> target folder on the host
    static inline std::map<std::string, std::map<std::string, std::string>> references; // case -> lhasa tree
    static inline std::set<std::string> root_before;                                    // C:\ before the run
    static inline std::set<std::string> root_after;
    static inline fs::path floppy;
    static inline std::string floppy_dir_listing;
};

// A 360 KB FAT12 floppy image, empty: DOSBox's own FAT driver allocates clusters on it, so a full disk is
// a real full disk.
std::string fat12_floppy() {
    std::string img(368640, '\0');
    auto put16 = [&](size_t off, unsigned v) {
        img[off] = static_cast<char>(v & 0xFF);
        img[off + 1] = static_cast<char>(v >> 8);
    };
    img[0] = '\xEB';
    img[1] = '\x3C';
    img[2] = '\x90';
    img.replace(3, 8, "QMTEST  ");
    put16(11, 512); // bytes per sector
    img[13] = 2;    // sectors per cluster
    put16(14, 1);   // reserved sectors
    img[16] = 2;    // FATs
    put16(17, 112); // root entries
    put16(19, 720); // sectors
    img[21] = '\xFD';
    put16(22, 2); // sectors per FAT
    put16(24, 9); // sectors per track
    put16(26, 2); // heads
    img[510] = '\x55';
    img[511] = '\xAA';
    for (size_t fat : {512u, 512u + 1024u}) {
        img[fat] = '\xFD';
        img[fat + 1] = '\xFF';
        img[fat + 2] = '\xFF';
    }
    return img;
}

std::string to_cp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(utf8.size() * 2 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* o = out.data();
    size_t left = utf8.size(), room = out.size();
    EXPECT_NE(iconv(cd, &in, &left, &o, &room), static_cast<size_t>(-1)) << utf8;
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

// A message of the catalogue as the DOS module writes it: English, or Japanese in CP932; "\r\n" line ends;
// its conversions (%s, %d, %10llu...) filled with args in order.
std::string msg(const std::string& id, int ja = 0, std::vector<std::string> args = {}) {
    std::string t = catalogue::text(QM_MSG_CATALOGUE, id, ja), out;
    if (ja) t = to_cp932(t);
    size_t next = 0;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '%') {
            size_t j = i + 1;
            std::string width;
            while (j < t.size() && isdigit(static_cast<unsigned char>(t[j])))
                width += t[j++];
            while (j < t.size() && t[j] == 'l')
                j++;
            std::string a = next < args.size() ? args[next++] : "";
            if (!width.empty() && a.size() < std::stoul(width))
                a.insert(0, std::stoul(width) - a.size(), ' ');
            out += a;
            i = j;
            continue;
        }
        if (t[i] == '\n') out += '\r';
        out += t[i];
    }
    return out;
}

std::string strip_end_byte(const std::string& archive) {
    // An LZH archive ends with a zero byte; dropping it lets another archive's entries follow.
    EXPECT_FALSE(archive.empty());
    EXPECT_EQ(archive.back(), '\0');
    return archive.substr(0, archive.size() - 1);
}

std::string flip(std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x20);
    return s;
}

// Answers to the question before GPL-2 and then GPL-2.GZ are replaced (both there already), one a line.
struct AnswerLines {
    std::string input;
    int questions; // how often the question is put
    bool gpl2, gz; // whether GPL-2 and GPL-2.GZ are replaced
    int errorlevel;
};
const std::map<std::string, AnswerLines>& answerLines() {
    static const std::map<std::string, AnswerLines> rows = {
        // "xyz" is no answer (its 'y' is not taken for one); blanks around a word are.
        {"overwrite answer not understood", {"xyz\r\nn\r\n  YES  \r\n", 3, false, true, 0}},
        // The rest of an over-long line never answers a later question.
        {"overwrite answer too long",
         {"n" + std::string(62, ' ') + "a\r\nn\r\nquit\r\n", 3, false, false, 2}},
        // "Nope" is no "no"; Enter takes the default (no); then the input ends: kept, and said.
        {"overwrite answer nope", {"Nope\r\n\r\n", 3, false, false, 1}},
    };
    return rows;
}

// Entries with UTF-16 names (Latin, Japanese, Hangul and an emoji outside CP932), the code-page name
// being what a Western code page kept of them, and one whose UTF-16 name is plain ASCII but not the
// code-page name's.
std::string unicodeNames() {
    return sfxtest::lzhLevel2({sfxtest::lzhUnicode("", "ÜÖÄüöä.txt", "1", "______.txt"),
                               sfxtest::lzhUnicode("フォルダー/中", "表示.txt", "2", "______.txt"),
                               sfxtest::lzhUnicode("", "한국어 😀.txt", "3", "___ _.txt"),
                               sfxtest::lzhUnicode("", "readme.txt", "4", "x.txt")});
}

void DosBox::SetUpTestSuite() {
    if (!have_program("dosbox")) {
        skip_reason = "dosbox is not installed (scripts/setup installs it)";
        return;
    }
    if (!fs::exists(module_path())) {
        skip_reason = "SFXDOS.BIN was not built: " + module_path().string();
        return;
    }
    const fs::path corpus_dir = qm::test::corpusDir(QUILLMARK_CORPUS);
    if (!fs::is_directory(corpus_dir)) {
        skip_reason = qm::test::corpusMissingText(corpus_dir);
        return;
    }
    try {
        prepare();
    } catch (const testing::AssertionException& e) {
        // A corpus file is missing (already reported by corpus()): every case is left out.
        drive.reset();
        skip_reason = e.what();
    }
}

void DosBox::prepare() {
    drive = std::make_unique<TempDir>();
    const fs::path c = drive->path();
    const std::string module = readFile(module_path());
    std::map<std::string, Case> cases;
    auto sfx = [&](const std::string& payload, uint8_t flags) { return make_sfx(module, payload, flags); };
    auto corpus_sfx = [&](const std::string& rel, uint8_t flags) {
        return sfx(readFile(corpus(rel)), flags);
    };

    static TempDir made; // sources and archives made here
    const bool lhasa = have_program("lhasa");

    // Archives made by DOS-era archivers, and the long ones of the other methods.
    const char* era[] = {"lha213/lh0.lzh",
                         "lha213/lh5.lzh",
                         "lha213/lh5_long.lzh",
                         "lha213/subdir.lzh",
                         "lha255e/lh0.lzh",
                         "lha255e/lh5.lzh",
                         "lha255e/subdir.lzh",
                         "lharc113/lh0.lzh",
                         "lharc113/lh1.lzh",
                         "lharc113/long.lzh",
                         "lharc113/subdir.lzh",
                         "lha_unix114i/lh6_long.lzh",
                         "lha_unix114i/lh7_long.lzh",
                         "lhmelt_16536/h2_subdir.lzh"};
    for (const char* rel : era) {
        std::string name = std::string("corpus ") + rel;
        cases[name] = {corpus_sfx(std::string("lzh/") + rel, KEEP), "", "", nullptr};
        if (lhasa) {
            TempDir ref;
            if (lhasa_extract(corpus(std::string("lzh/") + rel), ref.path()))
                references[name] = upper_paths(tree(ref.path()));
        }
    }

    // Archives jlha makes here: -lh5- at every header level, -lh6-, -lh7-, long and Shift-JIS names.
    if (qm::test::jlhaProblem().empty()) {
        fs::path src = made.path() / "src";
        fs::create_directories(src / "docs");
        writeFile(src / "data.bin", sample_data(150000, 3));
        writeFile(src / "docs" / "readme.txt", "read me\r\n");
        writeFile(src / "LongFileName.text", "first long name\r\n");
        writeFile(src / "LongFileName2.text", "second long name\r\n");
        fs::create_directories(src / "Long Folder");
        writeFile(src / "Long Folder" / "inner file.txt", "inside a long folder\r\n");
        writeFile(src / "\xE6\x97\xA5\xE6\x9C\xAC.txt", "nihon\r\n"); // 日本.txt
        writeFile(src / "\xE8\xA1\xA8.txt", "hyou\r\n");              // 表.txt: 95 5C in Shift-JIS
        const std::vector<std::string> plain = {"data.bin", "docs/readme.txt"};
        for (const char* cmd : {"c0o5q", "c1o5q", "c2o5q", "c2o6q", "c2o7q"}) {
            fs::path a = made.path() / (std::string(cmd) + ".lzh");
            if (!jlha_make(cmd, a, src, plain)) continue;
            std::string name = std::string("jlha ") + cmd;
            cases[name] = {sfx(readFile(a), KEEP), "", "", nullptr};
            if (lhasa) {
                TempDir ref;
                if (lhasa_extract(a, ref.path())) references[name] = upper_paths(tree(ref.path()));
            }
        }
        // Many long names in one folder: every one gets its own ~N, in archive order.
        fs::create_directories(src / "many");
        std::vector<std::string> many;
        for (int i = 1; i <= 150; i++) {
            std::string f = "many/Long File Name " + std::to_string(i) + ".txt";
            writeFile(src / f, "file " + std::to_string(i) + "\r\n");
            many.push_back(f);
        }
        fs::path many_lzh = made.path() / "many.lzh";
        if (jlha_make("c2o5q", many_lzh, src, many))
            cases["many names"] = {sfx(readFile(many_lzh), KEEP), "-q", "", nullptr};

        fs::path names = made.path() / "names.lzh";
        if (jlha_make("c1yq", names, src,
                      {"LongFileName.text", "LongFileName2.text", "Long Folder/inner file.txt",
                       "\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE8\xA1\xA8.txt"})) {
            cases["names"] = {sfx(readFile(names), KEEP), "", "", nullptr};
            // The same names over a target that already holds the first short names: even with -y they
            // are passed over, never replaced or entered.
            cases["names on the disk"] = {sfx(readFile(names), KEEP), "-y", "", [](const fs::path& t) {
                                              fs::create_directories(t / "LONGFO~1");
                                              writeFile(t / "LONGFI~1.TEX", "mine\r\n");
                                              writeFile(t / "LONGFO~1" / "INNERF~1.TXT", "my folder\r\n");
                                          }};
        }
    }

    // Made the way users make them: quillmark-batch --kind dos, through the real LZH library, which puts
    // SFXDOS.BIN in front (with the DOS button's option text: folders kept, no question).
    fs::path batch_cli = module_path().parent_path().parent_path() / "quillmark-batch";
    if (fs::exists(batch_cli)) {
        fs::path in = made.path() / "lib-in", out = made.path() / "lib-out", home = made.path() / "lib-home";
        fs::create_directories(in);
        fs::create_directories(out);
        fs::create_directories(home / "cfg");
        fs::create_directories(home / "run");
        std::vector<std::string> argv = {batch_cli.string(), "--kind", "dos", "--out", out.string()};
        const std::map<std::string, std::string> sources = {{"LONG1.LZH", "lharc113/long.lzh"},
                                                            {"SUBDIR5.LZH", "lha255e/subdir.lzh"},
                                                            {"LH7.LZH", "lha_unix114i/h2_lh7.lzh"},
                                                            {"LZ5.LZH", "lengths/lz5-64k.lzs"},
                                                            {"LZS.LZH", "generated/lzs/lzs.lzs"}};
        for (const auto& [file, rel] : sources) {
            fs::copy_file(corpus("lzh/" + rel), in / file);
            argv.push_back((in / file).string());
        }
        qm::test::Ran made_by_cli = qm::test::run(
            argv, {.cwd = made.path(),
                   .env = {"XDG_CONFIG_HOME=" + (home / "cfg").string(),
                           "XDG_RUNTIME_DIR=" + (home / "run").string(), "HOME=" + home.string()},
                   .mergeOutput = true});
        for (const auto& [file, rel] : sources) {
            fs::path exe = out / (file.substr(0, file.size() - 4) + ".EXE");
            if (made_by_cli.code != 0 || !fs::exists(exe)) {
                ADD_FAILURE() << "quillmark-batch did not make " << exe << ": " << made_by_cli.out;
                continue;
            }
            std::string name = "library " + rel;
            cases[name] = {readFile(exe), "", "", nullptr};
            if (lhasa) {
                TempDir ref;
                if (lhasa_extract(corpus("lzh/" + rel), ref.path()))
                    references[name] = upper_paths(tree(ref.path()));
            }
        }
    }

    // Forms of other systems' archivers (our generators): level 3, Amiga file notes, OS-9/68k's short
    // level-2 header, level 2 without a header CRC. (A header over 4096 bytes is left out by the library.)
    for (const auto& f : lzhforms::forms()) {
        if (f.name == "big-header.lzh") continue;
        // Entries the library leaves out for DOS (methods it lacks, MacBinary): make_test checks those.
        if (!f.dosLeftOut.empty()) continue;
        cases["form " + f.name] = {sfx(f.bytes, KEEP), "", "", nullptr};
        references["form " + f.name] = upper_paths(f.dosTree.empty() ? f.tree : f.dosTree);
    }

    // Flat extraction: the trailer's keep-folders flag clear.
    cases["flat"] = {corpus_sfx("lzh/lha213/subdir.lzh", 0), "", "", nullptr};

    // Hostile names: nothing may land outside the target.
    for (const char* rel : {"dotdot.lzh", "abspath.lzh", "symlink2.lzh", "symlink3.lzh"})
        cases[std::string("hostile ") + rel] = {corpus_sfx(std::string("lzh/regression/") + rel, KEEP), "",
                                                "", nullptr};

    // Damage: a flipped byte in the data with a trailer CRC-32 that matches it (so only the entry's
    // CRC-16 can tell), a trailer CRC-32 that does not match, a file cut short, bytes after the end.
    std::string lh0 = readFile(corpus("lzh/lha213/lh0.lzh"));
    std::string lh5 = readFile(corpus("lzh/lha213/lh5.lzh"));
    cases["crc16 lh0"] = {sfx(flip(lh0, lh0.size() / 2), KEEP), "", "", nullptr};
    cases["crc16 lh5"] = {sfx(flip(lh5, lh5.size() - 100), KEEP), "", "", nullptr};
    uint32_t wrong = qm_crc32_update(0, lh5.data(), lh5.size()) ^ 1;
    cases["crc32"] = {make_sfx(module, lh5, KEEP, 1, &wrong), "", "", nullptr};
    std::string whole = sfx(lh5, KEEP);
    cases["cut short"] = {whole.substr(0, module.size() + 1000) +
                              whole.substr(whole.size() - QM_SFX_TRAILER_SIZE),
                          "", "", nullptr};
    cases["bytes after the end"] = {sfx(lh5 + "junk", KEEP), "", "", nullptr};
    cases["entry cut short"] = {sfx(lh5.substr(0, lh5.size() / 2), KEEP), "", "", nullptr};
    cases["test damaged"] = {sfx(flip(lh0, lh0.size() / 2), KEEP), "-t", "", nullptr};

    // Methods this module does not decode are named and skipped; the rest is extracted.
    cases["unsupported"] = {sfx(strip_end_byte(readFile(corpus("lzh/unlha32/lh3.lzh"))) + lh0, KEEP), "", "",
                            nullptr};

    // Overwriting: the question answered from standard input, -y, and the trailer's no-ask flag.
    auto old_file = [](const fs::path& t) {
        fs::create_directories(t);
        writeFile(t / "GPL-2", "old contents\r\n");
    };
    cases["overwrite no"] = {sfx(lh5, KEEP), "", "n\r\n", old_file};
    cases["overwrite yes"] = {sfx(lh5, KEEP), "", "y\r\n", old_file};
    cases["overwrite -y"] = {sfx(lh5, KEEP), "-y", "", old_file};
    cases["overwrite no-ask flag"] = {sfx(lh5, KEEP | QM_SFX_FLAG_NO_ASK), "", "", old_file};
    cases["overwrite enter, made with -y1"] = {sfx(lh5, KEEP | QM_SFX_FLAG_NO_ASK), "", "\r\n", old_file};
    cases["overwrite enter"] = {sfx(lh5, KEEP), "", "\r\n", old_file};
    cases["overwrite end of input"] = {sfx(lh5, KEEP), "", "", old_file};
    cases["list"] = {corpus_sfx("lzh/lha213/subdir.lzh", KEEP), "-l", "", nullptr};
    cases["test"] = {corpus_sfx("lzh/lharc113/long.lzh", KEEP), "-t", "", nullptr};
    cases["bad option"] = {sfx(lh5, KEEP), "-z", "", nullptr};
    cases["help"] = {sfx(lh5, KEEP), "-?", "", nullptr};
    // "a" answers yes for every file from then on, "q" stops.
    auto two_old_files = [](const fs::path& t) {
        fs::create_directories(t);
        writeFile(t / "GPL-2", "old contents\r\n");
        writeFile(t / "GPL-2.GZ", "old contents\r\n");
    };
    std::string both = strip_end_byte(lh5) + readFile(corpus("lzh/lha213/lh0.lzh"));
    cases["overwrite all"] = {sfx(both, KEEP), "", "a\r\n", two_old_files};
    cases["overwrite quit"] = {sfx(both, KEEP), "", "q\r\n", two_old_files};
    // Each answer is a whole line: one not understood, or too long, is asked again.
    for (const auto& [name, row] : answerLines())
        cases[name] = {sfx(both, KEEP), "", row.input, two_old_files};

    // Unix symbolic links ("name|target" in a folder entry of link mode): this kind creates none.
    const std::string links = sfxtest::lzhLevel2({{"", "f.txt", "f", false},
                                                  sfxtest::lzhLink("", "l1", "f.txt"),
                                                  sfxtest::lzhLink("", "l2", "../../outside")});
    cases["links"] = {sfx(links, KEEP), "", "", nullptr};
    cases["links -t"] = {sfx(links, KEEP), "-t", "", nullptr};
    cases["links -l"] = {sfx(links, KEEP), "-l", "", nullptr};

    // Names a Windows archiver stored in UTF-16 too (the code-page name lost what its code page lacks).
    cases["unicode names"] = {sfx(unicodeNames(), KEEP), "", "", nullptr};

    // On a DOS whose code page is 932 the messages are the catalogue's Japanese texts, in Shift-JIS.
    cases["ja crc16"] = {sfx(flip(lh5, lh5.size() - 100), KEEP), "", "", nullptr, false, true};
    cases["ja list"] = {corpus_sfx("lzh/lha213/subdir.lzh", KEEP), "-l", "", nullptr, false, true};
    cases["ja bad option"] = {sfx(lh5, KEEP), "-z", "", nullptr, false, true};
    cases["ja overwrite"] = {sfx(lh5, KEEP), "", "n\r\n", old_file, false, true};
    cases["ja extract"] = {sfx(lh0, KEEP), "", "", nullptr, false, true};
    // The current folder when no -d is given.
    cases["no -d"] = {sfx(lh0, KEEP), "", "", nullptr, true};

    // A full disk: a 360 KB floppy image receives a 1.2 MB file.
    floppy = c.parent_path() / (c.filename().string() + ".img");
    writeFile(floppy, fat12_floppy());
    cases["disk full"] = {corpus_sfx("lzh/lha213/lh5_long.lzh", KEEP), "-d A:\\FULL", "", nullptr, true};

    // The batch file: each program, then its ERRORLEVEL into a file.
    writeFile(c / "EL.BAT", qm::test::errorLevelBatch());
    writeFile(c / "CP932.COM", readFile(QM_CP932_COM));

    std::string batch, japanese;
    int n = 0;
    std::map<std::string, std::string> ids;
    for (auto& [name, k] : cases) {
        std::string& to = k.japanese ? japanese : batch;
        char id[8];
        snprintf(id, sizeof id, "%03d", n++ % 1000);
        ids[name] = id;
        std::string exe = std::string("T") + id + ".EXE";
        writeFile(c / exe, k.sfx);
        writeFile(c / (std::string("I") + id + ".TXT"), k.input);
        std::string target = std::string("SAND\\O") + id;
        fs::path host_target = c / "SAND" / (std::string("O") + id);
        if (name == "no -d") {
            host_target = c / "SAND" / (std::string("W") + id);
            fs::create_directories(host_target);
            to += std::string("cd SAND\\W") + id + "\r\n..\\..\\" + exe + " < ..\\..\\I" + id +
                  ".TXT > ..\\..\\R" + id + ".TXT\r\ncall ..\\..\\EL.BAT ..\\..\\E" + id +
                  ".TXT\r\ncd \\\r\n";
        } else {
            if (k.prepare) k.prepare(host_target);
            std::string args = k.own_target ? k.args : "-d " + target + (k.args.empty() ? "" : " " + k.args);
            to +=
                exe + " " + args + " < I" + id + ".TXT > R" + id + ".TXT\r\ncall EL.BAT E" + id + ".TXT\r\n";
        }
        if (name == "disk full") to += std::string("dir A:\\FULL > D") + id + ".TXT\r\n";
        case_dirs[name] = host_target.string();
    }
    // The Japanese cases last: CP932.COM stays resident for the rest of the run.
    writeFile(c / "RUN.BAT", batch + "CP932.COM\r\n" + japanese);
    fs::create_directories(c / "SAND");
    for (const auto& e : fs::directory_iterator(c))
        root_before.insert(e.path().filename().string());

    fs::path conf_path = c.parent_path() / (c.filename().string() + ".conf");
    qm::test::Ran r = qm::test::runDosBox(
        c, conf_path, c, "imgmount a \"" + floppy.string() + "\" -t floppy\n", std::chrono::seconds(150));
    fs::remove(conf_path);
    if (r.code != 0) {
        skip_reason.clear();
        ADD_FAILURE() << "DOSBox did not finish (status " << r.code << "): " << r.out;
    }
    for (const auto& e : fs::directory_iterator(c))
        root_after.insert(e.path().filename().string());
    for (const auto& [name, id] : ids) {
        Outcome o;
        fs::path el_file = c / (std::string("E") + id + ".TXT");
        if (fs::exists(el_file)) {
            o.ran = true;
            o.errorlevel = std::atoi(readFile(el_file).c_str());
        }
        if (fs::exists(c / (std::string("R") + id + ".TXT")))
            o.output = readFile(c / (std::string("R") + id + ".TXT"));
        o.files = tree(case_dirs[name]);
        if (name == "disk full" && fs::exists(c / (std::string("D") + id + ".TXT")))
            floppy_dir_listing = readFile(c / (std::string("D") + id + ".TXT"));
        outcomes[name] = o;
    }
}

void DosBox::TearDownTestSuite() {
    if (!floppy.empty()) fs::remove(floppy);
    drive.reset();
}

const Outcome& DosBox::outcome(const std::string& name) {
    static Outcome none;
    auto it = outcomes.find(name);
    if (it == outcomes.end()) return none;
    return it->second;
}

#define NEED(name)                                                                                           \
    if (!skip_reason.empty()) QM_SKIP(skip_reason);                                                          \
    if (!outcomes.count(name)) QM_SKIP("case " << name << " was not made (a tool is missing)");              \
    const Outcome& o = outcome(name);                                                                        \
    ASSERT_TRUE(o.ran) << name << " did not run; its output: " << o.output

TEST_F(DosBox, CorpusArchivesExtractLikeLhasa) {
    if (!skip_reason.empty()) QM_SKIP(skip_reason);
    if (references.empty()) QM_SKIP("lhasa is not installed (scripts/setup installs it)");
    int compared = 0;
    for (const auto& [name, want] : references) {
        SCOPED_TRACE(name);
        const Outcome& o = outcome(name);
        ASSERT_TRUE(o.ran) << o.output;
        EXPECT_EQ(o.errorlevel, 0) << o.output;
        ASSERT_EQ(o.files.size(), want.size()) << o.output;
        for (const auto& [path, data] : want) {
            ASSERT_TRUE(o.files.count(path)) << path << " missing; output: " << o.output;
            EXPECT_TRUE(o.files.at(path) == data) << path << " differs from lhasa's";
        }
        compared++;
    }
    EXPECT_GE(compared, 14); // every DOS-era archive, plus jlha's and the library's when they are there
}

TEST_F(DosBox, ArchivesOfOtherSystemsExtract) {
    for (const auto& f : lzhforms::forms()) {
        if (f.name == "big-header.lzh" || !f.dosLeftOut.empty()) continue;
        std::string name = "form " + f.name;
        NEED(name);
        EXPECT_EQ(o.errorlevel, 0) << name << ": " << o.output;
        EXPECT_EQ(o.files, references.at(name)) << name << " (" << f.note << "): " << o.output;
    }
}

// Folder entries (-lhd-) become folders, also when nothing is extracted into them; never empty files.
TEST_F(DosBox, FolderEntriesBecomeFolders) {
    NEED("form folders.lzh");
    EXPECT_EQ(o.errorlevel, 0) << o.output;
    for (const char* folder : {"EMPTY", "NESTED/INNER"}) {
        EXPECT_TRUE(o.files.count(std::string(folder) + "/")) << folder << ": " << o.output;
        EXPECT_FALSE(o.files.count(folder)) << folder << " is a file: " << o.output;
    }
    EXPECT_NE(o.output.find("\\EMPTY\r\n"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(msg("cli_extracted").substr(0, 10)), std::string::npos) << o.output;
}

TEST_F(DosBox, ProgramsMadeByTheLibraryRun) {
    if (!skip_reason.empty()) QM_SKIP(skip_reason);
    if (!fs::exists(module_path().parent_path().parent_path() / "quillmark-batch"))
        QM_SKIP("quillmark-batch is not built");
    for (const char* name :
         {"library lharc113/long.lzh", "library lha255e/subdir.lzh", "library lha_unix114i/h2_lh7.lzh",
          "library lengths/lz5-64k.lzs", "library generated/lzs/lzs.lzs"}) {
        ASSERT_TRUE(outcomes.count(name)) << name << " was not made";
        const Outcome& o = outcome(name);
        EXPECT_EQ(o.errorlevel, 0) << name << ": " << o.output;
        if (references.count(name)) {
            EXPECT_EQ(o.files, references.at(name)) << name;
        }
        // The DOS button's option text says: do not ask before overwriting.
        EXPECT_EQ(o.output.find("Overwrite"), std::string::npos);
    }
}

TEST_F(DosBox, LongAndShiftJisNamesBecomeShortNames) {
    NEED("names");
    EXPECT_EQ(o.errorlevel, 0) << o.output;
    std::map<std::string, std::string> want = {
        {"LONGFI~1.TEX", "first long name\r\n"},
        {"LONGFI~2.TEX", "second long name\r\n"},
        {"LONGFO~1/", ""},
        {"LONGFO~1/INNERF~1.TXT", "inside a long folder\r\n"},
        // DOSBox refuses every name byte from 0x80 up (a Japanese DOS takes 日本 and 表 as they are, see
        // the name tests): the module finds that out and gives both Shift-JIS names short ASCII names.
        {"FILE~1.TXT", "nihon\r\n"},
        {"FILE~2.TXT", "hyou\r\n"},
    };
    EXPECT_EQ(o.files, want) << o.output;
    EXPECT_NE(o.output.find("(from LongFileName.text)"), std::string::npos) << o.output;
}

TEST_F(DosBox, ShortNamesPassOverWhatTheTargetHolds) {
    NEED("names on the disk");
    EXPECT_EQ(o.errorlevel, 0) << o.output;
    std::map<std::string, std::string> want = {
        {"LONGFI~1.TEX", "mine\r\n"},
        {"LONGFO~1/", ""},
        {"LONGFO~1/INNERF~1.TXT", "my folder\r\n"},
        {"LONGFI~2.TEX", "first long name\r\n"},
        {"LONGFI~3.TEX", "second long name\r\n"},
        {"LONGFO~2/", ""},
        {"LONGFO~2/INNERF~1.TXT", "inside a long folder\r\n"},
        {"FILE~1.TXT", "nihon\r\n"},
        {"FILE~2.TXT", "hyou\r\n"},
    };
    EXPECT_EQ(o.files, want) << o.output;
}

TEST_F(DosBox, ManyLongNamesStayUnique) {
    NEED("many names");
    EXPECT_EQ(o.errorlevel, 0) << o.output;
    EXPECT_TRUE(o.output.empty()) << "quiet, yet: " << o.output;
    std::map<std::string, std::string> want = {{"MANY/", ""}};
    for (int i = 1; i <= 150; i++) {
        std::string n = std::to_string(i);
        std::string base = std::string("LONGFILE").substr(0, 8 - 1 - n.size());
        want["MANY/" + base + "~" + n + ".TXT"] = "file " + n + "\r\n";
    }
    EXPECT_EQ(o.files, want);
}

TEST_F(DosBox, FlatExtractionDropsFolders) {
    NEED("flat");
    EXPECT_EQ(o.errorlevel, 0) << o.output;
    std::map<std::string, std::string> want = {{"HELLO.TXT", "hello world\n"}};
    EXPECT_EQ(o.files, want);
}

TEST_F(DosBox, HostileNamesWriteNothingOutsideTheTarget) {
    if (!skip_reason.empty()) QM_SKIP(skip_reason);
    // C:\ holds what the test put there and the program's outputs; SAND\ holds only the targets.
    for (const auto& n : root_after) {
        bool known = root_before.count(n) || (n.size() == 8 && (n[0] == 'R' || n[0] == 'E' || n[0] == 'D'));
        EXPECT_TRUE(known) << "unexpected " << n << " in C:\\";
    }
    for (const auto& e : fs::directory_iterator(drive->path() / "SAND")) {
        std::string n = e.path().filename().string();
        EXPECT_TRUE(e.is_directory() && (n[0] == 'O' || n[0] == 'W')) << "unexpected " << n << " in C:\\SAND";
    }
    {
        const Outcome& o = outcome("hostile dotdot.lzh");
        ASSERT_TRUE(o.ran);
        EXPECT_EQ(o.errorlevel, 1) << o.output; // both entries refused
        EXPECT_NE(o.output.find("'..'"), std::string::npos) << o.output;
        for (const auto& [p, d] : o.files)
            ADD_FAILURE() << "dotdot.lzh wrote " << p;
    }
    {
        // A leading separator is dropped: the file lands inside the target.
        const Outcome& o = outcome("hostile abspath.lzh");
        ASSERT_TRUE(o.ran);
        EXPECT_EQ(o.errorlevel, 0) << o.output;
        EXPECT_EQ(o.files.size(), 2u) << o.output;
        EXPECT_TRUE(o.files.count("TMP/ABSOLU~1.TXT")) << o.output;
    }
    for (const char* name : {"hostile symlink2.lzh", "hostile symlink3.lzh"}) {
        // The link is skipped (DOS has none); the file meant to go through it stays inside, in a real folder.
        const Outcome& o = outcome(name);
        ASSERT_TRUE(o.ran);
        EXPECT_EQ(o.errorlevel, 1) << o.output;
        EXPECT_NE(o.output.find("symbolic link"), std::string::npos) << o.output;
        EXPECT_TRUE(o.files.count("ETC/")) << o.output;
        EXPECT_TRUE(o.files.count("ETC/PASSWD")) << o.output;
        EXPECT_EQ(o.files.size(), 2u) << o.output;
    }
}

TEST_F(DosBox, EntryCrcErrorLeavesNoFile) {
    for (const char* name : {"crc16 lh0", "crc16 lh5"}) {
        NEED(name);
        EXPECT_EQ(o.errorlevel, 1) << o.output;
        EXPECT_NE(o.output.find(msg("cli_failed")), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(": " + msg("r_crc")), std::string::npos) << o.output;
        EXPECT_TRUE(o.files.empty()) << name << " left " << o.files.begin()->first;
    }
}

TEST_F(DosBox, DamagedProgramsExtractNothing) {
    for (const char* name : {"crc32", "cut short", "bytes after the end", "entry cut short"}) {
        NEED(name);
        EXPECT_EQ(o.errorlevel, 2) << name << ": " << o.output;
        EXPECT_TRUE(o.files.empty()) << name << " left " << o.files.begin()->first;
    }
    const Outcome& o = outcome("crc32");
    EXPECT_NE(o.output.find("CRC-32"), std::string::npos) << o.output;
    // The entry the end cuts is named as every module names an entry.
    const Outcome& cut = outcome("entry cut short");
    EXPECT_NE(cut.output.find("failed   GPL-2: the archive is truncated"), std::string::npos) << cut.output;
}

TEST_F(DosBox, UnsupportedMethodIsNamedAndSkipped) {
    NEED("unsupported");
    EXPECT_EQ(o.errorlevel, 1) << o.output;
    EXPECT_NE(o.output.find(msg("cli_failed") + "LICENSE.MIT: " + msg("r_method") + " (-lh3-)"),
              std::string::npos)
        << o.output;
    ASSERT_EQ(o.files.size(), 1u) << o.output;
    EXPECT_TRUE(o.files.count("GPL-2.GZ")) << o.output;
}

// Only the recipient replaces a file: a Y, their -y, or Enter where the program was made with -y1. The old
// file is kept until the new one has its name (nothing else is left in the folder).
TEST_F(DosBox, OverwriteIsAskedUnlessToldNotTo) {
    for (const char* name : {"overwrite no", "overwrite enter"}) {
        NEED(name);
        EXPECT_EQ(o.errorlevel, 0) << o.output;
        EXPECT_NE(o.output.find(msg("cli_ask", 0, {"", "no"})), std::string::npos) << o.output;
        ASSERT_EQ(o.files.size(), 1u) << name;
        EXPECT_EQ(o.files.at("GPL-2"), "old contents\r\n");
    }
    // With no answer at all the file is kept, even when the program was made with -y1, and it is said.
    for (const char* name : {"overwrite end of input", "overwrite no-ask flag"}) {
        NEED(name);
        EXPECT_EQ(o.errorlevel, 1) << name << ": " << o.output;
        EXPECT_NE(o.output.find("GPL-2: exists; kept (run with -y to overwrite)"), std::string::npos)
            << name << ": " << o.output;
        ASSERT_EQ(o.files.size(), 1u) << name;
        EXPECT_EQ(o.files.at("GPL-2"), "old contents\r\n") << name;
    }
    for (const char* name : {"overwrite yes", "overwrite -y", "overwrite enter, made with -y1"}) {
        NEED(name);
        EXPECT_EQ(o.errorlevel, 0) << name << ": " << o.output;
        ASSERT_EQ(o.files.size(), 1u) << name << ": no old copy is left";
        EXPECT_EQ(o.files.at("GPL-2").size(), 18092u) << name << ": " << o.output;
        bool asked = o.output.find(" exists. Overwrite? ") != std::string::npos;
        EXPECT_EQ(asked, std::string(name) != "overwrite -y") << name << ": " << o.output;
        if (std::string(name) == "overwrite enter, made with -y1") {
            EXPECT_NE(o.output.find("(Enter = yes): "), std::string::npos) << o.output;
        }
    }
}

TEST_F(DosBox, ListAndTestWriteNothing) {
    {
        NEED("list");
        EXPECT_EQ(o.errorlevel, 0) << o.output;
        EXPECT_NE(o.output.find("-lh0-"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("SUBDIR/SUBDIR2/HELLO.TXT"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(msg("cli_list_columns")), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(msg("cli_list_total", 0, {"12", "1"})), std::string::npos) << o.output;
        EXPECT_TRUE(o.files.empty());
    }
    {
        NEED("test");
        EXPECT_EQ(o.errorlevel, 0) << o.output;
        EXPECT_NE(o.output.find(msg("cli_tested", 0, {"LONG.TXT"})), std::string::npos) << o.output;
        EXPECT_TRUE(o.files.empty());
    }
    {
        NEED("test damaged");
        EXPECT_EQ(o.errorlevel, 1) << o.output;
        EXPECT_NE(o.output.find(msg("r_crc")), std::string::npos) << o.output;
    }
}

TEST_F(DosBox, BadOptionShowsUsage) {
    NEED("bad option");
    EXPECT_EQ(o.errorlevel, 3) << o.output;
    EXPECT_EQ(o.output, msg("cli_bad_option", 0, {"T000.EXE", "z"}) + msg("cli_usage", 0, {"T000.EXE"}));
    EXPECT_TRUE(o.files.empty());
    // Asked for, the usage is no error.
    const Outcome& help = outcome("help");
    EXPECT_EQ(help.errorlevel, 0) << help.output;
    EXPECT_NE(help.output.find(msg("cli_usage").substr(0, 7)), std::string::npos) << help.output;
    EXPECT_TRUE(help.files.empty());
}

// "a" replaces this file and every later one without asking again; "q" stops, replacing nothing.
TEST_F(DosBox, OverwriteAllOrQuit) {
    {
        NEED("overwrite all");
        EXPECT_EQ(o.errorlevel, 0) << o.output;
        size_t asked = o.output.find(" exists. Overwrite? ");
        EXPECT_NE(asked, std::string::npos) << o.output;
        EXPECT_EQ(o.output.find(" exists. Overwrite? ", asked + 1), std::string::npos)
            << "asked twice: " << o.output;
        ASSERT_EQ(o.files.size(), 2u) << o.output;
        EXPECT_EQ(o.files.at("GPL-2").size(), 18092u) << o.output;
        EXPECT_NE(o.files.at("GPL-2.GZ"), "old contents\r\n") << o.output;
    }
    {
        NEED("overwrite quit");
        EXPECT_EQ(o.errorlevel, 2) << o.output;
        EXPECT_NE(o.output.find(": " + msg("r_stopped")), std::string::npos) << o.output;
        ASSERT_EQ(o.files.size(), 2u) << o.output;
        EXPECT_EQ(o.files.at("GPL-2"), "old contents\r\n");
        EXPECT_EQ(o.files.at("GPL-2.GZ"), "old contents\r\n");
    }
}

// An answer is a whole line: y, yes, n, no, a, all, q or quit, blanks around it and case aside; anything
// else, or a line too long for any of them, is asked again, and nothing of it answers a later question.
TEST_F(DosBox, EachAnswerIsALine) {
    for (const auto& [name, row] : answerLines()) {
        NEED(name);
        EXPECT_EQ(o.errorlevel, row.errorlevel) << name << ": " << o.output;
        size_t asked = 0;
        for (size_t at = o.output.find(" exists. Overwrite? "); at != std::string::npos;
             at = o.output.find(" exists. Overwrite? ", at + 1))
            asked++;
        EXPECT_EQ(asked, static_cast<size_t>(row.questions)) << name << ": " << o.output;
        ASSERT_EQ(o.files.size(), 2u) << name << ": " << o.output;
        EXPECT_EQ(o.files.at("GPL-2") != "old contents\r\n", row.gpl2) << name << ": " << o.output;
        EXPECT_EQ(o.files.at("GPL-2.GZ") != "old contents\r\n", row.gz) << name << ": " << o.output;
    }
    // The input ended before the second question was answered: that file is kept, and said.
    const Outcome& o = outcome("overwrite answer nope");
    EXPECT_NE(o.output.find("GPL-2.GZ: " + msg("r_exists")), std::string::npos) << o.output;
}

// This kind creates no symbolic links: it says so once, for all of them (ERRORLEVEL 1, "some skipped"), and
// names none of them; -t and -l take a link as any entry and fail none.
TEST_F(DosBox, LinksAreNotCreatedAndSaidOnce) {
    {
        NEED("links");
        EXPECT_EQ(o.errorlevel, 1) << o.output;
        const std::string once = ": " + msg("r_link") + " (" + msg("link_not_made", 0, {"2"}) + ")\r\n";
        size_t at = o.output.find(once);
        EXPECT_NE(at, std::string::npos) << o.output;
        EXPECT_EQ(o.output.find(once, at + 1), std::string::npos) << o.output;
        EXPECT_EQ(o.output.find("l1"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(msg("cli_one_failed", 0, {"", "1"}).substr(1)), std::string::npos)
            << o.output;
        std::map<std::string, std::string> want = {{"F.TXT", "f"}};
        EXPECT_EQ(o.files, want) << o.output;
    }
    {
        NEED("links -t");
        EXPECT_EQ(o.errorlevel, 0) << o.output;
        for (const char* name : {"f.txt", "l1", "l2"})
            EXPECT_NE(o.output.find(msg("cli_tested", 0, {name})), std::string::npos)
                << name << ": " << o.output;
        EXPECT_TRUE(o.files.empty());
    }
    {
        NEED("links -l");
        EXPECT_EQ(o.errorlevel, 0) << o.output;
        EXPECT_NE(o.output.find("l1|f.txt  (" + msg("r_link") + ")"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(msg("cli_list_total", 0, {"1", "3"})), std::string::npos) << o.output;
    }
}

// The UTF-16 names are the names, mapped to 8.3 as every name is: what this DOS cannot show (DOSBox takes
// ASCII alone) makes a short name; nothing of the code-page name is used.
TEST_F(DosBox, NamesOfTheUnicodeHeaders) {
    NEED("unicode names");
    EXPECT_EQ(o.errorlevel, 0) << o.output;
    std::map<std::string, std::string> want = {{"FILE~1.TXT", "1"},    {"FILE~1/", ""},
                                               {"FILE~1/FILE~1/", ""}, {"FILE~1/FILE~1/FILE~1.TXT", "2"},
                                               {"FILE~2.TXT", "3"},    {"README.TXT", "4"}};
    EXPECT_EQ(o.files, want) << o.output;
    EXPECT_NE(o.output.find("(from ÜÖÄüöä.txt)"), std::string::npos) << o.output;
}

// Where DOS's code page is 932 (a Japanese DOS, DOS/V) the module speaks the catalogue's Japanese, in
// Shift-JIS, with the same texts as the console modules; elsewhere English (every other case here).
TEST_F(DosBox, JapaneseWhereTheCodePageIs932) {
    {
        NEED("ja crc16");
        EXPECT_EQ(o.errorlevel, 1) << o.output;
        size_t at = o.output.find(msg("cli_failed", 1));
        ASSERT_NE(at, std::string::npos) << o.output;
        EXPECT_NE(o.output.find("GPL-2: " + msg("r_crc", 1) + "\r\n", at), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(msg("cli_some_failed", 1, {"T", "1"}).substr(1)), std::string::npos)
            << o.output;
        EXPECT_EQ(o.output.find("failed"), std::string::npos) << "English in Japanese mode: " << o.output;
    }
    {
        NEED("ja list");
        EXPECT_EQ(o.errorlevel, 0) << o.output;
        EXPECT_EQ(o.output.find(msg("cli_list_lzh", 1) + msg("cli_list_columns", 1)), 0u) << o.output;
        EXPECT_NE(o.output.find(msg("cli_list_total", 1, {"12", "1"})), std::string::npos) << o.output;
    }
    {
        NEED("ja bad option");
        EXPECT_EQ(o.errorlevel, 3) << o.output;
        std::string exe = o.output.substr(0, o.output.find(':'));
        EXPECT_EQ(o.output, msg("cli_bad_option", 1, {exe, "z"}) + msg("cli_usage", 1, {exe}));
    }
    {
        NEED("ja overwrite");
        EXPECT_EQ(o.errorlevel, 0) << o.output;
        EXPECT_NE(o.output.find(msg("cli_ask", 1, {"", msg("cli_no", 1)})), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(msg("cli_skipped", 1)), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(msg("r_declined", 1)), std::string::npos) << o.output;
        EXPECT_EQ(o.files.at("GPL-2"), "old contents\r\n");
    }
    {
        NEED("ja extract");
        EXPECT_EQ(o.errorlevel, 0) << o.output;
        EXPECT_NE(o.output.find(msg("cli_extracted", 1).substr(0, 6)), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("GPL-2.GZ\r\n"), std::string::npos) << o.output;
        EXPECT_EQ(o.files.size(), 1u) << o.output;
    }
}

TEST_F(DosBox, WithoutDirItExtractsIntoTheCurrentFolder) {
    NEED("no -d");
    EXPECT_EQ(o.errorlevel, 0) << o.output;
    ASSERT_EQ(o.files.size(), 1u) << o.output;
    EXPECT_EQ(o.files.begin()->first, "GPL-2.GZ");
}

TEST_F(DosBox, FullDiskStopsAndLeavesNoPartialFile) {
    NEED("disk full");
    EXPECT_EQ(o.errorlevel, 2) << o.output;
    EXPECT_NE(o.output.find(msg("r_disk_full")), std::string::npos) << o.output;
    // DIR of the floppy's folder afterwards: neither the file nor a temporary one.
    EXPECT_FALSE(floppy_dir_listing.empty());
    EXPECT_EQ(floppy_dir_listing.find("LONG"), std::string::npos) << floppy_dir_listing;
    EXPECT_EQ(floppy_dir_listing.find("QMSFX"), std::string::npos) << floppy_dir_listing;
}

// The module's size is bounded by its tiny model (code, data and stack in one 64 KB segment: the build
// refuses more) and is reported: the maker places the archive right after the MZ header, so its place no
// longer depends on it (any_archiver_test checks that every kind's archive begins within 24 KB).
TEST(DosModule, IsAnMzProgramOfTheModuleAlone) {
    if (!fs::exists(module_path())) QM_SKIP("SFXDOS.BIN was not built");
    std::string m = readFile(module_path());
    ::testing::Test::RecordProperty("bytes", static_cast<int>(m.size()));
    // An MZ program whose header covers only the module: the payload appended later is never loaded.
    ASSERT_GE(m.size(), 64u);
    EXPECT_EQ(m.substr(0, 2), "MZ");
    unsigned last = static_cast<uint8_t>(m[2]) | (static_cast<uint8_t>(m[3]) << 8);
    unsigned pages = static_cast<uint8_t>(m[4]) | (static_cast<uint8_t>(m[5]) << 8);
    EXPECT_EQ((pages - (last ? 1 : 0)) * 512 + last, m.size());
}

} // namespace
