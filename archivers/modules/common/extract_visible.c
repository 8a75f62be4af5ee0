#include "extract_visible.h"

#include <string.h>

/* The DOS and Win16 modules show names as the bytes DOS stores (Shift-JIS or single bytes): they build only
 * the byte rule, and every byte of their image counts. */
#ifndef QM_DOS
/* Characters that reorder, hide or break text on a screen. */
static int hidden(unsigned long cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB);
}

/* Length of the UTF-8 sequence at s (at most len bytes) and its value, 0 when it is not a valid one. */
static size_t seq(const unsigned char* s, size_t len, unsigned long* cp) {
    unsigned long c = s[0], min;
    size_t n;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2, min = 0x80, c &= 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, min = 0x800, c &= 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, min = 0x10000, c &= 0x07;
    } else {
        return 0;
    }
    if (len < n) return 0;
    for (size_t i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = c << 6 | (s[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *cp = c;
    return n;
}
#endif

size_t qm_visible_text(const char* in, size_t len, int utf8, char* out, size_t cap) {
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char* s = (const unsigned char*)in;
    size_t w = 0;
    if (cap == 0) return 0;
    for (size_t i = 0; i < len;) {
        unsigned long cp = s[i];
        size_t n = 1;
        int escape = cp < 0x20 || cp == 0x7F;
#ifdef QM_DOS
        (void)utf8;
#else
        if (utf8) {
            n = seq(s + i, len - i, &cp);
            escape = n == 0 || hidden(cp);
            if (n == 0) n = 1;
        }
#endif
        size_t need = escape ? 3 * n : n;
        if (w + need + 1 > cap) break;
        for (size_t k = 0; k < n; k++) {
            if (escape) {
                out[w++] = '%';
                out[w++] = hex[s[i + k] >> 4];
                out[w++] = hex[s[i + k] & 15];
            } else {
                out[w++] = (char)s[i + k];
            }
        }
        i += n;
    }
    out[w] = 0;
    return w;
}
