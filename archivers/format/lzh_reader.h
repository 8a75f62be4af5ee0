/* One LZH entry header read from a byte buffer: the one reader the archiver library's checks and every
 * extractor module use, so that what the library accepts is what a module reads.
 *
 * Levels 0 to 3 with their extended headers. The rules, in one place:
 *   - the method id is "-lh?-", "-lz?-" or "-pm?-";
 *   - level 0/1: the header checksum; level 0 may end right after the name (no CRC: early archivers);
 *     level 1's extended headers follow the base header and are counted in its packed size;
 *   - level 2: a 16-bit header size; LHA for OS-9/68k (OS id 'K') writes it two bytes short, which is
 *     made up as lhasa does; level 3: word size 4, a 32-bit header size of at most QM_LZH_LEVEL3_MAX;
 *   - the header CRC extended header (0x00), when present, is checked (levels 1 to 3);
 *   - a name (base name, 0x01, 0x02) ends at its first zero byte: Amiga archivers store a file note after
 *     it ("metadata.txt\0This is a comment");
 *   - the UTF-16 file and folder names of Windows archivers (0x44, 0x45: little-endian code units, the
 *     folder's parts separated by 0xFFFF or a '\') end at their first zero unit; an odd last byte is left.
 * Portable C without allocation or library calls: the DOS module compiles it for real mode (gcc -m16).
 */
#ifndef QM_LZH_READER_H
#define QM_LZH_READER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QM_LZH_LEVEL3_MAX (1024ul * 1024ul) /* longest level-3 header read (lhasa's bound)       */

typedef struct qm_lzh_hdr {
    char method[6];  /* "-lh5-" and a zero                                                   */
    uint8_t level;   /* 0..3                                                                 */
    uint8_t os;      /* OS id (0 for level 0)                                                */
    uint8_t attr;    /* MS-DOS attributes (level 0/1 base header, or extended header 0x40)   */
    uint8_t has_crc; /* 1 when the header gives the data's CRC-16                             */
    uint8_t has_unix_mode;
    uint8_t unix_time; /* 1: time is Unix seconds; 0: MS-DOS date << 16 | time                */
    uint16_t crc;      /* CRC-16 of the decoded data                                           */
    uint16_t unix_mode;
    uint32_t time;
    uint32_t header_size; /* bytes from the header's first byte to its data                       */
    uint32_t packed;      /* bytes of data after the header                                       */
    uint32_t original;    /* bytes of the decoded data                                            */
    /* The name as stored, offsets from the header's first byte: folder part (0xFF, '/' or '\'
     * separators) and file part; lengths 0 when absent. */
    uint32_t dir_off, dir_len, name_off, name_len;
    /* The same in UTF-16 (0x45, 0x44), when the header has it: byte offsets and byte lengths (even). */
    uint32_t wdir_off, wdir_len, wname_off, wname_len;
    uint32_t need; /* QM_LZH_HDR_SHORT: bytes the header needs (0 when not yet known)         */
} qm_lzh_hdr;

enum qm_lzh_hdr_result {
    QM_LZH_HDR_OK = 0,
    QM_LZH_HDR_END,   /* a zero byte: the archive ends here                                   */
    QM_LZH_HDR_SHORT, /* the buffer ends inside the header (need says how far it goes, if known) */
    QM_LZH_HDR_BAD    /* not a header, or one whose sizes, checksum or CRC do not add up        */
};

/* Reads the header at buf[0, avail). work (may be NULL) counts what the reading cost: header bytes
 * checked, and QM_LZH_EXT_STEP for every extended header followed. */
#define QM_LZH_EXT_STEP 8u
enum qm_lzh_hdr_result qm_lzh_read_header(const uint8_t* buf, uint32_t avail, qm_lzh_hdr* h, uint32_t* work);

/* 1 when m[0..5) is a method id "-lh?-", "-lz?-" or "-pm?-". */
int qm_lzh_is_method(const uint8_t* m);

#ifdef __cplusplus
}
#endif

#endif
