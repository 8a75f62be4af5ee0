/* A cabinet file's name as the Linux and Windows modules take it: UTF-8 when the file's UTF flag is set,
 * CP932 otherwise. Compiled into the modules' CAB extractor (extract_cab.c) and into the CAB library,
 * which refuses a cabinet holding a name the module would refuse. */
#ifndef QM_EXTRACT_CAB_NAME_H
#define QM_EXTRACT_CAB_NAME_H

#include "extract_names.h"

#include <mspack.h>
#include <string.h>

static inline void qm_cab_entry_name(const char* filename, int attribs, int rules, qm_name* name) {
    qm_name_init(name, rules);
    /* Leading separators are dropped, as for LZH names: the file lands inside the folder extracted into. */
    name->drop_root = 1;
    qm_name_append(name, (const unsigned char*)filename, strlen(filename),
                   (attribs & MSCAB_ATTRIB_UTF_NAME) ? QM_ENC_UTF8 : QM_ENC_CP932, 0);
    qm_name_finish(name);
}

#endif
