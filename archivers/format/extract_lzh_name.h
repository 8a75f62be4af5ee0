/* An LZH entry's permissions, time and name as the Linux and Windows modules take them: compiled into the
 * modules' LZH extractor (extract_lzh.c) and into the archiver library, which leaves out under -gu0 the
 * entries whose names the module would refuse. Static functions, so that each side compiles them with its
 * own options. */
#ifndef QM_EXTRACT_LZH_NAME_H
#define QM_EXTRACT_LZH_NAME_H

#include "extract_names.h"
#include "le.h"
#include "lzh_reader.h"

#include <string.h>
#include <time.h>

/* What the Linux and Windows modules apply besides the name: permissions and time. */
typedef struct entry_meta {
    int64_t mtime; /* Unix seconds, -1 when unknown */
    int has_mode;
    unsigned mode;
} entry_meta;

/* OS-9 permission bits as Unix ones (LHA for OS-9/68k stores them in the Unix mode header). */
static unsigned os9_to_unix(unsigned p) {
    unsigned o = 0;
    if (p & 0x01) o |= 0400;
    if (p & 0x02) o |= 0200;
    if (p & 0x04) o |= 0100;
    if (p & 0x08) o |= 044;
    if (p & 0x10) o |= 022;
    if (p & 0x20) o |= 011;
    return o;
}

/* want_time 0: an MS-DOS time is not converted (mtime -1). Its conversion is mktime, which looks at the
 * time zone file again on every call: a test run and the maker's name check do not need the time. */
static void read_meta(const qm_lzh_hdr* h, const unsigned char* raw, entry_meta* m, int want_time) {
    m->has_mode = h->has_unix_mode;
    m->mode = h->unix_mode;
    int unix_time = h->unix_time;
    uint32_t t = h->time;
    /* Level 0: Unix LHA and LHA for OS-9/68k add an area after the CRC: OS id, 0, Unix time, then mode,
     * user and group as its last six bytes. */
    uint32_t area = 24u + raw[21], end = (uint32_t)raw[0] + 2;
    if (h->level == 0 && h->method[1] != 'p' && end >= area + 12 && (raw[area] == 'U' || raw[area] == 'K') &&
        raw[area + 1] == 0) {
        t = (uint32_t)qm_le32(raw + area + 2);
        unix_time = 1;
        m->has_mode = 1;
        m->mode = qm_le16(raw + end - 6);
        if (raw[area] == 'K') m->mode = os9_to_unix(m->mode);
    } else if (h->os == 'K' && m->has_mode) {
        m->mode = os9_to_unix(m->mode);
    }
    if (unix_time) {
        m->mtime = t ? (int64_t)t : -1;
        return;
    }
    /* An MS-DOS date and time, in local time. */
    if (!want_time) {
        m->mtime = -1;
        return;
    }
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_sec = (int)(t & 0x1F) * 2;
    tm.tm_min = (int)(t >> 5 & 0x3F);
    tm.tm_hour = (int)(t >> 11 & 0x1F);
    tm.tm_mday = (int)(t >> 16 & 0x1F);
    tm.tm_mon = (int)(t >> 21 & 0x0F) - 1;
    tm.tm_year = (int)(t >> 25 & 0x7F) + 80;
    tm.tm_isdst = -1;
    time_t v = t ? mktime(&tm) : (time_t)-1;
    m->mtime = v == (time_t)-1 ? -1 : (int64_t)v;
}

/* A Unix symbolic link is a folder entry of link mode whose name is "name|target". Returns the length of
 * the name part of the folder + file bytes, or -1 when the entry is no link. */
static int link_split(const qm_lzh_hdr* h, const unsigned char* raw, const entry_meta* m, size_t* dir_len,
                      size_t* file_len) {
    if (h->method[3] != 'd' || !m->has_mode || (m->mode & 0170000) != 0120000) return -1;
    const unsigned char* bar = memchr(raw + h->dir_off, '|', h->dir_len);
    if (bar) {
        *dir_len = (size_t)(bar - (raw + h->dir_off));
        *file_len = 0;
        return 0;
    }
    bar = memchr(raw + h->name_off, '|', h->name_len);
    if (!bar) return -1;
    *dir_len = h->dir_len;
    *file_len = (size_t)(bar - (raw + h->name_off));
    return 0;
}

/* A link's target: what follows the '|' of its stored name (folder field, 0xFF as a separator, then the
 * file name field); returns its length. dir_len, file_len: the name part (link_split). */
static size_t link_target(const qm_lzh_hdr* h, const unsigned char* raw, size_t dir_len, size_t file_len,
                          unsigned char* out) {
    size_t w = 0;
    if (dir_len < h->dir_len) {
        for (size_t i = dir_len + 1; i < h->dir_len; i++)
            out[w++] = raw[h->dir_off + i] == 0xFF ? '/' : raw[h->dir_off + i];
        file_len = 0;
    } else {
        file_len++;
    }
    for (size_t i = file_len; i < h->name_len; i++)
        out[w++] = raw[h->name_off + i];
    return w;
}

/* Appends a name stored in UTF-16 (little-endian units p[0..bytes)), its parts separated by 0xFFFF, '\\'
 * or '/': each part converted to UTF-8 and appended as a UTF-8 part (a lone surrogate as the three bytes
 * UTF-8 refuses, so that it is escaped like any byte that does not convert). A part too long for a name
 * is appended as one that is too long. */
static void append_wide(qm_name* name, const unsigned char* p, size_t bytes) {
    unsigned char part[QM_NAME_MAX_BYTES + 8];
    size_t w = 0;
    int over = 0;
    for (size_t i = 0; i <= bytes; i += 2) {
        unsigned u = i + 1 < bytes ? (unsigned)(p[i] | p[i + 1] << 8) : 0xFFFF;
        if (u == 0xFFFF || u == '\\' || u == '/') {
            if (over) {
                memset(part + w, '_', QM_NAME_MAX_BYTES + 1 - w);
                w = QM_NAME_MAX_BYTES + 1;
            }
            if (w) qm_name_append(name, part, w, QM_ENC_UTF8, 0);
            /* A separator first makes the name absolute, as in a stored name. */
            if (i + 1 < bytes) qm_name_append(name, (const unsigned char*)"/", 1, QM_ENC_UTF8, 0);
            w = 0;
            over = 0;
            continue;
        }
        unsigned cp = u;
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes) {
            unsigned lo = (unsigned)(p[i + 2] | p[i + 3] << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (w + 4 > QM_NAME_MAX_BYTES) {
            over = 1;
            continue;
        }
        if (cp < 0x80) {
            part[w++] = (unsigned char)cp;
        } else if (cp < 0x800) {
            part[w++] = (unsigned char)(0xC0 | cp >> 6);
            part[w++] = (unsigned char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            part[w++] = (unsigned char)(0xE0 | cp >> 12);
            part[w++] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            part[w++] = (unsigned char)(0x80 | (cp & 0x3F));
        } else {
            part[w++] = (unsigned char)(0xF0 | cp >> 18);
            part[w++] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
            part[w++] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            part[w++] = (unsigned char)(0x80 | (cp & 0x3F));
        }
    }
}

/* The entry's name. Where a Windows archiver stored the folder or file name in UTF-16 as well, that one
 * is taken: the code-page name may have lost characters its code page lacks (a link's "name|target" is
 * only in the code-page name). */
static void header_name(const qm_lzh_hdr* h, const unsigned char* raw, const entry_meta* m, int rules,
                        qm_name* name) {
    size_t dir_len = h->dir_len, file_len = h->name_len;
    int link = link_split(h, raw, m, &dir_len, &file_len) == 0;
    int wide_dir = !link && h->wdir_len, wide_file = !link && h->wname_len;
    const unsigned char* dir = dir_len && !wide_dir ? raw + h->dir_off : NULL;
    const unsigned char* file = file_len && !wide_file ? raw + h->name_off : NULL;
    if (!dir) dir_len = 0;
    if (!file) file_len = 0;
    qm_name_init(name, rules);
    /* Leading separators are dropped, whatever system the archive was made on (DOS and Windows archivers
     * such as LHMelt store folders from the root as "\dir\name", Mac archivers a path from the volume, Unix
     * ones an absolute path as it was given): the entry lands inside the folder extracted into, as with
     * lhasa and the DOS and Win16 modules. A ".." or a drive letter is still refused. */
    name->drop_root = 1;
    int enc = qm_name_pick_encoding(dir, dir_len, file, file_len);
    if (wide_dir) append_wide(name, raw + h->wdir_off, h->wdir_len);
    if (dir) qm_name_append(name, dir, dir_len, enc, 1);
    if (wide_file) append_wide(name, raw + h->wname_off, h->wname_len);
    if (file) qm_name_append(name, file, file_len, enc, 0);
    qm_name_finish(name);
}

#endif
