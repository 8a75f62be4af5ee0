#include "lzh_header.h"

#include "lzh_reader.h"

int qm_name_is_utf8(const char* name, uint16_t len) {
    static const uint8_t edge[] = {0xE0, 0xA0, 0xBF, 0xED, 0x80, 0x9F, 0xF0, 0x90, 0xBF, 0xF4, 0x80, 0x8F};
    const uint8_t* p = (const uint8_t*)name;
    uint8_t need = 0, lo = 0x80, hi = 0xBF, multi = 0;
    for (uint16_t i = 0; i < len; i++) {
        uint8_t b = p[i];
        if (need) {
            if (b < lo || b > hi) return 0;
            lo = 0x80, hi = 0xBF, need--;
        } else if (b >= 0x80) {
            if (b < 0xC2 || b > 0xF4) return 0;
            need = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
            /* The second byte's range keeps out longer forms (E0, F0), surrogates (ED) and what lies above
             * U+10FFFF (F4). */
            for (uint8_t k = 0; k < sizeof edge; k += 3)
                if (b == edge[k]) lo = edge[k + 1], hi = edge[k + 2];
            multi = 1;
        }
    }
    return !need && multi;
}

/* Turns every separator of the stored path into '/': 0xFF (the folder header's separator), '/' and '\'.
 * In Shift-JIS text a '\' that is the second byte of a character is kept. */
static void normalize(char* path, uint16_t n) {
    uint8_t* p = (uint8_t*)path;
    int sjis = !qm_name_is_utf8(path, n);
    for (uint16_t i = 0; i < n; i++) {
        if (sjis && qm_sjis_lead(p[i]) && i + 1 < n && qm_sjis_trail(p[i + 1])) {
            i++;
            continue;
        }
        if (p[i] == 0xFF || p[i] == '\\') p[i] = '/';
    }
}

/* Appends a name stored in UTF-16 (little-endian units p[0..bytes)) to path[*n..] in UTF-8, its separators
 * (0xFFFF, '\\', '/') as '/' and a lone surrogate as U+FFFD, so that the path is valid UTF-8 throughout;
 * 1 when it does not fit (the path is cut). */
static int append_wide(char* path, uint16_t* n, const uint8_t* p, uint32_t bytes) {
    /* Longer than 256 units never fits: every unit takes a byte at least. */
    uint16_t end = bytes > 512 ? 512 : (uint16_t)bytes, w = *n;
    for (uint16_t i = 0; i + 1 < end; i += 2) {
        uint32_t c = (uint32_t)(p[i] | p[i + 1] << 8);
        if (c == 0xFFFF || c == '\\') c = '/';
        if ((c & 0xFC00) == 0xD800 && i + 3 < end && (p[i + 3] & 0xFC) == 0xDC) {
            c = 0x10000 + ((c & 0x3FF) << 10) + ((p[i + 3] & 3u) << 8 | p[i + 2]);
            i += 2;
        } else if ((c & 0xF800) == 0xD800) {
            c = 0xFFFD;
        }
        uint8_t k = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (w + k > QM_LZH_PATH_MAX) return 1;
        /* The last bytes take six bits each; the first, the rest after its length mark. */
        w = (uint16_t)(w + k);
        for (uint8_t j = 1; j < k; j++, c >>= 6)
            path[w - j] = (char)(0x80 | (c & 0x3F));
        path[w - k] = (char)(c | (0xF0E0C000u >> (8 * (k - 1)) & 0xFF));
        *n = w;
    }
    return 0;
}

/* Appends a part of the name, stored as bytes or (wide) in UTF-16; 1 when it does not fit (the path is
 * cut). */
static int append_part(char* path, uint16_t* n, const uint8_t* p, uint32_t len, int wide) {
    if (wide) return append_wide(path, n, p, len);
    for (uint32_t i = 0; i < len; i++) {
        if (*n == QM_LZH_PATH_MAX) return 1;
        path[(*n)++] = (char)p[i];
    }
    return 0;
}

void qm_unix_to_dos_time(uint32_t t, uint16_t* dos_date, uint16_t* dos_time) {
    static const uint8_t mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t secs = t % 86400;
    int32_t days = (int32_t)(t / 86400) - 3652; /* from 1980-01-01 */
    /* MS-DOS dates run from 1980 (earlier times get its first day) to 2107 (32-bit seconds end in 2106). */
    *dos_date = (1 << 5) | 1;
    *dos_time = 0;
    if (days < 0) return;
    /* Four-year cycles from 1980, each a leap year and three of 365 days; 2100 is no leap year, so from
     * 2100-03-01 on the cycles count one day more. */
    if (days >= 43889) days++;
    uint16_t year = (uint16_t)(days / 1461 * 4), ylen = 366;
    days %= 1461;
    while (days >= ylen) {
        days -= ylen;
        year++;
        ylen = 365;
    }
    uint16_t month = 0;
    for (;; month++) {
        uint16_t ml = (uint16_t)(mdays[month] + (month == 1 && ylen == 366));
        if (days < ml) break;
        days -= ml;
    }
    *dos_date = (uint16_t)((year << 9) | ((month + 1) << 5) | (days + 1));
    *dos_time = (uint16_t)(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) | ((secs % 60) / 2));
}

enum qm_lzh_header_result qm_lzh_parse_entry(const uint8_t* buf, uint32_t avail, qm_lzh_header* h) {
    qm_lzh_hdr r;
    enum qm_lzh_hdr_result got = qm_lzh_read_header(buf, avail, &r, 0);
    if (got == QM_LZH_HDR_END) return QM_HDR_END;
    if (got == QM_LZH_HDR_SHORT) return QM_HDR_SHORT;
    if (got != QM_LZH_HDR_OK)
        return avail >= 22 && buf[20] > 3 && qm_lzh_is_method(buf + 2) ? QM_HDR_LEVEL : QM_HDR_DAMAGED;

    for (int i = 0; i < 6; i++)
        h->method[i] = r.method[i];
    h->level = r.level;
    h->attr = r.attr;
    h->header_size = r.header_size;
    h->packed = r.packed;
    h->original = r.original;
    h->crc = r.crc;
    h->has_crc = r.has_crc;
    h->has_unix_mode = r.has_unix_mode;
    h->unix_mode = r.unix_mode;
    if (r.unix_time) {
        qm_unix_to_dos_time(r.time, &h->dos_date, &h->dos_time);
    } else {
        h->dos_date = (uint16_t)(r.time >> 16);
        h->dos_time = (uint16_t)r.time;
    }

    /* Folder, then name; each in UTF-16 where a Windows archiver stored it so as well (the code-page name
     * may have lost characters its code page lacks), but a link's: its "name|target" is only in the
     * code-page name. */
    int link = h->has_unix_mode && (h->unix_mode & 0xF000) == 0xA000;
    int wide_dir = !link && r.wdir_len, wide_name = !link && r.wname_len;
    uint32_t name_off = wide_name ? r.wname_off : r.name_off, name_len = wide_name ? r.wname_len : r.name_len;
    uint16_t n = 0;
    int cut = append_part(h->path, &n, buf + (wide_dir ? r.wdir_off : r.dir_off),
                          wide_dir ? r.wdir_len : r.dir_len, wide_dir);
    if (!cut && n && h->path[n - 1] != (char)0xFF && h->path[n - 1] != '/' && name_len && n < QM_LZH_PATH_MAX)
        h->path[n++] = (char)0xFF;
    if (!cut) cut = append_part(h->path, &n, buf + name_off, name_len, wide_name);
    h->path[n] = 0;
    h->path_len = n;
    normalize(h->path, n);
    return cut ? QM_HDR_NAME_LONG : QM_HDR_OK;
}

int qm_lzh_is_link(const qm_lzh_header* h) {
    if (h->has_unix_mode && (h->unix_mode & 0xF000) == 0xA000) return 1;
    for (uint16_t i = 0; i < h->path_len; i++)
        if (h->path[i] == '|') return 1;
    return 0;
}
