#include "lzh_reader.h"

#include "le.h"

#ifdef QM_DOS
/* The DOS module's own CRC-16 (its decoder's table). */
uint16_t qm_lzh_crc16(uint16_t crc, const uint8_t* data, uint16_t len);

static uint16_t header_crc(const uint8_t* p, uint32_t n, uint32_t skip) {
    static const uint8_t zero[2] = {0, 0};
    uint16_t crc = qm_lzh_crc16(0, p, (uint16_t)skip);
    crc = qm_lzh_crc16(crc, zero, 2);
    return qm_lzh_crc16(crc, p + skip + 2, (uint16_t)(n - skip - 2));
}
#else
#include "crc16.h"

/* The header's CRC-16 with its own field (at skip) read as zero. */
static uint16_t header_crc(const uint8_t* p, uint32_t n, uint32_t skip) {
    static const uint8_t zero[2] = {0, 0};
    if (skip >= n) return qm_crc16_update(0, p, n);
    uint32_t z = n - skip < 2 ? n - skip : 2;
    uint16_t crc = qm_crc16_update(0, p, skip);
    crc = qm_crc16_update(crc, zero, z);
    return qm_crc16_update(crc, p + skip + z, n - skip - z);
}
#endif

int qm_lzh_is_method(const uint8_t* m) {
    if (m[0] != '-' || m[4] != '-') return 0;
    if (!((m[1] == 'l' && (m[2] == 'h' || m[2] == 'z')) || (m[1] == 'p' && m[2] == 'm'))) return 0;
    uint8_t c = m[3];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/* A stored name ends at its first zero byte (Amiga file notes follow it). */
static uint32_t name_length(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        if (p[i] == 0) return i;
    return n;
}

/* The bytes of a UTF-16 name up to its first zero unit (whole units only). */
static uint32_t wide_length(const uint8_t* p, uint32_t n) {
    uint32_t i = 0;
    while (i + 1 < n && (p[i] | p[i + 1]) != 0)
        i += 2;
    return i;
}

/* The extended headers from buf[pos]: each is a type byte, its data, and the size (field bytes) of the
 * next one; the first's size is next. Returns the offset after the last, 0 when one does not fit before
 * end (*beyond is then the offset it would need). */
static uint32_t read_extensions(const uint8_t* buf, uint32_t pos, uint32_t next, uint32_t end, unsigned field,
                                qm_lzh_hdr* h, uint32_t* crc_at, uint32_t* work, uint32_t* beyond) {
    while (next) {
        *work += QM_LZH_EXT_STEP;
        if (next < 1 + field) return 0;
        if (next > end - pos) {
            *beyond = next > 0xFFFFFFFFu - pos ? 0 : pos + next;
            return 0;
        }
        const uint8_t* e = buf + pos;
        uint32_t dlen = next - 1 - field;
        switch (e[0]) {
        case 0x00: /* header CRC */
            if (dlen >= 2) *crc_at = pos + 1;
            break;
        case 0x01: /* file name */
            h->name_off = pos + 1;
            h->name_len = name_length(e + 1, dlen);
            break;
        case 0x02: /* folder name */
            h->dir_off = pos + 1;
            h->dir_len = name_length(e + 1, dlen);
            break;
        case 0x44: /* file name, UTF-16 */
            h->wname_off = pos + 1;
            h->wname_len = wide_length(e + 1, dlen);
            break;
        case 0x45: /* folder name, UTF-16 */
            h->wdir_off = pos + 1;
            h->wdir_len = wide_length(e + 1, dlen);
            break;
        case 0x40: /* MS-DOS attributes */
            if (dlen >= 2) h->attr = e[1];
            break;
        case 0x50: /* Unix mode */
            if (dlen >= 2) {
                h->unix_mode = qm_le16(e + 1);
                h->has_unix_mode = 1;
            }
            break;
        case 0x54: /* Unix time */
            if (dlen >= 4) {
                h->time = qm_le32(e + 1);
                h->unix_time = 1;
            }
            break;
        default:
            break;
        }
        pos += next;
        next = field == 2 ? qm_le16(buf + pos - 2) : qm_le32(buf + pos - 4);
    }
    return pos;
}

static enum qm_lzh_hdr_result short_by(qm_lzh_hdr* h, uint32_t need) {
    h->need = need;
    return QM_LZH_HDR_SHORT;
}

enum qm_lzh_hdr_result qm_lzh_read_header(const uint8_t* buf, uint32_t avail, qm_lzh_hdr* h, uint32_t* work) {
    uint32_t ignored = 0;
    if (!work) work = &ignored;
    uint8_t* clear = (uint8_t*)h;
    for (unsigned i = 0; i < sizeof *h; i++)
        clear[i] = 0;
    if (avail == 0) return QM_LZH_HDR_SHORT;
    if (buf[0] == 0) return QM_LZH_HDR_END;
    if (avail < 22) return QM_LZH_HDR_SHORT;
    *work += 22;
    if (!qm_lzh_is_method(buf + 2)) return QM_LZH_HDR_BAD;
    for (int i = 0; i < 5; i++)
        h->method[i] = (char)buf[2 + i];
    h->packed = qm_le32(buf + 7);
    h->original = qm_le32(buf + 11);
    h->level = buf[20];
    uint32_t crc_at = 0, beyond = 0;

    if (h->level == 0 || h->level == 1) {
        uint32_t base = (uint32_t)buf[0] + 2;
        uint32_t namelen = buf[21];
        if (base < 22 + namelen) return QM_LZH_HDR_BAD;
        if (base > avail) return short_by(h, base);
        *work += base;
        uint8_t sum = 0;
        for (uint32_t i = 2; i < base; i++)
            sum = (uint8_t)(sum + buf[i]);
        if (sum != buf[1]) return QM_LZH_HDR_BAD;
        h->attr = buf[19];
        h->time = qm_le32(buf + 15);
        h->name_off = 22;
        h->name_len = name_length(buf + 22, namelen);
        uint32_t after_name = 22 + namelen;
        h->header_size = base;
        if (h->level == 0) {
            /* Early archivers wrote no CRC: the header then ends right after the name. */
            if (base >= after_name + 2) {
                h->has_crc = 1;
                h->crc = qm_le16(buf + after_name);
            }
        } else {
            /* CRC, OS id, then the size of the first extended header as the base header's last bytes. */
            if (base < after_name + 5) return QM_LZH_HDR_BAD;
            h->has_crc = 1;
            h->crc = qm_le16(buf + after_name);
            h->os = buf[after_name + 2];
            uint32_t end =
                read_extensions(buf, base, qm_le16(buf + base - 2), avail, 2, h, &crc_at, work, &beyond);
            if (end == 0) return beyond ? short_by(h, beyond) : QM_LZH_HDR_BAD;
            /* The packed size counts the extended headers. */
            if (end - base > h->packed) return QM_LZH_HDR_BAD;
            h->packed -= end - base;
            h->header_size = end;
        }
    } else if (h->level == 2 || h->level == 3) {
        unsigned field = h->level == 2 ? 2 : 4;
        uint32_t fixed = h->level == 2 ? 26 : 32;
        if (h->level == 3 && qm_le16(buf) != 4) return QM_LZH_HDR_BAD;
        if (avail < fixed) return short_by(h, fixed);
        uint32_t total = h->level == 2 ? qm_le16(buf) : qm_le32(buf + 24);
        h->os = buf[23];
        /* LHA for OS-9/68k counts its level-2 headers without the size field itself. */
        if (h->level == 2 && h->os == 'K') total += 2;
        if (total < fixed || (h->level == 3 && total > QM_LZH_LEVEL3_MAX)) return QM_LZH_HDR_BAD;
        if (total > avail) return short_by(h, total);
        h->has_crc = 1;
        h->crc = qm_le16(buf + 21);
        h->time = qm_le32(buf + 15);
        h->unix_time = 1;
        h->attr = 0x20;
        uint32_t first = h->level == 2 ? qm_le16(buf + 24) : qm_le32(buf + 28);
        if (read_extensions(buf, fixed, first, total, field, h, &crc_at, work, &beyond) == 0)
            return QM_LZH_HDR_BAD;
        h->header_size = total;
    } else {
        return QM_LZH_HDR_BAD;
    }
    if (crc_at) {
        *work += h->header_size;
        if (header_crc(buf, h->header_size, crc_at) != qm_le16(buf + crc_at)) return QM_LZH_HDR_BAD;
    }
    /* A folder entry has no data. */
    if (h->method[1] == 'l' && h->method[2] == 'h' && h->method[3] == 'd' && h->packed != 0)
        return QM_LZH_HDR_BAD;
    return QM_LZH_HDR_OK;
}
