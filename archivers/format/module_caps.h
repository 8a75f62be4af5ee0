/* What each extractor module can extract: what the libraries consult when they leave entries out (-gu0)
 * and when they report what a module cannot handle (the LZH methods are the method table's, lzh_methods.h).
 * Plain C, shared with the modules. */
#ifndef QM_MODULE_CAPS_H
#define QM_MODULE_CAPS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum qm_module_kind {
    QM_MODULE_LINUX = 0,       /* -gl                    */
    QM_MODULE_WIN_GUI = 1,     /* -gw<n>; CAB by default */
    QM_MODULE_WIN_CONSOLE = 2, /* -gc<n>; CAB -jw<n>     */
    QM_MODULE_DOS = 3,         /* LZH by default         */
    QM_MODULE_WIN16 = 4,       /* LZH -jw<n>             */
    QM_MODULE_COUNT = 5
} qm_module_kind;

/* The module's file name (QM_SFX_MODULE_*), found beside the library. */
const char* qm_module_file_name(qm_module_kind kind);

/* A short description for reports ("DOS", "Windows GUI", ...). */
const char* qm_module_label(qm_module_kind kind);

/* 1 when the module extracts LZH entries stored with method (five characters, "-lh5-"). */
int qm_module_extracts_lzh(qm_module_kind kind, const char* method);

/* 1 when the module extracts CAB folders of this compression type (low 4 bits: 0 none, 1 MSZIP,
 * 2 Quantum, 3 LZX). */
int qm_module_extracts_cab(qm_module_kind kind, unsigned compression_type);

/* The longest LZH entry header (base and extended headers, in bytes) the module reads: the DOS module
 * and the Win16 module (the same code) read each header into a buffer of this size (QM_DOS_HEADER_MAX);
 * the others read what the shared reader reads. A longer header stops the module's walk, so such an entry
 * is left out or refused. */
unsigned long qm_module_lzh_header_max(qm_module_kind kind);

/* 1 when the module passes over a folder entry without a name (it is the destination itself): the Linux and
 * 32-bit Windows modules. Every other nameless entry, and any for the DOS and Win16 modules, is refused by
 * the module entry by entry, so -gu0 leaves it out. */
int qm_module_lzh_passes_nameless_folders(qm_module_kind kind);

/* 1 when the module takes off the MacBinary wrapper of Mac archivers' entries (lzh_macbinary.h) and
 * extracts the data fork; a module that does not would write the wrapped file, so such entries cannot be
 * kept for it. */
int qm_module_lzh_strips_macbinary(qm_module_kind kind);

/* The LZH methods the module extracts, blank-separated ("-lh0- -lh5- -lhd-"). */
const char* qm_module_lzh_methods(qm_module_kind kind);

#ifdef __cplusplus
}
#endif

#endif
