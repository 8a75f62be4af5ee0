/* Little-endian fields, as the LZH and cabinet formats and the trailer store them. Static inline: every
 * user, the 16-bit modules among them, keeps only the few instructions it calls. */
#ifndef QM_LE_H
#define QM_LE_H

#include <stdint.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
/* A little-endian machine loads the field as it is (one instruction on x86, the 16-bit modules too). */
static inline uint16_t qm_le16(const unsigned char* p) {
    uint16_t v;
    __builtin_memcpy(&v, p, 2);
    return v;
}
static inline uint32_t qm_le32(const unsigned char* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
#else
static inline uint16_t qm_le16(const unsigned char* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
static inline uint32_t qm_le32(const unsigned char* p) {
    return qm_le16(p) | ((uint32_t)qm_le16(p + 2) << 16);
}
#endif
static inline uint64_t qm_le64(const unsigned char* p) {
    return qm_le32(p) | ((uint64_t)qm_le32(p + 4) << 32);
}

/* The bit readers' 64-bit window: eight bytes, first byte highest. */
static inline uint64_t qm_be64(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return __builtin_bswap64(v);
#else
    return (uint64_t)p[0] << 56 | (uint64_t)p[1] << 48 | (uint64_t)p[2] << 40 | (uint64_t)p[3] << 32 |
           (uint64_t)p[4] << 24 | (uint64_t)p[5] << 16 | (uint64_t)p[6] << 8 | p[7];
#endif
}

static inline void qm_put_le16(unsigned char* p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
static inline void qm_put_le32(unsigned char* p, uint32_t v) {
    qm_put_le16(p, (uint16_t)v);
    qm_put_le16(p + 2, (uint16_t)(v >> 16));
}
static inline void qm_put_le64(unsigned char* p, uint64_t v) {
    qm_put_le32(p, (uint32_t)v);
    qm_put_le32(p + 4, (uint32_t)(v >> 32));
}

#endif
