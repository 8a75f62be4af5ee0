// Pieces the decoder harnesses share: the input handed to a streaming decoder in reads of a chosen size,
// its output collected, and the feed liblhasa's decoders read from.
#pragma once

#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

struct Stream {
    const uint8_t* in;
    size_t len, piece, pos;
    std::vector<uint8_t> out;
};

// A read callback: at most `piece` bytes a call.
inline long readPiece(void* ctx, uint8_t* buf, size_t cap) {
    auto* s = static_cast<Stream*>(ctx);
    size_t n = std::min({cap, s->piece, s->len - s->pos});
    std::memcpy(buf, s->in + s->pos, n);
    s->pos += n;
    return static_cast<long>(n);
}

// A write callback: every call carries bytes.
inline int collect(void* ctx, const uint8_t* data, size_t len) {
    auto* s = static_cast<Stream*>(ctx);
    FUZZ_CHECK(len > 0);
    s->out.insert(s->out.end(), data, data + len);
    return 0;
}

// liblhasa's read callback. With `whole`, a request is answered whole or not at all.
struct Feed {
    const uint8_t* p;
    size_t left;
    bool whole = false;
};

inline size_t feed(void* buf, size_t len, void* ctx) {
    auto* f = static_cast<Feed*>(ctx);
    size_t n = std::min(len, f->left);
    if (f->whole && n < len) return 0;
    std::memcpy(buf, f->p, n);
    f->p += n;
    f->left -= n;
    return n;
}

} // namespace fuzz
