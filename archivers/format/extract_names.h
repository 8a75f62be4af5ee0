/* Archive entry names: decoding to UTF-8 and the safety rules of the extractor modules.
 *
 * Names arrive as bytes. They are split into components first (a Shift-JIS trail byte 0x5C belongs to its
 * character and never separates), then each component is converted to UTF-8. A byte that does not convert,
 * a control character and, under the Windows rules, a character Windows does not allow in a name, is kept
 * as %XX (its bytes in hexadecimal), never dropped; in a component written so, and in one that already reads
 * like an escape, a literal '%' is %25, so no two names are ever written as one. Plain C11: shared by the
 * Linux and Windows modules. */
#ifndef QM_EXTRACT_NAMES_H
#define QM_EXTRACT_NAMES_H

#include "utf8.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How the bytes of a name are encoded. */
enum {
    QM_ENC_AUTO = 0, /* UTF-8 when the whole name is valid UTF-8, otherwise CP932 */
    QM_ENC_UTF8 = 1,
    QM_ENC_CP932 = 2
};

/* Which file system's rules a name must satisfy. */
enum {
    QM_RULES_POSIX = 0,
    QM_RULES_WINDOWS = 1, /* also: no device names, no ':' streams, no trailing dots or blanks */
    QM_RULES_TEXT = 2     /* not a name: the modules' own texts, converted with nothing escaped */
};

/* Why a name was refused (0: it is safe). */
enum {
    QM_NAME_OK = 0,
    QM_NAME_EMPTY,    /* nothing left once empty and "." components are dropped */
    QM_NAME_ABSOLUTE, /* starts with a separator (also UNC and \\?\ names)     */
    QM_NAME_DRIVE,    /* starts with a drive letter, or holds a ':' stream     */
    QM_NAME_PARENT,   /* holds a ".." component                                 */
    QM_NAME_DEVICE,   /* a Windows device name (CON, NUL, COM1, ...)            */
    QM_NAME_TRAILING, /* a component ends with a dot or a blank (Windows)       */
    QM_NAME_TOO_LONG  /* too many components or bytes                           */
};

#define QM_NAME_MAX_COMPONENTS 64
#define QM_NAME_MAX_BYTES 2048
/* The converted components, each with its terminator. A path joined from them with one separator per
 * component needs QM_NAME_PATH_BYTES (the store, plus the path's own terminator). */
#define QM_NAME_STORE_BYTES (QM_NAME_MAX_BYTES * 3 + QM_NAME_MAX_COMPONENTS + 8)
#define QM_NAME_PATH_BYTES (QM_NAME_STORE_BYTES + 1)

/* A decoded entry name. display is the whole converted name joined with '/' (hostile parts included, for
 * messages; control characters, bidirectional overrides and the like in the visible %XX form). comp[] are the
 * checked components, valid only when reason is 0. */
typedef struct qm_name {
    int reason;
    int ncomp;
    char* comp[QM_NAME_MAX_COMPONENTS];
    char display[QM_NAME_MAX_BYTES * 3 + 8];
    char store[QM_NAME_STORE_BYTES];
    size_t store_len;
    int rules;
    int drop_root; /* leading separators are dropped, not refused (set for every archive entry's name) */
    int started;
    int flags;   /* what the components held, QM_NAME_* bits used by qm_name_finish */
    int escaped; /* a component is written in its escaped form, so not under the name stored */
} qm_name;

/* Starts an empty name that must satisfy rules (QM_RULES_*). */
void qm_name_init(qm_name* n, int rules);

/* Appends the bytes raw[0..len) to the name, split at '\', '/' and (when ff_separates) 0xFF, converting each
 * component from enc (QM_ENC_AUTO is resolved by the caller with qm_name_pick_encoding). A leading
 * separator in the first part makes the name absolute. */
void qm_name_append(qm_name* n, const unsigned char* raw, size_t len, int enc, int ff_separates);

/* Applies the rules to the components gathered so far and sets n->reason. */
void qm_name_finish(qm_name* n);

/* QM_ENC_UTF8 when every part is valid UTF-8, else QM_ENC_CP932 (parts: up to 2 byte ranges). */
int qm_name_pick_encoding(const unsigned char* a, size_t alen, const unsigned char* b, size_t blen);

/* Converts one component (no separators) to UTF-8 into out (room for 3 bytes per input byte + 1),
 * escaping what is not allowed under rules. Returns the length written. */
size_t qm_name_convert(const unsigned char* raw, size_t len, int enc, int rules, char* out);

/* Converts UTF-16 (little-endian code units) to UTF-8, for names stored as UTF-16; bad units as %XX. */
size_t qm_utf16_to_utf8(const unsigned short* in, size_t units, char* out, size_t cap);

/* Why a symbolic link's target is refused (0: it is kept). */
enum { QM_LINK_OK = 0, QM_LINK_EMPTY, QM_LINK_ABSOLUTE, QM_LINK_OUTSIDE, QM_LINK_UP_AFTER_NAME };

/* A symbolic link's stored target raw[0..len), for a link depth folders below the extraction folder:
 * split at '/' and '\', empty and "." components dropped, each other one converted as a name component
 * under rules (so it names what the modules write), joined with '/' into out (room for 3 bytes per input
 * byte + 1). Kept only when it stays inside the extraction folder: relative, and only leading ".."
 * components, at most depth of them (a ".." after a name could go up out of a link the archive made).
 * Returns QM_LINK_*. */
int qm_link_target(const unsigned char* raw, size_t len, int enc, int rules, int depth, char* out);

/* A sentence for a refusal reason, in the messages' language. */
const char* qm_name_reason_text(int reason);

/* The generated CP932 table (cp932_table.c). */
extern const unsigned short qm_cp932_single[128];
extern const signed char qm_cp932_row_of_lead[256];
extern const unsigned short qm_cp932_rows[][189];

#ifdef __cplusplus
}
#endif

#endif
