#include "lzh_walk.h"

#include "lzh_reader.h"
#include "trailer.h"

#include <stdlib.h>
#include <string.h>

static int is_method(const unsigned char* m) {
    return qm_lzh_is_method(m);
}

/* One header through the shared reader; work: what it cost (see QM_LZH_SEARCH_WORK_PER_BYTE). */
static int parse_header(const unsigned char* data, size_t limit, size_t off, qm_lzh_entry* e,
                        uint64_t* work) {
    if (off >= limit) return 0;
    size_t left = limit - off;
    uint32_t avail = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left;
    qm_lzh_hdr h;
    uint32_t w = 0;
    enum qm_lzh_hdr_result r = qm_lzh_read_header(data + off, avail, &h, &w);
    *work += w;
    if (r != QM_LZH_HDR_OK) return 0;
    memset(e, 0, sizeof *e);
    memcpy(e->method, h.method, sizeof e->method);
    e->level = h.level;
    e->os = h.os;
    e->header_offset = off;
    e->header_length = h.header_size;
    e->data_offset = off + h.header_size;
    e->data_length = h.packed;
    e->original_length = h.original;
    e->has_crc = h.has_crc;
    e->crc = h.crc;
    if (h.dir_len) {
        e->dir_offset = off + h.dir_off;
        e->dir_length = h.dir_len;
    }
    if (h.name_len) {
        e->name_offset = off + h.name_off;
        e->name_length = h.name_len;
    }
    if (h.wdir_len) {
        e->wdir_offset = off + h.wdir_off;
        e->wdir_length = h.wdir_len;
    }
    if (h.wname_len) {
        e->wname_offset = off + h.wname_off;
        e->wname_length = h.wname_len;
    }
    /* A sound header whose data the buffer does not hold: the archive is cut short. */
    if (e->data_length > limit - e->data_offset) return 2;
    return 1;
}

/* Offsets of headers already seen on a chain that broke: a later candidate that reaches one of them would
 * break the same way, so locating stays linear on hostile files full of headers. */
typedef struct {
    size_t* slots; /* open addressing; 0 = empty, so offsets are stored plus one */
    size_t capacity, count;
} offset_set;

static size_t hash_offset(size_t v) {
    uint64_t x = (uint64_t)v * 0x9E3779B97F4A7C15ull;
    return (size_t)(x >> 17);
}

static int set_has(const offset_set* s, size_t off) {
    if (!s->capacity) return 0;
    for (size_t i = hash_offset(off) & (s->capacity - 1);; i = (i + 1) & (s->capacity - 1)) {
        if (s->slots[i] == 0) return 0;
        if (s->slots[i] == off + 1) return 1;
    }
}

static void set_add(offset_set* s, size_t off) {
    if ((s->count + 1) * 2 > s->capacity) {
        size_t cap = s->capacity ? s->capacity * 2 : 64;
        size_t* slots = (size_t*)calloc(cap, sizeof *slots);
        if (!slots) return; /* only an optimisation: without it the search is slower, not wrong */
        for (size_t i = 0; i < s->capacity; i++) {
            size_t v = s->slots[i];
            if (!v) continue;
            size_t j = hash_offset(v - 1) & (cap - 1);
            while (slots[j])
                j = (j + 1) & (cap - 1);
            slots[j] = v;
        }
        free(s->slots);
        s->slots = slots;
        s->capacity = cap;
    }
    size_t j = hash_offset(off) & (s->capacity - 1);
    while (s->slots[j]) {
        if (s->slots[j] == off + 1) return;
        j = (j + 1) & (s->capacity - 1);
    }
    s->slots[j] = off + 1;
    s->count++;
}

static int walk_chain(const unsigned char* data, size_t limit, size_t off, qm_lzh_entry_fn fn, void* context,
                      qm_lzh_span* span, offset_set* dead, uint64_t* work) {
    memset(span, 0, sizeof *span);
    span->start = off;
    size_t pos = off;
    qm_lzh_entry e;
    for (;;) {
        if (pos == limit) {
            if (span->entries == 0) return QM_LZH_NONE;
            span->end = pos;
            return QM_LZH_FOUND;
        }
        if (data[pos] == 0) {
            if (span->entries == 0) return QM_LZH_NONE;
            span->end = pos + 1;
            span->has_end_byte = 1;
            return QM_LZH_FOUND;
        }
        int parsed = (dead && set_has(dead, pos)) ? 0 : parse_header(data, limit, pos, &e, work);
        if (parsed != 1) {
            span->bad_offset = pos;
            return span->entries == 0 && parsed == 0 ? QM_LZH_NONE : QM_LZH_DAMAGED;
        }
        if (dead) set_add(dead, pos);
        if (fn && fn(&e, context)) return QM_LZH_STOPPED;
        span->entries++;
        pos = e.data_offset + e.data_length;
    }
}

int qm_lzh_walk(const unsigned char* data, size_t limit, size_t off, qm_lzh_entry_fn fn, void* context,
                qm_lzh_span* span) {
    uint64_t work = 0;
    return walk_chain(data, limit, off, fn, context, span, NULL, &work);
}

/* Whether the file's first bytes are an LZH header, or one with its method id damaged in one byte (one bit
 * turns "-lh0-" into "\rlh0-"): then the level byte must be one an archiver writes, and the id is one byte
 * from a method. PMarc's self-extractors start with their mark "-pms-", which is no damage. */
static int starts_like_archive(const unsigned char* data, size_t size) {
    if (size < 22) return 0;
    if (memcmp(data + 2, "-pms-", 5) == 0) return 0;
    if (is_method(data + 2)) return 1;
    if (data[20] > 3) return 0;
    static const char fix[] = "-lhzpm0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 5; i++) {
        unsigned char id[5];
        memcpy(id, data + 2, 5);
        for (const char* c = fix; *c; c++) {
            id[i] = (unsigned char)*c;
            if (is_method(id)) return 1;
        }
    }
    return 0;
}

int qm_lzh_locate(const unsigned char* data, size_t size, qm_lzh_span* span) {
    qm_lzh_span s;
    size_t ts, te;
    uint64_t work = 0;
    if (qm_sfx_trailer_payload(data, size, QM_SFX_KIND_LZH, &ts, &te) &&
        walk_chain(data, te, ts, NULL, NULL, &s, NULL, &work) == QM_LZH_FOUND) {
        *span = s;
        span->work = work;
        return QM_LZH_FOUND;
    }
    const uint64_t budget = (uint64_t)size * QM_LZH_SEARCH_WORK_PER_BYTE + QM_LZH_SEARCH_WORK_BASE;
    offset_set dead = {0, 0, 0};
    int damaged = 0, found = 0, bounded = 0;
    qm_lzh_span first_damaged, best, broken;
    memset(&first_damaged, 0, sizeof first_damaged);
    memset(&best, 0, sizeof best);
    memset(&broken, 0, sizeof broken);
    /* A candidate is a '-' two bytes into a header that starts a method id. */
    const unsigned char* p = data + (size > 2 ? 2 : size);
    const unsigned char* stop = size >= 22 ? data + size - 20 : data;
    while (p < stop) {
        p = (const unsigned char*)memchr(p, '-', (size_t)(stop - p));
        if (!p) break;
        if (work > budget) {
            bounded = 1;
            break;
        }
        if (is_method(p)) {
            size_t off = (size_t)(p - data) - 2;
            int r = walk_chain(data, size, off, NULL, NULL, &s, &dead, &work);
            if (r == QM_LZH_FOUND && off == 0) {
                /* A file that starts with an archive is that archive, whatever follows it (another archive
                 * appended to it, padding): the first is taken, as LHA's readers take it. */
                found = 1;
                best = s;
                break;
            }
            if (r == QM_LZH_FOUND) {
                /* The archive reaching the end of the file wins; else the one of most bytes. */
                if (!found || (s.end == size && best.end != size) ||
                    (best.end != size && s.end - s.start > best.end - best.start)) {
                    best = s;
                    best.broken_start = broken.broken_start;
                    best.broken_bad_offset = broken.broken_bad_offset;
                    best.broken_entries = broken.broken_entries;
                }
                found = 1;
                memset(&broken, 0, sizeof broken);
                if (s.end == size) break;
                /* Nothing inside an archive is a candidate of its own. */
                p = data + s.end + 2;
                continue;
            }
            if (r == QM_LZH_DAMAGED && !damaged) {
                damaged = 1;
                first_damaged = s;
            }
            /* The first chain of sound entries that broke since the last archive found: it goes with the
             * next archive found, which may be the rest of it. */
            if (r == QM_LZH_DAMAGED && s.entries > 0 && !broken.broken_entries) {
                broken.broken_start = s.start;
                broken.broken_bad_offset = s.bad_offset;
                broken.broken_entries = s.entries;
            }
        }
        p++;
    }
    free(dead.slots);
    /* A file that starts as an archive does but whose archive was found further in: its first header is
     * damaged, and what was found is the rest of it. */
    if (found && best.start > 0 && starts_like_archive(data, size)) {
        if (damaged && first_damaged.start == 0)
            *span = first_damaged;
        else
            memset(span, 0, sizeof *span);
        span->work = work;
        return QM_LZH_DAMAGED;
    }
    if (found) {
        *span = best;
        span->work = work;
        return QM_LZH_FOUND;
    }
    if (bounded) {
        memset(span, 0, sizeof *span);
        span->work = work;
        return QM_LZH_BOUNDED;
    }
    if (damaged) {
        *span = first_damaged;
        span->work = work;
        return QM_LZH_DAMAGED;
    }
    memset(span, 0, sizeof *span);
    span->work = work;
    return QM_LZH_NONE;
}
