#include "cab_walk.h"

#include "le.h"
#include "trailer.h"

#include <string.h>

/* Largest uncompressed block, and largest compressed one (Quantum and LZX may grow a block). */
#define CAB_BLOCK_MAX 32768u
#define CAB_INPUT_MAX (32768u + 6144u)

#define CAB_FOLDER_CONTINUED_FROM_PREV 0xFFFDu
#define CAB_FOLDER_CONTINUED_TO_NEXT 0xFFFEu
#define CAB_FOLDER_CONTINUED_PREV_AND_NEXT 0xFFFFu

static int damaged(qm_cab_span* span, const char* why) {
    span->problem = why;
    return QM_CAB_DAMAGED;
}

/* Skips a zero-terminated text at *pos inside [0, end) of c. */
static int skip_text(const unsigned char* c, size_t end, size_t* pos) {
    const unsigned char* z = *pos < end ? (const unsigned char*)memchr(c + *pos, 0, end - *pos) : NULL;
    if (!z) return 0;
    *pos = (size_t)(z - c) + 1;
    return 1;
}

/* The check of one candidate. *steps grows by the work done: one for each folder, data block and file
 * entry, and one for every 64 bytes of names searched, so a search over many candidates can be bounded. */
static int check_at(const unsigned char* data, size_t limit, size_t off, qm_cab_span* span, uint64_t* steps) {
    memset(span, 0, sizeof *span);
    span->start = off;
    if (off > limit || limit - off < 36) return QM_CAB_NONE;
    const unsigned char* c = data + off;
    /* The reserved fields and the version are not looked at: cabinet readers ignore them, and writers fill
     * them with whatever they like. */
    if (qm_le32(c) != QM_CAB_SIGNATURE) return QM_CAB_NONE;

    size_t cb = qm_le32(c + 8);
    size_t files_at = qm_le32(c + 16);
    unsigned folders = qm_le16(c + 26);
    unsigned files = qm_le16(c + 28);
    unsigned flags = qm_le16(c + 30);
    span->length = cb;
    span->folders = (uint16_t)folders;
    span->files = (uint16_t)files;
    span->flags = (uint16_t)(flags & 0x7);
    if (cb < 36) return damaged(span, "its size field is smaller than a cabinet header");
    if (cb > limit - off) return damaged(span, "it is shorter than its header says (truncated)");
    if (folders == 0 || files == 0) return damaged(span, "it holds no files");

    size_t pos = 36;
    size_t folder_reserve = 0, data_reserve = 0;
    if (flags & QM_CAB_FLAG_RESERVE) {
        if (cb < 40) return damaged(span, "its reserved-area sizes lie outside the cabinet");
        pos = 40 + (size_t)qm_le16(c + 36);
        folder_reserve = c[38];
        data_reserve = c[39];
        if (pos > cb) return damaged(span, "its header's reserved area lies outside the cabinet");
    }
    for (int k = 0; k < ((flags & QM_CAB_FLAG_PREV) ? 2 : 0) + ((flags & QM_CAB_FLAG_NEXT) ? 2 : 0); k++)
        if (!skip_text(c, cb, &pos)) return damaged(span, "its set names run past the end of the cabinet");

    size_t folder_size = 8 + folder_reserve;
    if ((size_t)folders * folder_size > cb - pos) return damaged(span, "its folder table runs past its end");
    size_t folder_table = pos;
    *steps += folders;

    /* Data blocks take 8 bytes and their reserved area at least, and no two may share bytes: a cabinet
     * whose folders list more blocks than it can hold makes folders share a run, which is refused before
     * any walk (a walk of every folder would otherwise repeat the shared run for each of them). */
    uint64_t blocks_total = 0;
    for (unsigned f = 0; f < folders; f++)
        blocks_total += qm_le16(c + folder_table + (size_t)f * folder_size + 4);
    if (blocks_total > cb / (8 + data_reserve))
        return damaged(span, "its folders list more data blocks than it holds");

    /* Each folder's data blocks, walked to find where they end and how much they unpack to. */
    uint64_t unpacked_last = 0;
    uint64_t unpacked_size[QM_CAB_MAX_FOLDERS];
    for (unsigned f = 0; f < folders; f++) {
        const unsigned char* fp = c + folder_table + (size_t)f * folder_size;
        size_t at = qm_le32(fp);
        unsigned blocks = qm_le16(fp + 4);
        unsigned type = qm_le16(fp + 6);
        if ((type & 0x0F) > 3) return damaged(span, "a folder uses an unknown compression method");
        if (f < QM_CAB_MAX_FOLDERS) span->folder_type[f] = (uint16_t)type;
        if (at > cb) return damaged(span, "a folder's data starts outside the cabinet");
        uint64_t unpacked = 0;
        *steps += blocks;
        for (unsigned b = 0; b < blocks; b++) {
            if (8 + data_reserve > cb - at)
                return damaged(span, "a data block runs past the end of the cabinet");
            size_t packed = qm_le16(c + at + 4);
            size_t out = qm_le16(c + at + 6);
            if (packed > CAB_INPUT_MAX || out > CAB_BLOCK_MAX)
                return damaged(span, "a data block is larger than the format allows");
            at += 8 + data_reserve;
            if (packed > cb - at) return damaged(span, "a data block runs past the end of the cabinet");
            at += packed;
            unpacked += out;
        }
        if (f < QM_CAB_MAX_FOLDERS) unpacked_size[f] = unpacked;
        unpacked_last = unpacked;
    }

    if (files_at < 36 || files_at > cb) return damaged(span, "its file table lies outside the cabinet");
    pos = files_at;
    for (unsigned i = 0; i < files; i++) {
        if (16 > cb - pos) return damaged(span, "its file table runs past its end");
        const unsigned char* fe = c + pos;
        uint64_t length = qm_le32(fe);
        uint64_t start = qm_le32(fe + 4);
        unsigned folder = qm_le16(fe + 8);
        pos += 16;
        size_t name_at = pos;
        int named = skip_text(c, cb, &pos);
        *steps += 1 + ((named ? pos : cb) - name_at) / 64;
        if (!named) return damaged(span, "a file name runs past the end of the cabinet");
        if (pos - name_at < 2) return damaged(span, "a file has an empty name");
        int continued = 0;
        if (folder == CAB_FOLDER_CONTINUED_FROM_PREV || folder == CAB_FOLDER_CONTINUED_PREV_AND_NEXT) {
            if (!(flags & QM_CAB_FLAG_PREV))
                return damaged(span, "a file continues a cabinet that has no predecessor");
            continued = 1;
        }
        if (folder == CAB_FOLDER_CONTINUED_TO_NEXT || folder == CAB_FOLDER_CONTINUED_PREV_AND_NEXT) {
            if (!(flags & QM_CAB_FLAG_NEXT))
                return damaged(span, "a file continues into a cabinet that does not follow");
            continued = 1;
        }
        if (continued) continue;
        if (folder >= folders) return damaged(span, "a file names a folder that does not exist");
        /* A folder shared with a neighbouring cabinet is only partly here; its files cannot be measured. */
        if ((folder == 0 && (flags & QM_CAB_FLAG_PREV)) ||
            (folder == folders - 1 && (flags & QM_CAB_FLAG_NEXT)))
            continue;
        uint64_t have = folder < QM_CAB_MAX_FOLDERS ? unpacked_size[folder]
                        : folder == folders - 1     ? unpacked_last
                                                    : UINT64_MAX;
        if (start + length > have) return damaged(span, "a file lies beyond the data of its folder");
    }
    return QM_CAB_FOUND;
}

int qm_cab_check(const unsigned char* data, size_t limit, size_t off, qm_cab_span* span) {
    uint64_t steps = 0;
    return check_at(data, limit, off, span, &steps);
}

int qm_cab_locate(const unsigned char* data, size_t size, qm_cab_span* span) {
    uint64_t steps = 0;
    return qm_cab_locate_counted(data, size, span, &steps);
}

int qm_cab_locate_counted(const unsigned char* data, size_t size, qm_cab_span* span, uint64_t* steps) {
    qm_cab_span s;
    size_t ts, te;
    *steps = 0;
    if (qm_sfx_trailer_payload(data, size, QM_SFX_KIND_CAB, &ts, &te) &&
        check_at(data, te, ts, &s, steps) == QM_CAB_FOUND) {
        *span = s;
        return QM_CAB_FOUND;
    }
    /* Each candidate's check is linear in its size, but candidates may lie inside each other: the whole
     * search gets work for a few walks of the file, far more than real files ever need. */
    const uint64_t budget = (uint64_t)size / 2 + (1u << 20);
    int seen_damaged = 0;
    qm_cab_span first_damaged;
    memset(&first_damaged, 0, sizeof first_damaged);
    size_t off = 0;
    while (off + 4 <= size) {
        const unsigned char* p = (const unsigned char*)memchr(data + off, 'M', size - off - 3);
        if (!p) break;
        off = (size_t)(p - data);
        if (qm_le32(p) != QM_CAB_SIGNATURE) {
            off++;
            continue;
        }
        (*steps)++;
        if (*steps > budget) {
            if (!seen_damaged) {
                seen_damaged = 1;
                memset(&first_damaged, 0, sizeof first_damaged);
                first_damaged.start = off;
                first_damaged.problem = "too many cabinet headers lie inside each other to search";
            }
            break;
        }
        int r = check_at(data, size, off, &s, steps);
        if (r == QM_CAB_FOUND) {
            *span = s;
            return QM_CAB_FOUND;
        }
        if (r == QM_CAB_DAMAGED && !seen_damaged) {
            seen_damaged = 1;
            first_damaged = s;
        }
        off++;
    }
    if (seen_damaged) {
        *span = first_damaged;
        return QM_CAB_DAMAGED;
    }
    return QM_CAB_NONE;
}
