/* LZH archives: headers through liblhasa, reading only the payload range through a stream of our own;
 * the static Huffman methods (-lh4- to -lh7-) decoded by our own decoder, every other method by liblhasa. */
#include "crc16.h"
#include "extract_job.h"
#include "le.h"
#include "lh_decode.h"

#include <lha_decoder.h>
#include <lha_file_header.h>
#include <lha_input_stream.h>
#include <lha_reader.h>
#include <stdlib.h>
#include <string.h>

#define READ_BLOCK (64u * 1024)
#define DECODE_BLOCK (256u * 1024)

typedef struct lzh_stream {
    qm_job* job;
    uint64_t pos; /* logical position in the payload */
    int io_error;
    uint64_t buf_pos;
    size_t buf_len;
    unsigned char buf[READ_BLOCK];
} lzh_stream;

static int stream_read(void* handle, void* out, size_t n) {
    lzh_stream* s = handle;
    size_t done = 0;
    while (done < n) {
        if (s->pos >= s->buf_pos && s->pos < s->buf_pos + s->buf_len) {
            size_t off = (size_t)(s->pos - s->buf_pos), take = s->buf_len - off;
            if (take > n - done) take = n - done;
            memcpy((unsigned char*)out + done, s->buf + off, take);
            done += take;
            s->pos += take;
            continue;
        }
        long got = qm_job_read(s->job, s->pos, s->buf, sizeof s->buf);
        if (got < 0) {
            s->io_error = 1;
            return done ? (int)done : -1;
        }
        if (got == 0) break;
        s->buf_pos = s->pos;
        s->buf_len = (size_t)got;
    }
    return (int)done;
}

static int stream_skip(void* handle, size_t n) {
    lzh_stream* s = handle;
    if (n > s->job->length - s->pos) {
        s->pos = s->job->length;
        return 0;
    }
    s->pos += n;
    return 1;
}

static void stream_close(void* handle) {
    (void)handle;
}

static const LHAInputStreamType stream_type = {stream_read, stream_skip, stream_close};

typedef struct lzh_reader {
    lzh_stream* stream;
    LHAInputStream* in;
    LHAReader* reader;
} lzh_reader;

static int reader_open(lzh_reader* r, qm_job* job) {
    memset(r, 0, sizeof *r);
    r->stream = calloc(1, sizeof *r->stream);
    if (!r->stream) return QM_R_NO_MEMORY;
    r->stream->job = job;
    r->in = lha_input_stream_new(&stream_type, r->stream);
    r->reader = r->in ? lha_reader_new(r->in) : NULL;
    if (!r->reader) return QM_R_NO_MEMORY;
    /* Folders are reported where they stand in the archive, not replayed at their end. */
    lha_reader_set_dir_policy(r->reader, LHA_READER_DIR_PLAIN);
    return 0;
}

static void reader_close(lzh_reader* r) {
    if (r->reader) lha_reader_free(r->reader);
    if (r->in) lha_input_stream_free(r->in);
    free(r->stream);
}

/* The name bytes as the header stores them (liblhasa's own copy has '\' turned into '/', which breaks
 * Shift-JIS characters whose trail byte is 0x5C): the base name of level 0/1 headers, the file name (0x01)
 * and folder name (0x02) extended headers of levels 1 to 3. */
typedef struct raw_name {
    const unsigned char *file, *dir;
    size_t file_len, dir_len;
} raw_name;

static void raw_names(const LHAFileHeader* h, raw_name* out) {
    const unsigned char* raw = h->raw_data;
    size_t len = h->raw_data_len;
    memset(out, 0, sizeof *out);
    size_t ext = 0, width = 2;
    unsigned long next = 0;
    if (h->header_level <= 1 && len >= 22 && 22u + raw[21] <= len) {
        out->file = raw + 22;
        out->file_len = raw[21];
        if (h->header_level == 1 && (size_t)raw[0] + 2 <= len && raw[0] >= 2) {
            ext = (size_t)raw[0] + 2;
            next = qm_le16(raw + ext - 2);
        }
    } else if (h->header_level == 2 && len >= 26) {
        ext = 26;
        next = qm_le16(raw + 24);
    } else if (h->header_level == 3 && len >= 32) {
        ext = 32;
        width = 4;
        next = qm_le32(raw + 28);
    }
    while (next != 0 && next >= 1 + width && next <= len - ext && ext < len) {
        const unsigned char* e = raw + ext;
        size_t data_len = next - 1 - width;
        if (e[0] == 0x01) {
            out->file = e + 1;
            out->file_len = data_len;
        } else if (e[0] == 0x02) {
            out->dir = e + 1;
            out->dir_len = data_len;
        }
        ext += next;
        next = width == 2 ? qm_le16(e + next - 2) : qm_le32(e + next - 4);
    }
    /* A name ends at its first zero byte: Amiga archivers store a file note after it. */
    const unsigned char* nul;
    if (out->file && (nul = memchr(out->file, 0, out->file_len)) != NULL)
        out->file_len = (size_t)(nul - out->file);
    if (out->dir && (nul = memchr(out->dir, 0, out->dir_len)) != NULL)
        out->dir_len = (size_t)(nul - out->dir);
}

static void header_name(const LHAFileHeader* h, int rules, qm_name* name) {
    raw_name rn;
    raw_names(h, &rn);
    qm_name_init(name, rules);
    /* Archivers of DOS and Windows (LHMelt, for one) store folders from the root as "\dir\name": their
     * leading separator is dropped. From any other system a leading separator is an absolute path. */
    name->drop_root = h->os_type == LHA_OS_TYPE_UNKNOWN || h->os_type == LHA_OS_TYPE_MSDOS ||
                      h->os_type == LHA_OS_TYPE_WIN95 || h->os_type == LHA_OS_TYPE_WINNT ||
                      h->os_type == LHA_OS_TYPE_OS2;
    if (h->symlink_target) {
        /* liblhasa has split "name|target" already; the name part is enough for the report. */
        const char* p = h->path ? h->path : "";
        const char* f = h->filename ? h->filename : "";
        int enc =
            qm_name_pick_encoding((const unsigned char*)p, strlen(p), (const unsigned char*)f, strlen(f));
        qm_name_append(name, (const unsigned char*)p, strlen(p), enc, 0);
        qm_name_append(name, (const unsigned char*)f, strlen(f), enc, 0);
    } else {
        int enc = qm_name_pick_encoding(rn.dir, rn.dir_len, rn.file, rn.file_len);
        if (rn.dir) qm_name_append(name, rn.dir, rn.dir_len, enc, 1);
        if (rn.file) qm_name_append(name, rn.file, rn.file_len, enc, 0);
    }
    qm_name_finish(name);
}

static int is_folder(const LHAFileHeader* h) {
    return strcmp(h->compress_method, LHA_COMPRESS_TYPE_DIR) == 0 && !h->symlink_target;
}

/* Walks the headers without decoding: every header must parse, the first must start the payload, and
 * the last entry's data must end at the payload's end (an end-of-archive zero byte may follow). */
static int check_structure(qm_job* job) {
    lzh_reader r;
    int rc = reader_open(&r, job);
    uint64_t next = 0;
    int first = 1;
    LHAFileHeader* h;
    while (rc == 0 && (h = lha_reader_next_file(r.reader)) != NULL) {
        uint64_t data = r.stream->pos;
        if (first && data != h->raw_data_len) rc = QM_R_DAMAGED;
        first = 0;
        next = data + h->compressed_length;
        if (!is_folder(h) && !h->symlink_target) job->declared += h->length;
    }
    if (rc == 0 && r.stream->io_error) rc = QM_R_SELF_UNREADABLE;
    if (rc == 0 && next != job->length) {
        unsigned char b = 1;
        if (next > job->length) {
            rc = QM_R_TRUNCATED;
        } else if (qm_job_read(job, next, &b, 1) != 1) {
            rc = QM_R_SELF_UNREADABLE;
        } else if (b != 0) {
            rc = job->length - next < 21 ? QM_R_TRUNCATED : QM_R_DAMAGED;
        } else if (next + 1 != job->length) {
            rc = QM_R_TRAILING_DATA;
        }
    }
    reader_close(&r);
    return rc;
}

/* One static Huffman entry, its compressed data read straight from the payload (liblhasa skips over it
 * at the next header). */
typedef struct static_entry {
    qm_job* job;
    uint64_t pos, end;
    unsigned crc;
    int io_error;
    int werr;
} static_entry;

static long static_read(void* ctx, uint8_t* buf, size_t cap) {
    static_entry* s = ctx;
    if (cap > s->end - s->pos) cap = (size_t)(s->end - s->pos);
    if (cap == 0) return 0;
    long got = qm_job_read(s->job, s->pos, buf, cap);
    if (got < 0) {
        s->io_error = 1;
        return -1;
    }
    s->pos += (uint64_t)got;
    return got;
}

static int static_write(void* ctx, const uint8_t* data, size_t len) {
    static_entry* s = ctx;
    s->crc = qm_crc16_update(s->crc, data, len);
    s->werr = qm_job_data(s->job, data, len);
    return s->werr;
}

/* The reason the entry failed, 0 when it extracted whole. */
static int extract_static(qm_job* job, uint64_t data, const LHAFileHeader* h, int method, void* work) {
    static_entry s = {job, data, data + h->compressed_length, 0, 0, 0};
    qm_lh_io io = {static_read, static_write, &s};
    int rc = qm_lh_decode_stream(method, h->length, &io, work);
    if (s.werr) return s.werr;
    if (s.io_error) return QM_R_SELF_UNREADABLE;
    if (rc != QM_LH_OK || s.crc != h->crc) return QM_R_CRC;
    return 0;
}

int qm_lzh_extract(qm_job* job) {
    int rc = check_structure(job);
    if (rc) {
        job->fatal = rc;
        job->ui->problem(job->ui->ctx, NULL, rc, "");
        return rc;
    }
    if (qm_job_open_dest(job)) return job->fatal;

    unsigned char* buf = malloc(DECODE_BLOCK);
    lzh_reader r;
    rc = buf ? reader_open(&r, job) : QM_R_NO_MEMORY;
    if (rc) {
        free(buf);
        if (buf) reader_close(&r);
        job->fatal = rc;
        job->ui->problem(job->ui->ctx, NULL, rc, "");
        return rc;
    }
    LHAFileHeader* h;
    qm_name name;
    void* work = NULL;
    while (!job->fatal && (h = lha_reader_next_file(r.reader)) != NULL) {
        uint64_t data = r.stream->pos;
        header_name(h, job->opt->rules, &name);
        qm_extract_entry info = {name.display,
                                 h->length,
                                 h->compressed_length,
                                 h->timestamp ? (int64_t)h->timestamp : -1,
                                 h->symlink_target ? "link" : h->compress_method,
                                 is_folder(h)};
        if (info.is_folder) {
            qm_job_folder(job, &name, &info);
            continue;
        }
        unsigned mode = LHA_FILE_HAVE_EXTRA(h, LHA_FILE_UNIX_PERMS) ? (h->unix_perms & 0777) : 0666;
        int want = qm_job_begin(job, &name, &info, mode, h->symlink_target != NULL);
        if (want < 0) break;
        if (want == 0) continue;
        if (lha_decoder_for_name(h->compress_method) == NULL) {
            if (qm_job_end(job, QM_R_METHOD, h->compress_method) < 0) break;
            continue;
        }
        int method = qm_lh_method(h->compress_method);
        if (method && !h->symlink_target) {
            if (!work && (work = malloc(qm_lh_stream_size())) == NULL) {
                if (qm_job_end(job, QM_R_NO_MEMORY, "") < 0) break;
                continue;
            }
            if (qm_job_end(job, extract_static(job, data, h, method, work), "") < 0) break;
            continue;
        }
        unsigned crc = 0;
        uint64_t total = 0;
        int werr = 0;
        size_t n;
        while ((n = lha_reader_read(r.reader, buf, DECODE_BLOCK)) > 0) {
            crc = qm_crc16_update(crc, buf, n);
            total += n;
            if ((werr = qm_job_data(job, buf, n)) != 0) break;
        }
        int reason = werr;
        if (!reason && r.stream->io_error) reason = QM_R_SELF_UNREADABLE;
        if (!reason && (total != h->length || crc != h->crc)) reason = QM_R_CRC;
        if (qm_job_end(job, reason, "") < 0) break;
    }
    reader_close(&r);
    free(work);
    free(buf);
    return job->fatal;
}
