// Valid UTF-8 is one rule on every side: the shortest form of each sequence, no surrogates, nothing above
// U+10FFFF. The table asks each place that decides whether a name is UTF-8: the shared reader, the
// extractor's choice of encoding, the libraries' readable names, the path layer's name units and case
// folding, and the DOS module's own byte-wise copy.
#include <gtest/gtest.h>

#include "maker.h"
#include "paths.h"

#include <string>

extern "C" {
#include "extract_names.h"
#include "utf8.h"
#ifdef QM_TEST_DOS_RULE
#include "lzh_header.h"
#endif
}

namespace {

struct Case {
    const char* what;
    std::string bytes;
    bool valid;
};

const Case kCases[] = {
    {"empty", "", true},
    {"ASCII", "readme.txt", true},
    {"U+0080, the first two-byte", "\xC2\x80", true},
    {"U+07FF, the last two-byte", "\xDF\xBF", true},
    {"two-byte overlong of NUL", "\xC0\x80", false},
    {"two-byte overlong of '/'", "\xC0\xAF", false},
    {"two-byte overlong of 'A'", "\xC1\x81", false},
    {"U+0800, the first three-byte", "\xE0\xA0\x80", true},
    {"three-byte overlong of U+07FF", "\xE0\x9F\xBF", false},
    {"three-byte overlong of '.'", "\xE0\x80\xAE", false},
    {"U+D7FF, before the surrogates", "\xED\x9F\xBF", true},
    {"U+D800, first surrogate", "\xED\xA0\x80", false},
    {"U+DFFF, last surrogate", "\xED\xBF\xBF", false},
    {"surrogate pair written as two sequences", "\xED\xA0\xBD\xED\xB8\x80", false},
    {"U+E000, after the surrogates", "\xEE\x80\x80", true},
    {"U+FEFF", "\xEF\xBB\xBF", true},
    {"U+FFFF", "\xEF\xBF\xBF", true},
    {"U+10000, the first four-byte", "\xF0\x90\x80\x80", true},
    {"four-byte overlong of U+FFFF", "\xF0\x8F\xBF\xBF", false},
    {"four-byte overlong of '/'", "\xF0\x80\x80\xAF", false},
    {"U+10FFFF, the last", "\xF4\x8F\xBF\xBF", true},
    {"U+110000, above the last", "\xF4\x90\x80\x80", false},
    {"F5 lead", "\xF5\x80\x80\x80", false},
    {"five-byte form", "\xF8\x88\x80\x80\x80", false},
    {"FE and FF", "\xFE\xFF", false},
    {"lone continuation byte", "a\x80z", false},
    {"two-byte cut short", "a\xC3", false},
    {"three-byte cut short", "\xE3\x81", false},
    {"four-byte cut short", "\xF0\x9F\x98", false},
    {"continuation replaced by ASCII", "\xE3\x81\x41", false},
    {"Japanese between ASCII",
     "a\xE6\x97\xA5\xE6\x9C\xAC"
     "b",
     true},
    {"an emoji", "\xF0\x9F\x98\x80", true},
    {"Shift-JIS text", "\x83\x65\x83\x58\x83\x67.txt", false},
    {"Shift-JIS that a loose reader takes for an overlong", "\xE0\x9F\x81\x40", false},
};

const unsigned char* u8(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

#ifdef QM_TEST_DOS_RULE
bool hasHighByte(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}
#endif

TEST(Utf8Rule, EverySideAgreesOnTheTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qm_utf8_valid(u8(c.bytes), c.bytes.size()) != 0, c.valid);
        EXPECT_EQ(qm_name_pick_encoding(u8(c.bytes), c.bytes.size(), u8(""), 0),
                  c.valid ? QM_ENC_UTF8 : QM_ENC_CP932);
        // A readable name keeps valid UTF-8 as it is and converts or escapes anything else.
        EXPECT_EQ(qm::maker::readableName(c.bytes) == c.bytes, c.valid);
        bool units = true;
        for (std::size_t i = 0; i < c.bytes.size();) {
            const qm::paths::NameUnit u = qm::paths::nameUnit(c.bytes, i);
            units = units && u.utf8;
            i += u.length;
        }
        EXPECT_EQ(units, c.valid);
#ifdef QM_TEST_DOS_RULE
        // The DOS module asks whether a name is UTF-8 with at least one character beyond ASCII.
        EXPECT_EQ(qm_name_is_utf8(c.bytes.data(), static_cast<uint16_t>(c.bytes.size())) != 0,
                  c.valid && hasHighByte(c.bytes));
#endif
    }
}

TEST(Utf8Rule, SequenceLengthAndCodePoint) {
    struct Seq {
        std::string bytes;
        size_t length;
        uint32_t codePoint;
    };
    const Seq seqs[] = {
        {"A", 1, 0x41},
        {"\xC2\x80", 2, 0x80},
        {"\xE6\x97\xA5", 3, 0x65E5},
        {"\xED\x9F\xBF", 3, 0xD7FF},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xE0\x9F\xBF", 0, 0},
        {"\xED\xA0\x80", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0},
    };
    for (const Seq& s : seqs) {
        SCOPED_TRACE(s.bytes);
        uint32_t cp = 0xFFFFFFFF;
        EXPECT_EQ(qm_utf8_seq(u8(s.bytes), s.bytes.size(), &cp), s.length);
        if (s.length) {
            EXPECT_EQ(cp, s.codePoint);
        }
        // Fewer bytes than the sequence needs: none starts there.
        if (s.length > 1) {
            EXPECT_EQ(qm_utf8_seq(u8(s.bytes), s.length - 1, &cp), 0u);
        }
    }
}

// Case folding reads names by the same rule: an overlong form is bytes, never the letter it spells.
TEST(Utf8Rule, CaseFoldingNeverMatchesAnOverlongForm) {
    EXPECT_TRUE(qm::paths::sameNameIgnoringCase("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"));
    EXPECT_TRUE(qm::paths::sameNameIgnoringCase("Readme", "README"));
    EXPECT_FALSE(qm::paths::sameNameIgnoringCase("\xC1\x81", "a"));
    EXPECT_FALSE(qm::paths::sameNameIgnoringCase("\xE0\x80\xAE", "."));
    EXPECT_FALSE(qm::paths::sameNameIgnoringCase("\xF0\x80\x81\x81", "A"));
    // A byte that is not UTF-8 still equals itself.
    EXPECT_TRUE(qm::paths::sameNameIgnoringCase("\x83\x65\x83\x58", "\x83\x65\x83\x58"));
}

} // namespace
