#include "module_caps.h"

#include "lzh_reader.h"
#include "trailer.h"

#include <string.h>

/* The Linux and Windows modules decode -lh4- to -lh7- with lh_decode.c, the other LZH methods with
 * liblhasa's decoders, and CAB with libmspack, so they extract every method those libraries decode. The DOS
 * module has its own small decoder (archivers/modules/dos/lzh_decode.c, qm_lzh_method_of) and no CAB
 * support; the Win16 module extracts with the DOS module's code. */
#define DOS_METHODS "-lh0- -lh1- -lh4- -lh5- -lh6- -lh7- -lhd- -lz4- -lz5- -lzs- -pm0-"
#define LIBLHASA_METHODS "-lh0- -lh1- -lh4- -lh5- -lh6- -lh7- -lhd- -lhx- -lz4- -lz5- -lzs- -pm0- -pm1- -pm2-"

static const struct {
    const char* file;
    const char* label;
    const char* lzh_methods;
    unsigned cab_types; /* bit n: compression type n */
} caps[QM_MODULE_COUNT] = {
    [QM_MODULE_LINUX] = {QM_SFX_MODULE_LINUX, "Linux console", LIBLHASA_METHODS, 0xF},
    [QM_MODULE_WIN_GUI] = {QM_SFX_MODULE_WIN_GUI, "Windows GUI", LIBLHASA_METHODS, 0xF},
    [QM_MODULE_WIN_CONSOLE] = {QM_SFX_MODULE_WIN_CONSOLE, "Windows console", LIBLHASA_METHODS, 0xF},
    [QM_MODULE_DOS] = {QM_SFX_MODULE_DOS, "DOS", DOS_METHODS, 0x0},
    [QM_MODULE_WIN16] = {QM_SFX_MODULE_WIN16, "Windows 3.x", DOS_METHODS, 0x0},
};

static int valid(qm_module_kind kind) {
    return (unsigned)kind < QM_MODULE_COUNT;
}

/* The DOS and Win16 modules: one extractor, one header reader. */
static int dos_code(qm_module_kind kind) {
    return kind == QM_MODULE_DOS || kind == QM_MODULE_WIN16;
}

const char* qm_module_file_name(qm_module_kind kind) {
    return valid(kind) ? caps[kind].file : "";
}

const char* qm_module_label(qm_module_kind kind) {
    return valid(kind) ? caps[kind].label : "";
}

const char* qm_module_lzh_methods(qm_module_kind kind) {
    return valid(kind) ? caps[kind].lzh_methods : "";
}

unsigned long qm_module_lzh_header_max(qm_module_kind kind) {
    if (!valid(kind)) return 0;
    /* The DOS module's header buffer (archivers/format/lzh_header.h, QM_DOS_HEADER_MAX), which the Win16
     * module's copy of that code reads into too. */
    return dos_code(kind) ? 4096ul : QM_LZH_LEVEL3_MAX + 2;
}

int qm_module_lzh_passes_nameless_folders(qm_module_kind kind) {
    return valid(kind) && !dos_code(kind);
}

int qm_module_lzh_strips_macbinary(qm_module_kind kind) {
    return valid(kind) && !dos_code(kind);
}

int qm_module_extracts_lzh(qm_module_kind kind, const char* method) {
    if (!valid(kind) || !method || strlen(method) != 5) return 0;
    /* The table is "-xxx- -yyy- ...": every name starts at a multiple of six. */
    for (const char* p = caps[kind].lzh_methods; *p; p += (p[5] ? 6 : 5))
        if (memcmp(p, method, 5) == 0) return 1;
    return 0;
}

int qm_module_extracts_cab(qm_module_kind kind, unsigned compression_type) {
    if (!valid(kind)) return 0;
    return (caps[kind].cab_types >> (compression_type & 0x0F)) & 1;
}
