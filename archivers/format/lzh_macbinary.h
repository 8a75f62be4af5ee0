/* MacBinary wrappers inside LZH entries.
 *
 * LHA ports for the classic Mac OS (OS id 'm') store each file as MacBinary: a 128-byte header of Mac
 * metadata, the data fork, then the resource fork. The entry's CRC covers all of it. What is extracted is
 * the data fork alone (or the resource fork, when the data fork is empty), as lhasa does. The same OS id is
 * written whether or not a wrapper is there, and MacBinary has no magic number, so a wrapper is recognised
 * by strict checks of its fields against the entry's header: zero fields zero, the same file name, fork
 * lengths that add up to the entry's size, and a modification time within a time zone of the header's.
 * Plain C without library calls: the DOS module can compile it too.
 */
#ifndef QM_LZH_MACBINARY_H
#define QM_LZH_MACBINARY_H

#include "lzh_reader.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QM_MACBINARY_HEADER 128u

/* 1 when an entry of this OS id and decoded size may hold a MacBinary wrapper (its first decoded bytes
 * must then be checked with qm_macbinary_fork). */
int qm_macbinary_possible(uint8_t os, uint32_t original);

/* The entry's modification time in seconds for the MacBinary check: Unix seconds, or an MS-DOS date and
 * time counted as if it were UTC (a Mac archiver writes its local time there, as in the MacBinary header,
 * so the two compare without knowing the time zone, and maker and extractor decide alike anywhere). */
uint32_t qm_macbinary_entry_time(const qm_lzh_hdr* h);

/* head: the entry's first QM_MACBINARY_HEADER decoded bytes; name: the entry's file name as stored (the
 * part after its last separator is compared); h: its header. Returns the number of bytes to extract from
 * offset QM_MACBINARY_HEADER on, or -1 when head is not a MacBinary header of this entry (the entry is
 * then extracted whole). */
int32_t qm_macbinary_fork(const uint8_t* head, const uint8_t* name, uint32_t name_len, const qm_lzh_hdr* h);

#ifdef __cplusplus
}
#endif

#endif
