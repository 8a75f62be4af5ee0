/* LZH archives: headers through the shared reader (lzh_reader.c, the one the archiver library verifies
 * with), the static Huffman methods (-lh4- to -lh7-) and LArc's -lz5- and -lzs- through our own decoders,
 * stored data copied, and the other methods through liblhasa's decoders, fed from the entry's data range.
 * The method table (lzh_methods.c) says which. MacBinary wrappers of Mac archivers are taken off
 * (lzh_macbinary.c). */
#include "crc16.h"
#include "extract_job.h"
#include "extract_lzh_name.h"
#include "le.h"
#include "lzh_macbinary.h"
#include "lzh_methods.h"
#include "lzh_reader.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#define WINDOW_BLOCK (64u * 1024)
#define DECODE_BLOCK (64u * 1024)
/* The longest header read: a level-3 header at its bound (the library leaves longer ones out). */
#define HEADER_MAX (QM_LZH_LEVEL3_MAX + 2)

/* A window on the payload, so that walking headers costs one read per WINDOW_BLOCK, not one per header. */
typedef struct window {
    qm_job* job;
    unsigned char* buf;
    size_t cap, len;
    uint64_t pos;
    int io_error;
} window;

/* n bytes of the payload from pos (n no more than the payload holds from there), or NULL on a read error
 * or no memory (io_error says which). */
static const unsigned char* window_at(window* w, uint64_t pos, size_t n) {
    if (w->buf && pos >= w->pos && pos - w->pos <= w->len && n <= w->len - (size_t)(pos - w->pos))
        return w->buf + (pos - w->pos);
    size_t want = n > WINDOW_BLOCK ? n : WINDOW_BLOCK;
    if (want > w->job->length - pos) want = (size_t)(w->job->length - pos);
    if (want > w->cap) {
        unsigned char* grown = realloc(w->buf, want);
        if (!grown) {
            w->io_error = QM_R_NO_MEMORY;
            return NULL;
        }
        w->buf = grown;
        w->cap = want;
    }
    long got = qm_job_read(w->job, pos, w->buf, want);
    w->pos = pos;
    w->len = got > 0 ? (size_t)got : 0;
    if (got < 0 || (size_t)got < n) {
        w->io_error = QM_R_SELF_UNREADABLE;
        return NULL;
    }
    return w->buf;
}

/* Reads the header at pos. Returns 0 with h filled and *raw pointing at its bytes (valid until the window
 * moves), or the reason the archive cannot be walked there. QM_LZH_HDR_END is returned as -1. */
static int header_at(window* w, uint64_t pos, qm_lzh_hdr* h, const unsigned char** raw) {
    uint64_t left = w->job->length - pos;
    size_t n = left < 256 ? (size_t)left : 256;
    for (;;) {
        const unsigned char* p = window_at(w, pos, n);
        if (!p) return w->io_error;
        enum qm_lzh_hdr_result r = qm_lzh_read_header(p, (uint32_t)n, h, NULL);
        if (r == QM_LZH_HDR_OK) {
            *raw = p;
            return 0;
        }
        if (r == QM_LZH_HDR_END) return -1;
        if (r == QM_LZH_HDR_BAD) return QM_R_DAMAGED;
        if (n == left) return QM_R_TRUNCATED;
        size_t need = h->need > n ? h->need : n * 2;
        if (need > HEADER_MAX) return QM_R_DAMAGED;
        n = need > left ? (size_t)left : need;
    }
}

/* Walks the headers without decoding: every header must read, the last entry's data must end at the
 * payload's end, or an end-of-archive zero byte must be its last byte. *cut: the header of the entry whose
 * data the end cuts, when that is what fails. */
static int check_structure(qm_job* job, window* w, uint64_t* cut) {
    uint64_t pos = 0;
    for (;;) {
        if (pos == job->length) return pos ? 0 : QM_R_TRUNCATED;
        qm_lzh_hdr h;
        const unsigned char* raw;
        int r = header_at(w, pos, &h, &raw);
        if (r == -1) return pos + 1 == job->length ? 0 : QM_R_TRAILING_DATA;
        if (r) return r;
        if (h.packed > job->length - (pos + h.header_size)) {
            *cut = pos;
            return QM_R_TRUNCATED;
        }
        pos += h.header_size + h.packed;
    }
}

/* Where decoded bytes go: the CRC sees all of them, the file only the part extracted (a MacBinary
 * wrapper's data fork). */
typedef struct source source;

typedef struct sink {
    qm_job* job;
    source* src;
    unsigned crc;
    uint64_t total;
    int werr;
    int holding; /* the first bytes are held until they are known to be a MacBinary header or not */
    uint64_t from, to;
    const unsigned char* name;
    uint32_t name_len;
    const qm_lzh_hdr* h;
    unsigned char head[QM_MACBINARY_HEADER];
} sink;

static void put(sink* s, const unsigned char* p, size_t n, uint64_t at) {
    uint64_t lo = at > s->from ? at : s->from, hi = at + n < s->to ? at + n : s->to;
    if (!s->werr && lo < hi) s->werr = qm_job_data(s->job, p + (lo - at), (size_t)(hi - lo));
}

static int sink_write(void* ctx, const uint8_t* p, size_t n) {
    sink* s = ctx;
    s->crc = qm_crc16_update((uint16_t)s->crc, p, n);
    uint64_t at = s->total;
    s->total += n;
    if (s->holding) {
        size_t take = QM_MACBINARY_HEADER - (size_t)at;
        if (take > n) take = n;
        memcpy(s->head + at, p, take);
        if (at + take < QM_MACBINARY_HEADER) return 0;
        s->holding = 0;
        int32_t fork = qm_macbinary_fork(s->head, s->name, s->name_len, s->h);
        if (fork >= 0) {
            s->from = QM_MACBINARY_HEADER;
            s->to = QM_MACBINARY_HEADER + (uint64_t)fork;
        }
        put(s, s->head, QM_MACBINARY_HEADER, 0);
        p += take;
        n -= take;
        at += take;
    }
    put(s, p, n, at);
    return s->werr;
}

/* The entry's data, read straight from the payload. */
struct source {
    qm_job* job;
    window* w;
    uint64_t pos, end;
    int io_error;
};

static long source_read(void* ctx, uint8_t* buf, size_t cap) {
    source* s = ctx;
    if (cap > s->end - s->pos) cap = (size_t)(s->end - s->pos);
    if (cap == 0) return 0;
    /* Small entries come through the window with the headers around them (one read for many entries),
     * and so do small pieces of large ones: liblhasa's decoders ask for one to four bytes at a time. */
    if (s->end - s->pos < WINDOW_BLOCK || cap < WINDOW_BLOCK / 4) {
        const unsigned char* p = window_at(s->w, s->pos, cap);
        if (!p) {
            s->io_error = 1;
            return -1;
        }
        memcpy(buf, p, cap);
        s->pos += cap;
        return (long)cap;
    }
    long got = qm_job_read(s->job, s->pos, buf, cap);
    if (got <= 0) {
        s->io_error = 1;
        return -1;
    }
    s->pos += (uint64_t)got;
    return got;
}

/* Our decoder's one context is the sink; it reads through the sink's source. */
static long sink_source_read(void* ctx, uint8_t* buf, size_t cap) {
    return source_read(((sink*)ctx)->src, buf, cap);
}

/* Decodes one entry into the sink with the decoder the method table names. Returns 0, or the reason it
 * failed. */
static int decode(const qm_lzh_hdr* h, source* src, sink* out, unsigned char* buf, void** work) {
    const qm_lzh_method_info* m = qm_lzh_method_find(h->method);
    int kind = m ? m->decoder : 0;
    if (kind == QM_LZH_DEC_STORED) {
        if (h->packed != h->original) return QM_R_CRC;
        long n;
        while ((n = source_read(src, buf, DECODE_BLOCK)) > 0)
            if (sink_write(out, buf, (size_t)n)) return out->werr;
        return 0;
    }
    if (kind != QM_LZH_DEC_LH && kind != QM_LZH_DEC_LARC && kind != QM_LZH_DEC_LHASA) return QM_R_METHOD;
    if (kind != QM_LZH_DEC_LHASA && !*work && (*work = malloc(qm_lzh_method_work_size())) == NULL)
        return QM_R_NO_MEMORY;
    qm_lh_io io = {sink_source_read, sink_write, out};
    int rc = qm_lzh_method_decode(m, NULL, 0, h->original, &io, *work);
    if (rc == QM_LH_ERR_MEMORY) return QM_R_NO_MEMORY;
    if (out->werr) return out->werr;
    /* liblhasa's decoders stop where the data does: too few bytes (a cut, a read error) are judged by the
     * caller from the count. */
    return rc == QM_LH_OK || kind == QM_LZH_DEC_LHASA ? 0 : QM_R_CRC;
}

int qm_lzh_extract(qm_job* job) {
    window w = {job, NULL, 0, 0, 0, 0};
    uint64_t cut = UINT64_MAX;
    int rc = check_structure(job, &w, &cut);
    if (rc) {
        /* An entry cut short is named. */
        qm_lzh_hdr h;
        const unsigned char* raw;
        qm_name* name = rc == QM_R_TRUNCATED && cut != UINT64_MAX ? malloc(sizeof *name) : NULL;
        if (name && header_at(&w, cut, &h, &raw) == 0) {
            entry_meta meta;
            read_meta(&h, raw, &meta, 0);
            header_name(&h, raw, &meta, job->opt->rules, name);
        } else if (name) {
            free(name);
            name = NULL;
        }
        job->fatal = rc;
        job->ui->problem(job->ui->ctx, name ? name->display : NULL, rc, "");
        free(name);
        free(w.buf);
        return rc;
    }
    if (qm_job_open_dest(job)) {
        free(w.buf);
        return job->fatal;
    }
    unsigned char* buf = malloc(DECODE_BLOCK);
    if (!buf) {
        free(w.buf);
        job->fatal = QM_R_NO_MEMORY;
        job->ui->problem(job->ui->ctx, NULL, QM_R_NO_MEMORY, "");
        return job->fatal;
    }
    void* work = NULL;
    qm_name name;
    unsigned char target[HEADER_MAX];
    uint64_t pos = 0;
    /* The files that will be written, for the free-space check (the walk above read every header). */
    for (uint64_t at = 0; job->opt->mode == QM_MODE_EXTRACT && at < job->length;) {
        qm_lzh_hdr h;
        const unsigned char* raw;
        if (header_at(&w, at, &h, &raw) != 0) break;
        at += h.header_size + h.packed;
        entry_meta meta;
        if (h.method[3] == 'd') continue; /* folders and links have no data to write */
        read_meta(&h, raw, &meta, 0);
        header_name(&h, raw, &meta, job->opt->rules, &name);
        qm_job_plan(job, &name, h.original);
    }
    while (!job->fatal && pos < job->length) {
        qm_lzh_hdr h;
        const unsigned char* raw;
        int r = header_at(&w, pos, &h, &raw);
        if (r == -1) break;
        if (r) {
            /* The walk above read every header: only a failed read gets here. */
            job->fatal = r;
            job->ui->problem(job->ui->ctx, NULL, r, "");
            break;
        }
        uint64_t data = pos + h.header_size;
        pos = data + h.packed;
        entry_meta meta;
        read_meta(&h, raw, &meta, job->opt->mode != QM_MODE_TEST);
        size_t dl, fl;
        int is_link = link_split(&h, raw, &meta, &dl, &fl) == 0;
        int is_folder = h.method[3] == 'd' && !is_link;
        header_name(&h, raw, &meta, job->opt->rules, &name);
        /* The MacBinary check compares the stored file name: kept before the window can move. */
        unsigned char stored[256];
        uint32_t stored_len = h.name_len < sizeof stored ? h.name_len : 0;
        memcpy(stored, raw + h.name_off, stored_len);
        qm_extract_entry info = {name.display, h.original, h.packed, meta.mtime, is_link ? "link" : h.method,
                                 is_folder};
        if (is_folder) {
            /* A folder without a name is the destination itself (Unix LHA's level-0 folders). */
            if (name.reason != QM_NAME_EMPTY) qm_job_folder(job, &name, &info);
            continue;
        }
        if (is_link) {
            qm_job_link(job, &name, &info, target, link_target(&h, raw, dl, fl, target));
            continue;
        }
        int want = qm_job_begin(job, &name, &info, meta.has_mode ? (meta.mode & 0777) : 0666);
        if (want < 0) break;
        if (want == 0) continue;
        source src = {job, &w, data, data + h.packed, 0};
        sink out;
        memset(&out, 0, sizeof out);
        out.job = job;
        out.src = &src;
        out.to = UINT64_MAX;
        out.holding = qm_macbinary_possible(h.os, h.original);
        out.name = stored;
        out.name_len = stored_len;
        out.h = &h;
        int reason = decode(&h, &src, &out, buf, &work);
        if (!reason && src.io_error) reason = QM_R_SELF_UNREADABLE;
        if (!reason && (out.total != h.original || (h.has_crc && out.crc != h.crc))) reason = QM_R_CRC;
        if (qm_job_end(job, reason, reason == QM_R_METHOD ? h.method : "") < 0) break;
    }
    free(work);
    free(buf);
    free(w.buf);
    return job->fatal;
}
