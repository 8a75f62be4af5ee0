#include "module_caps.h"

#include "lzh_methods.h"
#include "lzh_reader.h"
#include "trailer.h"

#include <pthread.h>
#include <string.h>

/* What each module extracts of LZH is the method table's (lzh_methods.c); CAB: the Linux and Windows modules
 * decode it with libmspack, the DOS module (and the Win16 module, built from its code) not at all. */
static const struct {
    const char* file;
    const char* label;
    unsigned cab_types; /* bit n: compression type n */
} caps[QM_MODULE_COUNT] = {
    [QM_MODULE_LINUX] = {QM_SFX_MODULE_LINUX, "Linux console", 0xF},
    [QM_MODULE_WIN_GUI] = {QM_SFX_MODULE_WIN_GUI, "Windows GUI", 0xF},
    [QM_MODULE_WIN_CONSOLE] = {QM_SFX_MODULE_WIN_CONSOLE, "Windows console", 0xF},
    [QM_MODULE_DOS] = {QM_SFX_MODULE_DOS, "DOS", 0x0},
    [QM_MODULE_WIN16] = {QM_SFX_MODULE_WIN16, "Windows 3.x", 0x0},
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

/* Each kind's methods as text ("-lh0- -lh1- ..."), written once from the table: six bytes a method. */
static char method_text[QM_MODULE_COUNT][6 * 16];
static pthread_once_t method_text_once = PTHREAD_ONCE_INIT;

static void write_method_text(void) {
    unsigned n;
    const qm_lzh_method_info* m = qm_lzh_methods(&n);
    for (unsigned kind = 0; kind < QM_MODULE_COUNT; kind++) {
        char* p = method_text[kind];
        for (unsigned i = 0; i < n && p + 7 <= method_text[kind] + sizeof method_text[kind]; i++) {
            if (!(m[i].modules >> kind & 1)) continue;
            if (p != method_text[kind]) *p++ = ' ';
            *p++ = '-';
            memcpy(p, m[i].id, 3);
            p += 3;
            *p++ = '-';
        }
        *p = 0;
    }
}

const char* qm_module_lzh_methods(qm_module_kind kind) {
    if (!valid(kind)) return "";
    pthread_once(&method_text_once, write_method_text);
    return method_text[kind];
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
    const qm_lzh_method_info* m = qm_lzh_method_find(method);
    return m && (m->modules >> kind & 1);
}

int qm_module_extracts_cab(qm_module_kind kind, unsigned compression_type) {
    if (!valid(kind)) return 0;
    return (caps[kind].cab_types >> (compression_type & 0x0F)) & 1;
}
