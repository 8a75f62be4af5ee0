/* LZH entry headers (levels 0 to 3) for the DOS extractor, read by the shared reader (lzh_reader.h) and
 * given the path and time forms DOS wants.
 *
 * Portable C, no allocation. The caller reads the bytes at an entry's start into a buffer (as many as it
 * has, up to its size) and calls qm_lzh_parse_entry; the result tells how many of those bytes the header
 * took and where the next entry starts. A header longer than the buffer is QM_HDR_SHORT: the library
 * leaves such entries out of programs for this module (QM_DOS_HEADER_MAX).
 */
#ifndef QM_LZH_HEADER_H
#define QM_LZH_HEADER_H

#include <stdint.h>

#define QM_LZH_PATH_MAX 255
/* The header buffer: the longest entry header (base and extended headers) the module reads. */
#define QM_DOS_HEADER_MAX 4096

typedef struct qm_lzh_header {
    char method[6];       /* "-lh5-" and a zero                                      */
    uint8_t level;        /* 0 to 3                                                  */
    uint8_t has_crc;      /* 0: a level-0 header without a CRC (nothing to check)    */
    uint8_t attr;         /* MS-DOS attributes (0x20 when the header gives none)     */
    uint32_t header_size; /* bytes from the entry's start to its data                */
    uint32_t packed;      /* bytes of data after the header                          */
    uint32_t original;    /* size of the decoded file                                */
    uint16_t crc;         /* CRC-16 of the decoded file                              */
    uint16_t dos_date;    /* time stamp, MS-DOS format (UTC when the header gave a    */
    uint16_t dos_time;    /*   Unix time)                                            */
    uint16_t unix_mode;   /* Unix mode bits when has_unix_mode                       */
    uint8_t has_unix_mode;
    uint16_t path_len;
    /* Folder and name with '/' between components; bytes as stored (Shift-JIS or UTF-8), or the UTF-16
     * folder and file names of Windows archivers (extended headers 0x45, 0x44) in UTF-8 where the header
     * has them. A Shift-JIS trail byte 0x5C stays as it is; only separators were changed. */
    char path[QM_LZH_PATH_MAX + 1];
} qm_lzh_header;

enum qm_lzh_header_result {
    QM_HDR_OK = 0,
    QM_HDR_END,      /* a zero byte: the archive ends here                          */
    QM_HDR_SHORT,    /* the buffer ends inside the header (a larger one may do)       */
    QM_HDR_DAMAGED,  /* sizes or checksum do not add up                             */
    QM_HDR_LEVEL,    /* a header level no archiver writes (above 3)                   */
    QM_HDR_NAME_LONG /* folder and name together exceed QM_LZH_PATH_MAX (still walkable) */
};

/* Parses the header at buf[0..avail). On QM_HDR_OK and QM_HDR_NAME_LONG h is filled (the path cut on
 * QM_HDR_NAME_LONG) and h->header_size + h->packed is the offset of the next entry. */
enum qm_lzh_header_result qm_lzh_parse_entry(const uint8_t* buf, uint32_t avail, qm_lzh_header* h);

/* Whether the entry is a Unix symbolic link ("name|target", or a link's mode): the module creates none. */
int qm_lzh_is_link(const qm_lzh_header* h);

/* MS-DOS date and time (UTC) of a Unix time. */
void qm_unix_to_dos_time(uint32_t t, uint16_t* dos_date, uint16_t* dos_time);

/* Whether the bytes are valid UTF-8 with at least one multi-byte character (else: Shift-JIS). */
int qm_name_is_utf8(const char* name, uint16_t len);

/* Whether byte b starts a two-byte Shift-JIS character. */
static inline int qm_sjis_lead(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
/* Whether byte b can be the second byte of a Shift-JIS character. */
static inline int qm_sjis_trail(uint8_t b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

#endif
