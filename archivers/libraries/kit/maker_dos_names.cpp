#include "maker_dos_names.h"

#include "extract_msg.h"
#include "maker_lzh_name.h"

extern "C" {
#include "dosname.h"
#include "lzh_header.h"
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qm::maker {

namespace {

thread_local unsigned long lastSteps = 0;

// The module's table, with an index so that lookups do not walk every record, and hints so that many long
// names of one form do not try every ~N taken before them. Each component of a path adds at most one
// record in the first pass and two in the second, so an archive of c components never holds more than
// 3c records: a table of that size (when it is below the module's) behaves as the module's does, and a
// small archive costs little to check.
struct Table {
    explicit Table(uint32_t components) {
        uint64_t most = 3ull * components + 1;
        capacity = static_cast<uint16_t>(std::min<uint64_t>(QM_DOS_NAMES_MAX, most));
        size = 16;
        while (size <= 2u * capacity)
            size *= 2;
        recs.reset(new qm_name_rec[capacity]);
        index.reset(new uint32_t[size]);
        hints.reset(new qm_name_hint[size]);
    }
    void clear() {
        std::memset(index.get(), 0, size * sizeof(uint32_t));
        std::memset(static_cast<void*>(hints.get()), 0, size * sizeof(qm_name_hint));
        t = {};
        t.recs = recs.get();
        t.capacity = capacity;
        t.index = index.get();
        t.index_size = size;
        t.hints = hints.get();
        t.hint_size = size;
    }
    uint16_t capacity;
    uint32_t size; // of the index and the hints: a power of two above twice the capacity
    std::unique_ptr<qm_name_rec[]> recs;
    std::unique_ptr<uint32_t[]> index;
    std::unique_ptr<qm_name_hint[]> hints;
    qm_name_table t{};
};

const char* reasonText(qm_path_result r) {
    switch (r) {
    case QM_PATH_EMPTY:
        return QM_MSG_STORED(0, QM_MSG_NAME_EMPTY);
    case QM_PATH_DRIVE:
        return QM_MSG_STORED(0, QM_MSG_NAME_DRIVE);
    case QM_PATH_DOTDOT:
        return QM_MSG_STORED(0, QM_MSG_NAME_PARENT);
    case QM_PATH_TOO_LONG:
        return QM_MSG_STORED(0, QM_MSG_NAME_TOO_LONG);
    case QM_PATH_FULL:
        return "more names than the extractor's table of short names holds";
    default:
        return "";
    }
}

// Whether the Linux and Windows modules take the entry for a symbolic link too: then it is one, and all
// modules report and pass over it alike.
bool isRealLink(const unsigned char* raw, size_t length) {
    auto name = std::make_unique<qm_name>();
    return qm_maker_lzh_name(raw, static_cast<uint32_t>(length), QM_RULES_POSIX, name.get()) == 1;
}

} // namespace

std::vector<DosNameRefusal> dosNameRefusals(const unsigned char* data,
                                            const std::vector<DosEntryHeader>& headers, bool keepFolders) {
    std::vector<DosNameRefusal> refusals;
    std::vector<bool> refused(headers.size(), false);
    auto refuse = [&](size_t i, const char* why) {
        if (refused[i]) return;
        refused[i] = true;
        refusals.push_back({i, why});
    };
    // Each header read once, as the module reads it: the entries its two passes map, and the others'
    // refusals, which no setting changes.
    struct Mapped {
        size_t entry;
        std::string path;
        bool folder;
    };
    std::vector<Mapped> mapped;
    auto h = std::make_unique<qm_lzh_header>();
    uint32_t components = 0;
    bool wide = false; // a byte from 0x80 up: the three ways a DOS reads names can differ
    for (size_t i = 0; i < headers.size(); ++i) {
        const auto& e = headers[i];
        auto r = qm_lzh_parse_entry(data + e.offset, static_cast<uint32_t>(e.length), h.get());
        if (r == QM_HDR_NAME_LONG) {
            refuse(i, QM_MSG_STORED(0, QM_MSG_NAME_TOO_LONG));
        } else if (r != QM_HDR_OK) {
            // The walk has read this header before: it does not happen.
            refuse(i, "its header does not read");
        } else if (qm_lzh_is_link(h.get())) {
            if (!isRealLink(data + e.offset, e.length))
                refuse(i, "the name holds a '|', which the extractor takes for a symbolic link");
        } else {
            mapped.push_back({i, std::string(h->path, h->path_len), std::memcmp(h->method, "-lhd-", 5) == 0});
            components += 1 + static_cast<uint32_t>(std::count(h->path, h->path + h->path_len, '/'));
            for (uint16_t k = 0; k < h->path_len; ++k)
                wide = wide || static_cast<unsigned char>(h->path[k]) >= 0x80;
        }
    }
    auto table = std::make_unique<Table>(components);
    uint8_t dbcs = qm_dos_dbcs, asciiOnly = qm_dos_ascii_only;
    // A DOS without double-byte names, one with them (Japanese DOS, Windows in Japanese), one that takes
    // ASCII alone (DOSBox): the module finds out which at start-up. ASCII names fare alike in all three.
    const uint8_t settings[][2] = {{0, 0}, {1, 0}, {0, 1}};
    lastSteps = 0;
    for (const auto& s : settings) {
        if (!wide && &s != &settings[0]) break;
        qm_dos_dbcs = s[0];
        qm_dos_ascii_only = s[1];
        table->clear();
        qm_name_table* t = &table->t;
        for (const auto& m : mapped)
            qm_names_reserve(t, m.path.data(), static_cast<uint16_t>(m.path.size()), keepFolders);
        for (const auto& m : mapped) {
            char rel[QM_DOS_PATH_SIZE];
            int shortened = 0;
            qm_path_result pr = qm_names_map(t, m.path.data(), static_cast<uint16_t>(m.path.size()),
                                             keepFolders, rel, sizeof rel, &shortened);
            // Extracting flat, the module passes over a folder entry whatever its name.
            if (pr != QM_PATH_OK && !(m.folder && !keepFolders)) refuse(m.entry, reasonText(pr));
        }
        lastSteps += t->steps;
    }
    qm_dos_dbcs = dbcs;
    qm_dos_ascii_only = asciiOnly;
    std::sort(refusals.begin(), refusals.end(),
              [](const DosNameRefusal& a, const DosNameRefusal& b) { return a.entry < b.entry; });
    return refusals;
}

unsigned long dosNameSteps() {
    return lastSteps;
}

} // namespace qm::maker
