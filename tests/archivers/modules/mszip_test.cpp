// MSZIP folders in SFXLNX.BIN: history shared across data blocks and files, and blocks that lie about
// what they hold (handmade cabinets, so each fault is exactly one thing).
#include "extract_run.h"
#include "prerequisite.h"
#include "sfx_test_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <zlib.h>

using namespace sfxtest;

namespace {

qm::test::Ran runSfx(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return qm::test::run(argv, {.cwd = cwd, .newSession = true});
}

void put16(std::string& s, unsigned v) {
    s += char(v & 0xff);
    s += char(v >> 8 & 0xff);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// A cabinet with one MSZIP folder of the given data blocks (each: payload bytes, declared uncompressed
// size) and one file "x.bin" of fileLength bytes. Block checksums are 0 (none stored), so the decoder
// itself meets every fault.
std::string mszipCab(const std::vector<std::pair<std::string, unsigned>>& blocks, uint32_t fileLength) {
    const std::string name = "x.bin";
    const uint32_t filesAt = 36 + 8, dataAt = filesAt + 16 + uint32_t(name.size()) + 1;
    std::string data;
    for (const auto& [bytes, out] : blocks) {
        put32(data, 0);
        put16(data, unsigned(bytes.size()));
        put16(data, out);
        data += bytes;
    }
    std::string cab = "MSCF";
    put32(cab, 0);
    put32(cab, dataAt + uint32_t(data.size()));
    put32(cab, 0);
    put32(cab, filesAt);
    put32(cab, 0);
    cab += char(3);
    cab += char(1);
    put16(cab, 1); // folders
    put16(cab, 1); // files
    put16(cab, 0); // flags
    put16(cab, 0); // set id
    put16(cab, 0); // index in set
    put32(cab, dataAt);
    put16(cab, unsigned(blocks.size()));
    put16(cab, 1); // MSZIP
    put32(cab, fileLength);
    put32(cab, 0);
    put16(cab, 0);                               // folder
    put16(cab, (2024 - 1980) << 9 | 5 << 5 | 6); // date
    put16(cab, 12 << 11);                        // time
    put16(cab, 0x20);
    cab += name + '\0';
    return cab + data;
}

// "CK" and a deflate stream of stored blocks holding the given pieces (the last one final).
std::string storedBlock(const std::vector<std::string>& pieces) {
    std::string s = "CK";
    for (size_t i = 0; i < pieces.size(); i++) {
        s += char(i + 1 == pieces.size() ? 1 : 0);
        put16(s, unsigned(pieces[i].size()));
        put16(s, unsigned(~pieces[i].size() & 0xffff));
        s += pieces[i];
    }
    return s;
}

// "CK" and a final deflate block with the fixed codes: literals, and matches as {length, distance}
// (only the lengths 10 and 258 and the distances 1 and 100 are needed here).
struct Op {
    int literal; // -1: a match
    unsigned length, distance;
};
std::string fixedBlock(const std::vector<Op>& ops) {
    std::string s = "CK";
    unsigned acc = 0, nbits = 0;
    auto bits = [&](unsigned v, unsigned n) { // LSB first
        for (unsigned i = 0; i < n; i++) {
            acc |= (v >> i & 1) << nbits;
            if (++nbits == 8) {
                s += char(acc);
                acc = nbits = 0;
            }
        }
    };
    auto code = [&](unsigned c, unsigned n) { // Huffman codes go most significant bit first
        for (unsigned i = n; i-- > 0;)
            bits(c >> i & 1, 1);
    };
    bits(1, 1); // final
    bits(1, 2); // fixed codes
    for (const Op& op : ops) {
        if (op.literal >= 0) {
            unsigned v = unsigned(op.literal);
            if (v < 144)
                code(0x30 + v, 8);
            else
                code(0x190 + v - 144, 9);
            continue;
        }
        if (op.length == 258)
            code(0xc0 + 285 - 280, 8);
        else
            code(264 - 256, 7); // length 10
        if (op.distance == 1)
            code(0, 5);
        else {
            code(13, 5); // distances 97..128
            bits(op.distance - 97, 5);
        }
    }
    code(0, 7); // end of block
    if (nbits) s += char(acc);
    return s;
}

std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += char('0' + i % 10);
    return s;
}

std::vector<Op> bomb() { // one literal, then 136 copies of 258 bytes: 35089 bytes from 224 bytes
    std::vector<Op> ops{{'z', 0, 0}};
    for (int i = 0; i < 136; i++)
        ops.push_back({-1, 258, 1});
    return ops;
}

std::string bytes(size_t n, char c) {
    return std::string(n, c);
}

struct BlockCase {
    const char* name;
    std::vector<std::pair<std::string, unsigned>> blocks;
    uint32_t fileLength;
    bool ok;
    std::string want; // the file's content when it extracts
};

class HandmadeMszip : public testing::TestWithParam<BlockCase> {};

TEST_P(HandmadeMszip, ExtractsOrNamesTheFile) {
    const BlockCase& c = GetParam();
    TempDir work;
    writeFile(work / "x.cab", mszipCab(c.blocks, c.fileLength));
    makeSfx(linuxModule(), work / "x.cab", work / "X.EXE");
    qm::test::Ran r = runSfx(work / "X.EXE", {"-q", "-d", (work / "out").string()}, work.path());
    if (c.ok) {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(work / "out" / "x.bin"), c.want);
    } else {
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED) << r.err;
        EXPECT_NE(r.err.find("x.bin"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work / "out" / "x.bin")) << "no partial file";
        EXPECT_TRUE(!fs::exists(work / "out") || listDir(work / "out").empty()) << "no temporary file left";
    }
}

INSTANTIATE_TEST_SUITE_P(
    , HandmadeMszip,
    testing::Values(
        BlockCase{"two_full_blocks",
                  {{storedBlock({bytes(32768, 'a')}), 32768}, {storedBlock({"tail"}), 4}},
                  32772,
                  true,
                  bytes(32768, 'a') + "tail"},
        // The second block copies from the end of the first: the history carries over.
        BlockCase{"match_into_previous_block",
                  {{storedBlock({pattern(32768)}), 32768}, {fixedBlock({{-1, 10, 100}, {'!', 0, 0}}), 11}},
                  32779,
                  true,
                  pattern(32768) + pattern(32768).substr(32668, 10) + "!"},
        BlockCase{"junk_before_the_mark", {{"zz" + storedBlock({"hello"}), 5}}, 5, true, "hello"},
        // One block expanding past 32 KB: 30000 + 5000 bytes in two stored deflate blocks.
        BlockCase{"block_over_32k",
                  {{storedBlock({bytes(30000, 'b'), bytes(5000, 'c')}), 32768}},
                  35000,
                  false,
                  ""},
        BlockCase{"bomb_over_32k", {{fixedBlock(bomb()), 32768}}, 35089, false, ""},
        BlockCase{"no_mark", {{bytes(100, 'x'), 100}}, 100, false, ""},
        BlockCase{"reserved_block_type", {{"CK" + bytes(64, '\xff'), 64}}, 64, false, ""},
        BlockCase{
            "stream_cut_short", {{storedBlock({bytes(1000, 'd')}).substr(0, 500), 1000}}, 1000, false, ""},
        BlockCase{"file_longer_than_folder", {{storedBlock({"short"}), 5}}, 6, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder of several files whose matches reach back across block boundaries into earlier files: the
// module, cabextract and the source agree byte for byte.
TEST(GcabMszip, HistoryAcrossBlocksAndFiles) {
    if (which("gcab").empty() || which("cabextract").empty())
        QM_SKIP("gcab or cabextract missing (scripts/setup)");
    TempDir work;
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    for (int i = 0; i < 400; i++)
        lines.push_back("line " + std::to_string(rng()) + " " + std::to_string(rng() % 1000) + "\n");
    std::string a, b;
    for (int i = 0; i < 9000; i++)
        a += lines[rng() % lines.size()];
    for (int i = 0; i < 4000; i++)
        b += lines[rng() % lines.size()] + char(rng() & 0xff);
    writeFile(work / "src" / "a.txt", a);
    writeFile(work / "src" / "small.txt", "between\n");
    writeFile(work / "src" / "b.bin", b);
    ASSERT_GT(a.size(), 4u * 32768) << "several data blocks";
    qm::test::Ran made =
        qm::test::run({which("gcab"), "-c", "-z", (work / "m.cab").string(), "a.txt", "small.txt", "b.bin"},
                      {.cwd = work / "src", .newSession = true});
    ASSERT_EQ(made.code, 0) << made.err;
    makeSfx(linuxModule(), work / "m.cab", work / "M.EXE");
    qm::test::Ran r = runSfx(work / "M.EXE", {"-q", "-d", (work / "out").string()}, work.path());
    EXPECT_EQ(r.code, 0) << r.err;
    qm::test::Ran ref =
        qm::test::run({which("cabextract"), "-q", "-d", (work / "ref").string(), (work / "m.cab").string()},
                      {.cwd = work.path(), .newSession = true});
    ASSERT_EQ(ref.code, 0) << ref.err;
    Tree ours = readTree(work / "out");
    EXPECT_EQ(ours, readTree(work / "src"));
    EXPECT_EQ(ours, readTree(work / "ref"));
}

// A folder's data compressed by zlib as MSZIP: blocks of 32 KB, each "CK" and a raw deflate stream with
// the previous 32 KB as its dictionary.
std::vector<std::pair<std::string, unsigned>> zlibBlocks(const std::string& data, int level, int strategy) {
    std::vector<std::pair<std::string, unsigned>> blocks;
    for (size_t at = 0; at < data.size(); at += 32768) {
        size_t n = std::min<size_t>(32768, data.size() - at);
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
        size_t from = at >= 32768 ? at - 32768 : 0;
        if (at) deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(data.data() + from), uInt(at - from));
        std::string out(deflateBound(&z, n) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        z.avail_in = uInt(n);
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        blocks.push_back({"CK" + out, unsigned(n)});
    }
    return blocks;
}

// zlib's reading of a folder's blocks read back to back: from each "CK", a raw deflate stream that must
// end within 32 KB of output, the output so far (its last 32 KB) as history; until length bytes are
// there. nullopt when zlib refuses it.
std::optional<std::string> zlibReads(const std::vector<std::pair<std::string, unsigned>>& blocks,
                                     size_t length) {
    std::string in;
    for (const auto& b : blocks)
        in += b.first;
    std::string out;
    size_t pos = 0;
    while (out.size() < length) {
        size_t mark = in.find("CK", pos);
        if (mark == std::string::npos) return std::nullopt;
        pos = mark + 2;
        z_stream z{};
        inflateInit2(&z, -15);
        size_t from = out.size() >= 32768 ? out.size() - 32768 : 0;
        if (!out.empty())
            inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(out.data() + from),
                                 uInt(out.size() - from));
        std::string piece(32769, '\0');
        z.next_in = reinterpret_cast<Bytef*>(in.data() + pos);
        z.avail_in = uInt(in.size() - pos);
        z.next_out = reinterpret_cast<Bytef*>(piece.data());
        z.avail_out = uInt(piece.size());
        int r = inflate(&z, Z_FINISH);
        size_t made = piece.size() - z.avail_out;
        pos += (in.size() - pos) - z.avail_in;
        inflateEnd(&z);
        if (r != Z_STREAM_END || made > 32768) return std::nullopt;
        out += piece.substr(0, made);
    }
    return out.substr(0, length);
}

// The module's inflater against zlib: streams zlib writes with every strategy over text, random and
// repetitive data, then the same streams with bytes changed, cut or inserted. Where zlib reads a stream
// the module extracts the same bytes; where zlib refuses it, the module fails the file.
TEST(ZlibMszip, ModuleReadsWhatZlibReads) {
    std::mt19937 rng(2024);
    std::string text;
    while (text.size() < 90000)
        text += "record " + std::to_string(rng() % 100000) + " value " + std::to_string(rng() % 977) + "\n";
    std::string random(70000, '\0');
    for (auto& c : random)
        c = char(rng());
    std::string runs;
    while (runs.size() < 80000)
        runs += std::string(1 + rng() % 300, char('a' + rng() % 3));
    std::string mixed = text.substr(0, 40000) + random.substr(0, 20000) + runs.substr(0, 30000);
    struct Source {
        const char* name;
        std::string data;
    } sources[] = {{"text", text}, {"random", random}, {"runs", runs}, {"mixed", mixed}, {"tiny", "ab"}};
    struct Mode {
        int level, strategy;
    } modes[] = {{0, Z_DEFAULT_STRATEGY},
                 {1, Z_DEFAULT_STRATEGY},
                 {6, Z_DEFAULT_STRATEGY},
                 {9, Z_FILTERED},
                 {6, Z_HUFFMAN_ONLY},
                 {6, Z_RLE},
                 {6, Z_FIXED}};
    TempDir work;
    int cases = 0, refused = 0;
    auto check = [&](const std::vector<std::pair<std::string, unsigned>>& blocks, size_t length,
                     const std::string& what) {
        std::optional<std::string> want = zlibReads(blocks, length);
        writeFile(work / "x.cab", mszipCab(blocks, uint32_t(length)));
        makeSfx(linuxModule(), work / "x.cab", work / "X.EXE");
        fs::remove_all(work / "out");
        qm::test::Ran r = runSfx(work / "X.EXE", {"-q", "-d", (work / "out").string()}, work.path());
        cases++;
        if (want) {
            EXPECT_EQ(r.code, 0) << what << ": " << r.err;
            EXPECT_TRUE(readFile(work / "out" / "x.bin") == *want)
                << what << ": the bytes differ from zlib's";
        } else {
            refused++;
            EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED)
                << what << ": zlib refuses it, the module " << r.err;
            EXPECT_FALSE(fs::exists(work / "out" / "x.bin")) << what;
        }
    };
    for (const auto& src : sources) {
        for (const auto& m : modes) {
            auto blocks = zlibBlocks(src.data, m.level, m.strategy);
            std::string what = std::string(src.name) + " level " + std::to_string(m.level) + " strategy " +
                               std::to_string(m.strategy);
            check(blocks, src.data.size(), what);
            // Damage: a byte changed, a bit flipped, a block cut short, bytes inserted.
            for (int k = 0; k < 6; ++k) {
                auto bad = blocks;
                auto& b = bad[rng() % bad.size()].first;
                if (b.size() <= 3) continue;
                size_t at = 2 + rng() % (b.size() - 2);
                switch (k % 4) {
                case 0:
                    b[at] = char(rng());
                    break;
                case 1:
                    b[at] = char(b[at] ^ (1 << (rng() % 8)));
                    break;
                case 2:
                    b.resize(at);
                    break;
                default:
                    b.insert(at, 1 + rng() % 3, char(rng()));
                }
                check(bad, src.data.size(), what + " damaged (" + std::to_string(k) + ")");
            }
        }
    }
    EXPECT_GT(refused, 10) << "the damage must reach the decoder";
    EXPECT_GT(cases - refused, 35);
}

} // namespace
