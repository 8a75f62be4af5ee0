// The DOS module's own LZH code, on the host: its header parser and its -lh0-/-lh1-/-lh4..7- decoder walk
// hostile archives as the module does. Headers stay inside the bytes they were read from; the decoder never
// asks for more than the entry's packed size, never writes outside its window or beyond the original size,
// and an entry it reports as decoded has the original size and the CRC its header gives. The entries' paths
// then go through the module's two name passes: every MS-DOS path is relative components without "..", and
// the host's index and hints (what the library checks names with) give exactly the one-by-one search's
// paths and refusals, also when a small table fills up.
#include "fuzz_check.h"

extern "C" {
#include "dosname.h"
#include "lzh_decode.h"
#include "lzh_header.h"
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Feed {
    const uint8_t* data;
    uint32_t packed; // bytes the entry has
    uint32_t given;  // bytes handed out so far
    uint32_t original;
    uint32_t written;
    uint16_t crc;
};

int readData(void* ctx, uint8_t* buf, uint16_t n) {
    auto* f = static_cast<Feed*>(ctx);
    FUZZ_CHECK(n > 0);
    FUZZ_CHECK(f->given < f->packed); // never asked for more than the entry holds
    uint32_t take = std::min<uint32_t>(n, f->packed - f->given);
    std::memcpy(buf, f->data + f->given, take);
    f->given += take;
    return static_cast<int>(take);
}

int writeData(void* ctx, const qm_win_t* win, uint16_t pos, uint16_t len) {
    auto* f = static_cast<Feed*>(ctx);
    FUZZ_CHECK(static_cast<uint32_t>(pos) + len <= QM_LZH_WINDOW_SIZE);
    f->written += len;
    FUZZ_CHECK(f->written <= f->original);
    f->crc = qm_lzh_crc16(f->crc, win + pos, len);
    return 0;
}

qm_win_t window[QM_LZH_WINDOW_SIZE];

// Both passes over the paths as the module runs them; each path's result and MS-DOS path.
std::vector<std::string> mapAll(const std::vector<std::string>& paths, int keepFolders, bool indexed) {
    constexpr uint16_t kCapacity = 48;
    qm_name_rec recs[kCapacity];
    uint32_t index[128] = {};
    qm_name_hint hints[128] = {};
    qm_name_table t{};
    t.recs = recs;
    t.capacity = kCapacity;
    if (indexed) {
        t.index = index;
        t.index_size = 128;
        t.hints = hints;
        t.hint_size = 128;
    }
    for (const auto& p : paths)
        qm_names_reserve(&t, p.data(), static_cast<uint16_t>(p.size()), keepFolders);
    std::vector<std::string> out;
    for (const auto& p : paths) {
        char rel[160];
        int mapped = 0;
        qm_path_result r = qm_names_map(&t, p.data(), static_cast<uint16_t>(p.size()), keepFolders, rel,
                                        sizeof rel, &mapped);
        out.push_back(std::to_string(r) + ":" + (r == QM_PATH_OK ? rel : ""));
        if (r != QM_PATH_OK) continue;
        // Relative components, none of them "..", no drive. A separator is a '\\' that is no second byte of
        // a double-byte character, as DOS reads the path.
        const uint8_t* q = reinterpret_cast<const uint8_t*>(rel);
        size_t n = std::strlen(rel), at = 0;
        FUZZ_CHECK(n > 0 && q[0] != '\\' && !(n >= 2 && q[1] == ':'));
        for (size_t i = 0; i <= n; i++) {
            if (i < n && qm_dos_pair(q + i, static_cast<uint16_t>(n - i))) {
                i++;
                continue;
            }
            if (i < n && q[i] != '\\') continue;
            FUZZ_CHECK(i > at && !(i - at == 2 && q[at] == '.' && q[at + 1] == '.'));
            at = i + 1;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t pos = 0;
    std::vector<std::string> paths;
    for (int entries = 0; entries < 64 && pos < size; ++entries) {
        const uint32_t avail = static_cast<uint32_t>(std::min<size_t>(size - pos, 4096));
        qm_lzh_header h;
        std::memset(&h, 0xA5, sizeof h);
        enum qm_lzh_header_result r = qm_lzh_parse_entry(data + pos, avail, &h);
        FUZZ_CHECK(r >= QM_HDR_OK && r <= QM_HDR_NAME_LONG);
        if (r != QM_HDR_OK && r != QM_HDR_NAME_LONG) break;
        FUZZ_CHECK(h.header_size > 0 && h.header_size <= avail);
        FUZZ_CHECK(h.level <= 3);
        FUZZ_CHECK(h.path_len <= QM_LZH_PATH_MAX && h.path[h.path_len] == 0);
        FUZZ_CHECK(std::memchr(h.method, 0, sizeof h.method) != nullptr);

        if (r == QM_HDR_OK && !qm_lzh_is_link(&h)) paths.emplace_back(h.path, h.path_len);
        const size_t dataAt = pos + h.header_size;
        if (h.packed > size - dataAt) break; // cut short: the module stops here too
        enum qm_lzh_method m = qm_lzh_method_of(h.method);
        if (m != QM_LZH_UNSUPPORTED && m != QM_LZH_LHD && h.original <= (1u << 20)) {
            Feed f{data + dataAt, h.packed, 0, h.original, 0, 0};
            qm_lzh_io io{&f, readData, writeData};
            enum qm_lzh_result d = qm_lzh_decode(m, h.packed, h.original, h.crc, window, &io);
            FUZZ_CHECK(d >= QM_LZH_OK && d <= QM_LZH_ERR_CRC);
            if (d == QM_LZH_OK) {
                FUZZ_CHECK(f.written == h.original);
                FUZZ_CHECK(f.crc == h.crc);
            }
        }
        pos = dataAt + h.packed;
    }
    for (uint8_t dbcs : {0, 1}) {
        qm_dos_dbcs = dbcs;
        for (int keep : {1, 0})
            FUZZ_CHECK(mapAll(paths, keep, false) == mapAll(paths, keep, true));
    }
    qm_dos_dbcs = 0;
    return 0;
}
