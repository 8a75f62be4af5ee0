// LZH locating and header walking over hostile bytes: no read outside the buffer (ASan), and every span and
// entry the walker reports lies inside the bytes it was given and walks again to the same result.
#include "fuzz_check.h"
#include "lzh_walk.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One header at the start, on its own.
    qm_lzh_entry first;
    int parsed = qm_lzh_parse_header(data, size, 0, &first);
    FUZZ_CHECK(parsed >= 0 && parsed <= 2);
    if (parsed == 1) FUZZ_CHECK(first.data_offset <= size && first.data_length <= size - first.data_offset);

    qm_lzh_span span;
    std::memset(&span, 0, sizeof span);
    int found = qm_lzh_locate(data, size, &span);
    FUZZ_CHECK(found == QM_LZH_FOUND || found == QM_LZH_NONE || found == QM_LZH_DAMAGED);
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
