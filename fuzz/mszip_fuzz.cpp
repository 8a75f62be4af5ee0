// The Linux module's MSZIP inflater over hostile data, against zlib: no read or write outside its buffers
// (ASan), and the folder it reads is the one zlib reads: where zlib decodes the requested bytes (from each
// "CK", a raw deflate stream of at most 32 KB with the output so far as history), the inflater gives the
// same bytes; where zlib refuses them, the inflater fails.
//
// Input: byte 0 sets the read size the inflater is fed in (1..256, times 37), bytes 1..3 the number of
// bytes requested (little-endian, up to 256 KB); the rest is the folder's data blocks back to back.
#include "fuzz_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mspack.h>
#include <string>
#include <zlib.h>

extern "C" {
struct mszipd_stream;
struct mszipd_stream* mszipd_init(struct mspack_system* sys, struct mspack_file* input,
                                  struct mspack_file* output, int input_buffer_size, int repair_mode);
int mszipd_decompress(struct mszipd_stream* zip, off_t out_bytes);
void mszipd_free(struct mszipd_stream* zip);
}

namespace {

struct Feed {
    mspack_system sys; // first: the inflater hands this pointer back
    const uint8_t* in;
    size_t len, pos, piece;
    std::string out;
};

Feed* feedOf(mspack_file* f) {
    return reinterpret_cast<Feed*>(f);
}

int feedRead(mspack_file* f, void* buf, int n) {
    Feed* s = feedOf(f);
    size_t k = std::min({static_cast<size_t>(n), s->piece, s->len - s->pos});
    std::memcpy(buf, s->in + s->pos, k);
    s->pos += k;
    return static_cast<int>(k);
}

int feedWrite(mspack_file* f, void* buf, int n) {
    FUZZ_CHECK(n >= 0); // an empty write (a block that adds no bytes) is allowed
    feedOf(f)->out.append(static_cast<const char*>(buf), static_cast<size_t>(n));
    return n;
}

void* feedAlloc(mspack_system*, size_t n) {
    return std::malloc(n);
}
void feedFree(void* p) {
    std::free(p);
}

// zlib's reading of the same folder; false when it refuses the requested bytes.
bool zlibReads(const uint8_t* in, size_t len, size_t want, std::string& out) {
    std::string data(reinterpret_cast<const char*>(in), len);
    size_t pos = 0;
    while (out.size() < want) {
        size_t mark = data.find("CK", pos);
        if (mark == std::string::npos) return false;
        pos = mark + 2;
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK) std::abort();
        size_t from = out.size() >= 32768 ? out.size() - 32768 : 0;
        if (!out.empty())
            inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(out.data() + from),
                                 uInt(out.size() - from));
        std::string piece(32769, '\0');
        z.next_in = reinterpret_cast<Bytef*>(data.data() + pos);
        z.avail_in = uInt(data.size() - pos);
        z.next_out = reinterpret_cast<Bytef*>(piece.data());
        z.avail_out = uInt(piece.size());
        int r = inflate(&z, Z_FINISH);
        size_t made = piece.size() - z.avail_out;
        pos += (data.size() - pos) - z.avail_in;
        inflateEnd(&z);
        if (r != Z_STREAM_END || made > 32768) return false;
        out.append(piece, 0, made);
    }
    out.resize(want);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    Feed f{};
    f.sys.read = feedRead;
    f.sys.write = feedWrite;
    f.sys.alloc = feedAlloc;
    f.sys.free = feedFree;
    f.in = data + 4;
    f.len = size - 4;
    f.piece = 1 + (data[0] % 256) * 37;
    size_t want = (data[1] | data[2] << 8 | (data[3] & 3) << 16);
    auto* self = reinterpret_cast<mspack_file*>(&f);
    mszipd_stream* z = mszipd_init(&f.sys, self, self, 4096, 0);
    FUZZ_CHECK(z != nullptr);
    int rc = mszipd_decompress(z, static_cast<off_t>(want));
    mszipd_free(z);
    std::string ref;
    bool ok = zlibReads(data + 4, size - 4, want, ref);
    FUZZ_CHECK(ok == (rc == MSPACK_ERR_OK));
    if (ok) FUZZ_CHECK(f.out == ref);
    return 0;
}
