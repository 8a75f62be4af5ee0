/* The DOS extractor's options (main.c), also set by the Win16 module's window. */
#ifndef QM_DOS_OPTIONS_H
#define QM_DOS_OPTIONS_H

#include "dosname.h"

#include <stdint.h>

struct qm_dos_options {
    uint8_t list, test, yes, quiet, keep_folders;
    uint8_t default_yes;           /* the maker's -y1: Enter alone answers Y (the recipient still answers) */
    uint8_t silent;                /* Win16: /S, no window                                  */
    char dir[QM_DOS_PATH_SIZE];    /* target folder, "" for the current one                  */
    char result[QM_DOS_PATH_SIZE]; /* Win16: -r FILE, where the result is written            */
};

#endif
