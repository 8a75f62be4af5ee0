/* The 16-bit extractor of the DOS and Win16 modules (extract16.h): a self-extracting program's extraction
 * for real-mode MS-DOS and for Windows 3.x.
 *
 *   FOO.EXE [-d DIR] [-l] [-t] [-y] [-q]
 *
 * It finds its own file (the host says where), reads the trailer at its end, checks the CRC-32 of
 * the payload (an LZH archive), walks every header once to reserve the names that fit MS-DOS as they are,
 * then extracts (or lists, or tests) entry by entry. Each file is written under a temporary name and
 * renamed only when it is complete and its CRC-16 is right; anything that fails is deleted.
 *
 * Exit codes (ERRORLEVEL), the same as every other module's (QM_EXTRACT_EXIT_*):
 *   0  everything was extracted (or listed, or tested) as asked
 *   1  some entries were skipped or failed (unsupported method, refused name, CRC error, write error)
 *   2  nothing more could be done: the archive is damaged, the program cannot read its own file, not
 *      enough memory, the disk is full or the target cannot be written, or Ctrl-C
 *   3  bad command line
 * Inside, the reasons stay apart (EXIT_* below) so that each gets its own message.
 */
#include <string.h>

#include "extract16.h"

#include "dos.h"
#include "dosname.h"
#include "extract_msg.h"
#include "extract_run.h"
#include "extract_visible.h"
#include "lzh_decode.h"
#include "lzh_header.h"
#include "trailer.h"

#define EXIT_OK 0
#define EXIT_SKIPPED 1
#define EXIT_DAMAGED 2
#define EXIT_USAGE 3
#define EXIT_DISK 4
#define EXIT_BREAK 5
#define EXIT_CANNOT_RUN 6
#define EXIT_HELP 7 /* the usage text was asked for: nothing else is done */

#define PATH_SIZE QM_DOS_PATH_SIZE

/* The PSP at offset 0 of our segment (placed there by the linker script). */
extern const uint8_t qm_psp[256];
#define HBUF_SIZE QM_DOS_HEADER_MAX

struct qm16_options qm16_opt;

static int self;         /* handle of our own file */
static uint32_t pay_off; /* payload offset in it   */
static uint32_t pay_len; /* payload length         */
static qm_name_table names;
static uint8_t hbuf[HBUF_SIZE];
static const char* self_path; /* our own file's path ("" when unknown) */
static uint8_t worst;         /* the exit code so far               */
static uint16_t links;        /* symbolic links passed over          */
static uint16_t failures;     /* entries that failed or were skipped */
static uint8_t ja;            /* messages in Japanese (code page 932) */
static const char* prog;      /* this program's name, for messages    */

#define TEXT(id) qm16_text(id)

static void fail(uint8_t code) {
    /* Damage and disk trouble outrank a skipped entry; Ctrl-C outranks everything. */
    if (code > worst) worst = code;
    if (code == EXIT_SKIPPED) failures++;
}

/* ---- output: one line at a time to standard output (redirectable) ---- */

static char line[128];
static uint16_t line_len;

void qm16_out_flush(void) {
    if (line_len) qm16_out(line, line_len);
    line_len = 0;
}
static void out_c(char c) {
    if (line_len >= sizeof line - 1) qm16_out_flush();
    /* The catalogue's texts end their lines with "\n"; DOS's lines end with "\r\n". */
    if (c == '\n') line[line_len++] = '\r';
    line[line_len++] = c;
    if (c == '\n') qm16_out_flush();
}
static void out_s(const char* s) {
    while (*s)
        out_c(*s++);
}
/* An archive's name: control characters could drive the terminal, so they show as %XX, as every module
 * shows them. */
static void out_name(const char* s) {
    char vis[16];
    for (; *s; s++) {
        qm_visible_text(s, 1, 0, vis, sizeof vis);
        out_s(vis);
    }
}
static void out_u(uint32_t v) {
    char d[10];
    int n = 0;
    do
        d[n++] = (char)('0' + v % 10);
    while ((v /= 10) && n < 10);
    while (n)
        out_c(d[--n]);
}
static void out_u_width(uint32_t v, int width) {
    uint32_t t = v;
    int n = 1;
    while (t >= 10) {
        t /= 10;
        n++;
    }
    while (n++ < width)
        out_c(' ');
    out_u(v);
}
static void out_2(uint16_t v) {
    out_c((char)('0' + v / 10 % 10));
    out_c((char)('0' + v % 10));
}
void qm16_out_nl(void) {
    out_c('\n');
}

/* Writes message id of the catalogue with its conversions filled in: each %s takes the next of a and b
 * (shown as names are), %c the first character of the next of them, a number conversion (%d, %lu, %10llu)
 * the next of x and y, with its width. A line break at the text's end is left to the caller. */
void qm16_out_m(uint16_t id, const char* a, const char* b, uint32_t x, uint32_t y) {
    const char* text[2] = {a, b};
    uint32_t num[2] = {x, y};
    uint8_t t = 0, n = 0;
    for (const char* f = TEXT(id); *f; f++) {
        if (f[0] == '\n' && f[1] == 0) break; /* the caller ends the line */
        if (*f != '%') {
            out_c(*f);
            continue;
        }
        uint8_t width = 0;
        while (*++f >= '0' && *f <= '9')
            width = (uint8_t)(width * 10 + (*f - '0'));
        while (*f == 'l')
            f++;
        if (*f == 's')
            out_name(text[t++ & 1]);
        else if (*f == 'c')
            out_c(*text[t++ & 1]);
        else
            out_u_width(num[n++ & 1], width);
    }
}
static void say(uint16_t id) {
    qm16_out_m(id, 0, 0, 0, 0);
    qm16_out_nl();
}

/* What went wrong with the whole archive: "PROG: reason (detail)". */
__attribute__((noinline)) static void whole_reason(uint16_t reason) {
    if (*prog) {
        out_name(prog);
        out_s(": ");
    }
    out_s(TEXT(reason));
}
__attribute__((noinline)) static void whole(uint16_t reason, const char* detail) {
    whole_reason(reason);
    if (detail) {
        out_s(" (");
        out_name(detail);
        out_c(')');
    }
    qm16_out_nl();
}

/* What went wrong with one entry, as the console modules say it: "failed  NAME: reason (detail)", with
 * what (cli_skipped, cli_refused or cli_failed) first. */
static void problem(uint16_t what, const char* name, uint16_t reason, const char* detail) {
    out_s(TEXT(what));
    out_name(name);
    out_s(": ");
    out_s(TEXT(reason));
    if (detail) {
        out_s(" (");
        out_name(detail);
        out_c(')');
    }
    qm16_out_nl();
}

/* ---- paths ---- */

static uint16_t slen(const char* s) {
    return (uint16_t)strlen(s);
}

/* dst = a + '\' + b (a may be empty); 0, or -1 when it does not fit. */
static int join(char* dst, const char* a, const char* b) {
    uint16_t la = slen(a), lb = slen(b);
    int sep = la && a[la - 1] != '\\' && a[la - 1] != ':';
    if ((uint32_t)la + (uint32_t)sep + lb + 1 > PATH_SIZE) return -1;
    memcpy(dst, a, la);
    if (sep) dst[la++] = '\\';
    memcpy(dst + la, b, lb + 1);
    return 0;
}

/* Offset of the last '\' of path that is a separator (not the second byte of a double-byte character), or -1.
 */
static int last_sep(const char* path) {
    const uint8_t* p = (const uint8_t*)path;
    int last = -1;
    for (int i = 0; p[i]; i++) {
        if (qm_dos_pair(p + i, 2)) {
            i++;
            continue;
        }
        if (p[i] == '\\') last = i;
    }
    return last;
}

static int is_folder(const char* path) {
    int a = dos_get_attr(path);
    return a >= 0 && (a & DOS_ATTR_DIR);
}

#define DOS_ATTR_LINK 0x400 /* a folder link or junction, as Windows (and wine) report it */

/* Creates every folder of path up to (not including) its last component, or the whole path as a folder
 * when whole is 1. A folder past the first `own` bytes (the destination, which the user chose and which
 * may go through links) that is a link is never entered: the entry would leave the destination. 0, -1
 * when a folder cannot be made, or -2 when one is a link; the folder in bad. */
static int make_folders(const char* path, int whole, uint16_t own, char* bad) {
    char buf[PATH_SIZE];
    uint16_t n = slen(path);
    memcpy(buf, path, n + 1);
    const uint8_t* p = (const uint8_t*)buf;
    uint16_t start = 0;
    if (n >= 2 && buf[1] == ':') start = 2;
    if (buf[start] == '\\') start++;
    for (uint16_t i = start; i <= n; i++) {
        if (i + 1 < n && qm_dos_pair(p + i, 2)) {
            i++;
            continue;
        }
        int end = (i == n);
        if (!(buf[i] == '\\' || (end && whole)) || i == start) continue;
        char keep = buf[i];
        buf[i] = 0;
        int a = dos_get_attr(buf);
        int r = i > own && a >= 0 && (a & DOS_ATTR_LINK) ? -2 : 0;
        if (!r && !(a >= 0 && (a & DOS_ATTR_DIR)) && dos_mkdir(buf) != 0 && !is_folder(buf)) r = -1;
        if (r) {
            memcpy(bad, buf, slen(buf) + 1);
            return r;
        }
        buf[i] = keep;
    }
    return 0;
}

/* Whether a short path the names would take is already in the target folder, in any form. */
static int on_disk(const char* rel) {
    char p[PATH_SIZE];
    return join(p, qm16_opt.dir, rel) == 0 && dos_get_attr(p) >= 0;
}

/* ---- our own file ---- */

static int read_at(uint32_t off, void* buf, uint16_t n) {
    if (dos_seek(self, off, 0, 0) != 0) return -1;
    uint16_t done = 0;
    while (done < n) {
        int got = dos_read(self, (uint8_t*)buf + done, (uint16_t)(n - done));
        if (got <= 0) return -1;
        done = (uint16_t)(done + got);
    }
    return 0;
}

/* Opens our file, reads and checks the trailer and the payload's CRC-32. Returns an exit code. */
static uint8_t open_payload(uint8_t* flags) {
    self = self_path[0] ? dos_open_read(self_path) : -1;
    if (self < 0) {
        whole(QM_MSG_R_SELF_UNREADABLE, self_path[0] ? self_path : 0);
        return EXIT_CANNOT_RUN;
    }
    uint32_t size;
    unsigned char raw[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer t;
    if (dos_seek(self, 0, 2, &size) != 0 || size < QM_SFX_TRAILER_SIZE ||
        read_at(size - QM_SFX_TRAILER_SIZE, raw, QM_SFX_TRAILER_SIZE) != 0 ||
        qm_sfx_trailer_decode(raw, &t) != 0) {
        whole(QM_MSG_R_NO_TRAILER, 0);
        return EXIT_DAMAGED;
    }
    if (t.kind != QM_SFX_KIND_LZH) {
        whole(QM_MSG_R_BAD_KIND, 0);
        return EXIT_DAMAGED;
    }
    /* 64-bit offsets: anything a DOS file can hold has zero high halves. */
    uint32_t limit = size - QM_SFX_TRAILER_SIZE;
    if ((t.payload_offset >> 32) != 0 || (t.payload_length >> 32) != 0 ||
        (uint32_t)t.payload_offset > limit ||
        (uint32_t)t.payload_length > limit - (uint32_t)t.payload_offset) {
        whole(QM_MSG_R_BAD_RANGE, 0);
        return EXIT_DAMAGED;
    }
    pay_off = (uint32_t)t.payload_offset;
    pay_len = (uint32_t)t.payload_length;
    *flags = t.flags;

    if (dos_seek(self, pay_off, 0, 0) != 0) return EXIT_DAMAGED;
    uint32_t crc = 0, left = pay_len;
    while (left) {
        uint16_t n = left < HBUF_SIZE ? (uint16_t)left : (uint16_t)HBUF_SIZE;
        int got = dos_read(self, hbuf, n);
        if (got <= 0) {
            whole(QM_MSG_R_TRUNCATED, 0);
            return EXIT_DAMAGED;
        }
        crc = qm_crc32_update(crc, hbuf, (size_t)got);
        left -= (uint32_t)got;
        if (dos_break) return EXIT_BREAK;
    }
    if (crc != t.payload_crc32) {
        whole(QM_MSG_R_PAYLOAD_CRC, 0);
        return EXIT_DAMAGED;
    }
    return EXIT_OK;
}

/* ---- walking the archive ---- */

typedef int (*visit_fn)(qm_lzh_header* h, enum qm_lzh_header_result hr, uint32_t data_off);
#define VISIT_GO_ON 0 /* anything else is the exit code to stop with */

static qm_lzh_header hdr;

/* Calls visit for every entry; returns EXIT_OK, EXIT_DAMAGED (after saying why), or the stop code. */
static uint8_t walk(visit_fn visit) {
    uint32_t pos = 0;
    for (;;) {
        if (pos == pay_len) return EXIT_OK; /* no end mark: the data simply ends */
        uint32_t left = pay_len - pos;
        uint16_t n = left < HBUF_SIZE ? (uint16_t)left : (uint16_t)HBUF_SIZE;
        if (read_at(pay_off + pos, hbuf, n) != 0) {
            whole(QM_MSG_R_SELF_UNREADABLE, 0);
            return EXIT_DAMAGED;
        }
        enum qm_lzh_header_result r = qm_lzh_parse_entry(hbuf, n, &hdr);
        if (r == QM_HDR_END) {
            if (pos + 1 != pay_len) {
                whole(QM_MSG_R_TRAILING_DATA, 0);
                return EXIT_DAMAGED;
            }
            return EXIT_OK;
        }
        if (r == QM_HDR_SHORT || r == QM_HDR_DAMAGED || r == QM_HDR_LEVEL) {
            /* A header that runs past the archive's end: the archive is cut short. */
            whole(r == QM_HDR_SHORT && n < HBUF_SIZE ? QM_MSG_R_TRUNCATED : QM_MSG_R_DAMAGED, 0);
            return EXIT_DAMAGED;
        }
        uint32_t data = pos + hdr.header_size;
        if (hdr.packed > pay_len - data) {
            problem(QM_MSG_CLI_FAILED, hdr.path, QM_MSG_R_TRUNCATED, 0);
            return EXIT_DAMAGED;
        }
        int v = visit(&hdr, r, pay_off + data);
        if (v != VISIT_GO_ON) return (uint8_t)v;
        pos = data + hdr.packed;
    }
}

static int visit_reserve(qm_lzh_header* h, enum qm_lzh_header_result hr, uint32_t data_off) {
    (void)data_off;
    if (hr == QM_HDR_OK && !qm_lzh_is_link(h))
        qm_names_reserve(&names, h->path, h->path_len, qm16_opt.keep_folders);
    return VISIT_GO_ON;
}

/* ---- one entry ---- */

typedef struct sink {
    int handle; /* -1: test only */
    uint8_t disk_full, broken;
} sink;

static int read_cb(void* ctx, uint8_t* buf, uint16_t n) {
    (void)ctx;
    int got = dos_read(self, buf, n);
    return got > 0 ? got : -1;
}

static int write_cb(void* ctx, const qm_win_t* win, uint16_t pos, uint16_t len) {
    (void)win;
    sink* k = (sink*)ctx;
    if (dos_break) {
        k->broken = 1;
        return -1;
    }
    if (k->handle < 0) return 0;
    qm16_progress(len);
    int w = dos_write_far(k->handle, dos_fs(), pos, len);
    if (w != len) {
        k->disk_full = 1;
        return -1;
    }
    return 0;
}

/* The reason for each qm_lzh_result but QM_LZH_OK. */
static const uint8_t result_msgs[] = {
    0, QM_MSG_R_SELF_UNREADABLE, QM_MSG_R_WRITE, QM_MSG_R_DATA, QM_MSG_R_TRUNCATED, QM_MSG_R_CRC};

/* The reason for each qm_path_result but QM_PATH_OK. */
static const uint8_t path_msgs[] = {
    0, QM_MSG_NAME_EMPTY, QM_MSG_NAME_DRIVE, QM_MSG_NAME_PARENT, QM_MSG_NAME_TOO_LONG, QM_MSG_DOS_NAMES_FULL};

static enum qm_lzh_result decode_to(const qm_lzh_header* h, enum qm_lzh_method m, uint32_t data_off,
                                    sink* k) {
    if (dos_seek(self, data_off, 0, 0) != 0) return QM_LZH_ERR_READ;
    qm_lzh_io io = {k, read_cb, write_cb};
    enum qm_lzh_result r = qm_lzh_decode(m, h->packed, h->original, h->crc, (qm_win_t*)0, &io);
    /* A level-0 header without a CRC: the data decoded whole, there is nothing to compare it with. */
    if (r == QM_LZH_ERR_CRC && !h->has_crc) r = QM_LZH_OK;
    return r;
}

static void entry_fail(uint16_t what, const char* path, uint16_t reason, const char* detail) {
    problem(what, path, reason, detail);
    fail(EXIT_SKIPPED);
}

/* A line of the list, as the console modules write it, with what DOS makes of the name. */
static void print_listing(const qm_lzh_header* h, const char* dos_path, uint16_t note) {
    out_u_width(h->original, 10);
    out_s("  ");
    out_u_width(h->packed, 10);
    out_s("  ");
    out_s(h->method);
    out_s("    ");
    uint16_t d = h->dos_date, t = h->dos_time;
    out_u((uint32_t)(d >> 9) + 1980);
    out_c('-');
    out_2((d >> 5) & 15);
    out_c('-');
    out_2(d & 31);
    out_c(' ');
    out_2(t >> 11);
    out_c(':');
    out_2((t >> 5) & 63);
    out_s("  ");
    out_name(h->path);
    if (note) {
        out_s("  (");
        out_s(TEXT(note));
        out_c(')');
    } else if (dos_path) {
        out_s("  -> ");
        out_name(dos_path);
    }
    qm16_out_nl();
}

static uint32_t listed_entries, listed_bytes;

/* out = base + '\' + "QMSFXnnn" + ext (nnn = i); 0, or -1 when it does not fit. */
static int numbered(char* out, const char* base, uint16_t i, const char* ext) {
    char name[13] = "QMSFX000";
    name[5] = (char)('0' + i / 100);
    name[6] = (char)('0' + i / 10 % 10);
    name[7] = (char)('0' + i % 10);
    memcpy(name + 8, ext, 5);
    return join(out, base, name);
}

static int visit_extract(qm_lzh_header* h, enum qm_lzh_header_result hr, uint32_t data_off) {
    char rel[PATH_SIZE], full[PATH_SIZE], tmp[PATH_SIZE], bad[PATH_SIZE];
    int mapped = 0;
    enum qm_lzh_method m = qm_lzh_method_of(h->method);
    int folder = (m == QM_LZH_LHD);

    if (dos_break) return EXIT_BREAK;
    /* Why the entry cannot be extracted, if it cannot: a refused name (with why), a link, a method. */
    uint16_t refuse = 0, why = 0;
    enum qm_path_result pr = QM_PATH_OK;
    if (hr == QM_HDR_NAME_LONG) {
        refuse = QM_MSG_R_NAME;
        why = QM_MSG_NAME_TOO_LONG;
    } else if (qm_lzh_is_link(h)) {
        refuse = QM_MSG_R_LINK;
    } else {
        pr = qm_names_map(&names, h->path, h->path_len, qm16_opt.keep_folders, rel, sizeof rel, &mapped);
        if (pr != QM_PATH_OK) {
            refuse = QM_MSG_R_NAME;
            why = path_msgs[pr];
        } else if (m == QM_LZH_UNSUPPORTED) {
            refuse = QM_MSG_R_METHOD;
        }
    }
    /* A link is listed and tested as any entry; extracting, this kind creates none: they are counted and
     * said once, at the end. */
    int link = refuse == QM_MSG_R_LINK;
    if (qm16_opt.list) {
        print_listing(h, mapped ? rel : 0, why ? why : refuse);
        listed_entries++;
        listed_bytes += h->original;
        if (refuse && !link) fail(EXIT_SKIPPED);
        return VISIT_GO_ON;
    }
    if (link && !qm16_opt.test) {
        links++;
        return VISIT_GO_ON;
    }
    /* Flat extraction makes no folders: a folder entry is passed over, also one whose name is refused. */
    if (folder && !qm16_opt.keep_folders && (!refuse || pr != QM_PATH_OK)) return VISIT_GO_ON;
    if (refuse && !link) {
        entry_fail(refuse == QM_MSG_R_METHOD ? QM_MSG_CLI_FAILED : QM_MSG_CLI_REFUSED, h->path, refuse,
                   why                         ? TEXT(why)
                   : refuse == QM_MSG_R_METHOD ? h->method
                                               : 0);
        return VISIT_GO_ON;
    }

    if (qm16_opt.test) {
        if (folder && !link) return VISIT_GO_ON;
        /* A link is named without its target ("name|target"); a folder-form link has no data. */
        for (char* c = h->path; *c; c++)
            if (*c == '|') *c = 0;
        sink k = {-1, 0, 0};
        enum qm_lzh_result r = folder ? QM_LZH_OK : decode_to(h, m, data_off, &k);
        if (k.broken) return EXIT_BREAK;
        if (r != QM_LZH_OK) {
            entry_fail(QM_MSG_CLI_FAILED, h->path, result_msgs[r], 0);
        } else if (!qm16_opt.quiet) {
            qm16_out_m(QM_MSG_CLI_TESTED, h->path, 0, 0, 0);
            qm16_out_nl();
        }
        return VISIT_GO_ON;
    }

    if (join(full, qm16_opt.dir, rel) != 0) {
        entry_fail(QM_MSG_CLI_REFUSED, h->path, QM_MSG_R_NAME, TEXT(QM_MSG_NAME_TOO_LONG));
        return VISIT_GO_ON;
    }
    int made = make_folders(full, folder, slen(qm16_opt.dir), bad);
    if (made == -2) {
        entry_fail(QM_MSG_CLI_REFUSED, full, QM_MSG_R_NOT_FOLDER, bad);
        return VISIT_GO_ON;
    }
    if (made != 0) {
        entry_fail(QM_MSG_CLI_FAILED, h->path, QM_MSG_R_CREATE, bad);
        return VISIT_GO_ON;
    }
    int attr = folder ? -1 : dos_get_attr(full);
    int exists = attr >= 0;
    if (exists && (attr & DOS_ATTR_DIR)) {
        entry_fail(QM_MSG_CLI_FAILED, full, QM_MSG_R_FOLDER_IN_WAY, 0);
        return VISIT_GO_ON;
    }
    if (exists && !qm16_opt.yes) {
        int a = qm16_ask_overwrite(full);
        if (a == QM16_ASK_STOP) return EXIT_BREAK;
        if (a < 0) entry_fail(QM_MSG_CLI_SKIPPED, full, QM_MSG_R_EXISTS, 0);
        /* Declined: the recipient's answer, no failure. */
        if (a == 0 && !qm16_opt.quiet) problem(QM_MSG_CLI_SKIPPED, full, QM_MSG_R_DECLINED, 0);
        if (a <= 0) return VISIT_GO_ON;
    }
    if (folder) goto done;

    /* A temporary file in the target's own folder, so that the rename never crosses drives. */
    int s = last_sep(full);
    char base[PATH_SIZE];
    if (s >= 0) {
        memcpy(base, full, (uint16_t)s);
        base[s] = 0;
    } else if (full[0] && full[1] == ':') {
        base[0] = full[0];
        base[1] = ':';
        base[2] = 0;
    } else {
        base[0] = 0;
    }
    int fh = -1;
    for (uint16_t i = 0; i < 1000 && fh < 0; i++) {
        if (numbered(tmp, base, i, ".$$$") != 0) break;
        fh = dos_create_new(tmp);
        if (fh < 0 && fh != -DOS_ERR_EXISTS && fh != -DOS_ERR_ACCESS) break;
    }
    if (fh < 0) {
        problem(QM_MSG_CLI_FAILED, full, QM_MSG_R_CREATE, 0);
        fail(EXIT_DISK);
        return EXIT_DISK;
    }

    qm16_entry(full, h->original);
    sink k = {fh, 0, 0};
    enum qm_lzh_result r = decode_to(h, m, data_off, &k);
    if (r == QM_LZH_OK) dos_set_ftime(fh, h->dos_date, h->dos_time);
    if (dos_close(fh) != 0 && r == QM_LZH_OK) {
        k.disk_full = 1;
        r = QM_LZH_ERR_WRITE;
    }
    if (r != QM_LZH_OK) {
        dos_delete(tmp);
        if (k.broken) return EXIT_BREAK;
        if (k.disk_full) {
            problem(QM_MSG_CLI_FAILED, full, QM_MSG_R_DISK_FULL, 0);
            fail(EXIT_DISK);
            return EXIT_DISK;
        }
        entry_fail(QM_MSG_CLI_FAILED, full, result_msgs[r], 0);
        return VISIT_GO_ON;
    }
    /* Where the system can replace a file by its name in one step, it does: a link there is replaced, never
     * what it leads to (moving or deleting the old file by its name would act on the link's target). */
    if (exists) {
        int rr = qm16_replace(tmp, full, (uint16_t)attr);
        if (rr == 0) {
            dos_delete(tmp);
            entry_fail(QM_MSG_CLI_FAILED, full, QM_MSG_R_CREATE, 0);
            return VISIT_GO_ON;
        }
        if (rr > 0) goto in_place;
    }
    /* DOS cannot rename over a file: the old one is moved aside first and deleted only once the new one
     * has its name, so a failed rename leaves the old file in place. */
    char old[PATH_SIZE];
    int moved = 0;
    if (exists) {
        dos_set_attr(full, 0);
        for (uint16_t i = 0; i < 1000 && !moved; i++) {
            if (numbered(old, base, i, ".OLD") != 0) break;
            moved = dos_rename(full, old) == 0;
        }
    }
    if ((exists && !moved) || dos_rename(tmp, full) != 0) {
        if (moved && dos_rename(old, full) != 0) {
            out_s(TEXT(QM_MSG_CLI_FAILED));
            out_name(full);
            out_s(": ");
            qm16_out_m(QM_MSG_DOS_KEPT_AS, old, 0, 0, 0);
            qm16_out_nl();
        }
        if (exists) dos_set_attr(full, (uint16_t)(attr & 0x27));
        dos_delete(tmp);
        entry_fail(QM_MSG_CLI_FAILED, full, QM_MSG_R_CREATE, 0);
        return VISIT_GO_ON;
    }
    if (moved) dos_delete(old);
in_place:
    /* Read-only, hidden and system as the archive had them; never a volume or folder bit. */
    if (h->attr & 0x07) dos_set_attr(full, (uint16_t)(h->attr & 0x27));
done:
    if (!qm16_opt.quiet) {
        qm16_out_m(QM_MSG_CLI_EXTRACTED, full, 0, 0, 0);
        if (mapped) qm16_out_m(QM_MSG_DOS_FROM, h->path, 0, 0, 0);
        qm16_out_nl();
    }
    return VISIT_GO_ON;
}

/* Some DOS kernels (DOSBox's among them) refuse every name byte from 0x80 up. Try one such name in the
 * target folder before any name is chosen; if DOS refuses it, all names are made of ASCII. */
static void probe_names(void) {
    char probe[PATH_SIZE];
    if (join(probe, qm16_opt.dir, "QM\xB1PROBE.$$$") != 0) return;
    int h = dos_create_new(probe);
    if (h >= 0) {
        dos_close(h);
        dos_delete(probe);
    } else if (h == -DOS_ERR_PATH_NOT_FOUND || h == -DOS_ERR_NOT_FOUND) {
        qm_dos_ascii_only = 1;
    }
}

/* ---- command line ---- */

static void usage(void) {
    qm16_out_m(QM_MSG_CLI_USAGE, prog, 0, 0, 0);
    qm16_out_nl();
}

/* The tail ends at its CR; Windows may end it with a zero instead. */
#define TAIL_END(c) ((c) == '\r' || (c) == 0)

/* Parses the command tail at PSP:81h. 0, -1 after a message (a usage error), or 1 after the usage text
 * that was asked for. */
static int parse_args(void) {
    uint8_t n = qm_psp[0x80];
    const char* p = (const char*)qm_psp + 0x81;
    char arg[PATH_SIZE];
    int want_dir = 0;
    uint8_t i = 0;
    if (n > 126) n = 126;
    for (;;) {
        while (i < n && (p[i] == ' ' || p[i] == '\t'))
            i++;
        if (i >= n || TAIL_END(p[i])) break;
        uint16_t k = 0;
        while (i < n && p[i] != ' ' && p[i] != '\t' && !TAIL_END(p[i])) {
            if (k < PATH_SIZE - 1) arg[k++] = p[i];
            i++;
        }
        arg[k] = 0;
        if (want_dir) {
            /* 1: the folder of -d; 2: the value of a host's option. */
            if (want_dir == 2)
                qm16_option_value(arg, k);
            else
                memcpy(qm16_opt.dir, arg, k + 1);
            want_dir = 0;
            continue;
        }
        if ((arg[0] != '-' && arg[0] != '/') || k < 2) {
            qm16_out_m(QM_MSG_CLI_BAD_ARGUMENT, prog, arg, 0, 0);
            qm16_out_nl();
            usage();
            return -1;
        }
        char c = (char)(arg[1] | 0x20);
        if (c == 'd') {
            if (k > 2)
                memcpy(qm16_opt.dir, arg + 2, k - 1);
            else
                want_dir = 1;
            continue;
        }
        if (k != 2 || (c != 'l' && c != 't' && c != 'y' && c != 'q')) {
            int host = k == 2 ? qm16_option(c) : 0;
            if (host) {
                if (host == 2) want_dir = 2;
                continue;
            }
            int help = k == 2 && (arg[1] == '?' || c == 'h');
            if (!help) {
                qm16_out_m(QM_MSG_CLI_BAD_OPTION, prog, arg + 1, 0, 0);
                qm16_out_nl();
            }
            usage();
            return help ? 1 : -1;
        }
        if (c == 'l') qm16_opt.list = 1;
        if (c == 't') qm16_opt.test = 1;
        if (c == 'y') qm16_opt.yes = 1;
        if (c == 'q') qm16_opt.quiet = 1;
    }
    uint16_t refused = qm16_args_done();
    if (refused) {
        qm16_out_m(refused, prog, 0, 0, 0);
        qm16_out_nl();
        return -1;
    }
    if (want_dir) {
        qm16_out_m(QM_MSG_CLI_NEEDS_FOLDER, prog, 0, 0, 0);
        qm16_out_nl();
        usage();
        return -1;
    }
    /* "C:\OUT\" and "C:\OUT" are the same folder; "C:\" stays the root. */
    uint16_t dl = slen(qm16_opt.dir);
    while (dl > 1 && !(dl == 3 && qm16_opt.dir[1] == ':') && last_sep(qm16_opt.dir) == dl - 1)
        qm16_opt.dir[--dl] = 0;
    return 0;
}

void qm16_begin(void) {
    qm_dos_dbcs = qm16_dbcs();
    ja = qm16_japanese();
    self_path = qm16_self_path();
    prog = "";
}

const char* qm16_text(uint16_t id) {
    return QM_MSG_STORED(ja, id);
}

uint8_t qm16_parse_args(void) {
    /* This program's name for messages: its file's, or none when the system does not say. */
    prog = self_path + last_sep(self_path) + 1;
    int r = parse_args();
    return r < 0 ? EXIT_USAGE : r > 0 ? EXIT_HELP : EXIT_OK;
}

uint8_t qm16_extract(void) {
    uint16_t cap = qm16_far_blocks();
    if (cap == 0) {
        whole(QM_MSG_R_NO_MEMORY, 0);
        return EXIT_CANNOT_RUN;
    }
    names.recs = (qm_name_rec QM_FAR*)0;
    names.count = 0;
    names.capacity = cap;
    names.on_disk = 0;

    uint8_t flags = 0;
    uint8_t r = open_payload(&flags);
    if (r != EXIT_OK) return r;
    qm16_opt.keep_folders = (flags & QM_SFX_FLAG_KEEP_FOLDERS) != 0;
    /* The maker's -y1 never replaces a file by itself: it only makes Y the question's default. */
    qm16_opt.default_yes = (flags & QM_SFX_FLAG_NO_ASK) != 0;

    if (!qm16_opt.list && !qm16_opt.test) {
        char bad[PATH_SIZE];
        if (qm16_opt.dir[0] && make_folders(qm16_opt.dir, 1, PATH_SIZE, bad) != 0) {
            whole(QM_MSG_R_DEST, bad);
            return EXIT_DISK;
        }
        probe_names();
        names.on_disk = on_disk;
    }

    r = walk(visit_reserve);
    if (r != EXIT_OK) return r;
    if (qm16_opt.list) {
        say(QM_MSG_CLI_LIST_LZH);
        say(QM_MSG_CLI_LIST_COLUMNS);
    }
    r = walk(visit_extract);
    if (r == EXIT_BREAK || dos_break) {
        whole(QM_MSG_R_STOPPED, 0);
        return EXIT_BREAK;
    }
    if (r != EXIT_OK) fail(r);
    if (links && r == EXIT_OK) {
        whole_reason(QM_MSG_R_LINK);
        out_s(" (");
        qm16_out_m(QM_MSG_LINK_NOT_MADE, 0, 0, links, 0);
        out_c(')');
        qm16_out_nl();
        fail(EXIT_SKIPPED);
    }
    if (qm16_opt.list) {
        qm16_out_m(QM_MSG_CLI_LIST_TOTAL, 0, 0, listed_bytes, listed_entries);
        qm16_out_nl();
    }
    dos_close(self);
    if (failures && worst < EXIT_DAMAGED) {
        qm16_out_m(failures == 1 ? QM_MSG_CLI_ONE_FAILED : QM_MSG_CLI_SOME_FAILED, prog, 0, failures, 0);
        qm16_out_nl();
    }
    return worst;
}

int qm16_exit_code(uint8_t r) {
    if (r == EXIT_OK || r == EXIT_HELP) return QM_EXTRACT_EXIT_OK;
    if (r == EXIT_SKIPPED) return QM_EXTRACT_EXIT_SOME_FAILED;
    if (r == EXIT_USAGE) return QM_EXTRACT_EXIT_USAGE;
    return QM_EXTRACT_EXIT_FATAL;
}
