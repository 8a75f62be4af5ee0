// Archive names to MS-DOS 8.3 paths: hostile paths refused, names that fit kept, the rest mapped to unique
// short names; Shift-JIS handled by character, never by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include "dosname.h"
}

namespace {

struct Names {
    std::vector<qm_name_rec> recs;
    std::vector<uint32_t> index;
    std::vector<qm_name_hint> hints;
    qm_name_table t{};
    // indexed: with the index and the hints the library uses on the host; without, as in DOS.
    explicit Names(uint16_t cap = 512, bool indexed = false) : recs(cap) {
        t.recs = recs.data();
        t.capacity = cap;
        if (!indexed) return;
        uint32_t size = 1;
        while (size <= 2u * cap)
            size *= 2;
        index.assign(size, 0);
        hints.assign(size, qm_name_hint{});
        t.index = index.data();
        t.index_size = size;
        t.hints = hints.data();
        t.hint_size = size;
    }
};

// Runs both passes over the archive's paths, as the extractor does, and returns the short paths.
std::vector<std::string> map_all(const std::vector<std::string>& paths, int keep_folders = 1,
                                 uint8_t dbcs = 1, std::vector<qm_path_result>* results = nullptr,
                                 uint16_t cap = 512, bool indexed = false) {
    qm_dos_dbcs = dbcs;
    Names n(cap, indexed);
    for (const auto& p : paths)
        qm_names_reserve(&n.t, p.data(), static_cast<uint16_t>(p.size()), keep_folders);
    std::vector<std::string> out;
    for (const auto& p : paths) {
        char buf[160];
        int mapped = 0;
        auto r = qm_names_map(&n.t, p.data(), static_cast<uint16_t>(p.size()), keep_folders, buf, sizeof buf,
                              &mapped);
        if (results) results->push_back(r);
        out.push_back(r == QM_PATH_OK ? std::string(buf) : "!" + std::to_string(r));
    }
    qm_dos_dbcs = 0;
    return out;
}

TEST(DosNames, HostilePathsAreRefused) {
    struct Case {
        const char* path;
        qm_path_result want;
    } cases[] = {
        {"/tmp/absolute_path.txt", QM_PATH_OK}, // made relative: it lands inside the target
        {"//x/y", QM_PATH_OK},
        {"../evil1.txt", QM_PATH_DOTDOT},
        {"foo/../../evil2.txt", QM_PATH_DOTDOT},
        {"a/b/..", QM_PATH_DOTDOT},
        {"C:/autoexec.bat", QM_PATH_DRIVE},
        {"c:config.sys", QM_PATH_DRIVE},
        {"./.", QM_PATH_EMPTY},
        {"", QM_PATH_EMPTY},
        {"./ok.txt", QM_PATH_OK},
        {"a//b.txt", QM_PATH_OK},
        {"...", QM_PATH_OK}, // a strange name, not a way out: it is given a short name
        {"a./..", QM_PATH_DOTDOT},
        {"GPL-2.", QM_PATH_OK},
    };
    for (const auto& c : cases) {
        std::string p = c.path;
        EXPECT_EQ(qm_path_check(p.data(), static_cast<uint16_t>(p.size())), c.want) << c.path;
        std::vector<qm_path_result> r;
        map_all({p}, 1, 1, &r);
        EXPECT_EQ(r[0], c.want) << c.path;
        r.clear();
        map_all({p}, 0, 1, &r); // flat extraction refuses them too
        EXPECT_EQ(r[0], c.want) << c.path;
    }
}

TEST(DosNames, LeadingSeparatorsAreDropped) {
    auto got = map_all({"/tmp/absolute_path.txt", "/subdir/subdir2/hello.txt"});
    std::vector<std::string> want = {"TMP\\ABSOLU~1.TXT", "SUBDIR\\SUBDIR2\\HELLO.TXT"};
    EXPECT_EQ(got, want);
}

TEST(DosNames, ComponentsThatFitAreKept) {
    struct Case {
        const char* name;
        bool fits;
    } cases[] = {
        {"README.TXT", true},   {"readme.txt", true}, {"A", true},           {"12345678.123", true},
        {"123456789", false},   {"1234.5678", false}, {"a.b.c", false},      {".profile", false},
        {"name.", false},       {"has space", false}, {"semi;colon", false}, {"plus+", false},
        {"x[1]", false},        {"!#$%&'()", true},   {"-@^_`{}~", true},    {"CON", false},
        {"con.txt", false},     {"Aux.c", false},     {"NUL", false},        {"PRN.LOG", false},
        {"COM1", false},        {"lpt9.txt", false},  {"COM0", true},        {"CONSOLE", true},
        {"CLOCK$", false},      {"LPT", true},        {"\t", false},         {"CONIN$", false},
        {"conout$.txt", false}, {"CONIN", true},      {"CONOUT$X", true},    {"COM\xB9", false},
        {"lpt\xB3.txt", false}, {"COM\xB4", true},
    };
    for (const auto& c : cases) {
        std::string n = c.name;
        EXPECT_EQ(qm_dos_component_fits(n.data(), static_cast<uint16_t>(n.size()), 0) != 0, c.fits) << c.name;
    }
}

TEST(DosNames, ShiftJisPassesAsWholeCharacters) {
    qm_dos_dbcs = 1;
    struct Case {
        const char* name;
        bool fits;
    } cases[] = {
        {"\x95\x5C.TXT", true},                                  // 表.TXT: the 5C is part of the character
        {"\x93\xFA\x96\x7B\x8C\xEA.DOC", true},                  // 日本語.DOC: six bytes of name
        {"\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65.TXT", false}, // ten bytes: too long
        {"\xB1\xB2\xB3", true},                                  // half-width katakana
        {"\x95", false},                                         // a lead byte with nothing after it
        {"\x80\x41", false},                                     // not Shift-JIS
        {"A.\x93\xFA", true},                                    // two bytes of extension
        {"A.\x93\xFA\x96\x7B", false},                           // four bytes of extension
    };
    for (const auto& c : cases) {
        std::string n = c.name;
        EXPECT_EQ(qm_dos_component_fits(n.data(), static_cast<uint16_t>(n.size()), 0) != 0, c.fits) << c.name;
    }
    // UTF-8 names never pass: DOS cannot show them.
    std::string utf8 = "\xE6\x97\xA5.txt";
    EXPECT_FALSE(qm_dos_component_fits(utf8.data(), static_cast<uint16_t>(utf8.size()), 1));
    qm_dos_dbcs = 0;
}

TEST(DosNames, WithoutDoubleByteDosOnlySafeSecondBytesPass) {
    qm_dos_dbcs = 0;
    struct Case {
        const char* name;
        bool fits;
    } cases[] = {
        {"\x95\x5C.TXT", false},        // 表: DOS would take the 5C for a separator
        {"\x83\x65.TXT", false},        // テ: DOS would upper-case the 65
        {"\x93\xFA\x96\x7B.TXT", true}, // 日本: FA and 7B ('{') are safe on their own
        {"\x83\x5B.TXT", false},        // ー: '[' is refused by DOS
    };
    for (const auto& c : cases) {
        std::string n = c.name;
        EXPECT_EQ(qm_dos_component_fits(n.data(), static_cast<uint16_t>(n.size()), 0) != 0, c.fits) << c.name;
    }
    EXPECT_FALSE(qm_dos_pair(reinterpret_cast<const uint8_t*>("\x95\x5C"), 2));
    qm_dos_dbcs = 1;
    EXPECT_TRUE(qm_dos_pair(reinterpret_cast<const uint8_t*>("\x95\x5C"), 2));
    qm_dos_dbcs = 0;
}

TEST(DosNames, ShortNamesAreUniqueAndStable) {
    auto got = map_all({
        "LongFileName.text",            // -> LONGFI~1.TEX
        "LongFileName2.text",           // -> LONGFI~2.TEX
        "LONGFI~3.TEX",                 // a real name: reserved before any mapping
        "longfilename3.text",           // would be ~3: taken, so ~4
        "LongFileName.text",            // the same original again: the same short name
        "docs/Manual Chapter.txt",      // the space is dropped
        ".profile",                     // -> PROFIL~1
        "a.tar.gz",                     // -> ATAR~1.GZ (the dot inside the base is dropped)
        "readme.txt",                   // fits: upper-cased
        "con.txt",                      // a device name: mapped
        "\xE6\x97\xA5\xE6\x9C\xAC.txt", // UTF-8 only: nothing to keep of the base
    });
    std::vector<std::string> want = {
        "LONGFI~1.TEX", "LONGFI~2.TEX", "LONGFI~3.TEX", "LONGFI~4.TEX", "LONGFI~1.TEX", "DOCS\\MANUAL~1.TXT",
        "PROFIL~1",     "ATAR~1.GZ",    "README.TXT",   "CON~1.TXT",    "FILE~1.TXT",
    };
    EXPECT_EQ(got, want);
}

TEST(DosNames, LongFoldersMapOnceForAllTheirFiles) {
    auto got = map_all({"Long Folder Name/a.txt", "Long Folder Name/b.txt",
                        "Long Folder Name/Sub Folder X/c.txt", "Long Folder Nam2/a.txt"});
    std::vector<std::string> want = {"LONGFO~1\\A.TXT", "LONGFO~1\\B.TXT", "LONGFO~1\\SUBFOL~1\\C.TXT",
                                     "LONGFO~2\\A.TXT"};
    EXPECT_EQ(got, want);
}

TEST(DosNames, FlatExtractionKeepsOnlyTheName) {
    auto got = map_all({"subdir/subdir2/hello.txt", "a/b/Very Long Name.txt", "c/Very Long Name.txt"}, 0);
    // The same file name from two folders is the same file when folders are dropped.
    std::vector<std::string> want = {"HELLO.TXT", "VERYLO~1.TXT", "VERYLO~1.TXT"};
    EXPECT_EQ(got, want);
}

TEST(DosNames, ShiftJisNamesKeepTheirBytes) {
    // 表\ソ.txt with 0x5C trail bytes; a long Shift-JIS name keeps whole characters in its short form.
    auto got = map_all(
        {"\x95\x5C/\x83\x5C.txt", "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67.txt"});
    std::vector<std::string> want = {"\x95\x5C\\\x83\x5C.TXT", "\x93\xFA\x96\x7B\x8C\xEA~1.TXT"};
    EXPECT_EQ(got, want);
    // Lower-case ASCII letters as trail bytes are not upper-cased: ヂ is 83 61.
    auto kept = map_all({"\x83\x61.txt"});
    EXPECT_EQ(kept[0], "\x83\x61.TXT");
}

TEST(DosNames, OnASingleByteDosUnsafeCharactersAreMapped) {
    auto got = map_all({"\x95\x5C.txt", "\x93\xFA\x96\x7B.txt"}, 1, 0);
    std::vector<std::string> want = {"FILE~1.TXT", "\x93\xFA\x96\x7B.TXT"};
    EXPECT_EQ(got, want);
}

TEST(DosNames, ShortComponentForms) {
    struct Case {
        const char* name;
        uint16_t n;
        const char* want;
    } cases[] = {
        {"LongFileName.text", 1, "LONGFI~1.TEX"},
        {"LongFileName.text", 12, "LONGF~12.TEX"},
        {"LongFileName.text", 123, "LONG~123.TEX"},
        {"LongFileName.text", 9999, "LON~9999.TEX"},
        {"x", 1, "X~1"},
        {"...", 1, "FILE~1"},
        {"a b c d e f g h", 2, "ABCDEF~2"},
    };
    for (const auto& c : cases) {
        char out[13];
        std::string n = c.name;
        qm_dos_short_component(n.data(), static_cast<uint16_t>(n.size()), 0, c.n, out);
        EXPECT_STREQ(out, c.want) << c.name << " " << c.n;
    }
}

// What the target folder already holds (a file, a folder, or the alias of a long-named file) is never
// given out as a generated name; names that fit as they are stay theirs.
const std::vector<std::string> kOnDisk = {"LONGNA~1.TXT", "LONGFO~1", "LONGFO~2", "README.TXT"};
int onDisk(const char* p) {
    return std::find(kOnDisk.begin(), kOnDisk.end(), p) != kOnDisk.end();
}

TEST(DosNames, ShortNamesOnTheDiskArePassedOver) {
    qm_dos_dbcs = 0;
    Names n;
    n.t.on_disk = onDisk;
    std::vector<std::string> paths = {"longname_report.txt", "longfolder/IN.TXT", "longfolder/other.txt",
                                      "README.TXT", "longname_other.txt"};
    std::vector<std::string> want = {"LONGNA~2.TXT", "LONGFO~3\\IN.TXT", "LONGFO~3\\OTHER.TXT", "README.TXT",
                                     "LONGNA~3.TXT"};
    std::vector<std::string> got;
    for (const auto& p : paths) {
        char buf[160];
        int mapped = 0;
        auto r = qm_names_map(&n.t, p.data(), static_cast<uint16_t>(p.size()), 1, buf, sizeof buf, &mapped);
        got.push_back(r == QM_PATH_OK ? std::string(buf) : "!" + std::to_string(r));
    }
    EXPECT_EQ(got, want);
}

TEST(DosNames, TableFullIsAnErrorNotACollision) {
    qm_dos_dbcs = 0;
    Names n(4);
    std::vector<std::string> paths = {"Long Name One.txt", "Long Name Two.txt", "Long Name Three.txt"};
    char buf[160];
    int mapped;
    auto r1 = qm_names_map(&n.t, paths[0].data(), static_cast<uint16_t>(paths[0].size()), 1, buf, sizeof buf,
                           &mapped);
    auto r2 = qm_names_map(&n.t, paths[1].data(), static_cast<uint16_t>(paths[1].size()), 1, buf, sizeof buf,
                           &mapped);
    auto r3 = qm_names_map(&n.t, paths[2].data(), static_cast<uint16_t>(paths[2].size()), 1, buf, sizeof buf,
                           &mapped);
    EXPECT_EQ(r1, QM_PATH_OK);
    EXPECT_EQ(r2, QM_PATH_OK);
    EXPECT_EQ(r3, QM_PATH_FULL);
}

TEST(DosNames, TooLongForTheOutputIsRefused) {
    std::string deep;
    for (int i = 0; i < 30; i++)
        deep += "FOLDER" + std::to_string(i % 10) + "/";
    deep += "FILE.TXT";
    std::vector<qm_path_result> r;
    map_all({deep}, 1, 1, &r);
    EXPECT_EQ(r[0], QM_PATH_TOO_LONG);
}

} // namespace

namespace {

// A folder's name and a name in it together can spell a name of the folder above: the hints for the first
// free ~N keep the two forms apart, as the module's search does.
TEST(DosNames, HintsKeepAFoldersFormsApartFromItsParents) {
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> want;
    } cases[] = {
        {{"ABCD+F.TXT", "AB/CD+F.TXT"}, {"ABCDF~1.TXT", "AB\\CDF~1.TXT"}},
        {{"AB/CD+F.TXT", "ABCD+F.TXT"}, {"AB\\CDF~1.TXT", "ABCDF~1.TXT"}},
        {{"A/BCD+F.TXT", "AB/CD+F.TXT", "ABCD+F.TXT", "AB/CD++F.TXT"},
         {"A\\BCDF~1.TXT", "AB\\CDF~1.TXT", "ABCDF~1.TXT", "AB\\CDF~2.TXT"}},
    };
    for (const auto& c : cases)
        for (bool indexed : {false, true})
            EXPECT_EQ(map_all(c.paths, 1, 0, nullptr, 512, indexed), c.want)
                << c.paths[0] << (indexed ? ", indexed" : ", one by one");
}

// The index and the hints the library adds on the host change no choice: every path, every refusal and
// every ~N is what the 16-bit module's one-by-one search gives, also when the table fills up and where
// paths reach the output's limit.
TEST(DosNames, TheHostsIndexGivesTheModulesChoices) {
    std::vector<std::string> paths;
    for (int i = 0; i < 140; ++i) {
        paths.push_back("Long File Name " + std::to_string(i) + ".text");
        paths.push_back("many/A Long Name " + std::to_string(i % 30) + ".t");
        paths.push_back("x y/" + std::to_string(i) + " z");
        if (i % 7 == 0) paths.push_back("LONGFI~" + std::to_string(i + 2) + ".TEX"); // fits, reserved first
        if (i % 11 == 0) paths.push_back("a b");
        if (i % 13 == 0) paths.push_back("\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C.txt");
    }
    std::string deep;
    for (int d = 10; d < 30; ++d) {
        // 8.3 names and long ones by turns, 9 bytes a level in MS-DOS: past 159 bytes from the 18th on.
        deep += (d % 2 ? "Folder number " : "FOLDER") + std::to_string(d) + "/";
        paths.push_back(deep + "file name.txt");
        paths.push_back(deep + "F.TXT");
    }
    for (int keep : {1, 0})
        for (uint8_t dbcs : {0, 1})
            for (uint16_t cap : {2000, 300, 40}) {
                std::vector<qm_path_result> plain, indexed;
                auto a = map_all(paths, keep, dbcs, &plain, cap, false);
                auto b = map_all(paths, keep, dbcs, &indexed, cap, true);
                EXPECT_EQ(a, b) << "keep " << keep << ", dbcs " << int(dbcs) << ", capacity " << cap;
                EXPECT_EQ(plain, indexed);
                if (cap == 40) {
                    EXPECT_NE(std::find(plain.begin(), plain.end(), QM_PATH_FULL), plain.end());
                }
                if (keep && cap == 2000) {
                    EXPECT_NE(std::find(plain.begin(), plain.end(), QM_PATH_TOO_LONG), plain.end());
                }
            }
}

} // namespace
