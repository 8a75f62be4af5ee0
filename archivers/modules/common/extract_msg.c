#include "extract_msg.h"

#include "extract_names.h"

#include <stdlib.h>

static const char* ja_text; /* the Japanese block decoded into UTF-8, once */
static int in_use;

int qm_msg_use(int lang) {
    if (lang == QM_LANG_JA && !ja_text) {
        /* Every byte of the block converts (the generator checked), the NULs between texts included, so
         * the decoded text has exactly the size and offsets the generator counted. The room is the
         * converter's worst case all the same. */
        char* t = malloc((size_t)qm_msg_ja_stored * 3 + 1);
        if (t && qm_name_convert((const unsigned char*)qm_msg_ja, qm_msg_ja_stored, QM_ENC_CP932,
                                 QM_RULES_TEXT, t) == qm_msg_ja_size)
            ja_text = t;
        else
            free(t);
    }
    in_use = lang == QM_LANG_JA && ja_text ? QM_LANG_JA : QM_LANG_EN;
    return in_use;
}

int qm_msg_lang(void) {
    return in_use;
}

const char* qm_msg(int id) {
    return in_use == QM_LANG_JA ? ja_text + qm_msg_ja_at[id] : qm_msg_en + qm_msg_en_at[id];
}
