#include "extract_visible.h"

#include "utf8.h"

#include <string.h>

/* The DOS and Win16 modules show names as the bytes DOS stores (Shift-JIS or single bytes): they build only
 * the byte rule, and every byte of their image counts. */
#ifndef QM_DOS
int qm_visible_hidden(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB);
}
#endif

size_t qm_visible_text(const char* in, size_t len, int utf8, char* out, size_t cap) {
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char* s = (const unsigned char*)in;
    size_t w = 0;
    if (cap == 0) return 0;
    for (size_t i = 0; i < len;) {
        uint32_t cp = s[i];
        size_t n = 1;
        int escape = cp < 0x20 || cp == 0x7F;
#ifdef QM_DOS
        (void)utf8;
#else
        if (utf8) {
            n = qm_utf8_seq(s + i, len - i, &cp);
            escape = n == 0 || qm_visible_hidden(cp);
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
