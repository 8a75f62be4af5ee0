#include "extract_msg.h"

#include "extract_names.h"

#include <stdlib.h>
#include <string.h>

static const char* ja_text; /* the Japanese block decoded into UTF-8, once */
static const char* text;    /* the block in use */
/* Where each text of the block in use starts, found once the language is chosen: the generated offset
 * tables are left out of the module (the linker drops them), which keeps it smaller. */
static unsigned short at[QM_MSG_COUNT];

int qm_msg_use(int lang) {
    if (lang == QM_LANG_JA && !ja_text) {
        /* Every byte of the block converts (the generator checked), the NULs between texts included, so
         * the decoded text has the size the generator counted. The room is the converter's worst case all
         * the same. */
        char* t = malloc((size_t)qm_msg_ja_stored * 3 + 1);
        if (t && qm_name_convert((const unsigned char*)qm_msg_ja, qm_msg_ja_stored, QM_ENC_CP932,
                                 QM_RULES_TEXT, t) == qm_msg_ja_size)
            ja_text = t;
        else
            free(t);
    }
    int in_use = lang == QM_LANG_JA && ja_text ? QM_LANG_JA : QM_LANG_EN;
    text = in_use == QM_LANG_JA ? ja_text : qm_msg_en;
    size_t off = 0;
    for (int i = 0; i < QM_MSG_COUNT; i++) {
        at[i] = (unsigned short)off;
        off += strlen(text + off) + 1;
    }
    return in_use;
}

const char* qm_msg(int id) {
    if (!text) qm_msg_use(QM_LANG_EN); /* English until a module says otherwise */
    return text + at[id];
}
