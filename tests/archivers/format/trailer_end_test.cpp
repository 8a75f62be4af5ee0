// Where the trailer of a signed PE ends: before the certificate table, past the signer's zero padding
// whatever the file's length, and nowhere when the security directory names no sound table. Programs
// built here byte by byte, so every padding a signer can add is covered whatever length a made program has.
#include "trailer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

void put16(std::string& b, size_t at, uint16_t v) {
    std::memcpy(b.data() + at, &v, 2);
}
void put32(std::string& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

long readString(void* ctx, uint64_t offset, void* buf, size_t n) {
    const std::string& s = *static_cast<const std::string*>(ctx);
    if (offset >= s.size()) return 0;
    n = std::min<size_t>(n, s.size() - offset);
    std::memcpy(buf, s.data() + offset, n);
    return static_cast<long>(n);
}

constexpr size_t kPe = 64, kSecurity = kPe + 24 + 128;

// MZ header, PE32 headers with 16 data directories, `body` bytes, a trailer, zero padding to a multiple of
// 8, one WIN_CERTIFICATE of 20 bytes padded to 24. *trailerEnd: where the trailer ends.
std::string signedPe(size_t body, size_t* trailerEnd) {
    std::string b(kPe + 24 + 224, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, kPe);
    std::memcpy(b.data() + kPe, "PE\0\0", 4);
    put16(b, kPe + 20, 224);
    put16(b, kPe + 24, 0x10B);
    put32(b, kPe + 24 + 92, 16);
    b += std::string(body, 'x');
    unsigned char raw[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer t{};
    t.kind = QM_SFX_KIND_LZH;
    t.payload_offset = kPe;
    t.payload_length = 8;
    qm_sfx_trailer_encode(&t, raw);
    b.append(reinterpret_cast<const char*>(raw), sizeof raw);
    *trailerEnd = b.size();
    b.resize((b.size() + 7) / 8 * 8, '\0');
    const size_t table = b.size();
    std::string cert(24, '\0');
    put32(cert, 0, 20);
    put16(cert, 4, 0x200);
    put16(cert, 6, 2);
    b += cert;
    put32(b, kSecurity, static_cast<uint32_t>(table));
    put32(b, kSecurity + 4, 24);
    return b;
}

int endOf(const std::string& b, uint64_t* end) {
    return qm_sfx_trailer_end(readString, const_cast<std::string*>(&b), b.size(), end);
}

TEST(TrailerEnd, EveryPaddingASignerAddsIsSkipped) {
    for (size_t body = 0; body < 8; body++) {
        SCOPED_TRACE(body);
        size_t want = 0;
        const std::string b = signedPe(body, &want);
        uint64_t end = 0;
        EXPECT_EQ(endOf(b, &end), QM_SFX_END_OK);
        EXPECT_EQ(end, want);
    }
}

TEST(TrailerEnd, UnsignedFilesEndAtTheirEnd) {
    size_t unused = 0;
    std::string pe = signedPe(3, &unused);
    put32(pe, kSecurity, 0);
    put32(pe, kSecurity + 4, 0);
    std::string ne = pe;
    std::memcpy(ne.data() + kPe, "NE\0\0", 4); // a Win16 program: no PE headers to read
    const std::string elf = "\x7f"
                            "ELF and more bytes than a header";
    for (const std::string* b : {&std::as_const(pe), &std::as_const(ne), &elf}) {
        uint64_t end = 0;
        EXPECT_EQ(endOf(*b, &end), QM_SFX_END_OK);
        EXPECT_EQ(end, b->size());
    }
}

TEST(TrailerEnd, ATableThatIsNotSoundIsDamage) {
    size_t unused = 0;
    const std::string good = signedPe(5, &unused);
    uint32_t table = 0;
    std::memcpy(&table, good.data() + kSecurity, 4);
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    };
    for (const Case& c :
         {Case{"past the end", kSecurity, static_cast<uint32_t>(good.size())},
          Case{"longer than the file", kSecurity + 4, 32}, Case{"shorter than an entry", kSecurity + 4, 4},
          Case{"entry longer than the table", table, 40}, Case{"entry of no length", table, 0},
          Case{"unknown revision", table + 4, 0x0300}}) {
        SCOPED_TRACE(c.name);
        std::string b = good;
        if (c.at == table + 4)
            put16(b, c.at, static_cast<uint16_t>(c.value));
        else
            put32(b, c.at, c.value);
        uint64_t end = 0;
        EXPECT_EQ(endOf(b, &end), QM_SFX_END_DAMAGED);
    }
}

} // namespace
