/* Archive entry names turned into safe MS-DOS relative paths (8.3 components).
 *
 * A path from an archive is hostile: a drive letter or a ".." component refuses the entry. Leading
 * separators are dropped, as every LZH extractor does (some archivers write folder names that start
 * with one), so an "absolute" path lands inside the target folder like any other. Every other component is
 * used as it is (ASCII letters upper-cased) when it is a valid 8.3 name: at most 8 + 3 bytes, one dot, only
 * characters MS-DOS allows, whole Shift-JIS characters (a trail byte 0x5C is part of its character, see
 * qm_dos_dbcs) and no device name (CON, NUL, AUX, PRN, COM1-9, LPT1-9, CLOCK$, and those Windows adds:
 * CONIN$, CONOUT$, COM and LPT with a superscript digit; with any extension). Any other component (long,
 * UTF-8, a device name, bad characters) is mapped to a short name "BASE~N.EXT", unique among all names of the
 * archive: names that fit are reserved first, so a mapped name never takes the place of a real one, and the
 * same original always gets the same short name. With on_disk (below), a short name that the target folder
 * already has is passed over too.
 *
 * Portable C. The record table lives in far memory on DOS (addressed through GS).
 */
#ifndef QM_DOSNAME_H
#define QM_DOSNAME_H

#include <stdint.h>

/* The size of the DOS and Win16 modules' path buffers (target folder, relative path), with the zero. */
#define QM_DOS_PATH_SIZE 160

#ifdef QM_DOS
#define QM_FAR __seg_gs
#define QM_TLS
#else
#define QM_FAR
/* On the host the settings belong to the thread that maps the names (the library may make programs on
 * several threads at once). */
#define QM_TLS __thread /* the same in C and C++ (no C++ access wrapper) */
#endif

/* Whether the running DOS reads Shift-JIS names (its lead-byte table holds 0x81). When it does, every
 * Shift-JIS character passes; when it does not, only those whose second byte DOS reads safely on its own
 * (not '\\', not a refused character, not a lower-case letter); others make the component get a short name.
 * Set once at start-up; 0 by default. */
extern QM_TLS uint8_t qm_dos_dbcs;

/* Set when the running DOS refuses names with bytes from 0x80 up (DOSBox does): then every such
 * component gets a short ASCII name. 0 by default. */
extern QM_TLS uint8_t qm_dos_ascii_only;

/* Whether p[0..n) starts a two-byte character as the running DOS reads paths (so p[1] is no separator). */
int qm_dos_pair(const uint8_t* p, uint16_t n);

typedef struct qm_name_rec {
    uint32_t k1, k2; /* two independent hashes of the keyed text */
    uint16_t n;      /* the ~N number of a mapped original       */
    uint8_t kind;    /* QM_REC_SHORT or QM_REC_ORIGINAL          */
    uint8_t pad;
} qm_name_rec;

#define QM_REC_SHORT 0    /* a short path that is taken            */
#define QM_REC_ORIGINAL 1 /* an original path and the N it got     */

#ifndef QM_DOS
typedef struct qm_name_hint {
    uint32_t k1, k2; /* the hashes of the folder's short path and the form's ~1 name */
    uint16_t next;   /* the first ~N that may be free; 0: the slot is free           */
} qm_name_hint;
#endif

typedef struct qm_name_table {
    qm_name_rec QM_FAR* recs;
    uint16_t count, capacity;
    /* When set, a generated short path (relative, zero-terminated) for which this returns non-zero is
     * passed over, as a name of the archive is: the extractor asks the disk, where such a name may already
     * be a file, a folder, or the alias Windows gives a long-named file. */
    int (*on_disk)(const char* short_path);
#ifndef QM_DOS
    /* On the host (the library checks every name of an archive before it makes a DOS program): an index
     * over the records, so that many names cost linear time. index_size slots (a power of two, more than
     * capacity), each a record's number + 1 or 0; NULL: the records are searched one by one, as in DOS.
     * steps counts the records and slots looked at. */
    uint32_t* index;
    uint32_t index_size;
    /* Where to start looking for a free ~N of each short name form (hint_size slots, a power of two, zeroed;
     * NULL: from 1 each time, as in DOS). */
    qm_name_hint* hints;
    uint32_t hint_size, hint_count;
    unsigned long steps;
#endif
} qm_name_table;

/* The records the modules keep: a 64 KB block of far memory. */
#define QM_DOS_NAMES_MAX ((uint16_t)(0x10000UL / sizeof(qm_name_rec) - 1))

enum qm_path_result {
    QM_PATH_OK = 0,
    QM_PATH_EMPTY,    /* nothing left after "." and empty components are dropped */
    QM_PATH_DRIVE,    /* starts with a drive letter                              */
    QM_PATH_DOTDOT,   /* has a ".." component                                    */
    QM_PATH_TOO_LONG, /* the short path does not fit the output                  */
    QM_PATH_FULL      /* the name table is full, or no unique short name is left */
};

/* Whether a single component (len bytes) is a valid 8.3 name as it is. utf8: the path is UTF-8, so no
 * byte from 0x80 up is taken as a Shift-JIS character. */
int qm_dos_component_fits(const char* c, uint16_t len, int utf8);

/* Whether a component is a device name (with or without an extension). */
int qm_dos_is_device(const char* c, uint16_t len);

/* Writes the short form "BASE~N.EXT" of a component into out (13 bytes with the zero). */
void qm_dos_short_component(const char* c, uint16_t len, int utf8, uint16_t n, char out[13]);

/* Checks a path without mapping it: QM_PATH_OK, or why the entry is refused. */
enum qm_path_result qm_path_check(const char* path, uint16_t len);

/* First pass over the archive: reserves the short paths of every component that fits as it is.
 * keep_folders 0 uses only the last component. */
enum qm_path_result qm_names_reserve(qm_name_table* t, const char* path, uint16_t len, int keep_folders);

/* Second pass: writes the MS-DOS relative path ('\' between components, zero-terminated) into out.
 * *mapped is set when any component was given a short name. */
enum qm_path_result qm_names_map(qm_name_table* t, const char* path, uint16_t len, int keep_folders,
                                 char* out, uint16_t out_size, int* mapped);

#endif
