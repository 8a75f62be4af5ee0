/* The modules' messages in the recipient's language. The texts come from the catalogue messages.txt: the
 * build generates each module's tables from it (gen_messages), with the ids in extract_msg_ids.h.
 *
 * A module picks the language once at start (qm_msg_use, with what its platform says of the recipient:
 * qm_plat_language) and then takes every text through qm_msg. Plain C, no library beyond malloc. */
#ifndef QM_EXTRACT_MSG_H
#define QM_EXTRACT_MSG_H

#include "extract_msg_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { QM_LANG_EN = 0, QM_LANG_JA = 1 };

/* The generated tables: each language's texts one after the other, each NUL-terminated, and where each
 * message starts. In the UTF-8 form the Japanese block is stored in CP932 and qm_msg_ja_at counts the
 * decoded text (qm_msg_ja_size bytes); in the CP932 form both blocks are used as they are. */
extern const char qm_msg_en[];
extern const unsigned short qm_msg_en_at[];
extern const char qm_msg_ja[];
extern const unsigned short qm_msg_ja_at[];
extern const unsigned short qm_msg_ja_size;
extern const unsigned short qm_msg_ja_stored; /* the Japanese block's size as stored */

/* A message of a table used as it is stored (the CP932 form, or English in the UTF-8 form). */
#define QM_MSG_STORED(ja, id) ((ja) ? qm_msg_ja + qm_msg_ja_at[id] : qm_msg_en + qm_msg_en_at[id])

#ifdef QM_MSG_FORM_UTF8
/* Takes the messages in lang (QM_LANG_*) from now on. Japanese is decoded into UTF-8 here; when that
 * cannot be done (no memory) the messages stay English. Returns the language in use. */
int qm_msg_use(int lang);
/* The text of message id (QM_MSG_*), UTF-8. */
const char* qm_msg(int id);
#endif

#ifdef __cplusplus
}
#endif

#endif
