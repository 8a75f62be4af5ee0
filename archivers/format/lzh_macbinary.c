#include "lzh_macbinary.h"

#define MAC_EPOCH_OFFSET 2082844800u /* seconds from 1904-01-01 to 1970-01-01 */
#define WIDEST_ZONE (14u * 60u * 60u)

static uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static int zero(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        if (p[i]) return 0;
    return 1;
}

int qm_macbinary_possible(uint8_t os, uint32_t original) {
    return os == 'm' && original >= QM_MACBINARY_HEADER;
}

uint32_t qm_macbinary_entry_time(const qm_lzh_hdr* h) {
    uint32_t t = h->time;
    if (h->unix_time) return t;
    /* Days from 1970-01-01 to the date (proleptic Gregorian, the year from March on). */
    int32_t y = (int32_t)(t >> 25) + 1980, m = (int32_t)(t >> 21 & 15), d = (int32_t)(t >> 16 & 31);
    if (m < 1 || m > 12 || d < 1) return 0;
    if (m <= 2) y--;
    int32_t era = y / 400, yoe = y - era * 400;
    int32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    int32_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return (uint32_t)days * 86400u + (t >> 11 & 31) * 3600u + (t >> 5 & 63) * 60u + (t & 31) * 2u;
}

int32_t qm_macbinary_fork(const uint8_t* head, const uint8_t* name, uint32_t name_len, const qm_lzh_hdr* h) {
    uint32_t original = h->original, unix_time = qm_macbinary_entry_time(h);
    /* Fields that are zero in every MacBinary header a Mac archiver writes: the old version byte, two
     * compatibility bytes, the comment length and the MacBinary II area. */
    if (head[0] || head[0x4A] || head[0x52] || !zero(head + 0x63, QM_MACBINARY_HEADER - 0x63)) return -1;
    /* The same file name as the entry (its last component), and zeros after it. */
    uint32_t start = 0;
    for (uint32_t i = 0; i < name_len; i++) {
        uint8_t c = name[i];
        if (c == '/' || c == '\\' || c == 0xFF)
            start = i + 1;
        else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC))
            i++; /* a Shift-JIS lead byte: its trail byte (0x5C too) is no separator */
    }
    name += start;
    name_len -= start;
    uint32_t len = head[1];
    if (len > 63 || len != name_len) return -1;
    for (uint32_t i = 0; i < len; i++)
        if (head[2 + i] != name[i]) return -1;
    if (!zero(head + 2 + len, 63 - len)) return -1;
    /* Header and forks, rounded up to 128 bytes, are the entry. */
    uint32_t data = be32(head + 0x53), res = be32(head + 0x57);
    if (data > original || res > original) return -1;
    uint32_t whole = data + res + QM_MACBINARY_HEADER;
    if (whole < data || ((whole + 0x7Fu) & ~0x7Fu) != original) return -1;
    /* The Mac's local modification time: within the widest time zone of the header's. */
    uint32_t mod = be32(head + 0x5F);
    if (mod < MAC_EPOCH_OFFSET) return -1;
    mod -= MAC_EPOCH_OFFSET;
    if ((mod > unix_time ? mod - unix_time : unix_time - mod) > WIDEST_ZONE) return -1;
    return (int32_t)(data ? data : res);
}
