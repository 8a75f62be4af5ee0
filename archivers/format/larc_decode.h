/* Decoding LArc's LZSS methods: -lz5- (a 4 KB ring) and -lzs- (a 2 KB ring).
 *
 * -lz5-: a flag byte, then eight commands, lowest flag bit first: 1 is a literal byte, 0 a match of two
 * bytes (ring position: the low byte and the high four bits of the second; length: its low four bits + 3).
 * The ring starts with LArc's fixed contents (runs of each byte value, rising and falling values, zeros,
 * spaces) and writing starts 18 bytes before its end.
 * -lzs-: a bit stream, most significant bit first: 1 and 8 bits are a literal, 0, 11 bits of ring position
 * and 4 of length (+ 2) a match. The ring starts as spaces and writing starts 17 bytes before its end.
 *
 * A match names a ring position, not a distance: it may copy the ring's first contents, overlap what it
 * writes and wrap around the ring. Decoding stops at the entry's size: a last match is cut there, and what
 * follows is not read. A command that is not whole in the data (a match with one of its two bytes, a bit
 * stream that ends inside a command) is where the data ends: too few bytes come out.
 * Plain C11 without any library call beyond memcpy and memset, as lh_decode.c. */
#ifndef QM_LARC_DECODE_H
#define QM_LARC_DECODE_H

#include "lh_decode.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 for "-lz5-", 2 for "-lzs-", 0 for anything else (the method table's, lzh_methods.c). */
int qm_larc_method(const char* name);

/* The bytes of work area qm_larc_decode_stream needs (no more than qm_lh_stream_size()). */
size_t qm_larc_stream_size(void);

/* Decodes out_len bytes of method (1: -lz5-, 2: -lzs-) from what io->read gives, handing the output to
 * io->write in pieces. Returns QM_LH_OK, QM_LH_ERR_TRUNCATED (the data ends first), QM_LH_ERR_READ,
 * QM_LH_ERR_WRITE or QM_LH_ERR_METHOD. work: qm_larc_stream_size() bytes, reusable for any entry. */
int qm_larc_decode_stream(int method, uint64_t out_len, const qm_lh_io* io, void* work);

#ifdef __cplusplus
}
#endif

#endif
