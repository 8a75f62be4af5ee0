// The self-extractor trailer: decoding any 64 bytes never reads past them; what decodes encodes back to the
// same fields; and any field values survive encode then decode (the switch text cut to 23 characters).
#include "fuzz_check.h"
#include "trailer.h"

#include <cstring>
#include <initializer_list>

namespace {

bool sameFields(const qm_sfx_trailer& a, const qm_sfx_trailer& b) {
    return a.version == b.version && a.kind == b.kind && a.flags == b.flags &&
           a.entry_count == b.entry_count && a.payload_offset == b.payload_offset &&
           a.payload_length == b.payload_length && a.payload_crc32 == b.payload_crc32 &&
           a.gm_value == b.gm_value && std::strncmp(a.switches, b.switches, sizeof a.switches) == 0;
}

struct Input {
    const uint8_t* data;
    size_t size;
};

long readInput(void* ctx, uint64_t offset, void* buf, size_t n) {
    const Input* in = static_cast<const Input*>(ctx);
    if (offset >= in->size) return 0;
    if (n > in->size - offset) n = static_cast<size_t>(in->size - offset);
    std::memcpy(buf, in->data + offset, n);
    return static_cast<long>(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The trailer as a module reads it: the last 64 bytes of a file (shorter inputs are padded with zeros).
    unsigned char raw[QM_SFX_TRAILER_SIZE] = {};
    size_t take = size < QM_SFX_TRAILER_SIZE ? size : QM_SFX_TRAILER_SIZE;
    std::memcpy(raw + QM_SFX_TRAILER_SIZE - take, data + size - take, take);

    qm_sfx_trailer t;
    std::memset(&t, 0xAB, sizeof t);
    int rc = qm_sfx_trailer_decode(raw, &t);
    bool magic = std::memcmp(raw, QM_SFX_MAGIC, 8) == 0 && raw[8] == (QM_SFX_VERSION & 0xFF) &&
                 raw[9] == (QM_SFX_VERSION >> 8);
    FUZZ_CHECK((rc == 0) == magic);
    if (rc == 0) {
        FUZZ_CHECK(t.version == QM_SFX_VERSION);
        FUZZ_CHECK(std::memchr(t.switches, 0, sizeof t.switches) != nullptr);
        unsigned char back[QM_SFX_TRAILER_SIZE];
        qm_sfx_trailer_encode(&t, back);
        FUZZ_CHECK(std::memcmp(back, raw, 38) == 0); // every numeric field, byte for byte
        FUZZ_CHECK(back[38] == 0 && back[39] == 0);  // the reserved field is written as zero
        qm_sfx_trailer t2;
        FUZZ_CHECK(qm_sfx_trailer_decode(back, &t2) == 0);
        FUZZ_CHECK(sameFields(t, t2));
    }

    // Field values taken from the input, written and read back.
    qm_sfx_trailer in;
    std::memset(&in, 0, sizeof in);
    unsigned char f[64] = {};
    std::memcpy(f, data, size < sizeof f ? size : sizeof f);
    in.version = QM_SFX_VERSION;
    in.kind = f[0];
    in.flags = f[1];
    std::memcpy(&in.entry_count, f + 2, 4);
    std::memcpy(&in.payload_offset, f + 6, 8);
    std::memcpy(&in.payload_length, f + 14, 8);
    std::memcpy(&in.payload_crc32, f + 22, 4);
    std::memcpy(&in.gm_value, f + 26, 2);
    std::memcpy(in.switches, f + 28, sizeof in.switches); // possibly without a terminating zero
    unsigned char out[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer_encode(&in, out);
    qm_sfx_trailer got;
    FUZZ_CHECK(qm_sfx_trailer_decode(out, &got) == 0);
    in.switches[sizeof in.switches - 1] = 0;
    FUZZ_CHECK(sameFields(in, got));

    // The input as a whole file, perhaps a signed PE: the trailer's end lies inside it, and the payload a
    // trailer found there names lies before that end.
    Input file{data, size};
    uint64_t end = 0;
    int where = qm_sfx_trailer_end(readInput, &file, size, &end);
    FUZZ_CHECK(where == QM_SFX_END_OK || where == QM_SFX_END_DAMAGED);
    FUZZ_CHECK(end <= size);
    size_t ps = 0, pe = 0;
    for (uint8_t kind : {QM_SFX_KIND_LZH, QM_SFX_KIND_CAB})
        if (qm_sfx_trailer_payload(data, size, kind, &ps, &pe)) {
            FUZZ_CHECK(where == QM_SFX_END_OK && ps <= pe && pe + QM_SFX_TRAILER_SIZE <= end);
        }

    // The CRC is incremental: any split gives the same value as one pass.
    size_t cut = size ? data[0] % (size + 1) : 0;
    uint32_t whole = qm_crc32_update(0, data, size);
    FUZZ_CHECK(qm_crc32_update(qm_crc32_update(0, data, cut), data + cut, size - cut) == whole);
    return 0;
}
