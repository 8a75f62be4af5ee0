// LArc's -lz5- and -lzs- decoder over hostile data: no read or write outside its buffers (ASan), the same
// result and output whatever the input pieces, only a cut is refused, and liblhasa gives the same verdict
// and bytes (when the build has it; liblhasa's feed answers a request whole or not at all, as a -lz5-
// match cut in two is the data's end for our decoder).
//
// Input: byte 0 picks the method (bit 0: -lz5- or -lzs-) and the streaming read size (the rest); bytes
// 1..3 give the original size (little-endian, up to 1 MB); the rest is the compressed data.
#include "fuzz_check.h"
#include "fuzz_stream.h"
#include "larc_decode.h"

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

int decode(int method, const uint8_t* in, size_t len, size_t piece, size_t out_len,
           std::vector<uint8_t>& out) {
    static std::unique_ptr<uint8_t[]> work(new uint8_t[qm_larc_stream_size()]);
    Stream s{in, len, piece, 0, {}};
    qm_lh_io io{readPiece, collect, &s};
    int rc = qm_larc_decode_stream(method, out_len, &io, work.get());
    out.swap(s.out);
    return rc;
}

#ifdef QM_FUZZ_WITH_LHASA

// liblhasa's output, and whether all of the entry came out.
bool liblhasa(int method, const uint8_t* in, size_t len, size_t out_len, std::vector<uint8_t>& out) {
    char name[6] = {'-', 'l', 'z', method == 1 ? '5' : 's', '-', 0};
    LHADecoderType* type = lha_decoder_for_name(name);
    FUZZ_CHECK(type != nullptr);
    Feed f{in, len, method == 1};
    LHADecoder* d = lha_decoder_new(type, feed, &f, out_len);
    FUZZ_CHECK(d != nullptr);
    uint8_t buf[65536];
    for (size_t n; out.size() < out_len && (n = lha_decoder_read(d, buf, sizeof buf)) > 0;)
        out.insert(out.end(), buf, buf + n);
    lha_decoder_free(d);
    return out.size() == out_len;
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int method = 1 + (data[0] & 1);
    size_t piece = static_cast<size_t>(data[0] >> 1) * 53 + 1;
    size_t out_len = (data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF;
    const uint8_t* in = data + 4;
    size_t len = size - 4;

    std::vector<uint8_t> whole, pieces;
    int rc = decode(method, in, len, len + 1, out_len, whole);
    FUZZ_CHECK(rc == QM_LH_OK || rc == QM_LH_ERR_TRUNCATED);
    FUZZ_CHECK(whole.size() <= out_len);
    FUZZ_CHECK(rc != QM_LH_OK || whole.size() == out_len);
    FUZZ_CHECK(decode(method, in, len, piece, out_len, pieces) == rc);
    if (rc == QM_LH_OK) FUZZ_CHECK(pieces == whole);
#ifdef QM_FUZZ_WITH_LHASA
    std::vector<uint8_t> ref;
    FUZZ_CHECK(liblhasa(method, in, len, out_len, ref) == (rc == QM_LH_OK));
    if (rc == QM_LH_OK) FUZZ_CHECK(ref == whole);
#endif
    return 0;
}
