/* Finding and walking an LZH archive inside a byte buffer.
 *
 * An LZH archive is a chain of entries, each a header followed by its compressed data, ended by a zero byte
 * (some archivers omit it and simply end the file). A plain archive starts at offset 0; a self-extracting
 * program holds one further in, after its extractor code. The code of such a program often holds method
 * names of its own ("-lh5-"), so no signature match is trusted: every candidate header is parsed, and the
 * first candidate whose chain of headers walks to a clean end is the archive.
 *
 * Header levels 0, 1, 2 and 3 are read, with their extended headers; the level 0/1 header checksum and the
 * level 2/3 header CRC (when the header carries one) are checked. Plain C so the extractor modules can use
 * it.
 */
#ifndef QM_LZH_WALK_H
#define QM_LZH_WALK_H

#include "crc16.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qm_lzh_entry {
    size_t header_offset; /* first byte of the header (from the start of the buffer)            */
    size_t header_length; /* header and extended headers, up to the first data byte               */
    size_t data_offset;   /* first byte of the compressed data                                    */
    size_t data_length;   /* compressed data length                                               */
    uint32_t original_length;
    char method[6];  /* "-lh5-", zero-terminated                                             */
    uint8_t level;   /* header level 0..3                                                    */
    uint8_t os;      /* OS id of the header (0 for level 0)                                  */
    uint8_t has_crc; /* 1 when the header gives a CRC-16 of the original data                */
    uint16_t crc;    /* that CRC-16                                                          */
    /* The entry's name as stored: folder part (level 1..3 extended header, 0xFF separators) and file
     * part; lengths 0 when absent. Offsets are into the buffer. */
    size_t dir_offset, dir_length;
    size_t name_offset, name_length;
    /* The same in UTF-16 (little-endian units; extended headers 0x45, 0x44, the folder's parts separated
     * by 0xFFFF) where a Windows archiver stored them too: byte offsets into the buffer and byte lengths. */
    size_t wdir_offset, wdir_length;
    size_t wname_offset, wname_length;
} qm_lzh_entry;

/* Outcome of a walk or a search. */
enum {
    QM_LZH_FOUND = 0,   /* the headers walk to a clean end                                          */
    QM_LZH_NONE = 1,    /* no header there (or nowhere in the buffer)                               */
    QM_LZH_DAMAGED = 2, /* a valid first header, but the chain breaks (truncated, bad header)       */
    QM_LZH_STOPPED = 3, /* the entry callback asked to stop                                         */
    QM_LZH_BOUNDED = 4  /* qm_lzh_locate gave up: the file's look-alike headers cost more work than
                           its size allows (QM_LZH_SEARCH_WORK_PER_BYTE)                           */
};

/* The search's work is bounded by this many units per byte of the file, plus QM_LZH_SEARCH_WORK_BASE: a
 * header byte checked (checksum or CRC) is a unit, an extended header followed is
 * QM_LZH_EXT_WORK units. A real archive costs about one unit per header byte, once. */
#define QM_LZH_SEARCH_WORK_PER_BYTE 16u
#define QM_LZH_SEARCH_WORK_BASE (4u << 20)
#define QM_LZH_EXT_WORK 8u /* the same as QM_LZH_EXT_STEP of lzh_reader.h */

/* Called once per entry in archive order; return non-zero to stop the walk. */
typedef int (*qm_lzh_entry_fn)(const qm_lzh_entry* entry, void* context);

typedef struct qm_lzh_span {
    size_t start;         /* offset of the first header                                              */
    size_t end;           /* one past the last byte of the archive (the end byte when present)       */
    uint32_t entries;     /* number of entries                                                       */
    uint8_t has_end_byte; /* 1 when the archive is closed by its zero byte                           */
    size_t bad_offset;    /* QM_LZH_DAMAGED: where the chain broke                                   */
    /* qm_lzh_locate only. A chain of at least one sound entry that broke before the archive it found
     * began: either a damaged part of that archive or a look-alike in a program's code; the caller tells
     * which by checking those entries' data. broken_entries is 0 when there was none. */
    size_t broken_start, broken_bad_offset;
    uint32_t broken_entries;
    /* qm_lzh_locate only: the work the search did (header bytes checked, extended headers followed). */
    uint64_t work;
} qm_lzh_span;

/* Walks the chain that starts at off, up to limit. QM_LZH_FOUND when it ends at a zero byte or exactly at
 * limit after at least one entry; fn (may be NULL) sees every entry. */
int qm_lzh_walk(const unsigned char* data, size_t limit, size_t off, qm_lzh_entry_fn fn, void* context,
                qm_lzh_span* span);

/* Finds the archive in data[0, size). A file that ends with a self-extractor trailer of ours is tried first
 * at the payload it names. A file whose first header walks to a clean end is that archive, whatever follows
 * it (span.end then says where it ends). A file that starts like an archive (its method id at most one byte
 * off) but whose first header does not walk is damaged, whatever is found further in. Otherwise every
 * candidate header is tried in order; a chain that walks to a
 * clean end is an archive, and the search goes on after it: of several, the one that extends to the end of
 * the file is taken, else the one of most bytes (another system's self-extractor may hold a small archive
 * of its own, a usage text, in front of the real one). QM_LZH_FOUND with span filled; QM_LZH_DAMAGED when
 * some candidate had a valid first header but none walked cleanly (span then describes the first such
 * candidate); QM_LZH_BOUNDED when the work bound was reached first; QM_LZH_NONE otherwise. */
int qm_lzh_locate(const unsigned char* data, size_t size, qm_lzh_span* span);

#ifdef __cplusplus
}
#endif

#endif
