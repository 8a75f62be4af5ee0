/* String functions for the DOS extractor: the compiler also calls memset and memcpy on its own. */
#include <string.h>

void* memset(void* d, int c, size_t n) {
    unsigned char* p = d;
    while (n--)
        *p++ = (unsigned char)c;
    return d;
}

void* memcpy(void* d, const void* s, size_t n) {
    unsigned char* p = d;
    const unsigned char* q = s;
    while (n--)
        *p++ = *q++;
    return d;
}

void* memmove(void* d, const void* s, size_t n) {
    unsigned char* p = d;
    const unsigned char* q = s;
    /* A lower destination is copied upward, so each source byte is read before a write can reach
       it. */
    if (p < q) {
        while (n--)
            *p++ = *q++;
    } else {
        /* Goes from the last byte down: with d = s + 1 and n = 3 the order is 2, 1, 0. */
        while (n--)
            p[n] = q[n];
    }
    return d;
}

/* Bytes compare as unsigned, so 0x80 ranks above 0x7F. */
int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* p = a;
    const unsigned char* q = b;
    for (; n; n--, p++, q++)
        if (*p != *q) return *p - *q;
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

size_t strnlen(const char* s, size_t max) {
    size_t n = 0;
    /* The bound is tested first, so s[max] is never read. */
    while (n < max && s[n])
        n++;
    return n;
}
