/* The LZH methods: one table from a method id to what decodes it, asked by the archiver library's
 * verification and by the modules that decode on a host (Linux, Windows), and by the modules' abilities
 * (module_caps.c). The DOS decoder (archivers/modules/dos/lzh_decode.c) keeps its own small list for size;
 * the tests hold it to this table's DOS column.
 *
 * The ids are kept as their three letters, never as "-lh5-" text: that text would be bytes in every module
 * that archivers searching a program take for LZH headers. Plain C without library calls. */
#ifndef QM_LZH_METHODS_H
#define QM_LZH_METHODS_H

#include "larc_decode.h"
#include "lh_decode.h"
#include "lhasa_stream.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the host sides decode a method with. */
enum qm_lzh_decoder {
    QM_LZH_DEC_FOLDER = 1, /* -lhd-: a folder or a link, no data                                  */
    QM_LZH_DEC_STORED,     /* the data is the file: a copy, checked by its CRC                     */
    QM_LZH_DEC_LH,         /* lh_decode.c, method number 4..7                                      */
    QM_LZH_DEC_LARC,       /* larc_decode.c, method number 1 (-lz5-) or 2 (-lzs-)                  */
    QM_LZH_DEC_LHASA       /* liblhasa's decoder (lhasa_stream.c)                                  */
};

/* liblhasa's decoder of a method (lhasa_stream.c names its types): the one decoder of the methods only it
 * knows, and the second opinion the tests compare ours with. */
enum qm_lhasa_decoder {
    QM_LHASA_NONE = 0,
    QM_LHASA_NULL, /* stored data */
    QM_LHASA_LH1,
    QM_LHASA_LH4,
    QM_LHASA_LH5,
    QM_LHASA_LH6,
    QM_LHASA_LH7,
    QM_LHASA_LHX,
    QM_LHASA_LZ5,
    QM_LHASA_LZS,
    QM_LHASA_PM1,
    QM_LHASA_PM2,
    QM_LHASA_COUNT
};

typedef struct qm_lzh_method_info {
    char id[3];          /* the letters between the dashes: 'l', 'h', '5' for -lh5-                     */
    uint8_t decoder;     /* enum qm_lzh_decoder                                                       */
    uint8_t number;      /* the method number the decoder takes (QM_LZH_DEC_LH, QM_LZH_DEC_LARC)      */
    uint8_t lhasa;       /* enum qm_lhasa_decoder                                                     */
    uint8_t window_bits; /* a match reaches back up to 2^window_bits bytes; 0: nothing is decoded     */
    uint8_t modules;     /* bit 1 << qm_module_kind for each kind of module that extracts it          */
} qm_lzh_method_info;

/* The row of a method id (five characters, "-lh5-"), or NULL when no decoder here knows it. */
const qm_lzh_method_info* qm_lzh_method_find(const char* id);

/* The rows in the order of their ids (digits before letters), count in *n. */
const qm_lzh_method_info* qm_lzh_methods(unsigned* n);

/* The work area qm_lzh_method_decode needs: its size in bytes, the same for every method. */
static inline size_t qm_lzh_method_work_size(void) {
    return qm_lh_stream_size() > qm_larc_stream_size() ? qm_lh_stream_size() : qm_larc_stream_size();
}

/* Decodes out_len bytes of the entry's compressed data with the method's decoder, the output through
 * io->write. The data comes from io->read, or is the in_len bytes at in when in is not NULL (the -lh4- to
 * -lh7- decoder reads it there; the others still read through io->read). work: qm_lzh_method_work_size()
 * bytes for our decoders (liblhasa's allocate their own; it may be NULL for them). Stored data and folders
 * have nothing to decode: QM_LH_ERR_METHOD, as for a method without a decoder. liblhasa's decoders report
 * no damage: they stop, and the caller judges the count of bytes that came out. */
static inline int qm_lzh_method_decode(const qm_lzh_method_info* m, const uint8_t* in, size_t in_len,
                                       uint64_t out_len, const qm_lh_io* io, void* work) {
    switch (m ? m->decoder : 0) {
    case QM_LZH_DEC_LH:
        return in ? qm_lh_decode_stream_from(m->number, in, in_len, out_len, io, work)
                  : qm_lh_decode_stream(m->number, out_len, io, work);
    case QM_LZH_DEC_LARC:
        return qm_larc_decode_stream(m->number, out_len, io, work);
    case QM_LZH_DEC_LHASA:
        return qm_lhasa_decode(m->lhasa, out_len, io);
    default:
        return QM_LH_ERR_METHOD;
    }
}

#ifdef __cplusplus
}
#endif

#endif
