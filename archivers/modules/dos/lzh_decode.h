/* Decoder of LZH entry data for the DOS extractor: -lh0-, -lz4- and -pm0- (stored), -lh1- (adaptive
 * Huffman, 4 KB), the static-Huffman family -lh4-, -lh5-, -lh6-, -lh7-, and LArc's -lzs- and -lz5-.
 *
 * Portable C: the DOS module builds it with the window in a far segment (addressed through FS), the host
 * tests build it with the window as a plain array. The window is always 64 KB, a ring indexed by a 16-bit
 * position, so every method's history fits and wraps for free.
 */
#ifndef QM_LZH_DECODE_H
#define QM_LZH_DECODE_H

#include <stdint.h>

#ifdef QM_DOS
/* The 64 KB window is the segment in FS; offsets into it are 16-bit. */
typedef uint8_t __seg_fs qm_win_t;
#else
typedef uint8_t qm_win_t;
#endif

#define QM_LZH_WINDOW_SIZE 0x10000UL
#define QM_LZH_INBUF_SIZE 4096

/* Methods this decoder knows; QM_LZH_UNSUPPORTED for any other. The stored methods are all QM_LZH_LH0. */
enum qm_lzh_method {
    QM_LZH_UNSUPPORTED = 0,
    QM_LZH_LH0,
    QM_LZH_LH1,
    QM_LZH_LH4,
    QM_LZH_LH5,
    QM_LZH_LH6,
    QM_LZH_LH7,
    QM_LZH_LHD, /* a folder: no data */
    QM_LZH_LZS, /* LArc's 2 KB LZSS */
    QM_LZH_LZ5  /* LArc's 4 KB LZSS */
};

/* Results of qm_lzh_decode. */
enum qm_lzh_result {
    QM_LZH_OK = 0,
    QM_LZH_ERR_READ,  /* the read callback failed                                 */
    QM_LZH_ERR_WRITE, /* the write callback failed (it keeps its own reason)      */
    QM_LZH_ERR_DATA,  /* the compressed data is damaged (bad table or bad code)   */
    QM_LZH_ERR_SHORT, /* the compressed data ended before the original size       */
    QM_LZH_ERR_CRC    /* decoded, but the CRC-16 does not match                   */
};

/* Where the data comes from and where it goes.
 * read: fills buf with up to n bytes (n > 0) of the entry's data; returns the count (> 0) or -1.
 *   It is never asked for more than the entry's packed size in total.
 * write: takes len bytes of output starting at win[pos] (never wrapping past the window's end);
 *   returns 0, or -1 to stop decoding. */
typedef struct qm_lzh_io {
    void* ctx;
    int (*read)(void* ctx, uint8_t* buf, uint16_t n);
    int (*write)(void* ctx, const qm_win_t* win, uint16_t pos, uint16_t len);
} qm_lzh_io;

/* Maps a five-character method id such as "-lh5-" to its enum value. */
enum qm_lzh_method qm_lzh_method_of(const char id[5]);

/* Decodes one entry of `original` bytes from `packed` bytes of data into win and through io.write,
 * checking the output against `crc` (CRC-16 as LZH stores it). win must hold QM_LZH_WINDOW_SIZE bytes. */
enum qm_lzh_result qm_lzh_decode(enum qm_lzh_method method, uint32_t packed, uint32_t original, uint16_t crc,
                                 qm_win_t* win, const qm_lzh_io* io);

/* CRC-16 as LZH uses it (polynomial 0xA001, reflected, start 0). */
uint16_t qm_lzh_crc16(uint16_t crc, const uint8_t* data, uint16_t len);

#endif
