// The static Huffman LZH decoder over hostile data: no read or write outside its buffers (ASan), the
// streaming (whatever the input pieces) and the in-place streaming forms agree on the result and the
// output, and what it accepts liblhasa decodes to the same bytes (when the build has liblhasa).
//
// Input: byte 0 picks the method (-lh4- .. -lh7-, low two bits) and the streaming read size (the rest);
// bytes 1..3 give the original size (little-endian, up to 1 MB); the rest is the compressed data.
#include "fuzz_check.h"
#include "fuzz_stream.h"
#include "lh_decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#ifdef QM_FUZZ_WITH_LHASA
extern "C" {
#include <lha_decoder.h>
}
#endif

namespace {

using fuzz::collect;
using fuzz::Feed;
using fuzz::feed;
using fuzz::readPiece;
using fuzz::Stream;

#ifdef QM_FUZZ_WITH_LHASA

std::vector<uint8_t> liblhasa(int method, const uint8_t* in, size_t len, size_t out_len) {
    char name[6] = {'-', 'l', 'h', static_cast<char>('0' + method), '-', 0};
    std::vector<uint8_t> out;
    LHADecoderType* type = lha_decoder_for_name(name);
    FUZZ_CHECK(type != nullptr);
    Feed f{in, len};
    LHADecoder* d = lha_decoder_new(type, feed, &f, out_len);
    FUZZ_CHECK(d != nullptr);
    uint8_t buf[65536];
    for (size_t n; out.size() < out_len && (n = lha_decoder_read(d, buf, sizeof buf)) > 0;)
        out.insert(out.end(), buf, buf + n);
    lha_decoder_free(d);
    return out;
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int method = 4 + (data[0] & 3);
    size_t piece = static_cast<size_t>(data[0] >> 2) * 97 + 1;
    size_t out_len = (data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF;
    const uint8_t* in = data + 4;
    size_t len = size - 4;

    static std::unique_ptr<uint8_t[]> work(new uint8_t[qm_lh_stream_size()]);
    Stream p{nullptr, 0, 1, 0, {}}; // read gives nothing: the in-place form must not call it
    qm_lh_io pio{readPiece, collect, &p};
    int rc = qm_lh_decode_stream_from(method, in, len, out_len, &pio, work.get());
    FUZZ_CHECK(rc == QM_LH_OK || rc == QM_LH_ERR_TRUNCATED || rc == QM_LH_ERR_TABLE ||
               rc == QM_LH_ERR_DISTANCE);
    FUZZ_CHECK(p.out.size() <= out_len);
    Stream s{in, len, piece, 0, {}};
    qm_lh_io io{readPiece, collect, &s};
    int src = qm_lh_decode_stream(method, out_len, &io, work.get());
    FUZZ_CHECK(src == rc);
    FUZZ_CHECK(s.out.size() <= out_len);
    if (rc != QM_LH_OK) return 0;
    FUZZ_CHECK(p.out.size() == out_len);
    FUZZ_CHECK(s.out == p.out);
#ifdef QM_FUZZ_WITH_LHASA
    FUZZ_CHECK(liblhasa(method, in, len, out_len) == p.out);
#endif
    return 0;
}
