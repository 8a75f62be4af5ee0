/* The name an LZH entry gets from the Linux or Windows module, worked out with the module's own code, so
 * that the library can leave out (-gu0) or refuse (-gu1) what the module would refuse. */
#ifndef QM_MAKER_LZH_NAME_H
#define QM_MAKER_LZH_NAME_H

#include "extract_names.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the entry header at raw[0..len) and fills name under rules (QM_RULES_POSIX or QM_RULES_WINDOWS):
 * name->reason says whether the module refuses it. Returns 1 for a symbolic link (the modules report and
 * pass over links whatever their names), 0 for any other entry, -1 when the header does not read. */
int qm_maker_lzh_name(const unsigned char* raw, uint32_t len, int rules, qm_name* name);

/* For a symbolic link entry (raw[0..len)): 1 when the Linux module creates it (its target stays inside
 * the folder, keep_folders: the program keeps folders), 0 when it refuses it; -1 for any other entry. */
int qm_maker_lzh_link_made(const unsigned char* raw, uint32_t len, int keep_folders);

#ifdef __cplusplus
}
#endif

#endif
