/* CAB archives through libmspack, with an mspack_system of our own: the cabinet is the payload range of
 * the program file, and the output goes to the job's checked writer. The payload of a cabinet set holds its
 * parts one after another; each is opened as a cabinet of its own and joined to the one before it. */
#include "cab_walk.h"
#include "extract_cab_name.h"
#include "extract_job.h"
#include "le.h"

#include <mspack.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define PAYLOAD_NAME "\x01payload" /* followed by the part's index */
#define PART_NAME_SIZE 24
#define OUTPUT_NAME "\x01output"

/* libmspack's file handles are opaque to it: ours carry the job and a position. */
#define READ_AHEAD 4096

typedef struct cab_file {
    qm_job* job;
    int is_output;
    uint64_t base;   /* input: where the part starts in the payload */
    uint64_t length; /* input: the part's length                    */
    uint64_t pos;
    uint64_t* count;          /* testing: output is only counted here, nothing is written */
    int stopped;              /* testing: the user stopped the run                          */
    struct read_ahead* ahead; /* input: shared by the parts, which libmspack reads one at a time */
} cab_file;

/* Payload bytes [at, at + len) read ahead for small reads. */
typedef struct read_ahead {
    uint64_t at;
    size_t len;
    unsigned char bytes[READ_AHEAD];
} read_ahead;
#define FILE_OF(f) ((cab_file*)(void*)(f))
#define HANDLE_OF(f) ((struct mspack_file*)(void*)(f))

typedef struct cab_system {
    struct mspack_system sys; /* first: libmspack hands this pointer back to us */
    qm_job* job;
    cab_file output;
    read_ahead ahead;
    cab_file* parts; /* input: one handle per part of the set */
    size_t nparts;
    char (*names)[PART_NAME_SIZE];
} cab_system;

/* The name a part is opened by: PAYLOAD_NAME and its index in decimal. */
static void part_name(char* out, size_t index) {
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = (char)('0' + index % 10);
        index /= 10;
    } while (index);
    memcpy(out, PAYLOAD_NAME, sizeof PAYLOAD_NAME - 1);
    out += sizeof PAYLOAD_NAME - 1;
    while (n)
        *out++ = digits[--n];
    *out = 0;
}

static struct mspack_file* sys_open(struct mspack_system* self, const char* name, int mode) {
    cab_system* cs = (cab_system*)self;
    size_t prefix = sizeof PAYLOAD_NAME - 1;
    if (strncmp(name, PAYLOAD_NAME, prefix) == 0 && mode == MSPACK_SYS_OPEN_READ) {
        size_t k = 0;
        for (const char* d = name + prefix; *d >= '0' && *d <= '9' && k < cs->nparts; d++)
            k = k * 10 + (size_t)(*d - '0');
        if (k >= cs->nparts) return NULL;
        cs->parts[k].pos = 0;
        return HANDLE_OF(&cs->parts[k]);
    }
    if (strcmp(name, OUTPUT_NAME) == 0 && mode == MSPACK_SYS_OPEN_WRITE) return HANDLE_OF(&cs->output);
    return NULL; /* no other file: a cabinet set's other parts are not here */
}

static void sys_close(struct mspack_file* f) {
    (void)f;
}

/* libmspack can hand back a handle it never got (NULL) after a damaged folder: refuse it, do not crash. */
static int sys_read(struct mspack_file* h, void* buf, int n) {
    cab_file* f = FILE_OF(h);
    if (!f || f->is_output || n < 0) return -1;
    if ((uint64_t)n > f->length - f->pos) n = (int)(f->length - f->pos);
    /* The headers and the data blocks' headers come in reads of a few bytes: those are served from a block
     * read ahead, not a system call each (a cabinet may hold 65535 files and folders). */
    if ((size_t)n <= READ_AHEAD / 2) {
        read_ahead* a = f->ahead;
        uint64_t at = f->base + f->pos;
        if (at < a->at || at + (uint64_t)n > a->at + a->len) {
            uint64_t left = f->length - f->pos;
            long got = qm_job_read(f->job, at, a->bytes, left < READ_AHEAD ? (size_t)left : READ_AHEAD);
            if (got < 0) return -1;
            a->at = at;
            a->len = (size_t)got;
        }
        size_t have = (size_t)(a->at + a->len - at);
        size_t take = (size_t)n < have ? (size_t)n : have;
        memcpy(buf, a->bytes + (at - a->at), take);
        f->pos += take;
        return (int)take;
    }
    long got = qm_job_read(f->job, f->base + f->pos, buf, (size_t)n);
    if (got > 0) f->pos += (uint64_t)got;
    return (int)got;
}

static int sys_write(struct mspack_file* h, void* buf, int n) {
    cab_file* f = FILE_OF(h);
    if (!f || !f->is_output || n < 0) return -1;
    if (f->count) {
        const qm_extract_ui* ui = f->job->ui;
        if (ui->progress && ui->progress(ui->ctx, f->job->consumed, f->job->length)) {
            f->stopped = 1;
            return -1;
        }
        *f->count += (uint64_t)n;
        return n;
    }
    return qm_job_data(f->job, buf, (size_t)n) == 0 ? n : -1;
}

static int sys_seek(struct mspack_file* h, off_t offset, int mode) {
    cab_file* f = FILE_OF(h);
    if (!f) return -1;
    int64_t base = mode == MSPACK_SYS_SEEK_START ? 0
                   : mode == MSPACK_SYS_SEEK_CUR ? (int64_t)f->pos
                                                 : (int64_t)f->length;
    int64_t to = base + (int64_t)offset;
    if (f->is_output || to < 0 || (uint64_t)to > f->length) return -1;
    f->pos = (uint64_t)to;
    return 0;
}

static off_t sys_tell(struct mspack_file* h) {
    return h ? (off_t)FILE_OF(h)->pos : -1;
}

static void sys_message(struct mspack_file* f, const char* format, ...) {
    (void)f;
    (void)format; /* libmspack's warnings: every failure is reported by its own reason instead */
}

static void* sys_alloc(struct mspack_system* self, size_t n) {
    (void)self;
    return malloc(n);
}
static void sys_free(void* p) {
    free(p);
}
static void sys_copy(void* src, void* dst, size_t n) {
    memmove(dst, src, n);
}

/* DOS date and time of a CAB entry, local time as the cabinet stores it, as Unix seconds. The last one is
 * kept: files of a cabinet often share one time, and each mktime looks at the time zone file again. */
static int64_t entry_time(const struct mscabd_file* f) {
    static struct {
        int y, m, d, h, mi, s;
        int64_t t;
        int set;
    } last;
    if (last.set && last.y == f->date_y && last.m == f->date_m && last.d == f->date_d &&
        last.h == f->time_h && last.mi == f->time_m && last.s == f->time_s)
        return last.t;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = f->date_y - 1900;
    tm.tm_mon = f->date_m - 1;
    tm.tm_mday = f->date_d;
    tm.tm_hour = f->time_h;
    tm.tm_min = f->time_m;
    tm.tm_sec = f->time_s;
    tm.tm_isdst = -1;
    if (f->date_m < 1 || f->date_m > 12 || f->date_d < 1 || f->date_d > 31) return -1;
    time_t t = mktime(&tm);
    last.y = f->date_y, last.m = f->date_m, last.d = f->date_d;
    last.h = f->time_h, last.mi = f->time_m, last.s = f->time_s;
    last.t = t == (time_t)-1 ? -1 : (int64_t)t;
    last.set = 1;
    return last.t;
}

static const char* method_name(const struct mscabd_folder* fol) {
    switch (fol ? MSCABD_COMP_METHOD(fol->comp_type) : -1) {
    case MSCAB_COMP_NONE:
        return "none";
    case MSCAB_COMP_MSZIP:
        return "MSZIP";
    case MSCAB_COMP_QUANTUM:
        return "Quantum";
    case MSCAB_COMP_LZX:
        return "LZX";
    }
    return "?";
}

static int open_reason(int err) {
    switch (err) {
    case MSPACK_ERR_NOMEMORY:
        return QM_R_NO_MEMORY;
    case MSPACK_ERR_READ:
    case MSPACK_ERR_SEEK:
        return QM_R_TRUNCATED;
    default:
        return QM_R_DAMAGED;
    }
}

/* The reason an entry failed from libmspack's error. */
static int extract_reason(int err, int in_set) {
    if (err == MSPACK_ERR_CHECKSUM) return QM_R_CRC;
    if (in_set && (err == MSPACK_ERR_DECRUNCH || err == MSPACK_ERR_DATAFORMAT)) return QM_R_MULTIPART;
    return QM_R_DATA;
}

/* A file of the cabinet with where its data lies: files are handled in the order of their data, so that
 * each folder is decoded once from its start (libmspack restarts a folder for a file lying before the one
 * handled last; a cabinet listing its files from the end backwards would cost the square of its size). */
typedef struct placed {
    struct mscabd_file* file;
    unsigned folder; /* index in the folder list; files without a folder after all others */
    size_t order;    /* index in the file list */
} placed;

static int by_data(const void* a, const void* b) {
    const placed* x = a;
    const placed* y = b;
    if (x->folder != y->folder) return x->folder < y->folder ? -1 : 1;
    if (x->file->offset != y->file->offset) return x->file->offset < y->file->offset ? -1 : 1;
    return x->order < y->order ? -1 : x->order > y->order;
}

typedef struct folder_ref {
    const struct mscabd_folder* folder;
    unsigned index;
} folder_ref;

static int by_address(const void* a, const void* b) {
    const folder_ref* x = a;
    const folder_ref* y = b;
    return x->folder < y->folder ? -1 : x->folder > y->folder;
}

/* The files in the order of their data; NULL when out of memory. *count is the number of files. */
static placed* files_in_data_order(struct mscabd_cabinet* cab, size_t* count) {
    size_t nfiles = 0, nfolders = 0;
    for (struct mscabd_file* f = cab->files; f; f = f->next)
        nfiles++;
    for (struct mscabd_folder* d = cab->folders; d; d = d->next)
        nfolders++;
    placed* list = malloc((nfiles ? nfiles : 1) * sizeof *list);
    folder_ref* refs = malloc((nfolders ? nfolders : 1) * sizeof *refs);
    if (!list || !refs) {
        free(list);
        free(refs);
        return NULL;
    }
    unsigned i = 0;
    for (struct mscabd_folder* d = cab->folders; d; d = d->next, i++)
        refs[i] = (folder_ref){d, i};
    qsort(refs, nfolders, sizeof *refs, by_address);
    size_t k = 0;
    for (struct mscabd_file* f = cab->files; f; f = f->next, k++) {
        folder_ref key = {f->folder, 0};
        folder_ref* r = f->folder ? bsearch(&key, refs, nfolders, sizeof *refs, by_address) : NULL;
        list[k] = (placed){f, r ? r->index : (unsigned)nfolders, k};
    }
    free(refs);
    qsort(list, nfiles, sizeof *list, by_data);
    *count = nfiles;
    return list;
}

/* Testing: each folder decoded once, from its start to the end of the file reaching furthest, counting
 * the bytes that decoded cleanly. good[k] and err[k] describe the folder of list[k]. */
static void test_folders(struct mscab_decompressor* cabd, cab_system* cs, const placed* list, size_t n,
                         uint64_t* good, int* err) {
    for (size_t a = 0; a < n;) {
        size_t b = a;
        uint64_t end = 0;
        struct mscabd_file* furthest = list[a].file;
        for (; b < n && list[b].folder == list[a].folder; b++) {
            uint64_t e = (uint64_t)list[b].file->offset + list[b].file->length;
            if (e > end) {
                end = e;
                furthest = list[b].file;
            }
        }
        uint64_t count = 0;
        /* Also when nothing needs decoding: libmspack still checks the folder (a set's missing part). */
        struct mscabd_file whole = *furthest;
        whole.next = NULL;
        whole.offset = 0;
        whole.length = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : (unsigned)end;
        cs->output.count = &count;
        int rc = cabd->extract(cabd, &whole, OUTPUT_NAME);
        cs->output.count = NULL;
        for (size_t k = a; k < b; k++) {
            good[k] = count;
            err[k] = rc;
        }
        a = b;
        if (cs->output.stopped) {
            for (size_t k = b; k < n; k++) {
                good[k] = 0;
                err[k] = MSPACK_ERR_WRITE;
            }
            break;
        }
    }
}

int qm_cab_walk(qm_job* job) {
    cab_system cs;
    memset(&cs, 0, sizeof cs);
    cs.sys.open = sys_open;
    cs.sys.close = sys_close;
    cs.sys.read = sys_read;
    cs.sys.write = sys_write;
    cs.sys.seek = sys_seek;
    cs.sys.tell = sys_tell;
    cs.sys.message = sys_message;
    cs.sys.alloc = sys_alloc;
    cs.sys.free = sys_free;
    cs.sys.copy = sys_copy;
    cs.job = job;
    cs.output.job = job;
    cs.output.is_output = 1;

    /* The parts fill the payload exactly: each header gives its part's total size, and a part that
     * continues into a next one is followed by it when the payload holds the set (a later part has the
     * set's id and the next sequence number, and says it continues a previous one). */
    int rc = 0, incomplete = 0;
    size_t cap = 0;
    for (uint64_t at = 0; !rc;) {
        unsigned char head[36];
        if (qm_job_read(job, at, head, sizeof head) != (long)sizeof head ||
            qm_le32(head) != QM_CAB_SIGNATURE) {
            rc = QM_R_DAMAGED;
            break;
        }
        if (cs.nparts == cap) {
            size_t more = cap ? cap * 2 : 4;
            cab_file* p = realloc(cs.parts, more * sizeof *p);
            char(*n)[PART_NAME_SIZE] = p ? realloc(cs.names, more * sizeof *n) : NULL;
            if (p) cs.parts = p;
            if (n) cs.names = n;
            if (!p || !n) {
                rc = QM_R_NO_MEMORY;
                break;
            }
            cap = more;
        }
        uint64_t total = qm_le32(head + 8);
        cab_file* part = &cs.parts[cs.nparts];
        memset(part, 0, sizeof *part);
        part->job = job;
        part->ahead = &cs.ahead;
        part->base = at;
        part->length = total;
        part_name(cs.names[cs.nparts], cs.nparts);
        cs.nparts++;
        if (total > job->length - at) {
            rc = QM_R_TRUNCATED;
            break;
        }
        if (total < 36) { /* a header's size field that cannot be: the payload holds more than it says */
            rc = QM_R_TRAILING_DATA;
            break;
        }
        at += total;
        incomplete = (qm_le16(head + 30) & QM_CAB_FLAG_NEXT) != 0;
        if (at == job->length) break;
        unsigned char next[36];
        if (!incomplete || qm_job_read(job, at, next, sizeof next) != (long)sizeof next ||
            qm_le32(next) != QM_CAB_SIGNATURE || !(qm_le16(next + 30) & QM_CAB_FLAG_PREV) ||
            qm_le16(next + 32) != qm_le16(head + 32) ||
            (unsigned)qm_le16(next + 34) != qm_le16(head + 34) + 1u) {
            rc = QM_R_TRAILING_DATA;
            break;
        }
    }
    struct mscab_decompressor* cabd = NULL;
    struct mscabd_cabinet* cab = NULL;
    if (!rc) {
        cabd = mspack_create_cab_decompressor(&cs.sys);
        if (!cabd) rc = QM_R_NO_MEMORY;
    }
    if (!rc) {
        cabd->set_param(cabd, MSCABD_PARAM_DECOMPBUF, 65536);
        cab = cabd->open(cabd, cs.names[0]);
        if (!cab) rc = open_reason(cabd->last_error(cabd));
        struct mscabd_cabinet* last = cab;
        for (size_t k = 1; k < cs.nparts && !rc; k++) {
            struct mscabd_cabinet* next = cabd->open(cabd, cs.names[k]);
            if (!next) {
                rc = open_reason(cabd->last_error(cabd));
            } else if (cabd->append(cabd, last, next) != MSPACK_ERR_OK) {
                cabd->close(cabd, next);
                rc = QM_R_DAMAGED;
            } else {
                last = next;
            }
        }
        if (rc && cab) {
            cabd->close(cabd, cab);
            cab = NULL;
        }
    }
    if (rc) {
        if (cabd) mspack_destroy_cab_decompressor(cabd);
        free(cs.parts);
        free(cs.names);
        job->fatal = rc;
        job->ui->problem(job->ui->ctx, NULL, rc, "");
        return rc;
    }
    size_t nfiles = 0;
    placed* list = files_in_data_order(cab, &nfiles);
    int testing = job->opt->mode == QM_MODE_TEST;
    uint64_t* good = testing && list ? malloc((nfiles ? nfiles : 1) * sizeof *good) : NULL;
    int* errs = testing && list ? malloc((nfiles ? nfiles : 1) * sizeof *errs) : NULL;
    if (!list || (testing && (!good || !errs))) {
        job->fatal = QM_R_NO_MEMORY;
        job->ui->problem(job->ui->ctx, NULL, QM_R_NO_MEMORY, "");
    }
    if (list && (!testing || (good && errs)) && qm_job_open_dest(job) == 0) {
        /* Only a set whose other parts are not here fails for want of them. */
        int in_set = incomplete || (cab->flags & MSCAB_HDR_PREVCAB) != 0;
        if (testing) test_folders(cabd, &cs, list, nfiles, good, errs);
        qm_name name;
        /* The files that will be written, for the free-space check. */
        for (size_t k = 0; k < nfiles && job->opt->mode == QM_MODE_EXTRACT; k++) {
            qm_cab_entry_name(list[k].file->filename, list[k].file->attribs, job->opt->rules, &name);
            qm_job_plan(job, &name, list[k].file->length);
        }
        for (size_t k = 0; k < nfiles && !job->fatal; k++) {
            struct mscabd_file* f = list[k].file;
            qm_cab_entry_name(f->filename, f->attribs, job->opt->rules, &name);
            /* A test writes no file: its entries need no time (each conversion looks at the time zone file).
             */
            qm_extract_entry info = {name.display,           f->length, 0, testing ? -1 : entry_time(f),
                                     method_name(f->folder), 0};
            unsigned mode = (f->attribs & MSCAB_ATTRIB_RDONLY) ? 0444 : 0666;
            int want = qm_job_begin(job, &name, &info, mode);
            if (want < 0) break;
            if (want == 0) continue;
            int reason = 0;
            if (testing) {
                uint64_t end = (uint64_t)f->offset + f->length;
                if (cs.output.stopped && end > good[k])
                    reason = QM_R_STOPPED;
                else if (errs[k] != MSPACK_ERR_OK && (end > good[k] || !f->folder))
                    reason = extract_reason(errs[k], in_set);
            } else {
                int err = cabd->extract(cabd, f, OUTPUT_NAME);
                if (job->write_error)
                    reason = job->write_error;
                else if (err == MSPACK_ERR_OK && job->fed != f->length)
                    reason = QM_R_DATA;
                else if (err != MSPACK_ERR_OK)
                    reason = extract_reason(err, in_set);
            }
            if (qm_job_end(job, reason, "") < 0) break;
        }
    }
    free(good);
    free(errs);
    free(list);
    cabd->close(cabd, cab);
    mspack_destroy_cab_decompressor(cabd);
    free(cs.parts);
    free(cs.names);
    return job->fatal;
}
