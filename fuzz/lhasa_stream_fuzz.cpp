// liblhasa's -lh1-, -pm1- and -pm2- decoders driven step by step (lhasa_stream.c) over hostile data: no read
// or write outside the buffers (ASan), the same bytes and verdict as lha_decoder_read, whatever the read
// sizes.
//
// Input: byte 0 picks the method (its value modulo 3) and the streaming read size (the rest); bytes 1..3
// give the original size (little-endian, up to 1 MB); the rest is the compressed data.
#include "fuzz_check.h"
#include "fuzz_stream.h"
#include "lhasa_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <lha_decoder.h>
}

namespace {

using fuzz::collect;
using fuzz::Feed;
using fuzz::feed;
using fuzz::readPiece;
using fuzz::Stream;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static const char* const methods[] = {"-lh1-", "-pm1-", "-pm2-"};
    const char* method = methods[data[0] % 3];
    size_t piece = static_cast<size_t>(data[0] / 3) * 71 + 1;
    size_t out_len = (data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF;
    const uint8_t* in = data + 4;
    size_t len = size - 4;

    Stream s{in, len, piece, 0, {}};
    qm_lh_io io{readPiece, collect, &s};
    int rc = qm_lhasa_decode_stream(method, out_len, &io);
    FUZZ_CHECK(rc == QM_LH_OK || rc == QM_LH_ERR_TRUNCATED);
    FUZZ_CHECK(s.out.size() <= out_len);
    FUZZ_CHECK((rc == QM_LH_OK) == (s.out.size() == out_len));

    char name[6];
    std::memcpy(name, method, 6);
    Feed f{in, len};
    LHADecoder* d = lha_decoder_new(lha_decoder_for_name(name), feed, &f, out_len);
    FUZZ_CHECK(d != nullptr);
    std::vector<uint8_t> ref;
    uint8_t buf[65536];
    for (size_t n; ref.size() < out_len && (n = lha_decoder_read(d, buf, sizeof buf)) > 0;)
        ref.insert(ref.end(), buf, buf + n);
    lha_decoder_free(d);
    FUZZ_CHECK(ref == s.out);
    return 0;
}
