/* Decoding the static Huffman methods of LZH archives: -lh4-, -lh5-, -lh6- and -lh7-.
 *
 * The data is a chain of blocks. Each block gives its symbol count, a code-length tree, the literal/length
 * tree (510 symbols: 256 literals, then match lengths 3..256) whose lengths are coded with the code-length
 * tree, and the position tree (14, 16 or 17 symbols). A match's distance is coded as a position symbol
 * followed by extra bits. The dictionary is 4 KB (-lh4-), 8 KB (-lh5-), 32 KB (-lh6-) or 64 KB (-lh7-).
 *
 * Hostile data is expected: every tree is checked before use (over-subscribed and incomplete trees are
 * damage), every match is checked against the bytes decoded so far, and decoding stops at the entry's
 * original size. Plain C11 without any library call beyond memcpy and memset, so both the archiver
 * libraries and the extractor modules use it.
 */
#ifndef QM_LH_DECODE_H
#define QM_LH_DECODE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QM_LH_OK = 0,
    QM_LH_ERR_METHOD = 1,    /* not one of -lh4- .. -lh7-                                               */
    QM_LH_ERR_TRUNCATED = 2, /* the compressed data ends before the original size is reached            */
    QM_LH_ERR_TABLE = 3,     /* a block's trees are damaged (bad sizes, over-subscribed or incomplete)  */
    QM_LH_ERR_DISTANCE = 4,  /* a match reaches back before the first byte of the entry                 */
    QM_LH_ERR_READ = 5,      /* the streaming reader reported a failure                                 */
    QM_LH_ERR_WRITE = 6,     /* the streaming writer asked to stop                                      */
    QM_LH_ERR_MEMORY = 7     /* a decoder's work area could not be had                                  */
};

/* A short English description of a result code, for messages ("the data is damaged: ..."). */
const char* qm_lh_error_text(int rc);

/* The method number of a method name: 4..7 for "-lh4-" .. "-lh7-", 0 for anything else (the method
 * table's, lzh_methods.c). */
int qm_lh_method(const char* name);

/* Streaming: compressed bytes are pulled through read and the output is pushed through write in pieces,
 * so an entry of any size needs only the work area. read returns the number of bytes it put in buf (at
 * most cap), 0 at the end of the compressed data, or a negative number on failure. write returns 0 to go
 * on, anything else to stop. */
typedef struct qm_lh_io {
    long (*read)(void* ctx, uint8_t* buf, size_t cap);
    int (*write)(void* ctx, const uint8_t* data, size_t len);
    void* ctx;
} qm_lh_io;

/* The bytes of work area qm_lh_decode_stream needs (a few hundred KB, the same for every method). */
size_t qm_lh_stream_size(void);

/* Decodes out_len bytes of output from the data read gives. work holds qm_lh_stream_size() bytes, suitably
 * aligned (malloc's alignment); it may be reused for any number of entries. Returns QM_LH_OK or an error. */
int qm_lh_decode_stream(int method, uint64_t out_len, const qm_lh_io* io, void* work);

/* The same with the compressed data already in memory: the in_len bytes at in are read where they are
 * (io->read is not called), the output goes through io->write as above. */
int qm_lh_decode_stream_from(int method, const uint8_t* in, size_t in_len, uint64_t out_len,
                             const qm_lh_io* io, void* work);

#ifdef __cplusplus
}
#endif

#endif
