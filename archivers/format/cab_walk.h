/* Finding a cabinet (CAB) inside a byte buffer and checking its structure.
 *
 * A cabinet starts with "MSCF" and a header that gives its total size, its folder table (each folder a run
 * of data blocks) and its file table. Every "MSCF" in the buffer is a candidate; the first candidate whose
 * size fields, folder and file tables and data blocks are consistent with each other and with the buffer is
 * the cabinet. Compressed data is not decoded here. Plain C so the extractor modules can use it.
 */
#ifndef QM_CAB_WALK_H
#define QM_CAB_WALK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QM_CAB_FOUND = 0,  /* a consistent cabinet                                                         */
    QM_CAB_NONE = 1,   /* no cabinet header                                                            */
    QM_CAB_DAMAGED = 2 /* a cabinet header, but sizes or tables do not fit                             */
};

#define QM_CAB_FLAG_PREV 0x0001    /* continues a previous cabinet of a set */
#define QM_CAB_FLAG_NEXT 0x0002    /* continues into a next cabinet          */
#define QM_CAB_FLAG_RESERVE 0x0004 /* reserved areas present                 */

/* "MSCF" as a little-endian number: compared as a number, so that the modules hold no bytes that archivers
 * searching a program take for a cabinet header. */
#define QM_CAB_SIGNATURE 0x4643534Du

#define QM_CAB_MAX_FOLDERS 64 /* folders whose compression types are reported; more are still checked */

typedef struct qm_cab_span {
    size_t start;  /* offset of "MSCF"                                       */
    size_t length; /* the cabinet's size as its header gives it              */
    uint16_t folders;
    uint16_t files;
    uint16_t flags;                           /* QM_CAB_FLAG_*                                          */
    uint16_t folder_type[QM_CAB_MAX_FOLDERS]; /* low 4 bits: 0 none, 1 MSZIP, 2 Quantum, 3 LZX */
    const char* problem;                      /* QM_CAB_DAMAGED: what did not fit (static text)         */
} qm_cab_span;

/* Checks the cabinet whose header is at off in data[0, limit). */
int qm_cab_check(const unsigned char* data, size_t limit, size_t off, qm_cab_span* span);

/* Finds the cabinet in data[0, size). A file that ends with a self-extractor trailer of ours is tried
 * first at the payload it names. QM_CAB_DAMAGED when a plausible header was found but nothing was
 * consistent (span then describes the first such candidate). */
int qm_cab_locate(const unsigned char* data, size_t size, qm_cab_span* span);

/* qm_cab_locate, also giving the work it did in *steps (folders, data blocks and file entries examined,
 * and candidates tried): bounded by a small multiple of size, whatever the bytes. */
int qm_cab_locate_counted(const unsigned char* data, size_t size, qm_cab_span* span, uint64_t* steps);

#ifdef __cplusplus
}
#endif

#endif
