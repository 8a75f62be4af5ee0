/* Valid UTF-8, the one rule every side uses: each sequence in its shortest form, no surrogate
 * (U+D800..U+DFFF), nothing above U+10FFFF. */
#ifndef QM_UTF8_H
#define QM_UTF8_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Length (1 to 4) of the valid UTF-8 sequence at s (len >= 1 bytes readable), 0 when none starts there;
 * *cp gets its code point. */
size_t qm_utf8_seq(const unsigned char* s, size_t len, uint32_t* cp);

/* 1 when all of s[0..len) is valid UTF-8 (an empty text is). */
int qm_utf8_valid(const unsigned char* s, size_t len);

#ifdef __cplusplus
}
#endif

#endif
