// The libraries' decoder (lh_decode.c, which the library verifies with and the Linux and Windows modules
// extract with) and the DOS module's decoder (dos/lzh_decode.c) accept the same -lh4-..-lh7- streams and
// give the same bytes: real entries (the corpus, jlha's), those entries damaged and cut, and hand-made
// streams at each rule's edge (a block of 0 symbols, incomplete trees, zero runs past the count, a match
// before the first byte, a stream one bit short). For LArc's -lzs- and -lz5- the libraries' decoder
// (larc_decode.c, which the library verifies with and the modules extract with), liblhasa's and the DOS
// module's must agree on the same kinds of streams.
#include "corpus.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../lzh_forms.h"
#include "larc_decode.h"
#include "lh_decode.h"
#include "lhasa_stream.h"
extern "C" {
#include "lzh_decode.h"
}
#include "lzh_walk.h"
#include <lha_decoder.h>

namespace fs = std::filesystem;

namespace {

struct Stream {
    std::string what;
    int method; // 4..7
    std::string data;
    size_t original;
};

struct Mem {
    const std::string* data;
    size_t pos;
    std::string out;
};

int memRead(void* ctx, uint8_t* buf, uint16_t n) {
    auto* m = static_cast<Mem*>(ctx);
    size_t k = std::min<size_t>(n, m->data->size() - m->pos);
    if (k == 0) return -1;
    std::memcpy(buf, m->data->data() + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}

int memWrite(void* ctx, const qm_win_t* win, uint16_t pos, uint16_t len) {
    static_cast<Mem*>(ctx)->out.append(reinterpret_cast<const char*>(win) + pos, len);
    return 0;
}

std::vector<uint8_t> window(QM_LZH_WINDOW_SIZE);

// Each decoder's verdict: whether the stream decodes whole, and to what.
struct Verdict {
    bool ok;
    std::string out;
};

int appendOut(void* ctx, const uint8_t* data, size_t len) {
    static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(data), len);
    return 0;
}

// As the library verifies an entry: the streaming decoder reading the data in place.
Verdict libraries(const Stream& s) {
    static std::vector<uint8_t> work(qm_lh_stream_size());
    std::string out;
    qm_lh_io io{nullptr, appendOut, &out};
    int rc = qm_lh_decode_stream_from(s.method, reinterpret_cast<const uint8_t*>(s.data.data()),
                                      s.data.size(), s.original, &io, work.data());
    return {rc == QM_LH_OK, rc == QM_LH_OK ? out : std::string()};
}

Verdict dos(const Stream& s, uint16_t crc) {
    static const qm_lzh_method methods[] = {QM_LZH_LH4, QM_LZH_LH5, QM_LZH_LH6, QM_LZH_LH7};
    Mem m{&s.data, 0, {}};
    qm_lzh_io io{&m, memRead, memWrite};
    auto r = qm_lzh_decode(methods[s.method - 4], static_cast<uint32_t>(s.data.size()),
                           static_cast<uint32_t>(s.original), crc, window.data(), &io);
    // A CRC mismatch is not the decoder's verdict on the stream: the bytes came out whole.
    bool ok = r == QM_LZH_OK || r == QM_LZH_ERR_CRC;
    return {ok, ok ? m.out : std::string()};
}

uint16_t crcOf(const std::string& s) {
    return qm_crc16_update(0, s.data(), s.size());
}

void compare(const Stream& s, int* accepted, int* refused) {
    Verdict a = libraries(s);
    Verdict b = dos(s, a.ok ? crcOf(a.out) : 0);
    EXPECT_EQ(a.ok, b.ok) << s.what << ": the libraries' decoder " << (a.ok ? "accepts" : "refuses")
                          << " it, the DOS decoder " << (b.ok ? "accepts" : "refuses") << " it";
    if (a.ok && b.ok) {
        EXPECT_TRUE(a.out == b.out) << s.what << ": the two decoders give different bytes";
    }
    (a.ok ? *accepted : *refused) += 1;
}

using qm::test::readFile;

int collect(const qm_lzh_entry* e, void* ctx) {
    static_cast<std::vector<qm_lzh_entry>*>(ctx)->push_back(*e);
    return 0;
}

// Every -lh4-..-lh7- entry of an archive file.
void entriesOf(const fs::path& file, std::vector<Stream>& out) {
    std::string a = readFile(file);
    qm_lzh_span span{};
    auto p = reinterpret_cast<const unsigned char*>(a.data());
    if (qm_lzh_locate(p, a.size(), &span) != QM_LZH_FOUND) return;
    std::vector<qm_lzh_entry> v;
    qm_lzh_walk(p, span.end, span.start, collect, &v, &span);
    for (const auto& e : v)
        if (int m = qm_lh_method(e.method))
            out.push_back({file.filename().string() + " " + e.method, m,
                           a.substr(e.data_offset, e.data_length), e.original_length});
}

// Bits, most significant first.
struct Bits {
    std::string s;
    unsigned acc = 0, fill = 0;
    void put(unsigned v, unsigned n) {
        while (n--) {
            acc = acc << 1 | ((v >> n) & 1);
            if (++fill == 8) {
                s += static_cast<char>(acc);
                acc = fill = 0;
            }
        }
    }
    std::string done() {
        std::string r = s;
        if (fill) r += static_cast<char>(acc << (8 - fill));
        return r;
    }
};

// The code-length tree of four codes of two bits: 0 (one zero), 1 (3..18 zeros), 2 (20..531 zeros) and 3
// (length 1).
void lengthTree(Bits& b) {
    b.put(4, 5);
    b.put(2, 3), b.put(2, 3), b.put(2, 3);
    b.put(0, 2); // no zeros after the third
    b.put(2, 3);
}
// Literal/length lengths of 1 at the given symbols (ascending), n the count sent; a run past n may follow.
void oneBitCodes(Bits& b, unsigned n, std::vector<unsigned> at, unsigned runAfter = 0) {
    b.put(n, 9);
    unsigned i = 0;
    for (unsigned sym : at) {
        unsigned zeros = sym - i;
        while (zeros) {
            unsigned run = zeros >= 20 ? std::min(zeros, 531u) : zeros >= 3 ? std::min(zeros, 18u) : 1;
            if (run >= 20)
                b.put(2, 2), b.put(run - 20, 9);
            else if (run >= 3)
                b.put(1, 2), b.put(run - 3, 4);
            else
                b.put(0, 2);
            zeros -= run;
        }
        b.put(3, 2);
        i = sym + 1;
    }
    if (runAfter) {
        b.put(2, 2), b.put(runAfter - 20, 9);
        return;
    }
    for (unsigned zeros = n - i; zeros;) {
        unsigned run = zeros >= 20 ? std::min(zeros, 531u) : zeros >= 3 ? std::min(zeros, 18u) : 1;
        if (run >= 20)
            b.put(2, 2), b.put(run - 20, 9);
        else if (run >= 3)
            b.put(1, 2), b.put(run - 3, 4);
        else
            b.put(0, 2);
        zeros -= run;
    }
}
void singlePosition(Bits& b, unsigned sym = 0) {
    b.put(0, 4), b.put(sym, 4); // -lh5-: 4-bit counts
}

std::vector<Stream> edges() {
    std::vector<Stream> v;
    {
        Bits b; // A, then a 256-byte match one back: AAAA...
        b.put(2, 16);
        lengthTree(b);
        oneBitCodes(b, 510, {65, 509});
        singlePosition(b);
        b.put(0, 1), b.put(1, 1);
        v.push_back({"A then a match", 5, b.done(), 257});
    }
    {
        Bits b; // the match first: it reaches before the first byte
        b.put(2, 16);
        lengthTree(b);
        oneBitCodes(b, 510, {65, 509});
        singlePosition(b);
        b.put(1, 1), b.put(0, 1);
        v.push_back({"a match before the first byte", 5, b.done(), 257});
    }
    {
        Bits b; // a block of 0 symbols, then a sound block
        b.put(0, 16);
        lengthTree(b);
        oneBitCodes(b, 510, {65, 66});
        singlePosition(b);
        b.put(1, 16);
        lengthTree(b);
        oneBitCodes(b, 510, {65, 66});
        singlePosition(b);
        b.put(0, 1);
        v.push_back({"a block of 0 symbols", 5, b.done(), 1});
    }
    {
        Bits b; // an incomplete literal tree: one code of one bit
        b.put(3, 16);
        lengthTree(b);
        oneBitCodes(b, 66, {65});
        singlePosition(b);
        b.put(0, 3);
        v.push_back({"an incomplete literal tree", 5, b.done(), 3});
    }
    {
        Bits b; // a zero run past the count sent (but inside the 510 symbols)
        b.put(3, 16);
        lengthTree(b);
        oneBitCodes(b, 100, {65, 66}, 443);
        singlePosition(b);
        b.put(0, 1), b.put(1, 1), b.put(0, 1);
        v.push_back({"a zero run past the count", 5, b.done(), 3});
    }
    {
        Bits b; // a zero run past the 510 symbols
        b.put(3, 16);
        lengthTree(b);
        oneBitCodes(b, 510, {65, 66}, 450);
        singlePosition(b);
        b.put(0, 3);
        v.push_back({"a zero run past the last symbol", 5, b.done(), 3});
    }
    {
        Bits b; // an incomplete position tree (two symbols, one code of one bit) before a match
        b.put(2, 16);
        lengthTree(b);
        oneBitCodes(b, 510, {65, 509});
        b.put(2, 4), b.put(1, 3), b.put(0, 3);
        b.put(0, 1), b.put(1, 1), b.put(0, 1);
        v.push_back({"an incomplete position tree", 5, b.done(), 257});
    }
    // The first stream cut by a byte: its last symbols come from the zeros after the end.
    std::string whole = v[0].data;
    v.push_back({"a stream cut short", 5, whole.substr(0, whole.size() - 1), 257});
    return v;
}

TEST(CrossDecoder, EdgeStreamsGetTheSameVerdict) {
    int accepted = 0, refused = 0;
    for (const auto& s : edges())
        compare(s, &accepted, &refused);
    // The first stream and the zero run past the count are sound; the others break one rule each.
    EXPECT_GE(accepted, 2);
    EXPECT_GE(refused, 5);
}

TEST(CrossDecoder, RealEntriesAndTheirDamageGetTheSameVerdict) {
    std::vector<Stream> streams;
    for (auto& f : fs::recursive_directory_iterator(qm::test::corpusFile("lzh")))
        if (f.is_regular_file()) entriesOf(f.path(), streams);
    ASSERT_GE(streams.size(), 10u);
    std::mt19937 rng(1234);
    int accepted = 0, refused = 0;
    for (const auto& s : streams) {
        compare(s, &accepted, &refused);
        if (s.data.size() < 16) continue;
        for (int k = 0; k < 12; ++k) {
            Stream d = s;
            // Mostly the block headers (trees), sometimes anywhere.
            size_t at = k < 8 ? rng() % std::min<size_t>(d.data.size(), 40) : rng() % d.data.size();
            d.data[at] = static_cast<char>(d.data[at] ^ (1u << (rng() % 8)));
            d.what += " with byte " + std::to_string(at) + " changed";
            compare(d, &accepted, &refused);
        }
        Stream cut = s;
        cut.data.resize(s.data.size() / 2);
        cut.what += " cut in half";
        compare(cut, &accepted, &refused);
    }
    EXPECT_GT(accepted, 10);
    EXPECT_GT(refused, 10);
}

// ---- LArc's -lzs- and -lz5-: the libraries' decoder, liblhasa and the DOS decoder ----

struct LzStream {
    std::string what;
    bool lz5;
    std::string data;
    size_t original;
};

struct LhaFeed {
    const std::string* data;
    size_t pos;
    bool whole; // a request is answered whole or not at all
};

// liblhasa's -lz5- decoder asks for a match's two bytes at once and, given one, uses the other byte of its
// buffer as it stood: a match cut in two is the data's end for the other decoders, and so for it here.
size_t lhaFeed(void* buf, size_t len, void* ctx) {
    auto* f = static_cast<LhaFeed*>(ctx);
    size_t n = std::min(len, f->data->size() - f->pos);
    if (f->whole && n < len) return 0;
    std::memcpy(buf, f->data->data() + f->pos, n);
    f->pos += n;
    return n;
}

// As liblhasa decodes an entry: up to the entry's size, and the entry is sound when all of it came out.
Verdict liblhasa(const LzStream& s) {
    char name[6];
    std::memcpy(name, s.lz5 ? "-lz5-" : "-lzs-", 6);
    LhaFeed f{&s.data, 0, s.lz5};
    LHADecoder* d = lha_decoder_new(lha_decoder_for_name(name), lhaFeed, &f, s.original);
    std::string out(s.original, '\0');
    size_t total = 0;
    while (total < s.original) {
        size_t n = lha_decoder_read(d, reinterpret_cast<uint8_t*>(out.data()) + total, s.original - total);
        if (n == 0) break;
        total += n;
    }
    lha_decoder_free(d);
    return {total == s.original, total == s.original ? out : std::string()};
}

struct Pieces {
    const std::string* data;
    size_t pos, piece;
    std::string out;
};

long piecesRead(void* ctx, uint8_t* buf, size_t cap) {
    auto* p = static_cast<Pieces*>(ctx);
    size_t n = std::min({cap, p->piece, p->data->size() - p->pos});
    std::memcpy(buf, p->data->data() + p->pos, n);
    p->pos += n;
    return static_cast<long>(n);
}

int piecesWrite(void* ctx, const uint8_t* data, size_t len) {
    static_cast<Pieces*>(ctx)->out.append(reinterpret_cast<const char*>(data), len);
    return 0;
}

// The libraries' decoder, given the data piece bytes at a time. Its only refusals are a cut.
Verdict larc(const LzStream& s, size_t piece) {
    static std::vector<uint8_t> work(qm_larc_stream_size());
    Pieces p{&s.data, 0, piece, {}};
    qm_lh_io io{piecesRead, piecesWrite, &p};
    int rc = qm_larc_decode_stream(s.lz5 ? 1 : 2, s.original, &io, work.data());
    EXPECT_TRUE(rc == QM_LH_OK || rc == QM_LH_ERR_TRUNCATED) << s.what << ": " << rc;
    EXPECT_TRUE(rc != QM_LH_OK || p.out.size() == s.original) << s.what;
    return {rc == QM_LH_OK, rc == QM_LH_OK ? p.out : std::string()};
}

void compareLz(const LzStream& s, int* accepted, int* refused) {
    Verdict a = liblhasa(s);
    Mem m{&s.data, 0, {}};
    qm_lzh_io io{&m, memRead, memWrite};
    auto r = qm_lzh_decode(s.lz5 ? QM_LZH_LZ5 : QM_LZH_LZS, static_cast<uint32_t>(s.data.size()),
                           static_cast<uint32_t>(s.original), a.ok ? crcOf(a.out) : 0, window.data(), &io);
    bool ok = r == QM_LZH_OK || (!a.ok && r == QM_LZH_ERR_CRC);
    EXPECT_EQ(a.ok, ok) << s.what << ": liblhasa " << (a.ok ? "accepts" : "refuses")
                        << " it, the DOS decoder " << (ok ? "accepts" : "refuses") << " it (" << r << ")";
    if (a.ok && ok) {
        EXPECT_TRUE(a.out == m.out) << s.what << ": liblhasa and the DOS decoder give different bytes";
    }
    for (size_t piece : {size_t(1), size_t(7), size_t(1) << 20}) {
        Verdict o = larc(s, piece);
        EXPECT_EQ(a.ok, o.ok) << s.what << " (pieces of " << piece << "): liblhasa "
                              << (a.ok ? "accepts" : "refuses") << " it, the libraries' decoder "
                              << (o.ok ? "accepts" : "refuses") << " it";
        if (a.ok && o.ok) {
            EXPECT_TRUE(a.out == o.out) << s.what << " (pieces of " << piece
                                        << "): liblhasa and the libraries' decoder give different bytes";
        }
    }
    (a.ok ? *accepted : *refused) += 1;
}

// Streams of our encoder (matches into the rings' first contents, overlapping, wrapping, a last match past
// the end), LArc-era entries of the corpus, each damaged and cut.
// A match that reaches before the first byte reads spaces in both decoders, as liblhasa's decoders have it
// (and LHA's, whose window starts full of spaces): the same bytes from all three, for each method's widest
// distance too.
TEST(CrossDecoder, MatchesBeforeTheFirstByteReadSpacesAsLiblhasaHasThem) {
    struct Case {
        const char* what;
        int method;
        unsigned literals; // 'A's before the match
        unsigned position; // position symbol (0: one back)
        unsigned extra;    // its extra bits, all ones
    } cases[] = {
        {"first, one back", 5, 0, 0, 0},
        {"after two bytes, 16 back", 5, 2, 4, 3},
        {"-lh6-, 32 KB back", 6, 3, 15, 14},
        {"-lh7-, 64 KB back", 7, 5, 16, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bits b;
        b.put(c.literals + 1, 16);
        lengthTree(b);
        oneBitCodes(b, 510, {65, 509}); // 'A' (code 0) and a match of 256 (code 1)
        const unsigned pbits = c.method == 5 ? 4 : 5;
        b.put(0, pbits), b.put(c.position, pbits);
        for (unsigned i = 0; i < c.literals; ++i)
            b.put(0, 1);
        b.put(1, 1);
        if (c.extra) b.put((1u << c.extra) - 1, c.extra);
        Stream s{c.what, c.method, b.done(), c.literals + 256};
        const size_t dist =
            c.position ? 1 + ((size_t(1) << (c.position - 1)) | ((size_t(1) << c.extra) - 1)) : 1;
        std::string want(c.literals, 'A');
        while (want.size() < s.original)
            want += want.size() >= dist ? want[want.size() - dist] : ' ';
        Verdict ours = libraries(s);
        ASSERT_TRUE(ours.ok);
        EXPECT_TRUE(ours.out == want);
        Verdict d = dos(s, crcOf(want));
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d.out == want);
        char name[6];
        std::snprintf(name, sizeof name, "-lh%d-", c.method);
        LhaFeed f{&s.data, 0, false};
        LHADecoder* ld = lha_decoder_new(lha_decoder_for_name(name), lhaFeed, &f, s.original);
        ASSERT_NE(ld, nullptr);
        std::string theirs(s.original, '\0');
        size_t total = 0;
        for (size_t n; total < s.original &&
                       (n = lha_decoder_read(ld, reinterpret_cast<uint8_t*>(theirs.data()) + total,
                                             s.original - total)) > 0;)
            total += n;
        lha_decoder_free(ld);
        EXPECT_EQ(total, s.original);
        EXPECT_TRUE(theirs == want) << "liblhasa reads something else before the first byte";
    }
}

TEST(CrossDecoder, LArcStreamsGetTheSameVerdictAsLiblhasa) {
    std::vector<LzStream> streams;
    for (bool lz5 : {true, false}) {
        const char* m = lz5 ? "-lz5-" : "-lzs-";
        for (unsigned seed = 1; seed <= 3; ++seed) {
            std::string t = lzhforms::larcText(seed);
            streams.push_back({std::string(m) + " text " + std::to_string(seed), lz5,
                               lzhforms::larcEncode(t, lz5), t.size()});
        }
        std::string tail = "abcabcabcabcabcabcab";
        streams.push_back(
            {std::string(m) + " ending in a match", lz5, lzhforms::larcEncode(tail, lz5, true), tail.size()});
        streams.push_back({std::string(m) + " empty", lz5, "", 0});
        // A stream that ends early: fewer bytes than the entry's size come out.
        streams.push_back({std::string(m) + " too little", lz5, lzhforms::larcEncode("abc", lz5), 4});
    }
    for (auto& f : fs::recursive_directory_iterator(qm::test::corpusFile("lzh"))) {
        if (!f.is_regular_file()) continue;
        std::string a = readFile(f.path());
        qm_lzh_span span{};
        auto p = reinterpret_cast<const unsigned char*>(a.data());
        if (qm_lzh_locate(p, a.size(), &span) != QM_LZH_FOUND) continue;
        std::vector<qm_lzh_entry> v;
        qm_lzh_walk(p, span.end, span.start, collect, &v, &span);
        for (const auto& e : v) {
            bool lz5 = std::memcmp(e.method, "-lz5-", 5) == 0;
            if (!lz5 && std::memcmp(e.method, "-lzs-", 5) != 0) continue;
            streams.push_back({f.path().filename().string() + " " + e.method, lz5,
                               a.substr(e.data_offset, e.data_length), e.original_length});
        }
    }
    ASSERT_GE(streams.size(), 16u);
    std::mt19937 rng(99);
    int accepted = 0, refused = 0;
    for (const auto& s : streams) {
        compareLz(s, &accepted, &refused);
        if (s.data.size() < 8) continue;
        for (int k = 0; k < 8; ++k) {
            LzStream d = s;
            size_t at = rng() % d.data.size();
            d.data[at] = static_cast<char>(d.data[at] ^ (1u << (rng() % 8)));
            d.what += " with byte " + std::to_string(at) + " changed";
            compareLz(d, &accepted, &refused);
        }
        // Cut at a command boundary or in the middle of one: too little comes out.
        LzStream cut = s;
        cut.data.resize(s.data.size() / 2);
        cut.what += " cut in half";
        compareLz(cut, &accepted, &refused);
    }
    EXPECT_GT(accepted, 50);
    EXPECT_GT(refused, 10);
}

// Every cut of short streams (each command boundary, inside every command, between a -lz5- match's two
// bytes), entry sizes around the decoded length, long runs past the fast loops' input and output bounds,
// and random bytes: the three decoders agree on each.
TEST(CrossDecoder, LArcStreamsCutAnywhereOrRandomGetTheSameVerdict) {
    std::mt19937 rng(7);
    int accepted = 0, refused = 0;
    for (bool lz5 : {true, false}) {
        const char* m = lz5 ? "-lz5- " : "-lzs- ";
        std::string t = lzhforms::larcText(3).substr(0, 1500) + "abcabcabcabcabcabcab";
        std::string packed = lzhforms::larcEncode(t, lz5);
        for (size_t cut = 0; cut <= packed.size(); ++cut)
            compareLz(
                {m + std::string("cut at ") + std::to_string(cut), lz5, packed.substr(0, cut), t.size()},
                &accepted, &refused);
        for (size_t original : {size_t(0), size_t(1), t.size() - 1, t.size() + 1, t.size() + 40})
            compareLz({m + std::string("entry size ") + std::to_string(original), lz5, packed, original},
                      &accepted, &refused);
        // Every byte string is a stream of these methods: 200 KB of random bytes decode to more than the
        // libraries' decoder holds at once, so its history moves, matches wrap the ring everywhere.
        std::string big(200000, '\0');
        for (auto& c : big)
            c = static_cast<char>(rng());
        compareLz({m + std::string("200 KB random"), lz5, big, 500000}, &accepted, &refused);
        compareLz({m + std::string("200 KB random, too short"), lz5, big, 5000000}, &accepted, &refused);
        for (int k = 0; k < 200; ++k) {
            std::string junk(rng() % 600, '\0');
            for (auto& c : junk)
                c = static_cast<char>(rng());
            compareLz({m + std::string("random ") + std::to_string(k), lz5, junk, rng() % 3000}, &accepted,
                      &refused);
        }
    }
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 1000);
}

// ---- liblhasa's other methods: its decoders driven step by step (lhasa_stream.c) against lha_decoder_read
// ----

struct LhaStream {
    std::string what;
    std::string method;
    std::string data;
    size_t original;
};

// lha_decoder_read's bytes, and whether all of the entry came out.
Verdict throughDecoderRead(const LhaStream& s) {
    LhaFeed f{&s.data, 0, false};
    LHADecoder* d =
        lha_decoder_new(lha_decoder_for_name(const_cast<char*>(s.method.c_str())), lhaFeed, &f, s.original);
    std::string out(s.original, '\0');
    size_t total = 0;
    while (total < s.original) {
        size_t n = lha_decoder_read(d, reinterpret_cast<uint8_t*>(out.data()) + total, s.original - total);
        if (n == 0) break;
        total += n;
    }
    lha_decoder_free(d);
    out.resize(total);
    return {total == s.original, out};
}

// The real -lh1-, -pm1- and -pm2- entries of lhasa's test archives and the corpus (LHarc, PMarc), each
// damaged and cut, and random bytes: the same bytes come out as through lha_decoder_read, read in pieces
// of any size, and the same verdict.
TEST(CrossDecoder, LiblhasaStepByStepGivesWhatItsDecoderReadGives) {
    std::vector<LhaStream> streams;
    std::vector<fs::path> roots = {qm::test::corpusFile("lzh"), fs::path(QUILLMARK_LHASA_ARCHIVES)};
    std::map<std::string, int> perMethod;
    for (const auto& root : roots)
        for (auto& f : fs::recursive_directory_iterator(root)) {
            if (!f.is_regular_file()) continue;
            std::string a = readFile(f.path());
            qm_lzh_span span{};
            auto p = reinterpret_cast<const unsigned char*>(a.data());
            if (qm_lzh_locate(p, a.size(), &span) != QM_LZH_FOUND) continue;
            std::vector<qm_lzh_entry> v;
            qm_lzh_walk(p, span.end, span.start, collect, &v, &span);
            for (const auto& e : v) {
                std::string m(e.method, 5);
                if (m != "-lh1-" && m != "-pm1-" && m != "-pm2-") continue;
                if (e.original_length > (4u << 20)) continue;
                streams.push_back({f.path().filename().string() + " " + m, m,
                                   a.substr(e.data_offset, e.data_length), e.original_length});
                perMethod[m]++;
            }
        }
    for (const char* m : {"-lh1-", "-pm1-", "-pm2-"})
        ASSERT_GE(perMethod[m], 2) << m;
    std::mt19937 rng(5);
    std::vector<LhaStream> all;
    for (const auto& s : streams) {
        all.push_back(s);
        if (s.data.size() < 8) continue;
        for (int k = 0; k < 4; ++k) {
            LhaStream d = s;
            size_t at = rng() % d.data.size();
            d.data[at] = static_cast<char>(d.data[at] ^ (1u << (rng() % 8)));
            d.what += " with byte " + std::to_string(at) + " changed";
            all.push_back(d);
        }
        LhaStream cut = s;
        cut.data.resize(rng() % s.data.size());
        cut.what += " cut at " + std::to_string(cut.data.size());
        all.push_back(cut);
    }
    for (const char* m : {"-lh1-", "-pm1-", "-pm2-"})
        for (int k = 0; k < 40; ++k) {
            std::string junk(rng() % 2000, '\0');
            for (auto& c : junk)
                c = static_cast<char>(rng());
            all.push_back({std::string(m) + " random " + std::to_string(k), m, junk, rng() % 20000});
        }
    int accepted = 0, refused = 0;
    for (const auto& s : all) {
        Verdict ref = throughDecoderRead(s);
        for (size_t piece : {size_t(1), size_t(5), size_t(1) << 20}) {
            Pieces p{&s.data, 0, piece, {}};
            qm_lh_io io{piecesRead, piecesWrite, &p};
            int rc = qm_lhasa_decode_stream(s.method.c_str(), s.original, &io);
            EXPECT_TRUE(rc == QM_LH_OK || rc == QM_LH_ERR_TRUNCATED) << s.what << ": " << rc;
            EXPECT_EQ(rc == QM_LH_OK, ref.ok) << s.what << " (pieces of " << piece << ")";
            EXPECT_TRUE(p.out == ref.out) << s.what << " (pieces of " << piece << "): " << p.out.size()
                                          << " bytes, lha_decoder_read " << ref.out.size();
        }
        (ref.ok ? accepted : refused) += 1;
    }
    EXPECT_GT(accepted, 20);
    EXPECT_GT(refused, 20);
    // No decoder: the method is named as such.
    Pieces none{&all[0].data, 0, 1, {}};
    qm_lh_io io{piecesRead, piecesWrite, &none};
    EXPECT_EQ(qm_lhasa_decode_stream("-lh9-", 10, &io), QM_LH_ERR_METHOD);
}

} // namespace
