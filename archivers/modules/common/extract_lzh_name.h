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

static void header_name(const qm_lzh_hdr* h, const unsigned char* raw, const entry_meta* m, int rules,
                        qm_name* name) {
    size_t dir_len = h->dir_len, file_len = h->name_len;
    link_split(h, raw, m, &dir_len, &file_len);
    const unsigned char* dir = dir_len ? raw + h->dir_off : NULL;
    const unsigned char* file = file_len ? raw + h->name_off : NULL;
    qm_name_init(name, rules);
    /* Archivers of DOS and Windows (LHMelt, for one) store folders from the root as "\dir\name", and Mac
     * archivers a full path from the volume: their leading separator is dropped. From any other system a
     * leading separator is an absolute path. */
    name->drop_root =
        h->os == 0 || h->os == 'M' || h->os == 'w' || h->os == 'W' || h->os == '2' || h->os == 'm';
    int enc = qm_name_pick_encoding(dir, dir_len, file, file_len);
    if (dir) qm_name_append(name, dir, dir_len, enc, 1);
    if (file) qm_name_append(name, file, file_len, enc, 0);
    qm_name_finish(name);
}

#endif
