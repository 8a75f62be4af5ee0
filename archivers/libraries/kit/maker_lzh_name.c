#include "maker_lzh_name.h"

#include "extract_lzh_name.h"

#include <stdlib.h>

int qm_maker_lzh_name(const unsigned char* raw, uint32_t len, int rules, qm_name* name) {
    qm_lzh_hdr h;
    /* On this return name is left untouched. */
    if (qm_lzh_read_header(raw, len, &h, NULL) != QM_LZH_HDR_OK) return -1;
    entry_meta meta;
    read_meta(&h, raw, &meta, 0);
    size_t dir_len, file_len;
    int is_link = link_split(&h, raw, &meta, &dir_len, &file_len) == 0;
    header_name(&h, raw, &meta, rules, name);
    return is_link;
}

int qm_maker_lzh_link_made(const unsigned char* raw, uint32_t len, int keep_folders) {
    qm_lzh_hdr h;
    if (qm_lzh_read_header(raw, len, &h, NULL) != QM_LZH_HDR_OK) return -1;
    entry_meta meta;
    read_meta(&h, raw, &meta, 0);
    size_t dir_len, file_len;
    if (link_split(&h, raw, &meta, &dir_len, &file_len) != 0) return -1;
    qm_name name;
    header_name(&h, raw, &meta, QM_RULES_POSIX, &name);
    size_t room = (size_t)h.dir_len + h.name_len + 1;
    unsigned char* target = malloc(room);
    char* conv = malloc(room * 3 + 1);
    int made = 0;
    if (target && conv && name.reason == 0) {
        size_t n = link_target(&h, raw, dir_len, file_len, target);
        int depth = keep_folders ? name.ncomp - 1 : 0;
        made = qm_link_target(target, n, qm_name_pick_encoding(target, n, NULL, 0), QM_RULES_POSIX, depth,
                              conv) == QM_LINK_OK;
    }
    free(target);
    free(conv);
    return made;
}
