/*
 * Decodes one sequence from its lead byte and continuation bytes; validation repeats this across
 * the text and stops at the first failure.
 */
#include "utf8.h"

size_t qm_utf8_seq(const unsigned char* s, size_t len, uint32_t* cp) {
    uint32_t c = s[0], min;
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
    /* Keeps the loop below from reading past len when a sequence is cut short. */
    if (len < n) return 0;
    for (size_t i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = c << 6 | (s[i] & 0x3F);
    }
    /* E0 80 80 decodes to 0, below its min of 0x800, so it is refused and *cp stays untouched. */
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *cp = c;
    return n;
}

int qm_utf8_valid(const unsigned char* s, size_t len) {
    uint32_t cp;
    for (size_t i = 0; i < len;) {
        size_t n = qm_utf8_seq(s + i, len - i, &cp);
        if (n == 0) return 0;
        i += n;
    }
    return 1;
}
