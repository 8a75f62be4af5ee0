/* The LZH methods that only liblhasa decodes here (-lh1-, PMarc's -pm1- and -pm2-, -lhx-), driven through
 * the decoder's own read step: the output goes straight from the decoder's buffer to the writer, without
 * lha_decoder_read's copy and its byte-at-a-time CRC (a quarter of the time; the writer computes its own).
 * The bytes are those lha_decoder_read gives, so the library verifies and the modules extract alike. */
#ifndef QM_LHASA_STREAM_H
#define QM_LHASA_STREAM_H

#include "lh_decode.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whether liblhasa has a decoder for the method (five characters, "-lh1-"). */
int qm_lhasa_has_method(const char* method);

/* Decodes out_len bytes with liblhasa's decoder (enum qm_lhasa_decoder, the method table's column) from
 * what io->read gives, as qm_lhasa_decode_stream does. */
int qm_lhasa_decode(int decoder, uint64_t out_len, const qm_lh_io* io);

/* Decodes out_len bytes of the method from what io->read gives (0 or a failure ends the data), handing the
 * output to io->write in pieces. Returns QM_LH_OK, QM_LH_ERR_METHOD (no such decoder), QM_LH_ERR_TRUNCATED
 * (fewer bytes came out), QM_LH_ERR_READ, QM_LH_ERR_WRITE or QM_LH_ERR_MEMORY. */
int qm_lhasa_decode_stream(const char* method, uint64_t out_len, const qm_lh_io* io);

#ifdef __cplusplus
}
#endif

#endif
