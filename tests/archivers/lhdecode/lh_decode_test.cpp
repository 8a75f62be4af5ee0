// The static Huffman LZH decoder: every -lh4-..-lh7- entry of real archives (the corpus, and archives jlha
// makes here) decodes to exactly what liblhasa gives and to the original file; damaged and cut data gives
// an error; small hand-made streams show each kind of damage on its own.
#include "files.h"
#include "lzh_maker.h"
#include "prerequisite.h"
#include "process.h"
#include "temp_dir.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <lha_decoder.h>
}

#include "lh_decode.h"
#include "lzh_walk.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const fs::path& p) {
    std::string bytes = qm::test::readFile(p);
    return Bytes(bytes.begin(), bytes.end());
}

void writeFile(const fs::path& p, const Bytes& b) {
    qm::test::writeFile(p, std::string(b.begin(), b.end()));
}

using qm::test::TempDir;

// Runs argv in dir, output discarded; true when it exits with 0.
bool run(const std::vector<std::string>& argv, const fs::path& dir) {
    return qm::test::run(argv, {.cwd = dir}).code == 0;
}

// What liblhasa makes of an entry's data: its output (up to the original size) and whether it reached
// that size.
struct Reference {
    Bytes out;
    bool complete = false;
};

struct Feed {
    const uint8_t* p;
    size_t left;
};

size_t feed(void* buf, size_t len, void* context) {
    auto* f = static_cast<Feed*>(context);
    size_t n = std::min(len, f->left);
    std::memcpy(buf, f->p, n);
    f->p += n;
    f->left -= n;
    return n;
}

Reference liblhasa(const char* method, const uint8_t* in, size_t in_len, size_t out_len) {
    Reference r;
    char name[6];
    std::memcpy(name, method, sizeof name);
    LHADecoderType* type = lha_decoder_for_name(name);
    if (!type) return r;
    Feed f{in, in_len};
    LHADecoder* d = lha_decoder_new(type, feed, &f, out_len);
    if (!d) return r;
    uint8_t buf[65536];
    for (size_t n; r.out.size() < out_len && (n = lha_decoder_read(d, buf, sizeof buf)) > 0;)
        r.out.insert(r.out.end(), buf, buf + n);
    lha_decoder_free(d);
    r.complete = r.out.size() == out_len;
    return r;
}

// The streaming decoder over a buffer, read in pieces of `piece` bytes, its output collected.
struct StreamCase {
    StreamCase(const uint8_t* data, size_t len, size_t n) : in(data), in_len(len), piece(n) {}
    const uint8_t* in;
    size_t in_len, piece;
    size_t pos = 0;
    Bytes out;
    size_t writes = 0;
    int fail_read_at = -1;  // the read call that fails, or -1
    int fail_write_at = -1; // the write call that fails, or -1
    int reads = 0;
};

long streamRead(void* ctx, uint8_t* buf, size_t cap) {
    auto* s = static_cast<StreamCase*>(ctx);
    if (s->reads++ == s->fail_read_at) return -1;
    size_t n = std::min({cap, s->piece, s->in_len - s->pos});
    std::memcpy(buf, s->in + s->pos, n);
    s->pos += n;
    return static_cast<long>(n);
}

int streamWrite(void* ctx, const uint8_t* data, size_t len) {
    auto* s = static_cast<StreamCase*>(ctx);
    if (static_cast<int>(s->writes++) == s->fail_write_at) return 1;
    s->out.insert(s->out.end(), data, data + len);
    return 0;
}

std::unique_ptr<uint8_t[]> work(new uint8_t[qm_lh_stream_size()]);

int decodeStream(int method, const uint8_t* in, size_t in_len, size_t out_len, Bytes& out,
                 size_t piece = 65536) {
    StreamCase s{in, in_len, piece};
    qm_lh_io io{streamRead, streamWrite, &s};
    int rc = qm_lh_decode_stream(method, out_len, &io, work.get());
    out = std::move(s.out);
    return rc;
}

// The streaming decoder reading the data in place, its output collected.
int decodeInPlace(int method, const uint8_t* in, size_t in_len, size_t out_len, Bytes& out) {
    StreamCase s{nullptr, 0, 0};
    qm_lh_io io{streamRead, streamWrite, &s};
    int rc = qm_lh_decode_stream_from(method, in, in_len, out_len, &io, work.get());
    EXPECT_EQ(s.reads, 0) << "the in-place decoder called read";
    out = std::move(s.out);
    return rc;
}

// The two forms of the decoder on one entry (reading through io, as the modules do, and reading the data
// in place, as the libraries do); they must agree on the result, and on the output when it is good.
int decodeBoth(int method, const uint8_t* in, size_t in_len, size_t out_len, Bytes& out) {
    Bytes streamed;
    int stream = decodeStream(method, in, in_len, out_len, streamed);
    int place = decodeInPlace(method, in, in_len, out_len, out);
    EXPECT_EQ(stream, place) << "streaming and in-place streaming decoding disagree";
    if (stream == QM_LH_OK && place == QM_LH_OK) {
        EXPECT_TRUE(out == streamed) << "in-place streamed output differs";
    }
    return place;
}

struct Entry {
    qm_lzh_entry e;
    std::string name;
};

int collect(const qm_lzh_entry* e, void* ctx) {
    auto* v = static_cast<std::vector<Entry>*>(ctx);
    v->push_back({*e, {}});
    return 0;
}

std::vector<Entry> entries(const Bytes& a) {
    std::vector<Entry> v;
    qm_lzh_span span;
    if (qm_lzh_locate(a.data(), a.size(), &span) != QM_LZH_FOUND) return v;
    qm_lzh_walk(a.data(), span.end, span.start, collect, &v, &span);
    for (auto& x : v)
        x.name.assign(reinterpret_cast<const char*>(a.data() + x.e.name_offset), x.e.name_length);
    return v;
}

// Every static Huffman entry of an archive decodes as liblhasa decodes it and passes its CRC. Returns the
// number of such entries.
size_t expectSameAsLiblhasa(const fs::path& archive) {
    Bytes a = readFile(archive);
    size_t checked = 0;
    for (const auto& x : entries(a)) {
        int method = qm_lh_method(x.e.method);
        if (!method) continue;
        SCOPED_TRACE(archive.string() + ": " + x.name + " " + x.e.method);
        const uint8_t* in = a.data() + x.e.data_offset;
        Reference ref = liblhasa(x.e.method, in, x.e.data_length, x.e.original_length);
        Bytes out;
        int rc = decodeBoth(method, in, x.e.data_length, x.e.original_length, out);
        if (ref.complete) {
            EXPECT_EQ(rc, QM_LH_OK) << qm_lh_error_text(rc);
            EXPECT_TRUE(out == ref.out) << "output differs from liblhasa's";
            if (x.e.has_crc) {
                EXPECT_EQ(qm_crc16_update(0, out.data(), out.size()), x.e.crc);
            }
        } else {
            EXPECT_NE(rc, QM_LH_OK) << "liblhasa could not decode this entry, but we did";
        }
        checked++;
    }
    return checked;
}

TEST(LhDecode, EveryCorpusEntryMatchesLiblhasa) {
    const fs::path corpus = qm::test::corpusDir(QUILLMARK_CORPUS);
    QM_REQUIRE_CORPUS(corpus);
    size_t checked = 0;
    for (const auto& f : fs::recursive_directory_iterator(corpus / "lzh"))
        if (f.is_regular_file()) checked += expectSameAsLiblhasa(f.path());
    // The corpus holds -lh5-, -lh6- and -lh7- entries of several archivers.
    EXPECT_GE(checked, 25u);
}

// Text, random and empty files, and the lengths around the window and block sizes.
std::vector<std::pair<std::string, Bytes>> jlhaInputs() {
    std::mt19937 rng(12345);
    // Random bytes of all 256 values jlha stores as they are; random bytes of 64 values it compresses, with
    // few matches.
    auto random = [&](size_t n, unsigned mask) {
        Bytes b(n);
        for (auto& c : b)
            c = static_cast<uint8_t>(rng() & mask);
        return b;
    };
    auto text = [&](size_t n) {
        static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\r\n", "epsilon ", "zeta "};
        Bytes b;
        while (b.size() < n) {
            const char* w = words[rng() % 6];
            b.insert(b.end(), w, w + std::strlen(w));
            if (rng() % 50 == 0)
                for (int i = 0; i < 40; i++)
                    b.push_back(static_cast<uint8_t>(rng()));
        }
        b.resize(n);
        return b;
    };
    return {{"empty.bin", {}},
            {"one.bin", {'x'}},
            {"w8191.txt", text(8191)},
            {"w8192.txt", text(8192)},
            {"w65536.txt", text(65536)},
            {"r8192.bin", random(8192, 0x3F)},
            {"r65536.bin", random(65536, 0x3F)},
            {"text.txt", text(700000)},
            {"random.bin", random(150000, 0x3F)},
            {"stored.bin", random(20000, 0xFF)},
            {"runs.bin", Bytes(300000, 'a')}};
}

TEST(LhDecode, JlhaArchivesDecodeToTheirFiles) {
    QM_REQUIRE_JLHA();
    TempDir t;
    auto inputs = jlhaInputs();
    std::vector<std::string> names;
    for (const auto& [name, data] : inputs) {
        writeFile(t.path() / name, data);
        names.push_back(name);
    }
    // Header levels 0, 1 and 2 with -lh5-, -lh6- and -lh7-.
    for (const char* command : {"c0o5q", "c1o6q", "c2o7q", "c2o5q"}) {
        SCOPED_TRACE(command);
        fs::path archive = t.path() / (std::string(command) + ".lzh");
        std::vector<std::string> argv = {qm::test::jlha(), command, archive.string()};
        argv.insert(argv.end(), names.begin(), names.end());
        ASSERT_TRUE(run(argv, t.path()));
        size_t checked = expectSameAsLiblhasa(archive);
        Bytes a = readFile(archive);
        size_t compared = 0;
        std::set<std::string> packed;
        for (const auto& x : entries(a)) {
            int method = qm_lh_method(x.e.method);
            if (!method) continue;
            auto it =
                std::find_if(inputs.begin(), inputs.end(), [&](auto& in) { return in.first == x.name; });
            ASSERT_NE(it, inputs.end()) << x.name;
            Bytes out;
            ASSERT_EQ(
                decodeInPlace(method, a.data() + x.e.data_offset, x.e.data_length, x.e.original_length, out),
                QM_LH_OK);
            EXPECT_TRUE(out == it->second) << x.name << " does not decode to the original file";
            packed.insert(x.name);
            compared++;
        }
        EXPECT_EQ(compared, checked);
        // Every file that compresses is packed (the empty, one-byte and incompressible ones are stored).
        for (const auto& [name, data] : inputs) {
            if (data.size() >= 8191 && name != "stored.bin") {
                EXPECT_TRUE(packed.count(name)) << name;
            }
        }
    }
}

// The CRC every decoded entry is checked with: long runs take the carry-less multiplication path, short
// ones and the tails the tables; both must match the bit-at-a-time definition, from any start value and
// split anywhere.
TEST(LhDecode, CrcMatchesTheBitwiseDefinition) {
    auto bitwise = [](unsigned crc, const uint8_t* p, size_t n) {
        while (n--) {
            crc ^= *p++;
            for (int k = 0; k < 8; k++)
                crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        return crc;
    };
    std::mt19937 rng(99);
    Bytes data(70000);
    for (auto& c : data)
        c = static_cast<uint8_t>(rng());
    for (size_t len : {0, 1, 7, 8, 15, 16, 63, 64, 255, 256, 257, 319, 320, 1000, 4097, 69997}) {
        for (size_t off : {0, 1, 3}) {
            unsigned start = static_cast<unsigned>(len * 40503u + off) & 0xFFFF;
            EXPECT_EQ(qm_crc16_update(static_cast<uint16_t>(start), data.data() + off, len),
                      bitwise(start, data.data() + off, len))
                << len << " bytes from offset " << off;
        }
    }
    // "123456789" is the usual check value of this CRC (CRC-16/ARC): 0xBB3D.
    EXPECT_EQ(qm_crc16_update(0, "123456789", 9), 0xBB3D);
    uint16_t whole = qm_crc16_update(0, data.data(), data.size());
    for (size_t cut : {1, 300, 4096, 40000}) {
        uint16_t split =
            qm_crc16_update(qm_crc16_update(0, data.data(), cut), data.data() + cut, data.size() - cut);
        EXPECT_EQ(split, whole) << "split at " << cut;
    }
}

TEST(LhDecode, MethodNumbers) {
    EXPECT_EQ(qm_lh_method("-lh4-"), 4);
    EXPECT_EQ(qm_lh_method("-lh7-"), 7);
    EXPECT_EQ(qm_lh_method("-lh3-"), 0);
    EXPECT_EQ(qm_lh_method("-lh8-"), 0);
    EXPECT_EQ(qm_lh_method("-lzs-"), 0);
    EXPECT_EQ(qm_lh_method(nullptr), 0);
    Bytes out;
    EXPECT_EQ(decodeInPlace(3, nullptr, 0, 4, out), QM_LH_ERR_METHOD);
    EXPECT_EQ(decodeInPlace(8, nullptr, 0, 4, out), QM_LH_ERR_METHOD);
    // An empty file needs no data at all.
    EXPECT_EQ(decodeInPlace(5, nullptr, 0, 0, out), QM_LH_OK);
    Bytes none;
    EXPECT_EQ(decodeStream(7, nullptr, 0, 0, none), QM_LH_OK);
    EXPECT_TRUE(none.empty());
}

// One real entry of each of -lh5-, -lh6-, -lh7- from jlha, with its original bytes.
struct Sample {
    int method;
    Bytes packed, original;
};

std::vector<Sample> makeSamples(const fs::path& dir) {
    std::vector<Sample> v;
    std::mt19937 rng(7);
    Bytes data;
    while (data.size() < 200000) {
        std::string line = "line " + std::to_string(rng() % 5000) + " of the sample, value " +
                           std::to_string(rng() % 100) + "\n";
        data.insert(data.end(), line.begin(), line.end());
        if (rng() % 20 == 0)
            for (int i = 0; i < 64; i++)
                data.push_back(static_cast<uint8_t>(rng()));
    }
    writeFile(dir / "sample.txt", data);
    for (int m : {5, 6, 7}) {
        fs::path archive = dir / ("s" + std::to_string(m) + ".lzh");
        if (!run({qm::test::jlha(), "c2o" + std::to_string(m) + "q", archive.string(), "sample.txt"}, dir))
            return {};
        Bytes a = readFile(archive);
        auto e = entries(a);
        if (e.size() != 1) return {};
        const auto& x = e[0].e;
        v.push_back({m, Bytes(a.begin() + x.data_offset, a.begin() + x.data_offset + x.data_length), data});
    }
    return v;
}

// Made once: jlha takes a while to start.
const std::vector<Sample>& jlhaSamples() {
    static const std::vector<Sample> samples = [] {
        TempDir t;
        return makeSamples(t.path());
    }();
    return samples;
}

TEST(LhDecode, DamagedDataGivesAnErrorOrTheTrueFile) {
    QM_REQUIRE_JLHA();
    const auto& samples = jlhaSamples();
    ASSERT_EQ(samples.size(), 3u);
    for (const auto& s : samples) {
        SCOPED_TRACE("method " + std::to_string(s.method));
        int errors = 0, tries = 0;
        for (size_t off = 0; off < s.packed.size(); off += s.packed.size() / 150 + 1) {
            Bytes bad = s.packed;
            bad[off] ^= 0x5A;
            Bytes out;
            int rc = decodeBoth(s.method, bad.data(), bad.size(), s.original.size(), out);
            tries++;
            if (rc != QM_LH_OK) {
                errors++;
                continue;
            }
            // Whatever we accept, liblhasa decodes to the same bytes.
            char method[6] = {'-', 'l', 'h', static_cast<char>('0' + s.method), '-', 0};
            Reference ref = liblhasa(method, bad.data(), bad.size(), s.original.size());
            EXPECT_TRUE(ref.complete && ref.out == out) << "flip at " << off << " decodes unlike liblhasa";
            if (out == s.original)
                // Only the padding bits of the last byte are never used.
                EXPECT_EQ(off, s.packed.size() - 1) << "flip at " << off << " changed nothing";
            else
                // A flip the tables survive: only the CRC can tell, and it does.
                EXPECT_NE(qm_crc16_update(0, out.data(), out.size()),
                          qm_crc16_update(0, s.original.data(), s.original.size()))
                    << "flip at " << off;
        }
        // A flip inside a block's trees breaks them; one in the symbols desynchronises the rest, which then
        // ends early or reaches before the start more often than not.
        EXPECT_GT(errors, tries / 4) << errors << " errors of " << tries;
    }
}

TEST(LhDecode, CutShortDataIsTruncated) {
    QM_REQUIRE_JLHA();
    const auto& samples = jlhaSamples();
    ASSERT_EQ(samples.size(), 3u);
    for (const auto& s : samples) {
        SCOPED_TRACE("method " + std::to_string(s.method));
        Bytes out;
        ASSERT_EQ(decodeBoth(s.method, s.packed.data(), s.packed.size(), s.original.size(), out), QM_LH_OK);
        EXPECT_TRUE(out == s.original);
        std::vector<size_t> cuts = {0,
                                    1,
                                    2,
                                    7,
                                    8,
                                    9,
                                    100,
                                    s.packed.size() / 2,
                                    s.packed.size() - 9,
                                    s.packed.size() - 8,
                                    s.packed.size() - 2};
        for (size_t cut : cuts) {
            int rc = decodeBoth(s.method, s.packed.data(), cut, s.original.size(), out);
            EXPECT_EQ(rc, QM_LH_ERR_TRUNCATED) << "cut to " << cut << " bytes: " << qm_lh_error_text(rc);
        }
    }
}

TEST(LhDecode, StreamingInAnyPiecesGivesTheOriginal) {
    QM_REQUIRE_JLHA();
    const auto& samples = jlhaSamples();
    ASSERT_EQ(samples.size(), 3u);
    // The work area does not grow with the entry.
    EXPECT_LT(qm_lh_stream_size(), 1u << 20);
    for (const auto& s : samples) {
        for (size_t piece : {1, 3, 7, 8, 9, 4096}) {
            SCOPED_TRACE("method " + std::to_string(s.method) + ", pieces of " + std::to_string(piece));
            Bytes out;
            ASSERT_EQ(decodeStream(s.method, s.packed.data(), s.packed.size(), s.original.size(), out, piece),
                      QM_LH_OK);
            EXPECT_TRUE(out == s.original);
        }
    }
}

TEST(LhDecode, StreamingReportsReaderAndWriterFailures) {
    QM_REQUIRE_JLHA();
    const auto& samples = jlhaSamples();
    ASSERT_EQ(samples.size(), 3u);
    const auto& s = samples[2];
    {
        StreamCase c{s.packed.data(), s.packed.size(), 1000};
        c.fail_read_at = 3;
        qm_lh_io io{streamRead, streamWrite, &c};
        EXPECT_EQ(qm_lh_decode_stream(s.method, s.original.size(), &io, work.get()), QM_LH_ERR_READ);
    }
    {
        StreamCase c{s.packed.data(), s.packed.size(), 65536};
        c.fail_write_at = 0;
        qm_lh_io io{streamRead, streamWrite, &c};
        EXPECT_EQ(qm_lh_decode_stream(s.method, s.original.size(), &io, work.get()), QM_LH_ERR_WRITE);
        EXPECT_TRUE(c.out.empty());
    }
}

// Writes bits most significant first, as the format stores them.
class BitWriter {
public:
    void put(unsigned n, uint32_t v) {
        for (unsigned i = n; i-- > 0;) {
            acc_ = acc_ << 1 | ((v >> i) & 1);
            if (++count_ == 8) {
                bytes_.push_back(static_cast<uint8_t>(acc_));
                acc_ = count_ = 0;
            }
        }
    }
    // A length of the code-length or position tree: three bits, or 7 and up in unary.
    void length(unsigned l) {
        if (l < 7) return put(3, l);
        put(3, 7);
        for (unsigned i = 7; i < l; i++)
            put(1, 1);
        put(1, 0);
    }
    Bytes bytes() const {
        Bytes b = bytes_;
        if (count_) b.push_back(static_cast<uint8_t>(acc_ << (8 - count_)));
        return b;
    }

private:
    Bytes bytes_;
    uint32_t acc_ = 0;
    unsigned count_ = 0;
};

// A block whose trees each have one symbol (codes of no bits): `count` copies of the literal/length
// symbol c with position symbol p (-lh5- field widths).
void singleBlock(BitWriter& w, unsigned count, unsigned c, unsigned p) {
    w.put(16, count);
    w.put(5, 0); // code-length tree: one symbol
    w.put(5, 0);
    w.put(9, 0); // literal/length tree: one symbol
    w.put(9, c);
    w.put(4, 0); // position tree: one symbol
    w.put(4, p);
}

// A block with literal 'A' and one match length (symbol 256 + len - 3) as codes 0 and 1, and a position
// tree of one symbol p. The symbols follow as bits: 0 = 'A', 1 = the match.
void twoSymbolBlock(BitWriter& w, unsigned count, unsigned p, const char* symbols) {
    w.put(16, count);
    // Code-length tree: symbols 2 (a long zero run) and 3 (length 1), both of one bit.
    w.put(5, 4);
    w.length(0);
    w.length(0);
    w.length(1);
    w.put(2, 0); // no further zero lengths after the third
    w.length(1);
    // Literal/length tree over 257 symbols: zeros to 'A', 'A' = 1, zeros to 256, 256 = 1.
    w.put(9, 257);
    w.put(1, 0);
    w.put(9, 65 - 20);
    w.put(1, 1);
    w.put(1, 0);
    w.put(9, 255 - 65 - 20);
    w.put(1, 1);
    w.put(4, 0);
    w.put(4, p);
    for (const char* s = symbols; *s; s++)
        w.put(1, *s == '1');
}

struct Crafted {
    const char* what;
    Bytes data;
    size_t out_len;
    int rc;
    std::string out; // when rc is QM_LH_OK
};

std::vector<Crafted> craftedCases() {
    std::vector<Crafted> v;
    auto add = [&](const char* what, const BitWriter& w, size_t out_len, int rc, std::string out = {}) {
        v.push_back({what, w.bytes(), out_len, rc, std::move(out)});
    };
    {
        BitWriter w;
        singleBlock(w, 5, 'A', 0);
        add("five literals of a one-symbol tree", w, 5, QM_LH_OK, "AAAAA");
    }
    {
        BitWriter w;
        singleBlock(w, 2, 'A', 0);
        singleBlock(w, 3, 'B', 0);
        add("two blocks", w, 5, QM_LH_OK, "AABBB");
    }
    {
        BitWriter w;
        singleBlock(w, 2, 'A', 0);
        add("the data ends after the first block", w, 5, QM_LH_ERR_TRUNCATED);
    }
    {
        BitWriter w;
        twoSymbolBlock(w, 3, 0, "010");
        add("literal, match of 3 one back, literal", w, 5, QM_LH_OK, "AAAAA");
    }
    {
        BitWriter w;
        twoSymbolBlock(w, 3, 0, "010");
        add("output stops at the original size inside a match", w, 3, QM_LH_OK, "AAA");
    }
    {
        BitWriter w;
        twoSymbolBlock(w, 2, 0, "10");
        add("a match before any byte reads spaces", w, 4, QM_LH_OK, "   A");
    }
    {
        BitWriter w;
        twoSymbolBlock(w, 2, 2, "01");
        w.put(1, 0); // the position's extra bit: distance 3 from one byte
        add("a match three back after one byte: two spaces, then that byte", w, 4, QM_LH_OK, "A  A");
    }
    {
        BitWriter w;
        w.put(16, 0);
        w.put(32, 0);
        add("a block of no symbols", w, 1, QM_LH_ERR_TABLE);
    }
    {
        BitWriter w;
        w.put(16, 1);
        w.put(5, 20); // code-length tree of 20 lengths (19 symbols)
        w.put(32, 0);
        add("too many code lengths", w, 1, QM_LH_ERR_TABLE);
    }
    {
        BitWriter w;
        w.put(16, 1);
        w.put(5, 0);
        w.put(5, 19);
        add("a one-symbol code-length tree out of range", w, 1, QM_LH_ERR_TABLE);
    }
    {
        BitWriter w;
        w.put(16, 1);
        w.put(5, 3);
        w.length(1);
        w.length(1);
        w.length(1);
        w.put(2, 0);
        w.put(32, 0);
        add("an over-subscribed code-length tree", w, 1, QM_LH_ERR_TABLE);
    }
    {
        BitWriter w;
        w.put(16, 1);
        w.put(5, 3);
        w.length(1);
        w.length(2);
        w.length(0);
        w.put(2, 0);
        w.put(32, 0);
        add("an incomplete code-length tree", w, 1, QM_LH_ERR_TABLE);
    }
    {
        BitWriter w;
        w.put(16, 1);
        w.put(5, 1);
        w.length(17);
        w.put(32, 0);
        add("a code longer than 16 bits", w, 1, QM_LH_ERR_TABLE);
    }
    {
        BitWriter w;
        w.put(16, 1);
        w.put(5, 0);
        w.put(5, 0);
        w.put(9, 0);
        w.put(9, 510);
        w.put(32, 0);
        add("a one-symbol literal/length tree out of range", w, 1, QM_LH_ERR_TABLE);
    }
    {
        BitWriter w;
        w.put(16, 1);
        w.put(5, 0);
        w.put(5, 0);
        w.put(9, 511);
        w.put(32, 0);
        add("more literal/length lengths than symbols", w, 1, QM_LH_ERR_TABLE);
    }
    {
        BitWriter w;
        w.put(16, 1);
        w.put(5, 0);
        w.put(5, 2); // every length is a zero run of 20 + 9 bits
        w.put(9, 510);
        for (int i = 0; i < 2; i++)
            w.put(9, 511); // 531 zeros each: past the 510 symbols
        w.put(32, 0);
        add("a zero run past the last symbol", w, 1, QM_LH_ERR_TABLE);
    }
    {
        BitWriter w;
        w.put(16, 1);
        w.put(5, 0);
        w.put(5, 0);
        w.put(9, 0);
        w.put(9, 'A');
        w.put(4, 15); // 15 position lengths: -lh5- has 14 position symbols
        w.put(32, 0);
        add("too many position lengths", w, 1, QM_LH_ERR_TABLE);
    }
    {
        BitWriter w;
        w.put(16, 1);
        w.put(5, 0);
        w.put(5, 4); // every length is 2: symbols 0..509 of 2 bits over-subscribe the code
        w.put(9, 10);
        w.put(32, 0);
        add("an over-subscribed literal/length tree", w, 1, QM_LH_ERR_TABLE);
    }
    return v;
}

// -lh4- and -lh5- share their field widths; they differ only in the dictionary.
TEST(LhDecode, CraftedStreams) {
    for (int method : {4, 5}) {
        for (const auto& c : craftedCases()) {
            SCOPED_TRACE(std::string(c.what) + ", method " + std::to_string(method));
            Bytes out;
            int rc = decodeBoth(method, c.data.data(), c.data.size(), c.out_len, out);
            EXPECT_EQ(rc, c.rc) << qm_lh_error_text(rc);
            if (c.rc == QM_LH_OK) {
                EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
            }
        }
    }
}

// jlha makes no -lh4-, and the corpus holds none: an -lh5- stream of a file under 4 KB reaches back less
// than 4 KB, so it is a valid -lh4- stream too, and liblhasa's -lh4- decoder gives the same bytes.
TEST(LhDecode, Lh4MatchesLiblhasa) {
    QM_REQUIRE_JLHA();
    TempDir t;
    Bytes data;
    for (int i = 0; data.size() < 4000; i++) {
        std::string line = "row " + std::to_string(i * 37 % 101) + " col " + std::to_string(i % 7) + "\n";
        data.insert(data.end(), line.begin(), line.end());
    }
    data.resize(4000);
    writeFile(t.path() / "small.txt", data);
    fs::path archive = t.path() / "small.lzh";
    ASSERT_TRUE(run({qm::test::jlha(), "c2o5q", archive.string(), "small.txt"}, t.path()));
    Bytes a = readFile(archive);
    auto e = entries(a);
    ASSERT_EQ(e.size(), 1u);
    ASSERT_STREQ(e[0].e.method, "-lh5-");
    const uint8_t* in = a.data() + e[0].e.data_offset;
    Reference ref = liblhasa("-lh4-", in, e[0].e.data_length, data.size());
    ASSERT_TRUE(ref.complete);
    Bytes out;
    ASSERT_EQ(decodeBoth(4, in, e[0].e.data_length, data.size(), out), QM_LH_OK);
    EXPECT_TRUE(out == ref.out);
    EXPECT_TRUE(out == data);
}

// A match may reach back the whole dictionary of -lh7- (64 KB) and no further than the data decoded.
TEST(LhDecode, FarMatchesAcrossTheStreamingWindow) {
    // 65536 literals 'A'..., then a match of 256 from exactly 64 KB back, repeated past the window.
    // Position symbol 16 with 15 extra bits all ones: distance 1 + (1 << 15 | 0x7FFF) = 65536.
    BitWriter w;
    const unsigned lits = 65536, matches = 2000;
    // Literal/length tree: every literal of 8 bits (256 codes) would be too long to write here; instead
    // a first block of one-symbol literals, then a block of one-symbol matches.
    w.put(16, 65535);
    w.put(5, 0), w.put(5, 0), w.put(9, 0), w.put(9, 'Q'), w.put(5, 0), w.put(5, 0);
    w.put(16, 1);
    w.put(5, 0), w.put(5, 0), w.put(9, 0), w.put(9, 'R'), w.put(5, 0), w.put(5, 0);
    w.put(16, matches);
    w.put(5, 0), w.put(5, 0), w.put(9, 0), w.put(9, 509), w.put(5, 0), w.put(5, 16);
    for (unsigned i = 0; i < matches; i++)
        w.put(15, 0x7FFF);
    Bytes data = w.bytes();
    size_t out_len = lits + matches * 256;
    Bytes out;
    ASSERT_EQ(decodeBoth(7, data.data(), data.size(), out_len, out), QM_LH_OK);
    Bytes want(lits, 'Q');
    want[lits - 1] = 'R';
    while (want.size() < out_len)
        want.push_back(want[want.size() - 65536]);
    EXPECT_TRUE(out == want);
    // The same stream two bytes short of history: the first match reaches two bytes before the start,
    // which are spaces.
    BitWriter s;
    s.put(16, 65534);
    s.put(5, 0), s.put(5, 0), s.put(9, 0), s.put(9, 'Q'), s.put(5, 0), s.put(5, 0);
    s.put(16, 1);
    s.put(5, 0), s.put(5, 0), s.put(9, 0), s.put(9, 509), s.put(5, 0), s.put(5, 16);
    s.put(15, 0x7FFF);
    data = s.bytes();
    ASSERT_EQ(decodeBoth(7, data.data(), data.size(), 65534 + 256, out), QM_LH_OK);
    want.assign(65534, 'Q');
    want.insert(want.end(), 2, ' ');
    want.insert(want.end(), 254, 'Q');
    EXPECT_TRUE(out == want);
}

// Canonical codes for the lengths len, as the format assigns them: in order of length, then of symbol.
std::vector<uint32_t> canonicalCodes(const std::vector<unsigned>& len) {
    std::vector<uint32_t> code(len.size());
    uint32_t next = 0;
    for (unsigned l = 1; l <= 16; l++, next <<= 1)
        for (size_t s = 0; s < len.size(); s++)
            if (len[s] == l) code[s] = next++;
    return code;
}

// A -lh5- block coding syms with the literal/length code lengths clen (510 of them, a complete code): a
// full code-length tree (13 lengths of 4 bits, 6 of 5), every literal/length length written, and a
// position tree of the one symbol 0 (every match is one byte back).
void codedBlock(BitWriter& w, const std::vector<unsigned>& clen, const std::vector<unsigned>& syms) {
    w.put(16, static_cast<uint32_t>(syms.size()));
    std::vector<unsigned> tlen(19);
    for (unsigned i = 0; i < tlen.size(); i++)
        tlen[i] = i < 13 ? 4 : 5;
    w.put(5, 19);
    for (unsigned i = 0; i < tlen.size(); i++) {
        w.length(tlen[i]);
        if (i == 2) w.put(2, 0);
    }
    const auto tcode = canonicalCodes(tlen);
    w.put(9, 510);
    for (unsigned l : clen) {
        unsigned t = l ? l + 2 : 0;
        w.put(tlen[t], tcode[t]);
    }
    w.put(4, 0);
    w.put(4, 0);
    const auto ccode = canonicalCodes(clen);
    for (unsigned sym : syms)
        w.put(clen[sym], ccode[sym]);
}

// Literal/length code lengths: `common` literals of `common_len` bits, then (symbol, length) pairs.
struct CodeShape {
    const char* what;
    unsigned common, common_len;
    std::vector<std::pair<unsigned, unsigned>> rest;
    std::vector<unsigned> lengths() const {
        std::vector<unsigned> len(510, 0);
        for (unsigned i = 0; i < common; i++)
            len[i] = common_len;
        for (auto [sym, l] : rest)
            len[sym] = l;
        return len;
    }
};

std::vector<CodeShape> codeShapes() {
    std::vector<CodeShape> v;
    v.push_back({"255 literals of 8 bits, a literal and a match of 9", 255, 8, {{255, 9}, {256, 9}}});
    // The rare codes run from 9 to 16 bits: some are longer than the primary table's index.
    v.push_back(
        {"255 literals of 8 bits, codes of 9 to 16 bits",
         255,
         8,
         {{255, 13}, {256, 9}, {257, 10}, {258, 11}, {259, 12}, {260, 14}, {261, 15}, {262, 16}, {263, 16}}});
    CodeShape six{"48 literals of 6 bits, 208 literals and 48 matches of 10", 48, 6, {}};
    for (unsigned sym = 48; sym < 304; sym++)
        six.rest.push_back({sym, 10});
    v.push_back(six);
    v.push_back({"3 literals of 2 bits, then 3, 4, 5 and a match of 5",
                 0,
                 0,
                 {{'a', 2}, {'b', 2}, {'c', 2}, {'d', 3}, {'e', 4}, {'f', 5}, {256, 5}}});
    CodeShape spread{"64 literals of 7 bits, 192 of 9, 64 matches of 9", 64, 7, {}};
    for (unsigned sym = 64; sym < 320; sym++)
        spread.rest.push_back({sym, 9});
    v.push_back(spread);
    return v;
}

// count symbols of shape: mostly the common-length literals, one in `rare` drawn from the others; the
// first is a literal. out gets what they decode to (matches are one byte back).
std::vector<unsigned> drawSymbols(const CodeShape& shape, size_t count, unsigned rare, std::mt19937& rng,
                                  Bytes& out) {
    std::vector<unsigned> common, others;
    const auto len = shape.lengths();
    for (unsigned sym = 0; sym < len.size(); sym++)
        if (len[sym])
            (sym < 256 && len[sym] == shape.common_len && sym < shape.common ? common : others)
                .push_back(sym);
    if (common.empty()) common.swap(others);
    std::vector<unsigned> syms;
    while (syms.size() < count) {
        bool pickRare = !others.empty() && rng() % rare == 0 && !out.empty();
        const auto& from = pickRare ? others : common;
        unsigned sym = from[rng() % from.size()];
        if (sym >= 256 && out.empty()) continue;
        syms.push_back(sym);
        if (sym < 256) {
            out.push_back(static_cast<uint8_t>(sym));
        } else {
            out.insert(out.end(), sym - 253, out.back());
        }
    }
    return syms;
}

// Blocks whose literal codes nearly all have one length decode several codes per lookup round; rare
// codes (other lengths, codes longer than the table's index, matches) fall at every place of such a
// round, blocks end at every place of one, and the output stops at every byte. Each stream decodes as
// liblhasa decodes it and to the bytes it was made from; every cut of it is truncated.
TEST(LhDecode, BlocksOfOneLiteralLengthMatchLiblhasa) {
    std::mt19937 rng(16);
    const auto shapes = codeShapes();
    size_t streams = 0;
    for (size_t a = 0; a < shapes.size(); a++) {
        for (unsigned extra = 0; extra < 6; extra++) {
            for (unsigned rare : {3u, 16u, 200u}) {
                const CodeShape& first = shapes[a];
                const CodeShape& second = shapes[(a + 1) % shapes.size()];
                SCOPED_TRACE(std::string(first.what) + ", then " + second.what + ", " +
                             std::to_string(300 + extra) + " symbols, one in " + std::to_string(rare) +
                             " rare");
                Bytes want;
                BitWriter w;
                codedBlock(w, first.lengths(), drawSymbols(first, 300 + extra, rare, rng, want));
                codedBlock(w, second.lengths(), drawSymbols(second, 260 + extra, rare, rng, want));
                const Bytes data = w.bytes();
                Reference ref = liblhasa("-lh5-", data.data(), data.size(), want.size());
                ASSERT_TRUE(ref.complete);
                ASSERT_TRUE(ref.out == want) << "the generator and liblhasa disagree";
                for (size_t stop = 1; stop <= want.size(); stop++) {
                    Bytes out;
                    ASSERT_EQ(decodeBoth(5, data.data(), data.size(), stop, out), QM_LH_OK) << stop;
                    EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin())) << "stopping at " << stop;
                }
                for (size_t cut = 0; cut < data.size(); cut++) {
                    Bytes out;
                    EXPECT_EQ(decodeBoth(5, data.data(), cut, want.size(), out), QM_LH_ERR_TRUNCATED)
                        << "cut at " << cut;
                }
                streams++;
            }
        }
    }
    EXPECT_EQ(streams, shapes.size() * 6 * 3);
}

} // namespace
