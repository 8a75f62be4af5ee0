/* Little-endian fields, as the LZH and cabinet formats and the trailer store them. Static inline: every
 * user, the 16-bit modules among them, keeps only the few instructions it calls. */
#ifndef QM_LE_H
#define QM_LE_H

#include <stdint.h>

static inline uint16_t qm_le16(const unsigned char* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
static inline uint32_t qm_le32(const unsigned char* p) {
    return qm_le16(p) | ((uint32_t)qm_le16(p + 2) << 16);
}
static inline uint64_t qm_le64(const unsigned char* p) {
    return qm_le32(p) | ((uint64_t)qm_le32(p + 4) << 32);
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
