// Names between the disk and the window: every byte string goes to a text and back to the same bytes, and
// the text shows it readably.
#include "paths.h"
#include "system.h"

#include <QString>
#include <gtest/gtest.h>

using namespace qm;

namespace {

struct Case {
    const char* what;
    std::string bytes;
    bool undecoded;       // holds bytes that are not UTF-8
    const char* readable; // readableText of it (UTF-8)
    std::size_t names;    // names paths::parse finds in it
};

const Case kCases[] = {
    {"ASCII", "C:\\in\\a.lzh", false, "C:\\in\\a.lzh", 2},
    {"UTF-8 Japanese", "C:\\\xE5\x85\xA5\\\xE3\x83\x86.lzh", false, "C:\\入\\テ.lzh", 2},
    {"Shift-JIS テスト", "C:\\\x83\x65\x83\x58\x83\x67.lzh", true, "C:\\テスト.lzh", 1},
    {"Shift-JIS trail 0x5C", "C:\\\x83\x5C\x95\x5C.lzh", true, "C:\\ソ表.lzh", 1},
    {"Shift-JIS folder then UTF-8 file", "C:\\\x95\x5C\\\xE3\x81\x82.lzh", true, "C:\\表\\あ.lzh", 2},
    {"Shift-JIS lead E0", "C:\\\xE0\x40.lzh", true, "C:\\漾.lzh", 1},
    {"lone lead at the end", "C:\\a\x83", true, "C:\\a%83", 1},
    {"stray 0xFF",
     "C:\\a\xFF"
     "b",
     true, "C:\\a%FFb", 1},
    // Bytes that are no UTF-8 but good Shift-JIS read as Shift-JIS.
    {"cut UTF-8", "C:\\\xE3\x81", true, "C:\\縺", 1},
    {"overlong slash",
     "C:\\a\xC0\xAF"
     "b",
     true, "C:\\aﾀｯb", 1},
    {"neither",
     "C:\\a\xC0\xAF\xFF"
     "b",
     true, "C:\\a%C0%AF%FFb", 1},
    {"encoded surrogate", "C:\\\xED\xA0\x80", true, "C:\\%ED%A0%80", 1},
    {"above U+10FFFF", "C:\\\xF4\x90\x80\x80", true, "C:\\%F4%90%80%80", 1},
    {"4-byte UTF-8", "C:\\\xF0\x9F\x98\x80.lzh", false, "C:\\\xF0\x9F\x98\x80.lzh", 1},
    {"empty", "", false, "", 0},
};

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, BytesToTextAndBack) {
    const Case& c = GetParam();
    const QString text = platform::fromHost(c.bytes);
    EXPECT_EQ(platform::toHost(text), c.bytes) << c.what;
    EXPECT_EQ(platform::hasUndecodedBytes(text), c.undecoded) << c.what;
    EXPECT_EQ(platform::readableText(text), QString::fromUtf8(c.readable)) << c.what;
    EXPECT_EQ(paths::parse(c.bytes).names.size(), c.names) << c.what;
    // The text's backslashes are exactly the path's separators.
    EXPECT_EQ(text.count(u'\\'), static_cast<qsizetype>(c.names)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Names, RoundTrip, ::testing::ValuesIn(kCases));

TEST(RoundTrip, EveryByteAndEveryPairOfBytes) {
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string s{char(a), char(b), 'x'};
            ASSERT_EQ(platform::toHost(platform::fromHost(s)), s) << a << " " << b;
        }
}

TEST(RoundTrip, ShiftJisLettersAreNotUpperCased) {
    // "テ" is 0x83 0x65: its trail byte is the letter 'e' when read alone.
    const QString text = platform::fromHost("\x83\x65.lzh");
    EXPECT_EQ(platform::toHost(text.toUpper()), std::string("\x83\x65.LZH"));
}

} // namespace
