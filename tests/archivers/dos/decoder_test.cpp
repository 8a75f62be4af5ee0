// The DOS extractor's header parser and decoder, built for the host: every supported entry of real
// archives (the corpus, and archives jlha makes here) decodes to exactly what `lhasa x` extracts.
#include "prerequisite.h"
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "../lzh_forms.h"
#include "dos_test_util.h"

extern "C" {
#include "lzh_decode.h"
#include "lzh_header.h"
}

using namespace qmdos;

namespace {

struct MemSource {
    const std::string* data;
    size_t pos, end;
    std::string out;
};

int mem_read(void* ctx, uint8_t* buf, uint16_t n) {
    auto* m = static_cast<MemSource*>(ctx);
    size_t k = std::min<size_t>(n, m->end - m->pos);
    if (k == 0) return -1;
    std::memcpy(buf, m->data->data() + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}

int mem_write(void* ctx, const qm_win_t* win, uint16_t pos, uint16_t len) {
    auto* m = static_cast<MemSource*>(ctx);
    m->out.append(reinterpret_cast<const char*>(win) + pos, len);
    return 0;
}

struct Decoded {
    std::string path, method;
    enum qm_lzh_result result;
    std::string data;
};

std::vector<uint8_t> window(QM_LZH_WINDOW_SIZE);

// Walks the archive and decodes every entry; fails the test on a header the walk cannot pass.
std::vector<Decoded> decode_all(const std::string& a, bool* walked = nullptr) {
    std::vector<Decoded> v;
    size_t pos = 0;
    if (walked) *walked = false;
    while (pos < a.size()) {
        qm_lzh_header h;
        auto r = qm_lzh_parse_entry(reinterpret_cast<const uint8_t*>(a.data()) + pos,
                                    static_cast<uint32_t>(a.size() - pos), &h);
        if (r == QM_HDR_END) break;
        if (r != QM_HDR_OK) return v;
        size_t data = pos + h.header_size;
        if (h.packed > a.size() - data) return v;
        Decoded d{h.path, h.method, QM_LZH_OK, {}};
        auto m = qm_lzh_method_of(h.method);
        if (m == QM_LZH_UNSUPPORTED) {
            d.result = QM_LZH_ERR_DATA;
        } else {
            MemSource src{&a, data, data + h.packed, {}};
            qm_lzh_io io{&src, mem_read, mem_write};
            d.result = qm_lzh_decode(m, h.packed, h.original, h.crc, window.data(), &io);
            d.data = std::move(src.out);
            if (d.result == QM_LZH_OK) {
                EXPECT_EQ(d.data.size(), h.original) << h.path;
            }
        }
        v.push_back(std::move(d));
        pos = data + h.packed;
    }
    if (walked) *walked = true;
    return v;
}

// Compares every file entry the decoder produced with lhasa's extraction of the same archive.
void expect_same_as_lhasa(const fs::path& archive, size_t expected_files) {
    if (!have_program("lhasa")) QM_SKIP("lhasa is not installed (scripts/setup installs it)");
    TempDir ref;
    ASSERT_TRUE(lhasa_extract(archive, ref.path())) << archive;
    // lhasa writes the names of MS-DOS archives in lower case; compare as MS-DOS does, without case.
    auto want = upper_paths(tree(ref.path()));
    bool walked = false;
    auto got = decode_all(readFile(archive), &walked);
    ASSERT_TRUE(walked) << archive;
    size_t files = 0;
    for (const auto& d : got) {
        if (d.method == "-lhd-") continue;
        SCOPED_TRACE(archive.string() + ": " + d.path + " " + d.method);
        ASSERT_EQ(d.result, QM_LZH_OK);
        // Leading separators (LHMelt writes them) are dropped, as lhasa does too.
        std::string path = upper_paths({{d.path.substr(d.path.find_first_not_of('/')), ""}}).begin()->first;
        ASSERT_TRUE(want.count(path)) << "lhasa did not extract " << d.path;
        EXPECT_TRUE(want[path] == d.data) << "contents differ";
        files++;
    }
    EXPECT_EQ(files, expected_files);
}

class CorpusDecode : public ::testing::TestWithParam<std::pair<const char*, size_t>> {};

TEST_P(CorpusDecode, MatchesLhasa) {
    expect_same_as_lhasa(corpus(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    DosEra, CorpusDecode,
    ::testing::Values(std::pair{"lzh/lha213/lh0.lzh", 1}, std::pair{"lzh/lha213/lh5.lzh", 1},
                      std::pair{"lzh/lha213/lh5_long.lzh", 1}, std::pair{"lzh/lha213/subdir.lzh", 1},
                      std::pair{"lzh/lha255e/lh0.lzh", 1}, std::pair{"lzh/lha255e/lh5.lzh", 1},
                      std::pair{"lzh/lha255e/subdir.lzh", 1}, std::pair{"lzh/lharc113/lh0.lzh", 1},
                      std::pair{"lzh/lharc113/lh1.lzh", 1}, std::pair{"lzh/lharc113/long.lzh", 1},
                      std::pair{"lzh/lharc113/subdir.lzh", 1}));

INSTANTIATE_TEST_SUITE_P(
    OtherArchivers, CorpusDecode,
    ::testing::Values(
        std::pair{"lzh/lhmelt_16536/h0_lh1.lzh", 1}, std::pair{"lzh/lhmelt_16536/h1_lh5.lzh", 1},
        std::pair{"lzh/lhmelt_16536/h2_lh5.lzh", 1}, std::pair{"lzh/lhmelt_16536/h0_lh6.lzh", 1},
        std::pair{"lzh/lhmelt_16536/h0_lh7.lzh", 1}, std::pair{"lzh/lhmelt_16536/h2_subdir.lzh", 1},
        std::pair{"lzh/lha_unix114i/h0_lh5.lzh", 1}, std::pair{"lzh/lha_unix114i/h1_lh6.lzh", 1},
        std::pair{"lzh/lha_unix114i/h2_lh7.lzh", 1}, std::pair{"lzh/lha_unix114i/h2_subdir.lzh", 1},
        std::pair{"lzh/lha_unix114i/lh6_long.lzh", 1}, std::pair{"lzh/lha_unix114i/lh7_long.lzh", 1}));

// -lh1- edge lengths: empty, one byte, and long enough for the adaptive tree to be rebuilt many times.
INSTANTIATE_TEST_SUITE_P(Lh1Lengths, CorpusDecode,
                         ::testing::Values(std::pair{"lzh/lengths/lh1-0.lzh", 1},
                                           std::pair{"lzh/lengths/lh1-1.lzh", 1},
                                           std::pair{"lzh/lengths/lh1-64k.lzh", 1},
                                           std::pair{"lzh/lengths/lh1-1m.lzh", 1},
                                           std::pair{"lzh/lengths/lh1-2m.lzh", 1}));

// LArc's methods: -lzs- (lhasa's test archives, made from -lz5- data and checked with DOS LHA 2.13) and
// -lz5- at the edge lengths, past 64 KB so the window wraps.
INSTANTIATE_TEST_SUITE_P(
    LArc, CorpusDecode,
    ::testing::Values(std::pair{"lzh/generated/lzs/lzs.lzs", 1}, std::pair{"lzh/generated/lzs/long.lzs", 1},
                      std::pair{"lzh/lengths/lz5-0.lzs", 1}, std::pair{"lzh/lengths/lz5-1.lzs", 1},
                      std::pair{"lzh/lengths/lz5-64k.lzs", 1}, std::pair{"lzh/lengths/lz5-1m.lzs", 1}));

// The generated forms of other systems' archivers (LArc's -lz5-, -lzs-, -lz4-, PMarc's -pm0-, level 3, ...):
// what lhasa extracts, and the tree each form was made from.
TEST(FormsDecode, GeneratedArchivesMatchLhasaAndTheirTrees) {
    TempDir t;
    for (const auto& f : lzhforms::forms()) {
        // Entries the library leaves out for DOS (MacBinary wrappers): make_test checks those.
        if (!f.dosLeftOut.empty()) continue;
        SCOPED_TRACE(f.name);
        size_t files = 0;
        for (const auto& [path, data] : f.tree)
            if (path.back() != '/') files++;
        fs::path a = t.path() / f.name;
        writeFile(a, f.bytes);
        expect_same_as_lhasa(a, files);
        bool walked = false;
        for (const auto& d : decode_all(f.bytes, &walked)) {
            if (d.method == "-lhd-") continue;
            ASSERT_TRUE(f.tree.count(d.path)) << d.path;
            EXPECT_TRUE(f.tree.at(d.path) == d.data) << d.path << " " << d.method;
        }
        EXPECT_TRUE(walked);
    }
}

TEST(JlhaDecode, EveryMethodAndHeaderLevelMatchesLhasa) {
    QM_REQUIRE_JLHA();
    TempDir t;
    fs::path src = t.path() / "src";
    fs::create_directories(src / "sub");
    // Past 64 KB so the window wraps; an empty file and a one-byte file for the edges.
    writeFile(src / "big.bin", sample_data(300000, 7));
    writeFile(src / "sub" / "empty.txt", "");
    writeFile(src / "sub" / "one.txt", "x");
    const char* commands[] = {"c0o5q", "c1o5q", "c2o5q", "c1o6q", "c2o7q", "c0zq", "c2zq"};
    for (const char* c : commands) {
        SCOPED_TRACE(c);
        fs::path a = t.path() / (std::string(c) + ".lzh");
        ASSERT_TRUE(jlha_make(c, a, src, {"big.bin", "sub/empty.txt", "sub/one.txt"}));
        expect_same_as_lhasa(a, 3);
    }
}

TEST(Decode, UnsupportedMethodsAreNamedNotDecoded) {
    auto got = decode_all(readFile(corpus("lzh/unlha32/lh3.lzh")));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].method, "-lh3-");
    const std::pair<const char*, qm_lzh_method> ids[] = {
        {"-lh3-", QM_LZH_UNSUPPORTED}, {"-lh2-", QM_LZH_UNSUPPORTED}, {"-lhx-", QM_LZH_UNSUPPORTED},
        {"-lz2-", QM_LZH_UNSUPPORTED}, {"-pm3-", QM_LZH_UNSUPPORTED}, {"+lh5-", QM_LZH_UNSUPPORTED},
        {"-lh5+", QM_LZH_UNSUPPORTED}, {"-lh0-", QM_LZH_LH0},         {"-lz4-", QM_LZH_LH0},
        {"-pm0-", QM_LZH_LH0},         {"-lh1-", QM_LZH_LH1},         {"-lh5-", QM_LZH_LH5},
        {"-lh7-", QM_LZH_LH7},         {"-lhd-", QM_LZH_LHD},         {"-lzs-", QM_LZH_LZS},
        {"-lz5-", QM_LZH_LZ5}};
    for (const auto& [id, m] : ids)
        EXPECT_EQ(qm_lzh_method_of(id), m) << id;
}

TEST(Decode, TruncatedArchiveStopsTheWalk) {
    bool walked = true;
    decode_all(readFile(corpus("lzh/regression/truncated.lzh")), &walked);
    EXPECT_FALSE(walked);
}

// Damaged data never decodes as good: each flipped byte gives an error, never a crash or an overrun; the
// only flips that pass are those in bits the stream never uses, and then the output is the true file.
TEST(Decode, FlippedBytesAreCaught) {
    for (const char* name : {"lzh/lha213/lh5.lzh", "lzh/lharc113/lh1.lzh", "lzh/lha_unix114i/h2_lh7.lzh"}) {
        std::string a = readFile(corpus(name));
        qm_lzh_header h;
        ASSERT_EQ(qm_lzh_parse_entry(reinterpret_cast<const uint8_t*>(a.data()),
                                     static_cast<uint32_t>(a.size()), &h),
                  QM_HDR_OK);
        auto m = qm_lzh_method_of(h.method);
        MemSource good{&a, h.header_size, h.header_size + h.packed, {}};
        qm_lzh_io good_io{&good, mem_read, mem_write};
        ASSERT_EQ(qm_lzh_decode(m, h.packed, h.original, h.crc, window.data(), &good_io), QM_LZH_OK);
        int errors = 0, tries = 0;
        for (size_t off = 0; off < h.packed; off += h.packed / 97 + 1) {
            std::string bad = a;
            bad[h.header_size + off] = static_cast<char>(bad[h.header_size + off] ^ 0x5A);
            MemSource src{&bad, h.header_size, h.header_size + h.packed, {}};
            qm_lzh_io io{&src, mem_read, mem_write};
            auto r = qm_lzh_decode(m, h.packed, h.original, h.crc, window.data(), &io);
            tries++;
            if (r != QM_LZH_OK)
                errors++;
            else
                EXPECT_TRUE(src.out == good.out) << name << ": flip at " << off << " decoded as good";
            EXPECT_LE(src.out.size(), h.original);
        }
        EXPECT_GE(errors, tries - 2) << name;
    }
}

TEST(Decode, CutDataIsShortOrDamaged) {
    std::string a = readFile(corpus("lzh/lha213/lh5.lzh"));
    qm_lzh_header h;
    ASSERT_EQ(
        qm_lzh_parse_entry(reinterpret_cast<const uint8_t*>(a.data()), static_cast<uint32_t>(a.size()), &h),
        QM_HDR_OK);
    for (uint32_t keep : {0u, 1u, h.packed / 2, h.packed - 1}) {
        MemSource src{&a, h.header_size, h.header_size + keep, {}};
        qm_lzh_io io{&src, mem_read, mem_write};
        auto r = qm_lzh_decode(QM_LZH_LH5, keep, h.original, h.crc, window.data(), &io);
        EXPECT_TRUE(r == QM_LZH_ERR_SHORT || r == QM_LZH_ERR_DATA || r == QM_LZH_ERR_CRC) << keep << " " << r;
    }
}

TEST(Decode, StoredSizeMismatchIsDamage) {
    std::string a = "abc";
    MemSource src{&a, 0, 3, {}};
    qm_lzh_io io{&src, mem_read, mem_write};
    EXPECT_EQ(qm_lzh_decode(QM_LZH_LH0, 3, 4, 0, window.data(), &io), QM_LZH_ERR_DATA);
}

TEST(Decode, WriteFailureStopsDecoding) {
    std::string a = readFile(corpus("lzh/lha213/lh5_long.lzh"));
    qm_lzh_header h;
    ASSERT_EQ(
        qm_lzh_parse_entry(reinterpret_cast<const uint8_t*>(a.data()), static_cast<uint32_t>(a.size()), &h),
        QM_HDR_OK);
    MemSource src{&a, h.header_size, h.header_size + h.packed, {}};
    qm_lzh_io io{&src, mem_read, [](void*, const qm_win_t*, uint16_t, uint16_t) { return -1; }};
    EXPECT_EQ(qm_lzh_decode(QM_LZH_LH5, h.packed, h.original, h.crc, window.data(), &io), QM_LZH_ERR_WRITE);
    EXPECT_LT(src.pos, src.end) << "decoding went on after the write failed";
}

// ---- headers ----

TEST(Header, LevelsAndFolderNames) {
    struct Case {
        const char* archive;
        int level;
        const char* path;
        const char* method;
    } cases[] = {
        {"lzh/lha213/subdir.lzh", 1, "SUBDIR/SUBDIR2/HELLO.TXT", "-lh0-"},
        {"lzh/lharc113/subdir.lzh", 0, "SUBDIR/SUBDIR2/HELLO.TXT", "-lh0-"},
        {"lzh/regression/unixsep.lzh", 0, "SUBDIR/SUBDIR2/HELLO.TXT", "-lh0-"},
        {"lzh/lha_unix114i/h2_lh7.lzh", 2, "gpl-2", "-lh7-"},
        {"lzh/regression/dotdot.lzh", 1, "../evil1.txt", "-lh0-"},
        {"lzh/regression/abspath.lzh", 1, "/tmp/absolute_path.txt", "-lh0-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        std::string a = readFile(corpus(c.archive));
        qm_lzh_header h;
        ASSERT_EQ(qm_lzh_parse_entry(reinterpret_cast<const uint8_t*>(a.data()),
                                     static_cast<uint32_t>(a.size()), &h),
                  QM_HDR_OK);
        EXPECT_EQ(h.level, c.level);
        EXPECT_STREQ(h.path, c.path);
        EXPECT_STREQ(h.method, c.method);
    }
}

TEST(Header, DamageIsReported) {
    std::string a = readFile(corpus("lzh/lha213/lh5.lzh"));
    auto parse = [](const std::string& s, qm_lzh_header* h) {
        return qm_lzh_parse_entry(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()),
                                  h);
    };
    qm_lzh_header h;
    std::string bad_sum = a;
    bad_sum[1] = static_cast<char>(bad_sum[1] + 1);
    EXPECT_EQ(parse(bad_sum, &h), QM_HDR_DAMAGED);
    EXPECT_EQ(parse(a.substr(0, 10), &h), QM_HDR_SHORT);
    EXPECT_EQ(parse(std::string(1, '\0'), &h), QM_HDR_END);
    std::string level4 = a;
    level4[20] = 4;
    EXPECT_EQ(parse(level4, &h), QM_HDR_LEVEL);
    // A level-0 header marked level 3 lacks level 3's word size (4): damaged, not of an unknown level.
    std::string level3 = a;
    level3[20] = 3;
    EXPECT_EQ(parse(level3, &h), QM_HDR_DAMAGED);
    // A level-2 header whose CRC does not match.
    std::string l2 = readFile(corpus("lzh/lha_unix114i/h2_lh5.lzh"));
    ASSERT_EQ(parse(l2, &h), QM_HDR_OK);
    l2[27] = static_cast<char>(l2[27] ^ 1);
    EXPECT_EQ(parse(l2, &h), QM_HDR_DAMAGED);
}

TEST(Header, ShiftJisTrailBackslashIsNoSeparator) {
    // A level-0 header for "表\ソ.txt": 表 is 95 5C and ソ is 83 5C; only the middle 5C separates.
    const std::string name = "\x95\x5C\\\x83\x5C.txt";
    std::string hdr;
    hdr += '\0'; // size, filled below
    hdr += '\0'; // checksum
    hdr += "-lh0-";
    hdr.append(4, '\0');
    hdr.append(4, '\0');
    hdr.append("\0\0\x21\x3c", 4);
    hdr += '\x20';
    hdr += '\0';
    hdr += static_cast<char>(name.size());
    hdr += name;
    hdr.append(2, '\0');
    hdr[0] = static_cast<char>(hdr.size() - 2);
    uint8_t sum = 0;
    for (size_t i = 2; i < hdr.size(); i++)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(hdr[i]));
    hdr[1] = static_cast<char>(sum);
    qm_lzh_header h;
    ASSERT_EQ(qm_lzh_parse_entry(reinterpret_cast<const uint8_t*>(hdr.data()),
                                 static_cast<uint32_t>(hdr.size()), &h),
              QM_HDR_OK);
    EXPECT_EQ(std::string(h.path), "\x95\x5C/\x83\x5C.txt");
}

TEST(Header, UnixTimeBecomesDosTime) {
    uint16_t d, t;
    qm_unix_to_dos_time(1262304000u + 3 * 3600 + 25 * 60 + 42, &d, &t); // 2010-01-01 03:25:42 UTC
    EXPECT_EQ(d, ((2010 - 1980) << 9) | (1 << 5) | 1);
    EXPECT_EQ(t, (3 << 11) | (25 << 5) | 21);
    qm_unix_to_dos_time(951782400u, &d, &t); // 2000-02-29
    EXPECT_EQ(d, ((2000 - 1980) << 9) | (2 << 5) | 29);
    qm_unix_to_dos_time(0, &d, &t); // before 1980: the earliest DOS date
    EXPECT_EQ(d, (1 << 5) | 1);
    // Every day from 1980 to the end of 32-bit seconds (2106), at a changing time of day, against the C
    // library's gmtime: leap years, 2000 (a leap year) and 2100 (none) included.
    int days = 0;
    for (uint64_t s = 315532800u; s <= 0xFFFFFFFFu; s += 86400 + 37) {
        time_t tt = static_cast<time_t>(s);
        struct tm tm;
        ASSERT_TRUE(gmtime_r(&tt, &tm));
        qm_unix_to_dos_time(static_cast<uint32_t>(s), &d, &t);
        uint16_t want_d =
            static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
        uint16_t want_t = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
        ASSERT_EQ(d, want_d) << s;
        ASSERT_EQ(t, want_t) << s;
        days++;
    }
    EXPECT_GT(days, 46000);
    qm_unix_to_dos_time(315532799u, &d, &t); // 1979-12-31 23:59:59
    EXPECT_EQ(d, (1 << 5) | 1);
    EXPECT_EQ(t, 0);
}

} // namespace

namespace {

// Noise as compressed data, for every method: decoding ends with an error (or, by chance, a CRC error),
// never a crash, a hang or more output than asked for.
TEST(Decode, NoiseNeverDecodesAsGood) {
    const qm_lzh_method methods[] = {QM_LZH_LH1, QM_LZH_LH4, QM_LZH_LH5, QM_LZH_LH6,
                                     QM_LZH_LH7, QM_LZH_LZS, QM_LZH_LZ5};
    int ok = 0, runs = 0;
    for (uint32_t seed = 1; seed <= 60; seed++) {
        std::string noise = sample_data(4000, seed);
        for (auto m : methods) {
            MemSource src{&noise, 0, noise.size(), {}};
            qm_lzh_io io{&src, mem_read, mem_write};
            auto r =
                qm_lzh_decode(m, static_cast<uint32_t>(noise.size()), 100000, 0x1234, window.data(), &io);
            EXPECT_LE(src.out.size(), 100000u);
            if (r == QM_LZH_OK) ok++;
            runs++;
        }
    }
    EXPECT_EQ(ok, 0) << "of " << runs;
}

} // namespace
