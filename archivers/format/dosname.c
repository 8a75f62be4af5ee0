#include "dosname.h"

#include "lzh_header.h"

static int ascii_allowed(uint8_t b) {
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return 1;
    for (const char* p = "!#$%&'()-@^_`{}~"; *p; p++)
        if (b == (uint8_t)*p) return 1;
    return 0;
}

static uint8_t upper(uint8_t b) {
    return (b >= 'a' && b <= 'z') ? (uint8_t)(b - 32) : b;
}

QM_TLS uint8_t qm_dos_dbcs;
QM_TLS uint8_t qm_dos_ascii_only;

int qm_dos_pair(const uint8_t* p, uint16_t n) {
    return qm_dos_dbcs && n >= 2 && qm_sjis_lead(p[0]) && p[1];
}

/* Length (1 or 2) of the valid MS-DOS name character at p[0..n), or 0 when it is not one. */
static uint16_t char_len(const uint8_t* p, uint16_t n, int utf8) {
    uint8_t b = p[0];
    if (b < 0x80) return ascii_allowed(b) ? 1 : 0;
    if (utf8 || qm_dos_ascii_only) return 0;
    if (qm_sjis_lead(b)) {
        if (n < 2 || !qm_sjis_trail(p[1])) return 0;
        if (qm_dos_dbcs) return 2;
        /* A DOS without double-byte support reads the second byte on its own: it must not be a separator,
         * a character DOS refuses, or a letter DOS would upper-case. */
        uint8_t t = p[1];
        return (t >= 0x80 || (ascii_allowed(t) && !(t >= 'a' && t <= 'z'))) ? 2 : 0;
    }
    if (b >= 0xA1 && b <= 0xDF) return 1; /* half-width katakana */
    return 0;
}

int qm_dos_is_device(const char* c, uint16_t len) {
    static const char* const names[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
    uint16_t base = 0;
    while (base < len && c[base] != '.')
        base++;
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++) {
        const char* d = names[i];
        uint16_t k = 0;
        while (k < base && d[k] && upper((uint8_t)c[k]) == (uint8_t)d[k])
            k++;
        if (k == base && d[k] == 0) return 1;
    }
    /* COM1-9 and LPT1-9, and with the superscript digits of code page 1252 (0xB9, 0xB2, 0xB3), which Windows
     * also takes for ports. */
    uint8_t digit = base == 4 ? (uint8_t)c[3] : 0;
    if ((digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3) {
        char a = (char)upper((uint8_t)c[0]), b = (char)upper((uint8_t)c[1]), d = (char)upper((uint8_t)c[2]);
        if ((a == 'C' && b == 'O' && d == 'M') || (a == 'L' && b == 'P' && d == 'T')) return 1;
    }
    return 0;
}

int qm_dos_component_fits(const char* c, uint16_t len, int utf8) {
    const uint8_t* p = (const uint8_t*)c;
    uint16_t base = 0, ext = 0, dots = 0;
    for (uint16_t i = 0; i < len;) {
        if (p[i] == '.') {
            if (++dots > 1) return 0;
            i++;
            continue;
        }
        uint16_t k = char_len(p + i, (uint16_t)(len - i), utf8);
        if (k == 0) return 0;
        if (dots)
            ext = (uint16_t)(ext + k);
        else
            base = (uint16_t)(base + k);
        i = (uint16_t)(i + k);
    }
    if (base < 1 || base > 8 || ext > 3 || (dots && ext == 0)) return 0;
    return !qm_dos_is_device(c, len);
}

/* Copies the allowed characters of p[0..n) into out (upper-cased), at most max bytes, never half a
 * character. Returns the count written. */
static uint16_t copy_allowed(const uint8_t* p, uint16_t n, int utf8, char* out, uint16_t max) {
    uint16_t w = 0;
    for (uint16_t i = 0; i < n;) {
        uint16_t k = char_len(p + i, (uint16_t)(n - i), utf8);
        if (k == 0) {
            /* Skip a whole character we do not keep: a UTF-8 sequence or a Shift-JIS pair. */
            if (!utf8 && qm_sjis_lead(p[i]) && i + 1 < n) i++;
            i++;
            continue;
        }
        if (w + k > max) break;
        for (uint16_t j = 0; j < k; j++)
            out[w++] = (char)(k == 1 ? upper(p[i + j]) : p[i + j]);
        i = (uint16_t)(i + k);
    }
    return w;
}

void qm_dos_short_component(const char* c, uint16_t len, int utf8, uint16_t n, char out[13]) {
    const uint8_t* p = (const uint8_t*)c;
    char suffix[7];
    uint16_t sl = 0;
    char digits[6];
    uint16_t dl = 0;
    do {
        digits[dl++] = (char)('0' + n % 10);
        n /= 10;
    } while (n && dl < 5);
    suffix[sl++] = '~';
    while (dl)
        suffix[sl++] = digits[--dl];

    /* The extension is what follows the last dot, unless that dot starts the name. */
    int16_t dot = -1;
    for (uint16_t i = 0; i < len; i++) {
        if (!utf8 && qm_sjis_lead(p[i]) && i + 1 < len && qm_sjis_trail(p[i + 1])) {
            i++;
            continue;
        }
        if (p[i] == '.') dot = (int16_t)i;
    }
    uint16_t base_end = (dot > 0) ? (uint16_t)dot : len;
    uint16_t w = copy_allowed(p, base_end, utf8, out, (uint16_t)(8 - sl));
    if (w == 0) {
        const char* fill = "FILE";
        while (*fill && w + sl < 8)
            out[w++] = *fill++;
    }
    for (uint16_t i = 0; i < sl; i++)
        out[w++] = suffix[i];
    if (dot > 0) {
        char ext[3];
        uint16_t el = copy_allowed(p + dot + 1, (uint16_t)(len - dot - 1), utf8, ext, 3);
        if (el) {
            out[w++] = '.';
            for (uint16_t i = 0; i < el; i++)
                out[w++] = ext[i];
        }
    }
    out[w] = 0;
}

/* ---- components ---- */

typedef struct comp_iter {
    const char* path;
    uint16_t len, pos;
} comp_iter;

/* Next component that is neither empty nor "."; returns 0 at the end. */
static int next_comp(comp_iter* it, uint16_t* start, uint16_t* clen) {
    while (it->pos < it->len) {
        uint16_t s = it->pos;
        while (it->pos < it->len && it->path[it->pos] != '/')
            it->pos++;
        uint16_t n = (uint16_t)(it->pos - s);
        if (it->pos < it->len) it->pos++;
        /* DOS drops a name's trailing dots ("GPL-2." is GPL-2); a name of dots alone stays as it is. */
        uint16_t k = n;
        while (k && it->path[s + k - 1] == '.')
            k--;
        if (k) n = k;
        if (n == 0 || (n == 1 && it->path[s] == '.')) continue;
        *start = s;
        *clen = n;
        return 1;
    }
    return 0;
}

enum qm_path_result qm_path_check(const char* path, uint16_t len) {
    if (len >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z'))
        return QM_PATH_DRIVE;
    comp_iter it = {path, len, 0};
    uint16_t s, n, count = 0;
    while (next_comp(&it, &s, &n)) {
        if (n == 2 && path[s] == '.' && path[s + 1] == '.') return QM_PATH_DOTDOT;
        count++;
    }
    return count ? QM_PATH_OK : QM_PATH_EMPTY;
}

/* ---- the record table ---- */

static void hash2(const char* a, uint16_t an, const char* b, uint16_t bn, uint32_t* k1, uint32_t* k2) {
    uint32_t h1 = 2166136261u, h2 = 5381;
    for (uint16_t i = 0; i < an; i++) {
        h1 = (h1 ^ (uint8_t)a[i]) * 16777619u;
        h2 = h2 * 33 + (uint8_t)a[i];
    }
    for (uint16_t i = 0; i < bn; i++) {
        h1 = (h1 ^ (uint8_t)b[i]) * 16777619u;
        h2 = h2 * 33 + (uint8_t)b[i];
    }
    *k1 = h1;
    *k2 = h2;
}

/* The index of a record, or -1. (An index, not a pointer: in far memory the first record's address is 0.) */
#ifndef QM_DOS
/* The index slot of a key: the record there (if any) has this key, or the slot is free for it. */
static uint32_t slot_of(qm_name_table* t, uint8_t kind, uint32_t k1, uint32_t k2) {
    uint32_t mask = t->index_size - 1, i = (k1 ^ (k2 * 0x9E3779B1u) ^ kind) & mask;
    for (;; i = (i + 1) & mask) {
        t->steps++;
        uint32_t v = t->index[i];
        if (v == 0) return i;
        qm_name_rec* r = &t->recs[v - 1];
        if (r->kind == kind && r->k1 == k1 && r->k2 == k2) return i;
    }
}
#endif

static int32_t find(qm_name_table* t, uint8_t kind, uint32_t k1, uint32_t k2) {
#ifndef QM_DOS
    if (t->index) return (int32_t)t->index[slot_of(t, kind, k1, k2)] - 1;
#endif
    for (uint16_t i = 0; i < t->count; i++) {
#ifndef QM_DOS
        t->steps++;
#endif
        qm_name_rec QM_FAR* r = &t->recs[i];
        if (r->kind == kind && r->k1 == k1 && r->k2 == k2) return i;
    }
    return -1;
}

static int add(qm_name_table* t, uint8_t kind, uint32_t k1, uint32_t k2, uint16_t n) {
    if (t->count >= t->capacity) return -1;
    qm_name_rec QM_FAR* r = &t->recs[t->count++];
    r->k1 = k1;
    r->k2 = k2;
    r->n = n;
    r->kind = kind;
    r->pad = 0;
#ifndef QM_DOS
    if (t->index) t->index[slot_of(t, kind, k1, k2)] = t->count;
#endif
    return 0;
}

#ifndef QM_DOS
/* Where the search for a free ~N of a short name form starts under the folder out[0..w): every ~N below it
 * is taken (names are never given back), so starting there gives the choice the search from 1 gives. The
 * form is keyed by the short path of its ~1 name, separator and all, which fixes every other (folder "AB"
 * with "CDF~1" and the root's "ABCDF~1" are different forms). NULL when the hint table is half full. */
static uint16_t* hint_of(qm_name_table* t, const char* out, uint16_t w, const char* first) {
    char path[QM_LZH_PATH_MAX + 16];
    uint16_t pw = 0;
    for (uint16_t i = 0; i < w && pw < sizeof path; i++)
        path[pw++] = out[i];
    if (w && pw < sizeof path) path[pw++] = '\\';
    for (uint16_t i = 0; first[i] && pw < sizeof path; i++)
        path[pw++] = first[i];
    uint32_t k1, k2;
    hash2(path, pw, 0, 0, &k1, &k2);
    uint32_t mask = t->hint_size - 1;
    for (uint32_t i = (k1 ^ (k2 * 0x9E3779B1u)) & mask;; i = (i + 1) & mask) {
        t->steps++;
        qm_name_hint* h = &t->hints[i];
        if (h->next && h->k1 == k1 && h->k2 == k2) return &h->next;
        if (h->next) continue;
        if (t->hint_count >= t->hint_size / 2) return 0;
        t->hint_count++;
        h->k1 = k1;
        h->k2 = k2;
        h->next = 1;
        return &h->next;
    }
}
#endif

/* Appends a component to the short path in out[0..*w); 0 or -1 when it does not fit. */
static int append(char* out, uint16_t* w, uint16_t out_size, const char* c, uint16_t n, int sep) {
    if ((uint32_t)*w + (sep ? 1u : 0u) + n + 1u > out_size) return -1;
    if (sep) out[(*w)++] = '\\';
    for (uint16_t i = 0; i < n; i++)
        out[(*w)++] = c[i];
    out[*w] = 0;
    return 0;
}

/* Upper-cases the ASCII letters of a component that fits, leaving Shift-JIS trail bytes alone. */
static void upper_component(const char* c, uint16_t n, int utf8, char* out) {
    for (uint16_t i = 0; i < n; i++) {
        uint8_t b = (uint8_t)c[i];
        if (!utf8 && qm_sjis_lead(b) && i + 1 < n) {
            out[i] = c[i];
            out[i + 1] = c[i + 1];
            i++;
            continue;
        }
        out[i] = (char)upper(b);
    }
}

/* The component range to use: all of them, or only the last. */
static void flat_start(const char* path, uint16_t len, comp_iter* it) {
    comp_iter scan = {path, len, 0};
    uint16_t s, n, last = 0;
    while (next_comp(&scan, &s, &n))
        last = s;
    it->pos = last;
}

enum qm_path_result qm_names_reserve(qm_name_table* t, const char* path, uint16_t len, int keep_folders) {
    enum qm_path_result r = qm_path_check(path, len);
    if (r != QM_PATH_OK) return r;
    int utf8 = qm_name_is_utf8(path, len);
    comp_iter it = {path, len, 0};
    if (!keep_folders) flat_start(path, len, &it);
    char out[QM_LZH_PATH_MAX + 2];
    uint16_t w = 0, s, n;
    while (next_comp(&it, &s, &n)) {
        /* Past the first component that needs a short name the prefixes are not known yet. */
        if (!qm_dos_component_fits(path + s, n, utf8)) return QM_PATH_OK;
        char up[QM_LZH_PATH_MAX];
        upper_component(path + s, n, utf8, up);
        if (append(out, &w, sizeof out, up, n, w != 0) != 0) return QM_PATH_TOO_LONG;
        uint32_t k1, k2;
        hash2(out, w, 0, 0, &k1, &k2);
        if (find(t, QM_REC_SHORT, k1, k2) < 0 && add(t, QM_REC_SHORT, k1, k2, 0) != 0) return QM_PATH_FULL;
    }
    return QM_PATH_OK;
}

enum qm_path_result qm_names_map(qm_name_table* t, const char* path, uint16_t len, int keep_folders,
                                 char* out, uint16_t out_size, int* mapped) {
    *mapped = 0;
    if (out_size) out[0] = 0;
    enum qm_path_result r = qm_path_check(path, len);
    if (r != QM_PATH_OK) return r;
    int utf8 = qm_name_is_utf8(path, len);
    comp_iter it = {path, len, 0};
    if (!keep_folders) flat_start(path, len, &it);
    uint16_t w = 0, s, n;
    while (next_comp(&it, &s, &n)) {
        int sep = w != 0;
        if (qm_dos_component_fits(path + s, n, utf8)) {
            char up[QM_LZH_PATH_MAX];
            upper_component(path + s, n, utf8, up);
            if (append(out, &w, out_size, up, n, sep) != 0) return QM_PATH_TOO_LONG;
            /* Taken, also below a folder that got a short name (the first pass could not see those). */
            uint32_t k1, k2;
            hash2(out, w, 0, 0, &k1, &k2);
            if (find(t, QM_REC_SHORT, k1, k2) < 0 && add(t, QM_REC_SHORT, k1, k2, 0) != 0)
                return QM_PATH_FULL;
            continue;
        }
        *mapped = 1;
        /* The original is keyed by its own bytes up to this component: the same folder of the archive
         * always gets the same short name. */
        uint16_t from = keep_folders ? 0 : s;
        uint32_t o1, o2;
        hash2("\1", 1, path + from, (uint16_t)(s + n - from), &o1, &o2);
        int32_t known = find(t, QM_REC_ORIGINAL, o1, o2);
        char short_name[13];
        if (known >= 0) {
            qm_dos_short_component(path + s, n, utf8, t->recs[known].n, short_name);
        } else {
            uint16_t k = 1;
#ifndef QM_DOS
            uint16_t* hint = 0;
            if (t->hints) {
                qm_dos_short_component(path + s, n, utf8, 1, short_name);
                hint = hint_of(t, out, w, short_name);
                if (hint) k = *hint;
            }
#endif
            for (;; k++) {
                if (k > 9999) return QM_PATH_FULL;
                qm_dos_short_component(path + s, n, utf8, k, short_name);
                uint16_t sn = 0;
                while (short_name[sn])
                    sn++;
                uint16_t w2 = w;
                if (append(out, &w2, out_size, short_name, sn, sep) != 0) return QM_PATH_TOO_LONG;
                uint32_t k1, k2;
                hash2(out, w2, 0, 0, &k1, &k2);
                int busy = find(t, QM_REC_SHORT, k1, k2) >= 0 || (t->on_disk && t->on_disk(out));
                out[w] = 0;
                if (busy) continue;
#ifndef QM_DOS
                if (hint) *hint = k;
#endif
                if (add(t, QM_REC_SHORT, k1, k2, 0) != 0 || add(t, QM_REC_ORIGINAL, o1, o2, k) != 0)
                    return QM_PATH_FULL;
#ifndef QM_DOS
                if (hint) *hint = (uint16_t)(k + 1);
#endif
                break;
            }
        }
        uint16_t sn = 0;
        while (short_name[sn])
            sn++;
        if (append(out, &w, out_size, short_name, sn, sep) != 0) return QM_PATH_TOO_LONG;
    }
    if (w == 0) return QM_PATH_EMPTY;
    return QM_PATH_OK;
}
