/* liblhasa's decoders driven through their type's init and read (see lhasa_stream.h). The decoder type's
 * layout comes from liblhasa's own private header, of the same pinned version as the library linked. */
#include "lhasa_stream.h"

#include "lha_decoder.h" /* liblhasa's lib/lha_decoder.h: struct _LHADecoderType */
#include "lzh_methods.h"

#include <stdlib.h>
#include <string.h>

#define OUT_BLOCK (64u * 1024)

typedef struct feed {
    const qm_lh_io* io;
    int failed;
} feed;

static size_t pull(void* buf, size_t len, void* ctx) {
    feed* f = ctx;
    if (f->failed) return 0;
    long n = f->io->read(f->io->ctx, buf, len);
    if (n < 0 || (size_t)n > len) {
        f->failed = 1;
        return 0;
    }
    return (size_t)n;
}

/* liblhasa's decoder types, named here rather than looked up in its table of method names: that table's
 * names would be bytes in every module that archivers searching a program take for LZH headers. */
extern LHADecoderType lha_null_decoder, lha_lh1_decoder, lha_lh4_decoder, lha_lh5_decoder, lha_lh6_decoder,
    lha_lh7_decoder, lha_lhx_decoder, lha_lz5_decoder, lha_lzs_decoder, lha_pm1_decoder, lha_pm2_decoder;

/* A switch rather than an array of their addresses: the array would be data the program relocates. */
static LHADecoderType* type_of(int decoder) {
    switch (decoder) {
    case QM_LHASA_NULL:
        return &lha_null_decoder;
    case QM_LHASA_LH1:
        return &lha_lh1_decoder;
    case QM_LHASA_LH4:
        return &lha_lh4_decoder;
    case QM_LHASA_LH5:
        return &lha_lh5_decoder;
    case QM_LHASA_LH6:
        return &lha_lh6_decoder;
    case QM_LHASA_LH7:
        return &lha_lh7_decoder;
    case QM_LHASA_LHX:
        return &lha_lhx_decoder;
    case QM_LHASA_LZ5:
        return &lha_lz5_decoder;
    case QM_LHASA_LZS:
        return &lha_lzs_decoder;
    case QM_LHASA_PM1:
        return &lha_pm1_decoder;
    case QM_LHASA_PM2:
        return &lha_pm2_decoder;
    default:
        return NULL;
    }
}

static int lhasa_of(const char* method) {
    const qm_lzh_method_info* m = qm_lzh_method_find(method);
    return m ? m->lhasa : QM_LHASA_NONE;
}

int qm_lhasa_has_method(const char* method) {
    return lhasa_of(method) != QM_LHASA_NONE;
}

int qm_lhasa_decode_stream(const char* method, uint64_t out_len, const qm_lh_io* io) {
    return qm_lhasa_decode(lhasa_of(method), out_len, io);
}

int qm_lhasa_decode(int decoder, uint64_t out_len, const qm_lh_io* io) {
    LHADecoderType* type = type_of(decoder);
    if (!type) return QM_LH_ERR_METHOD;
    if (out_len == 0) return QM_LH_OK;
    /* As lha_decoder_new: the decoder's area zeroed, then the output area, here room for many steps but
     * no more than the entry needs (an archive of many small entries allocates this for each). */
    size_t out_size = out_len < OUT_BLOCK ? (size_t)out_len : OUT_BLOCK;
    out_size += type->max_read;
    uint8_t* area = malloc(type->extra_size + out_size);
    if (!area) return QM_LH_ERR_MEMORY;
    memset(area, 0, type->extra_size);
    uint8_t* out = area + type->extra_size;
    feed f = {io, 0};
    int rc = QM_LH_OK;
    if (type->init && !type->init(area, pull, &f)) rc = QM_LH_ERR_MEMORY;
    uint64_t left = out_len;
    while (!rc && left) {
        /* Steps into the area while another one fits, as lha_decoder_read takes them one after another. */
        size_t filled = 0, n = 1;
        while (filled < left && out_size - filled >= type->max_read &&
               (n = type->read(area, out + filled)) > 0)
            filled += n;
        if (filled > left) filled = (size_t)left;
        if (filled && io->write(io->ctx, out, filled)) rc = QM_LH_ERR_WRITE;
        left -= filled;
        if (!rc && n == 0 && left) rc = f.failed ? QM_LH_ERR_READ : QM_LH_ERR_TRUNCATED;
    }
    if (type->free) type->free(area);
    free(area);
    return rc;
}
