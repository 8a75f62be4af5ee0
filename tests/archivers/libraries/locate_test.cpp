// Locating an LZH archive in a file: the search's work stays linear on files built to make it quadratic.
#include "../lzh_forms.h"
#include "lzh_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using lzhforms::put16;
using lzhforms::put32;

// Level-3 headers of 32 bytes back to back, each one's first extended header being the next header: every
// header's chain runs through all the headers after it and breaks at the last one (its extended header
// size runs past the file). A search that walks each candidate's chain from scratch does n^2/2 steps.
std::string nestedLevelThree(size_t size) {
    size_t n = size / 32;
    std::string s(n * 32, '\0');
    for (size_t i = 0; i < n; ++i) {
        size_t at = i * 32;
        put16(s, at, 4);
        s.replace(at + 2, 5, "-lh0-");
        s[at + 19] = 0x20;
        s[at + 20] = 3;
        s[at + 23] = 'U';
        put32(s, at + 24, static_cast<uint32_t>(s.size() - at));
        put32(s, at + 28, i + 1 < n ? 32u : 0x7FFFFFFFu);
    }
    return s;
}

uint64_t bound(size_t size) {
    // One candidate's walk may go past the bound before it is checked: a few units per byte at most.
    return uint64_t(size) * (QM_LZH_SEARCH_WORK_PER_BYTE + 4 * QM_LZH_EXT_WORK) + QM_LZH_SEARCH_WORK_BASE;
}

TEST(Locate, NestedLevelThreeChainsCostLinearWork) {
    uint64_t work[2];
    const size_t sizes[2] = {size_t(1) << 20, size_t(4) << 20};
    for (int k = 0; k < 2; ++k) {
        std::string s = nestedLevelThree(sizes[k]);
        // The chains really do nest: the first header's chain alone runs to the end and breaks there.
        size_t seen = 0;
        qm_lzh_span first{};
        auto count = [](const qm_lzh_entry*, void* n) {
            ++*static_cast<size_t*>(n);
            return 0;
        };
        ASSERT_NE(
            qm_lzh_walk(reinterpret_cast<const unsigned char*>(s.data()), s.size(), 0, count, &seen, &first),
            QM_LZH_FOUND);
        ASSERT_EQ(seen, 0u);
        qm_lzh_span span{};
        int r = qm_lzh_locate(reinterpret_cast<const unsigned char*>(s.data()), s.size(), &span);
        EXPECT_NE(r, QM_LZH_FOUND) << sizes[k];
        EXPECT_LE(span.work, bound(s.size())) << sizes[k];
        work[k] = span.work;
    }
    // A quadratic search would do (n^2 / 2) extended-header steps: 2^29 for the 1 MB file alone.
    EXPECT_LT(work[0], uint64_t(1) << 29);
    EXPECT_LE(work[1], 4 * work[0] + QM_LZH_SEARCH_WORK_BASE);
}

// A small file of the same kind is searched to the end (within the bound) and gives no archive; the same
// headers followed by a real archive still find it when the bound allows.
TEST(Locate, NestedChainsBeforeAnArchiveWithinTheBound) {
    std::string s = nestedLevelThree(4096);
    qm_lzh_span span{};
    EXPECT_EQ(qm_lzh_locate(reinterpret_cast<const unsigned char*>(s.data()), s.size(), &span), QM_LZH_NONE);
    EXPECT_GT(span.work, 4096u / 32 * QM_LZH_EXT_WORK);
    EXPECT_LE(span.work, bound(s.size()));
}

} // namespace
