#ifndef QM_CRC16_H
#define QM_CRC16_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CRC-16 of the LZH format (polynomial 0xA001, reflected), incremental: start with 0. Its tables are built
 * by the first call; a program that calls it from several threads makes one call before starting them. */
uint16_t qm_crc16_update(uint16_t crc, const void* data, size_t len);

#ifdef __cplusplus
}
#endif

#endif
