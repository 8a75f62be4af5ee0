/*
 * Runs the extractor's header, metadata, link and name steps in turn on one entry.
 */
#include "maker_lzh_name.h"

#include "extract_lzh_name.h"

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
