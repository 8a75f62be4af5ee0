/* CAB archives through libmspack, with an mspack_system of our own: the cabinet is the payload range of
 * the program file, and the output goes to the job's checked writer. */
#include "sfx_job.h"

#include <mspack.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Unpacks a cabinet held in the job's payload by giving libmspack a set of file callbacks instead
   of real files. libmspack opens two made-up names: reads on the first go to qm_job_read, and
   writes on the second go to qm_job_data. qm_cab_walk drives it all: it checks the header, opens
   the cabinet, then takes each entry through qm_job_begin, extract and qm_job_end. The job carries
   the shared state, and its fatal field is both the reason to stop and the result. */
#define PAYLOAD_NAME "\x01payload"
#define OUTPUT_NAME "\x01output"

/* libmspack's file handles are opaque to it: ours carry the job and a position. */
typedef struct cab_file {
    qm_job* job;
    /* Keeps the two directions apart: reading and seeking refuse the output handle, writing
       refuses the input one. */
    int is_output;
    uint64_t pos;
} cab_file;
#define FILE_OF(f) ((cab_file*)(void*)(f))
#define HANDLE_OF(f) ((struct mspack_file*)(void*)(f))

typedef struct cab_system {
    struct mspack_system sys; /* first: libmspack hands this pointer back to us */
    qm_job* job;
    cab_file input, output;
} cab_system;

/* Both handles live inside cab_system, so opening allocates nothing and sys_close has nothing to
   release. Opening the payload again returns the same handle, rewound to the start. */
static struct mspack_file* sys_open(struct mspack_system* self, const char* name, int mode) {
    cab_system* cs = (cab_system*)self;
    if (strcmp(name, PAYLOAD_NAME) == 0 && mode == MSPACK_SYS_OPEN_READ) {
        cs->input.pos = 0;
        return HANDLE_OF(&cs->input);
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
    long got = qm_job_read(f->job, f->pos, buf, (size_t)n);
    if (got > 0) f->pos += (uint64_t)got;
    return (int)got;
}

static int sys_write(struct mspack_file* h, void* buf, int n) {
    cab_file* f = FILE_OF(h);
    if (!f || !f->is_output || n < 0) return -1;
    /* A refused write makes extract fail with an error of libmspack's own; qm_cab_walk therefore
       looks at the job's write_error first. */
    return qm_job_data(f->job, buf, (size_t)n) == 0 ? n : -1;
}

static int sys_seek(struct mspack_file* h, off_t offset, int mode) {
    cab_file* f = FILE_OF(h);
    if (!f) return -1;
    int64_t base = mode == MSPACK_SYS_SEEK_START ? 0
                   : mode == MSPACK_SYS_SEEK_CUR ? (int64_t)f->pos
                                                 : (int64_t)f->job->length;
    int64_t to = base + (int64_t)offset;
    /* Seeking exactly to the end is allowed: with a length of 100, position 100 is accepted and
       101 refused. */
    if (f->is_output || to < 0 || (uint64_t)to > f->job->length) return -1;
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
/* libmspack passes the source first and the destination second, the reverse of memmove. */
static void sys_copy(void* src, void* dst, size_t n) {
    memmove(dst, src, n);
}

/* DOS date and time of a CAB entry, local time as the cabinet stores it, as Unix seconds. */
static int64_t entry_time(const struct mscabd_file* f) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    /* struct tm counts years from 1900 and months from 0, so 2024 becomes 124 and January 0. */
    tm.tm_year = f->date_y - 1900;
    tm.tm_mon = f->date_m - 1;
    tm.tm_mday = f->date_d;
    tm.tm_hour = f->time_h;
    tm.tm_min = f->time_m;
    tm.tm_sec = f->time_s;
    /* Lets mktime work out whether summer time applied on that date, as the cabinet doesn't record
       it. */
    tm.tm_isdst = -1;
    if (f->date_m < 1 || f->date_m > 12 || f->date_d < 1 || f->date_d > 31) return -1;
    time_t t = mktime(&tm);
    return t == (time_t)-1 ? -1 : (int64_t)t;
}

static const char* method_name(const struct mscabd_folder* fol) {
    /* The macro keeps only the method part of the type, which for LZX also carries the window
       size. An entry without a folder gives -1 and so "?". */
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
    /* sys_seek refuses positions beyond the payload, so a failed read or seek while opening is
       taken as missing data. */
    case MSPACK_ERR_READ:
    case MSPACK_ERR_SEEK:
        return QM_R_TRUNCATED;
    default:
        return QM_R_DAMAGED;
    }
}

/* Returns 0, or the reason that ended the whole walk. A single entry's failure goes to qm_job_end
   and the walk continues, unless that call returns a negative value or the job turns fatal. */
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
    cs.input.job = cs.output.job = job;
    cs.output.is_output = 1;

    /* The cabinet must fill the payload exactly: its header's total size is the payload's length. */
    unsigned char head[12];
    int rc = 0;
    if (qm_job_read(job, 0, head, sizeof head) != (long)sizeof head || memcmp(head, "MSCF", 4) != 0) {
        rc = QM_R_DAMAGED;
    } else {
        /* Bytes 8 to 11 hold the size, lowest byte first: 00 10 00 00 is 4096. The casts matter
           for the top byte, which could overflow an int when shifted by 24. */
        uint64_t total =
            head[8] | (uint64_t)head[9] << 8 | (uint64_t)head[10] << 16 | (uint64_t)head[11] << 24;
        if (total > job->length) rc = QM_R_TRUNCATED;
        if (total < job->length) rc = QM_R_TRAILING_DATA;
    }
    struct mscab_decompressor* cabd = NULL;
    struct mscabd_cabinet* cab = NULL;
    if (!rc) {
        cabd = mspack_create_cab_decompressor(&cs.sys);
        if (!cabd) rc = QM_R_NO_MEMORY;
    }
    if (!rc) {
        cabd->set_param(cabd, MSCABD_PARAM_DECOMPBUF, 65536);
        cab = cabd->open(cabd, PAYLOAD_NAME);
        if (!cab) rc = open_reason(cabd->last_error(cabd));
    }
    if (rc) {
        if (cabd) mspack_destroy_cab_decompressor(cabd);
        /* Nothing has been unpacked yet, so the problem is reported without an entry name and for
           the archive as a whole. */
        job->fatal = rc;
        job->ui->problem(job->ui->ctx, NULL, rc, "");
        return rc;
    }
    for (struct mscabd_file* f = cab->files; f; f = f->next)
        job->declared += f->length;
    if (qm_job_open_dest(job) == 0) {
        int in_set = (cab->flags & (MSCAB_HDR_PREVCAB | MSCAB_HDR_NEXTCAB)) != 0;
        qm_name name;
        for (struct mscabd_file* f = cab->files; f && !job->fatal; f = f->next) {
            const unsigned char* raw = (const unsigned char*)f->filename;
            qm_name_init(&name, job->opt->rules);
            qm_name_append(&name, raw, strlen(f->filename),
                           (f->attribs & MSCAB_ATTRIB_UTF_NAME) ? QM_ENC_UTF8 : QM_ENC_CP932, 0);
            qm_name_finish(&name);
            qm_sfx_entry info = {name.display, f->length, 0, entry_time(f), method_name(f->folder), 0};
            unsigned mode = (f->attribs & MSCAB_ATTRIB_RDONLY) ? 0444 : 0666;
            int want = qm_job_begin(job, &name, &info, mode, 0);
            /* A negative answer ends the walk; 0 skips this entry, with neither extract nor
               qm_job_end called for it. */
            if (want < 0) break;
            if (want == 0) continue;
            int err = cabd->extract(cabd, f, OUTPUT_NAME);
            int reason = 0;
            /* The order matters: a write error also shows up as a libmspack error and would
               otherwise be reported as bad data. Next, a success that delivered too little, say 90
               bytes of a declared 100, still counts as a failure. */
            if (job->write_error) {
                reason = job->write_error;
            } else if (err == MSPACK_ERR_OK && job->fed != f->length) {
                reason = QM_R_DATA;
            } else if (err == MSPACK_ERR_CHECKSUM) {
                reason = QM_R_CRC;
            } else if (err != MSPACK_ERR_OK) {
                /* In a cabinet set, an entry's data may continue in another cabinet, which
                   sys_open refuses to open, so a decoding error there is put down to the missing
                   part. */
                reason = in_set && (err == MSPACK_ERR_DECRUNCH || err == MSPACK_ERR_DATAFORMAT)
                             ? QM_R_MULTIPART
                             : QM_R_DATA;
            }
            if (qm_job_end(job, reason, "") < 0) break;
        }
    }
    /* The cabinet is closed while its decompressor still exists, and both go before cs leaves
       scope, because libmspack calls back through cs.sys to free its memory. */
    cabd->close(cabd, cab);
    mspack_destroy_cab_decompressor(cabd);
    return job->fatal;
}
