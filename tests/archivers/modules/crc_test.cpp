// The CRCs (LZH CRC-16, the trailer's CRC-32) against the bit-by-bit definitions, over every length and
// alignment up to a few blocks (past the length where the long-run path takes over), and in pieces.
#include "trailer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

// The LZH CRC: the one the libraries and the modules share.
#include "crc16.h"

namespace {

unsigned crc16Bitwise(const unsigned char* p, size_t n) {
    unsigned c = 0;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    }
    return c;
}

uint32_t crc32Bitwise(const unsigned char* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

TEST(Crc, EveryLengthAlignmentAndSplitMatchesTheDefinition) {
    std::mt19937 rng(5);
    std::string data(1100, '\0');
    for (auto& c : data)
        c = static_cast<char>(rng());
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (size_t start = 0; start < 9; ++start) {
        for (size_t n = 0; start + n <= data.size(); ++n) {
            ASSERT_EQ(qm_crc16_update(0, bytes + start, n), crc16Bitwise(bytes + start, n))
                << start << " " << n;
            ASSERT_EQ(qm_crc32_update(0, bytes + start, n), crc32Bitwise(bytes + start, n))
                << start << " " << n;
        }
    }
    for (size_t split = 0; split <= data.size(); split += 7) {
        unsigned c16 = qm_crc16_update(qm_crc16_update(0, bytes, split), bytes + split, data.size() - split);
        uint32_t c32 = qm_crc32_update(qm_crc32_update(0, bytes, split), bytes + split, data.size() - split);
        EXPECT_EQ(c16, crc16Bitwise(bytes, data.size()));
        EXPECT_EQ(c32, crc32Bitwise(bytes, data.size()));
    }
    EXPECT_EQ(qm_crc32_update(0, "123456789", 9), 0xCBF43926u); // the check value of CRC-32
    EXPECT_EQ(qm_crc16_update(0, "123456789", 9), 0xBB3Du);     // and of CRC-16/ARC, the LZH one
}

} // namespace
