/* Names as every module shows them (terminal, window, messages): what could drive a terminal, break a line
 * or turn text around is written in a visible escape form, never raw. Plain C, no library beyond string.h:
 * the DOS module builds it too. */
#ifndef QM_EXTRACT_VISIBLE_H
#define QM_EXTRACT_VISIBLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies in[0..len) to out (cap bytes, cap >= 1), each byte of a character that must not be shown raw as
 * %XX. utf8: the text is UTF-8, and control characters (C0, DEL, C1), line and paragraph separators,
 * bidirectional marks, embeddings, overrides and isolates, zero-width characters and bytes that are not
 * UTF-8 are escaped. Otherwise the text is single bytes or Shift-JIS and the control bytes below 0x20 and
 * 0x7F are escaped. The result is always terminated; a text that does not fit is cut between characters.
 * Returns its length. */
size_t qm_visible_text(const char* in, size_t len, int utf8, char* out, size_t cap);

/* Whether a character reorders, hides or breaks text on a screen (the characters escaped above): control
 * characters, line and paragraph separators, bidirectional marks, embeddings, overrides and isolates,
 * zero-width characters. Not in the DOS and Win16 modules. */
int qm_visible_hidden(uint32_t cp);

#ifdef __cplusplus
}
#endif

#endif
