// The LZH method table (lzh_methods.c), which the library's verification, the Linux and Windows modules and
// the modules' abilities ask, against what is known of each method (written out here), against liblhasa's
// own list and the DOS module's decoder, and over the real entries of every method the corpus and lhasa's
// test archives hold.
#include "corpus.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crc16.h"
#include "lzh_methods.h"
#include "lzh_walk.h"
#include "module_caps.h"
#include <lha_decoder.h>
#ifdef QM_TEST_DOS_DECODER
extern "C" {
#include "lzh_decode.h"
}
#endif

namespace fs = std::filesystem;

namespace {

struct Known {
    const char* id;
    int decoder;
    int number;
    unsigned long window; // bytes a match may reach back
    bool dos;             // the DOS decoder (DOS and Win16 modules) extracts it
};

// In the order of their ids.
const Known known[] = {
    {"-lh0-", QM_LZH_DEC_STORED, 0, 0, true},     {"-lh1-", QM_LZH_DEC_LHASA, 0, 4096, true},
    {"-lh4-", QM_LZH_DEC_LH, 4, 4096, true},      {"-lh5-", QM_LZH_DEC_LH, 5, 8192, true},
    {"-lh6-", QM_LZH_DEC_LH, 6, 32768, true},     {"-lh7-", QM_LZH_DEC_LH, 7, 65536, true},
    {"-lhd-", QM_LZH_DEC_FOLDER, 0, 0, true},     {"-lhx-", QM_LZH_DEC_LHASA, 0, 524288, false},
    {"-lz4-", QM_LZH_DEC_STORED, 0, 0, true},     {"-lz5-", QM_LZH_DEC_LARC, 1, 4096, true},
    {"-lzs-", QM_LZH_DEC_LARC, 2, 2048, true},    {"-pm0-", QM_LZH_DEC_STORED, 0, 0, true},
    {"-pm1-", QM_LZH_DEC_LHASA, 0, 16384, false}, {"-pm2-", QM_LZH_DEC_LHASA, 0, 8192, false},
};

const Known* knownOf(const std::string& id) {
    for (const auto& k : known)
        if (id == k.id) return &k;
    return nullptr;
}

// Every id of the three families, and one of none.
std::vector<std::string> everyId() {
    std::vector<std::string> ids;
    for (const char* family : {"lh", "lz", "pm", "lk"})
        for (char c : std::string("0123456789abcdefghijklmnopqrstuvwxyz"))
            ids.push_back(std::string{'-', family[0], family[1], c, '-'});
    return ids;
}

TEST(LzhMethods, EachKnownMethodHasItsDecoderWindowAndModulesAndNoOtherIdHasARow) {
    int rows = 0;
    for (const auto& id : everyId()) {
        const Known* k = knownOf(id);
        const qm_lzh_method_info* m = qm_lzh_method_find(id.c_str());
        ASSERT_EQ(m != nullptr, k != nullptr) << id;
        // liblhasa decodes every method with a row but the folder, and none without one.
        bool lhasa = lha_decoder_for_name(const_cast<char*>(id.c_str())) != nullptr;
        EXPECT_EQ(lhasa, k && k->decoder != QM_LZH_DEC_FOLDER) << id;
        if (!m) continue;
        ++rows;
        EXPECT_EQ(std::string(m->id, 3), id.substr(1, 3));
        EXPECT_EQ(m->decoder, k->decoder) << id;
        EXPECT_EQ(m->number, k->number) << id;
        EXPECT_EQ(m->window_bits ? 1ul << m->window_bits : 0ul, k->window) << id;
        EXPECT_EQ(m->lhasa != QM_LHASA_NONE, lhasa) << id;
        for (auto kind : {QM_MODULE_LINUX, QM_MODULE_WIN_GUI, QM_MODULE_WIN_CONSOLE})
            EXPECT_EQ(m->modules >> kind & 1, 1) << id << " module " << kind;
        for (auto kind : {QM_MODULE_DOS, QM_MODULE_WIN16})
            EXPECT_EQ(m->modules >> kind & 1, k->dos ? 1 : 0) << id << " module " << kind;
        EXPECT_EQ(qm_lh_method(id.c_str()), k->decoder == QM_LZH_DEC_LH ? k->number : 0) << id;
        EXPECT_EQ(qm_larc_method(id.c_str()), k->decoder == QM_LZH_DEC_LARC ? k->number : 0) << id;
    }
    unsigned n = 0;
    const qm_lzh_method_info* all = qm_lzh_methods(&n);
    ASSERT_EQ(n, std::size(known));
    EXPECT_EQ(rows, static_cast<int>(n));
    for (unsigned i = 0; i < n; ++i)
        EXPECT_EQ(std::string(all[i].id, 3), std::string(known[i].id + 1, 3)) << i;

    // What the reports list, read from the table.
    EXPECT_STREQ(qm_module_lzh_methods(QM_MODULE_LINUX),
                 "-lh0- -lh1- -lh4- -lh5- -lh6- -lh7- -lhd- -lhx- -lz4- -lz5- -lzs- -pm0- -pm1- -pm2-");
    EXPECT_STREQ(qm_module_lzh_methods(QM_MODULE_DOS),
                 "-lh0- -lh1- -lh4- -lh5- -lh6- -lh7- -lhd- -lz4- -lz5- -lzs- -pm0-");
    EXPECT_STREQ(qm_module_lzh_methods(QM_MODULE_WIN16), qm_module_lzh_methods(QM_MODULE_DOS));
    EXPECT_STREQ(qm_module_lzh_methods(QM_MODULE_WIN_GUI), qm_module_lzh_methods(QM_MODULE_LINUX));

    // Texts shorter than an id are read no further than their end (each in a buffer of its own size, so
    // the sanitized build sees a read past it), and are no method.
    for (const char* text : {"", "-", "-l", "-lh", "-lh5", "lh5--", "-lh5x"}) {
        std::unique_ptr<char[]> own(new char[std::strlen(text) + 1]);
        std::memcpy(own.get(), text, std::strlen(text) + 1);
        EXPECT_EQ(qm_lzh_method_find(own.get()), nullptr) << text;
    }
    EXPECT_EQ(qm_lzh_method_find(nullptr), nullptr);
}

#ifdef QM_TEST_DOS_DECODER
// The DOS decoder keeps its own list for size: it decodes exactly the table's DOS methods, each within its
// 64 KB window.
TEST(LzhMethods, TheDosDecoderKnowsExactlyTheTablesDosMethods) {
    int dos = 0;
    for (const auto& id : everyId()) {
        const qm_lzh_method_info* m = qm_lzh_method_find(id.c_str());
        bool decodes = qm_lzh_method_of(id.c_str()) != QM_LZH_UNSUPPORTED;
        EXPECT_EQ(decodes, m && (m->modules >> QM_MODULE_DOS & 1)) << id;
        if (!decodes) continue;
        ++dos;
        EXPECT_LE(1ul << m->window_bits, QM_LZH_WINDOW_SIZE) << id;
    }
    EXPECT_EQ(dos, 11);
}
#endif

int collect(const qm_lzh_entry* e, void* ctx) {
    static_cast<std::vector<qm_lzh_entry>*>(ctx)->push_back(*e);
    return 0;
}

// The data handed over in pieces of at most `piece` bytes, the output kept.
struct Pieces {
    const unsigned char* p;
    size_t left, piece;
    std::string out;
};

long piecesRead(void* ctx, uint8_t* buf, size_t cap) {
    auto* s = static_cast<Pieces*>(ctx);
    size_t n = std::min({cap, s->left, s->piece});
    std::memcpy(buf, s->p, n);
    s->p += n;
    s->left -= n;
    return static_cast<long>(n);
}

int piecesWrite(void* ctx, const uint8_t* data, size_t len) {
    static_cast<Pieces*>(ctx)->out.append(reinterpret_cast<const char*>(data), len);
    return 0;
}

// Every real entry decodes with the decoder its row names, the data in place and in pieces, to its
// length and CRC-16; liblhasa's decoder of the row gives the same bytes as ours. Stored data, folders and
// methods without a row have nothing to decode.
TEST(LzhMethods, EveryRealEntryDecodesWithItsRowsDecoderAsLiblhasaDoes) {
    std::map<std::string, int> decoded;
    int refused = 0;
    std::vector<uint8_t> work(qm_lzh_method_work_size());
    for (const fs::path& root : {qm::test::corpusFile("lzh"), fs::path(QUILLMARK_LHASA_ARCHIVES)}) {
        for (auto& f : fs::recursive_directory_iterator(root)) {
            if (!f.is_regular_file()) continue;
            std::string a = qm::test::readFile(f.path());
            auto p = reinterpret_cast<const unsigned char*>(a.data());
            qm_lzh_span span{};
            if (qm_lzh_locate(p, a.size(), &span) != QM_LZH_FOUND) continue;
            std::vector<qm_lzh_entry> entries;
            qm_lzh_walk(p, span.end, span.start, collect, &entries, &span);
            for (const auto& e : entries) {
                std::string what = f.path().filename().string() + " " + e.method;
                const qm_lzh_method_info* m = qm_lzh_method_find(e.method);
                const unsigned char* data = p + e.data_offset;
                Pieces none{data, e.data_length, 1, {}};
                qm_lh_io noneIo{piecesRead, piecesWrite, &none};
                if (!m || m->decoder == QM_LZH_DEC_STORED || m->decoder == QM_LZH_DEC_FOLDER) {
                    EXPECT_EQ(
                        qm_lzh_method_decode(m, data, e.data_length, e.original_length, &noneIo, work.data()),
                        QM_LH_ERR_METHOD)
                        << what;
                    EXPECT_TRUE(none.out.empty()) << what;
                    ++refused;
                    continue;
                }
                if (e.original_length > (4u << 20)) continue;
                std::string first;
                for (bool inPlace : {true, false}) {
                    for (size_t piece : {size_t(7), size_t(1) << 20}) {
                        Pieces s{data, e.data_length, piece, {}};
                        qm_lh_io io{piecesRead, piecesWrite, &s};
                        int rc = qm_lzh_method_decode(m, inPlace ? data : nullptr, e.data_length,
                                                      e.original_length, &io, work.data());
                        EXPECT_EQ(rc, QM_LH_OK) << what;
                        ASSERT_EQ(s.out.size(), e.original_length) << what;
                        if (e.has_crc) {
                            EXPECT_EQ(qm_crc16_update(0, s.out.data(), s.out.size()), e.crc) << what;
                        }
                        if (first.empty()) first = s.out;
                        EXPECT_TRUE(s.out == first) << what;
                    }
                }
                Pieces ref{data, e.data_length, size_t(1) << 20, {}};
                qm_lh_io refIo{piecesRead, piecesWrite, &ref};
                EXPECT_EQ(qm_lhasa_decode(m->lhasa, e.original_length, &refIo), QM_LH_OK) << what;
                EXPECT_TRUE(ref.out == first) << what << ": liblhasa gives other bytes";
                decoded[e.method]++;
            }
        }
    }
    for (const char* id : {"-lh1-", "-lh5-", "-lh6-", "-lh7-", "-lhx-", "-lz5-", "-lzs-", "-pm1-", "-pm2-"})
        EXPECT_GE(decoded[id], 1) << id;
    EXPECT_GT(refused, 10);
}

} // namespace
