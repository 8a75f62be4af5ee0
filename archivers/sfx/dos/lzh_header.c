/*
 * Parses one LZH entry header of level 0, 1 or 2 from memory into sizes, CRC, DOS time, attributes
 * and a path separated by '/'. Levels 0 and 1 share a layout guarded by a byte sum; level 2 has
 * its own, with a Unix time that is converted to DOS form. Levels 1 and 2 also walk a chain of
 * extension headers, which records where folder and name lie without copying them. The path is
 * joined from those offsets last, and the UTF-8 test decides whether Shift-JIS pairs need care
 * when its separators are unified.
 */
#include "lzh_header.h"

#include "lzh_decode.h"

/* Returns 1 when the bytes follow the lead and continuation pattern below and at least one
   character is multi-byte. Plain ASCII and an empty name give 0, since nothing in them shows an
   encoding. */
int qm_name_is_utf8(const char* name, uint16_t len) {
    const uint8_t* p = (const uint8_t*)name;
    int multi = 0;
    for (uint16_t i = 0; i < len;) {
        uint8_t b = p[i];
        uint16_t k;
        if (b < 0x80) {
            i++;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF)
            k = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            k = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            k = 3;
        else
            return 0;
        /* All k continuation bytes must lie inside the name: with len 3 and i 1, a lead of E6 (k =
           2) has one byte after it, and 3 - 1 <= 2 refuses it. This also keeps i from wrapping. */
        if (len - i <= k) return 0;
        for (uint16_t j = 1; j <= k; j++)
            if ((p[i + j] & 0xC0) != 0x80) return 0;
        i = (uint16_t)(i + k + 1);
        multi = 1;
    }
    return multi;
}

static uint16_t le16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
static uint32_t le32(const uint8_t* p) {
    return le16(p) | ((uint32_t)le16(p + 2) << 16);
}

/* Turns every separator of the stored path into '/': 0xFF (the folder header's separator), '/' and '\'.
 * In Shift-JIS text a '\' that is the second byte of a character is kept. */
static void normalize(char* path, uint16_t n) {
    uint8_t* p = (uint8_t*)path;
    int sjis = !qm_name_is_utf8(path, n);
    for (uint16_t i = 0; i < n; i++) {
        /* Both bytes of a pair are stepped over together, so 95 5C keeps its 5C while a 5C
           standing alone becomes '/'. */
        if (sjis && qm_sjis_lead(p[i]) && i + 1 < n && qm_sjis_trail(p[i + 1])) {
            i++;
            continue;
        }
        if (p[i] == 0xFF || p[i] == '\\') p[i] = '/';
    }
}

/* Takes whole years, then whole months, off the day count. For t = 315532800, 3652 days use up
   1970 to 1979 exactly, leaving 1 January 1980: date 0x0021, time 0. Earlier times are raised to
   that same date. Seconds are stored halved, so an odd second is lost. */
void qm_unix_to_dos_time(uint32_t t, uint16_t* dos_date, uint16_t* dos_time) {
    static const uint8_t mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t days = t / 86400, secs = t % 86400;
    uint16_t year = 1970;
    for (;;) {
        uint16_t ylen = (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365;
        if (days < ylen) break;
        days -= ylen;
        year++;
    }
    uint16_t month = 0;
    for (; month < 12; month++) {
        uint16_t ml = mdays[month];
        if (month == 1 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) ml = 29;
        if (days < ml) break;
        days -= ml;
    }
    /* MS-DOS dates run from 1980 to 2107. */
    if (year < 1980) {
        *dos_date = (1 << 5) | 1;
        *dos_time = 0;
        return;
    }
    if (year > 2107) year = 2107;
    *dos_date = (uint16_t)(((year - 1980) << 9) | ((month + 1) << 5) | (days + 1));
    *dos_time = (uint16_t)(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) | ((secs % 60) / 2));
}

/* The extension headers from buf[pos]: each is a type byte, data, and the size of the next one.
 * Returns the offset after the last, or 0 when they do not fit in limit. */
static uint32_t read_extensions(const uint8_t* buf, uint32_t pos, uint16_t next, uint32_t limit,
                                qm_lzh_header* h, uint32_t* name_off, uint16_t* name_len, uint32_t* dir_off,
                                uint16_t* dir_len, uint32_t* crc_off) {
    while (next) {
        /* A size counts the type byte, the data and the two bytes of the following size, so 3 is
           the least possible and 5 means two data bytes. The minimum also makes each round
           advance. */
        if (next < 3 || pos + next > limit) return 0;
        const uint8_t* e = buf + pos;
        uint16_t dlen = (uint16_t)(next - 3);
        switch (e[0]) {
        case 0x00: /* header CRC */
            if (dlen >= 2) *crc_off = pos + 1;
            break;
        case 0x01: /* file name */
            *name_off = pos + 1;
            *name_len = dlen;
            break;
        /* Offsets are kept rather than text because folder and name may come in either order; if a
           type repeats, the last one wins. */
        case 0x02: /* folder name */
            *dir_off = pos + 1;
            *dir_len = dlen;
            break;
        case 0x40: /* MS-DOS attributes */
            if (dlen >= 2) h->attr = e[1];
            break;
        case 0x50: /* Unix mode */
            if (dlen >= 2) {
                h->unix_mode = le16(e + 1);
                h->has_unix_mode = 1;
            }
            break;
        default:
            break;
        }
        pos += next;
        /* e still points at the extension just passed, whose last two bytes hold the size of the
           next; 0 ends the chain. */
        next = le16(e + next - 2);
    }
    return pos;
}

enum qm_lzh_header_result qm_lzh_parse_header(const uint8_t* buf, uint32_t avail, qm_lzh_header* h) {
    if (avail == 0) return QM_HDR_SHORT;
    if (buf[0] == 0) return QM_HDR_END;
    /* Covers the fixed bytes up to the name length at 21, which are read below before the full
       header size is known. */
    if (avail < 22) return QM_HDR_SHORT;
    if (buf[2] != '-' || buf[6] != '-') return QM_HDR_DAMAGED;

    for (int i = 0; i < 5; i++)
        h->method[i] = (char)buf[2 + i];
    h->method[5] = 0;
    h->packed = le32(buf + 7);
    h->original = le32(buf + 11);
    h->level = buf[20];
    h->attr = buf[19];
    h->has_unix_mode = 0;
    h->unix_mode = 0;

    uint32_t name_off = 0, dir_off = 0, crc_off = 0;
    uint16_t name_len = 0, dir_len = 0;

    if (h->level == 0 || h->level == 1) {
        /* The first byte leaves out itself and the sum byte: 32 there means a base header of 34
           bytes, of which bytes 2 to 33 are summed. */
        uint32_t base = (uint32_t)buf[0] + 2;
        if (base > avail) return QM_HDR_SHORT;
        uint8_t sum = 0;
        for (uint32_t i = 2; i < base; i++)
            sum = (uint8_t)(sum + buf[i]);
        if (sum != buf[1]) return QM_HDR_DAMAGED;
        name_len = buf[21];
        name_off = 22;
        uint32_t after_name = 22u + name_len;
        /* After the name come the CRC (2 bytes) and, at level 1, one more byte and the first
           extension size. A 5-byte name thus needs 29 bytes at level 0 and 32 at level 1. */
        uint32_t need = after_name + (h->level == 0 ? 2u : 5u);
        if (need > base) return QM_HDR_DAMAGED;
        h->crc = le16(buf + after_name);
        h->dos_time = le16(buf + 15);
        h->dos_date = le16(buf + 17);
        h->header_size = base;
        if (h->level == 1) {
            uint16_t next = le16(buf + base - 2);
            uint32_t end = read_extensions(buf, base, next, avail, h, &name_off, &name_len, &dir_off,
                                           &dir_len, &crc_off);
            if (end == 0) {
                /* Either the buffer was too small or the sizes are wrong; the caller tells by its size. */
                return QM_HDR_SHORT;
            }
            /* At level 1 the stored packed size includes the extensions: 1000 with 40 bytes of
               them leaves 960 of data. The comparison keeps the subtraction from wrapping. */
            uint32_t ext = end - base;
            if (ext > h->packed) return QM_HDR_DAMAGED;
            h->packed -= ext;
            h->header_size = end;
        }
    } else if (h->level == 2) {
        uint32_t total = le16(buf);
        if (total < 26) return QM_HDR_DAMAGED;
        if (total > avail) return QM_HDR_SHORT;
        h->crc = le16(buf + 21);
        qm_unix_to_dos_time(le32(buf + 15), &h->dos_date, &h->dos_time);
        h->attr = 0x20;
        uint32_t end = read_extensions(buf, 26, le16(buf + 24), total, h, &name_off, &name_len, &dir_off,
                                       &dir_len, &crc_off);
        if (end == 0) return QM_HDR_DAMAGED;
        /* Extensions start at 26, so a real offset is never 0 and 0 can stand for "no CRC stored". */
        if (crc_off) {
            uint16_t want = le16(buf + crc_off);
            static const uint8_t zero[2] = {0, 0};
            /* The header CRC is computed with its own two bytes taken as zero, hence the three
               steps: before, zeros, after. */
            uint16_t c = qm_crc16_update(0, buf, (uint16_t)crc_off);
            c = qm_crc16_update(c, zero, 2);
            c = qm_crc16_update(c, buf + crc_off + 2, (uint16_t)(total - crc_off - 2));
            if (c != want) return QM_HDR_DAMAGED;
        }
        h->header_size = total;
    } else {
        return QM_HDR_LEVEL;
    }

    /* Folder, then name. */
    enum qm_lzh_header_result r = QM_HDR_OK;
    uint16_t n = 0;
    for (uint16_t i = 0; i < dir_len; i++) {
        if (n == QM_LZH_PATH_MAX) {
            r = QM_HDR_NAME_LONG;
            break;
        }
        h->path[n++] = (char)buf[dir_off + i];
    }
    /* Adds a separator only between a folder that lacks one and a name that exists; normalize
       turns it into '/'. */
    if (n && h->path[n - 1] != (char)0xFF && h->path[n - 1] != '/' && name_len && n < QM_LZH_PATH_MAX)
        h->path[n++] = (char)0xFF;
    for (uint16_t i = 0; i < name_len; i++) {
        if (n == QM_LZH_PATH_MAX) {
            r = QM_HDR_NAME_LONG;
            break;
        }
        h->path[n++] = (char)buf[name_off + i];
    }
    /* The path may already hold QM_LZH_PATH_MAX bytes, so the array needs one more for this
       terminator. With QM_HDR_NAME_LONG it holds the cut path. */
    h->path[n] = 0;
    h->path_len = n;
    normalize(h->path, n);
    return r;
}
