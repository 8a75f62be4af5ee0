// LZH locating and header walking over hostile bytes: no read outside the buffer (ASan), and every span and
// entry the walker reports lies inside the bytes it was given and walks again to the same result; the search
// finds what a plain search over every candidate finds.
#include "fuzz_check.h"
#include "lzh_walk.h"
#include "trailer.h"

#include <cctype>
#include <cstring>

namespace {

struct Seen {
    size_t size;  // bytes of the buffer
    size_t limit; // the walk's limit
    size_t start;
    size_t previous_end;
    uint32_t count;
};

int checkEntry(const qm_lzh_entry* e, void* context) {
    auto* s = static_cast<Seen*>(context);
    FUZZ_CHECK(e->header_offset >= s->start && e->header_offset < s->limit);
    FUZZ_CHECK(e->header_offset >= s->previous_end);
    FUZZ_CHECK(e->header_length > 0);
    FUZZ_CHECK(e->data_offset == e->header_offset + e->header_length);
    FUZZ_CHECK(e->data_offset <= s->limit && e->data_length <= s->limit - e->data_offset);
    FUZZ_CHECK(e->level <= 3);
    FUZZ_CHECK(std::memchr(e->method, 0, sizeof e->method) != nullptr);
    FUZZ_CHECK(e->name_length == 0 ||
               (e->name_offset < s->size && e->name_length <= s->size - e->name_offset));
    FUZZ_CHECK(e->dir_length == 0 || (e->dir_offset < s->size && e->dir_length <= s->size - e->dir_offset));
    s->previous_end = e->data_offset + e->data_length;
    ++s->count;
    return 0;
}

bool isMethod(const uint8_t* m) {
    if (m[0] != '-' || m[4] != '-') return false;
    if (!((m[1] == 'l' && (m[2] == 'h' || m[2] == 'z')) || (m[1] == 'p' && m[2] == 'm'))) return false;
    return std::isalnum(m[3]) != 0;
}

// Locating without any shortcut: every candidate in order, each walked from scratch; after an archive the
// search goes on past its end; the archive reaching the end of the file wins, else the one of most bytes.
int locatePlainly(const uint8_t* data, size_t size, qm_lzh_span* span) {
    bool found = false;
    qm_lzh_span s;
    for (size_t off = 0; size >= 22 && off + 22 <= size; ++off) {
        if (!isMethod(data + off + 2)) continue;
        if (qm_lzh_walk(data, size, off, nullptr, nullptr, &s) != QM_LZH_FOUND) continue;
        if (!found || (s.end == size && span->end != size) ||
            (span->end != size && s.end - s.start > span->end - span->start))
            *span = s;
        found = true;
        if (off == 0 || s.end == size) break; // a file that starts with an archive is that archive
        off = s.end - 1;
    }
    // A file that starts with a header the walk refused is a damaged archive, whatever follows (PMarc's
    // self-extractor mark "-pms-" aside); so is one whose method id is one byte from a method, in a header
    // of a level an archiver writes.
    if (found && span->start > 0 && size >= 22 && std::memcmp(data + 2, "-pms-", 5) != 0) {
        bool damaged = isMethod(data + 2);
        for (int i = 0; i < 5 && !damaged && data[20] <= 3; ++i)
            for (int c = 0; c < 256 && !damaged; ++c) {
                uint8_t id[5];
                std::memcpy(id, data + 2, 5);
                id[i] = static_cast<uint8_t>(c);
                damaged = isMethod(id);
            }
        if (damaged) return QM_LZH_DAMAGED;
    }
    return found ? QM_LZH_FOUND : QM_LZH_NONE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The chain at the start, walked on its own: every entry it reports lies inside the bytes.
    Seen head{size, size, 0, 0, 0};
    qm_lzh_span headSpan;
    std::memset(&headSpan, 0, sizeof headSpan);
    int walked = qm_lzh_walk(data, size, 0, checkEntry, &head, &headSpan);
    FUZZ_CHECK(walked == QM_LZH_FOUND || walked == QM_LZH_NONE || walked == QM_LZH_DAMAGED);

    qm_lzh_span span;
    std::memset(&span, 0, sizeof span);
    int found = qm_lzh_locate(data, size, &span);
    FUZZ_CHECK(found == QM_LZH_FOUND || found == QM_LZH_NONE || found == QM_LZH_DAMAGED ||
               found == QM_LZH_BOUNDED);
    // The search's work stays within its bound (one candidate's walk may overshoot it, by at most a few
    // units per byte).
    FUZZ_CHECK(span.work <= (uint64_t)size * (QM_LZH_SEARCH_WORK_PER_BYTE + 4 * QM_LZH_EXT_WORK) +
                                QM_LZH_SEARCH_WORK_BASE + 64);

    // The search skips positions that earlier candidates already walked; it must find what a plain search
    // over every candidate finds (files that end with a trailer of ours are located through it instead).
    const bool trailer =
        size >= QM_SFX_TRAILER_SIZE && std::memcmp(data + size - QM_SFX_TRAILER_SIZE, "QMSFXTRL", 8) == 0;
    if (!trailer && size <= 8192 && found != QM_LZH_BOUNDED) {
        qm_lzh_span plain;
        std::memset(&plain, 0, sizeof plain);
        int p = locatePlainly(data, size, &plain);
        FUZZ_CHECK((p == QM_LZH_FOUND) == (found == QM_LZH_FOUND));
        if (p == QM_LZH_FOUND) FUZZ_CHECK(plain.start == span.start && plain.end == span.end);
    }
    if (found != QM_LZH_FOUND) return 0;

    FUZZ_CHECK(span.start < span.end && span.end <= size);
    FUZZ_CHECK(span.entries > 0);

    // The located archive, cut to its own end, walks cleanly again and shows the same entries.
    Seen seen{size, span.end, span.start, span.start, 0};
    qm_lzh_span again;
    std::memset(&again, 0, sizeof again);
    int rewalk = qm_lzh_walk(data, span.end, span.start, checkEntry, &seen, &again);
    FUZZ_CHECK(rewalk == QM_LZH_FOUND);
    FUZZ_CHECK(again.start == span.start && again.end == span.end);
    FUZZ_CHECK(again.entries == span.entries && seen.count == span.entries);
    FUZZ_CHECK(again.has_end_byte == span.has_end_byte);
    if (span.has_end_byte) FUZZ_CHECK(data[span.end - 1] == 0);
    return 0;
}
