/* The self-extractor file: [module][archive][trailer].
 *
 * The trailer is the last QM_SFX_TRAILER_SIZE bytes of a self-extracting program, little-endian, fixed size.
 * A module reads its own file, checks the magic, the version and the CRC-32 of the payload, and decodes only
 * the byte range [payload_offset, payload_offset + payload_length). Shared by the archiver libraries (which
 * write it) and every extractor module (which reads it), so it is plain C.
 *
 * The payload is one archive. A cabinet set's program holds every part of the set in the payload, one after
 * another in sequence order, each a whole cabinet as its header's size gives it; the CAB modules join them.
 *
 * A signed Windows program keeps its certificate table behind the trailer (Authenticode appends it, the file
 * first padded with up to 7 zero bytes to a multiple of 8): when the PE security directory names a table,
 * the trailer is the last bytes before it (before that padding), otherwise the last bytes of the file.
 *
 * Layout (offsets inside the trailer):
 *   0  char[8]  magic "QMSFXTRL"
 *   8  u16      format version, QM_SFX_VERSION
 *  10  u8       archive kind: QM_SFX_KIND_LZH or QM_SFX_KIND_CAB
 *  11  u8       flags, QM_SFX_FLAG_*
 *  12  u32      entry count of the payload archive (after any entries were left out)
 *  16  u64      payload offset from the start of the file
 *  24  u64      payload length in bytes
 *  32  u32      CRC-32 (IEEE 802.3, as zlib computes it) of the payload bytes
 *  36  u16      the -gm value given when it was made (0 when none)
 *  38  u16      reserved, 0
 *  40  char[24] the switches recorded when it was made, as text, zero-padded (cut at 23 characters)
 */
#ifndef QM_TRAILER_H
#define QM_TRAILER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QM_SFX_TRAILER_SIZE 64
#define QM_SFX_MAGIC "QMSFXTRL"
#define QM_SFX_VERSION 1

#define QM_SFX_KIND_LZH 1
#define QM_SFX_KIND_CAB 2

#define QM_SFX_FLAG_KEEP_FOLDERS 0x01 /* -x1: extract entries into their folders; clear (-x0): flat   */
#define QM_SFX_FLAG_NO_ASK 0x02       /* -y1: Yes is the overwrite question's default (never an answer)  */
#define QM_SFX_FLAG_KEPT_UNSUPPORTED 0x04 /* -gu1: entries this module cannot extract were kept         */

typedef struct qm_sfx_trailer {
    uint16_t version;
    uint8_t kind;
    uint8_t flags;
    uint32_t entry_count;
    uint64_t payload_offset;
    uint64_t payload_length;
    uint32_t payload_crc32;
    uint16_t gm_value;
    char switches[24];
} qm_sfx_trailer;

/* Serialises t into out (QM_SFX_TRAILER_SIZE bytes). */
void qm_sfx_trailer_encode(const qm_sfx_trailer* t, unsigned char out[QM_SFX_TRAILER_SIZE]);

/* Parses the trailer bytes; 0 on success, -1 when the magic or version is wrong. Checks nothing else:
 * the caller checks the payload range against its file size and the CRC. */
int qm_sfx_trailer_decode(const unsigned char in[QM_SFX_TRAILER_SIZE], qm_sfx_trailer* t);

/* Reads up to n bytes at offset into buf; the count read (short only at the file's end), -1 on an error. */
typedef long (*qm_sfx_read_fn)(void* ctx, uint64_t offset, void* buf, size_t n);

#define QM_SFX_END_OK 0
#define QM_SFX_END_READ_ERROR (-1)
#define QM_SFX_END_DAMAGED (-2) /* a security directory that names no sound certificate table */

/* Where the trailer of a file of `size` bytes ends (*end: the trailer is the QM_SFX_TRAILER_SIZE bytes
 * before it): the start of the PE certificate table, less the zero padding in front of it, when the file
 * is a PE whose security directory names one; the file's size otherwise. Checks the table's entries; finds
 * no trailer itself beyond the magic at the candidate ends (the caller decodes and checks it). */
int qm_sfx_trailer_end(qm_sfx_read_fn read, void* ctx, uint64_t size, uint64_t* end);

/* The payload range [*start, *end) that a trailer of the given kind names, the trailer found as
 * qm_sfx_trailer_end finds it in data; 1 when data holds a valid trailer of that kind whose range lies
 * inside the bytes before it, else 0. */
int qm_sfx_trailer_payload(const unsigned char* data, size_t size, uint8_t kind, size_t* start, size_t* end);

/* Incremental CRC-32 (IEEE): start with crc = 0. */
uint32_t qm_crc32_update(uint32_t crc, const void* data, size_t len);

/* File names of the extractor modules, found in the same folder as the archiver library. */
#define QM_SFX_MODULE_LINUX "SFXLNX.BIN"        /* x86-64 ELF console extractor (-gl)          */
#define QM_SFX_MODULE_WIN_GUI "SFXWGUI.BIN"     /* PE32 Windows GUI extractor (-gw<n>, CAB -f)  */
#define QM_SFX_MODULE_WIN_CONSOLE "SFXWCON.BIN" /* PE32 Windows console extractor (-gc<n>)    */
#define QM_SFX_MODULE_WIN16 "SFXW16.BIN"        /* NE Windows 3.x extractor (LZH -jw<n>)       */
#define QM_SFX_MODULE_DOS "SFXDOS.BIN"          /* 16-bit MZ real-mode DOS extractor (default)  */

#ifdef __cplusplus
}
#endif

#endif
