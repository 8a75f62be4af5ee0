// Entry names: splitting, conversion to UTF-8 and the safety rules, as pure functions.
#include "extract_names.h"
#include "sfx_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds raw name bytes through the qm_name calls and compares the verdict, the path components and
// the text for display. Most names come from one table, which decode() takes through init, append
// and finish in that order. The tests after it call the same functions for what a table row cannot
// express: a name built from two fields, one with too many components, and every CP932 code
// compared with iconv.
struct NameCase {
    const char* label;
    std::string raw;
    int enc; // QM_ENC_AUTO: picked like the modules do
    // The same bytes may pass under one set and fail under the other: "CON" is an ordinary name
    // with QM_RULES_POSIX and a device with QM_RULES_WINDOWS.
    int rules;
    int reason;
    std::vector<std::string> comps; // when reason is 0
    // Compared for refused names too, since a report has to show them. It may hold more than
    // comps: ".\a\\.\b\" is shown as "./a/./b" while the components are just a and b.
    std::string display;
};

// Takes one whole name through the three steps; reason, display and comp are read only after
// qm_name_finish. The length goes along with the pointer, so the bytes need no terminator.
qm_name decode(const std::string& raw, int enc, int rules) {
    qm_name n;
    qm_name_init(&n, rules);
    auto p = reinterpret_cast<const unsigned char*>(raw.data());
    // The choice has to come before the append, which is given a definite encoding. The bytes 93
    // FA 96 7B are not valid UTF-8, so they are taken as CP932 and give 日本.
    if (enc == QM_ENC_AUTO) enc = qm_name_pick_encoding(p, raw.size(), nullptr, 0);
    // With 0 as the last argument an FF byte is no separator: "z\xff" in CP932 comes out as
    // "z%FF".
    qm_name_append(&n, p, raw.size(), enc, 0);
    qm_name_finish(&n);
    return n;
}

// Some literals are split in two, as in "a\xc0\xaf" "b", because a hex escape takes every hex
// digit that follows and would swallow the b. In the "sjis trail 5c" row the bytes are 83 5C 95
// 5C, 5C, 83 5C and ".txt": only the fifth byte separates, so two components result. A new row
// needs a label of its own, as that is all a failure shows to tell the rows apart.
const std::vector<NameCase> cases = {
    {"plain path",
     "dir\\sub/file.txt",
     QM_ENC_AUTO,
     QM_RULES_POSIX,
     QM_NAME_OK,
     {"dir", "sub", "file.txt"},
     "dir/sub/file.txt"},
    // "ソ" is 83 5C and "表" is 95 5C in Shift-JIS: the 5C is their trail byte, never a separator.
    {"sjis trail 5c",
     "\x83\x5c\x95\x5c\\\x83\x5c.txt",
     QM_ENC_CP932,
     QM_RULES_POSIX,
     QM_NAME_OK,
     {"ソ表", "ソ.txt"},
     "ソ表/ソ.txt"},
    {"sjis half-width kana", "\xb6\xc5", QM_ENC_CP932, QM_RULES_POSIX, QM_NAME_OK, {"ｶﾅ"}, "ｶﾅ"},
    {"auto picks utf-8", "日本語.txt", QM_ENC_AUTO, QM_RULES_POSIX, QM_NAME_OK, {"日本語.txt"}, "日本語.txt"},
    {"auto falls back to cp932",
     "\x93\xfa\x96\x7b",
     QM_ENC_AUTO,
     QM_RULES_POSIX,
     QM_NAME_OK,
     {"日本"},
     "日本"},
    {"bad cp932 bytes escaped",
     "a\x85\x40z\xff",
     QM_ENC_CP932,
     QM_RULES_POSIX,
     QM_NAME_OK,
     {"a%85%40z%FF"},
     "a%85%40z%FF"},
    {"lone lead byte at end", "x\x82", QM_ENC_CP932, QM_RULES_POSIX, QM_NAME_OK, {"x%82"}, "x%82"},
    {"bad utf-8 escaped", "caf\xc3", QM_ENC_UTF8, QM_RULES_POSIX, QM_NAME_OK, {"caf%C3"}, "caf%C3"},
    {"overlong slash is not a separator",
     "a\xc0\xaf"
     "b",
     QM_ENC_UTF8,
     QM_RULES_POSIX,
     QM_NAME_OK,
     {"a%C0%AFb"},
     "a%C0%AFb"},
    {"control characters escaped",
     "t\x1b]2;x\x07\n",
     QM_ENC_AUTO,
     QM_RULES_POSIX,
     QM_NAME_OK,
     {"t%1B]2;x%07%0A"},
     "t%1B]2;x%07%0A"},
    {"c1 control escaped",
     "a\xc2\x9b"
     "b",
     QM_ENC_UTF8,
     QM_RULES_POSIX,
     QM_NAME_OK,
     {"a%C2%9Bb"},
     "a%C2%9Bb"},
    {"dot and empty dropped",
     ".\\a\\\\.\\b\\",
     QM_ENC_AUTO,
     QM_RULES_POSIX,
     QM_NAME_OK,
     {"a", "b"},
     "./a/./b"},
    {"parent",
     "a\\..\\..\\etc\\passwd",
     QM_ENC_AUTO,
     QM_RULES_POSIX,
     QM_NAME_PARENT,
     {},
     "a/../../etc/passwd"},
    {"absolute slash", "/etc/passwd", QM_ENC_AUTO, QM_RULES_POSIX, QM_NAME_ABSOLUTE, {}, "/etc/passwd"},
    {"absolute backslash", "\\etc", QM_ENC_AUTO, QM_RULES_POSIX, QM_NAME_ABSOLUTE, {}, "/etc"},
    {"only separators", "\\\\\\", QM_ENC_AUTO, QM_RULES_POSIX, QM_NAME_ABSOLUTE, {}, "/"},
    {"unc", "\\\\server\\share\\x", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_ABSOLUTE, {}, "/server/share/x"},
    {"long path prefix", "\\\\?\\C:\\x", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_ABSOLUTE, {}, "/%3F/C:/x"},
    {"drive letter",
     "C:\\windows\\x.dll",
     QM_ENC_AUTO,
     QM_RULES_POSIX,
     QM_NAME_DRIVE,
     {},
     "C:/windows/x.dll"},
    {"drive-relative", "c:x.dll", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_DRIVE, {}, "c:x.dll"},
    {"colon allowed on posix", "a\\b:c", QM_ENC_AUTO, QM_RULES_POSIX, QM_NAME_OK, {"a", "b:c"}, "a/b:c"},
    {"stream on windows", "a\\b:c", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_DRIVE, {}, "a/b:c"},
    {"device", "dir\\CON", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_DEVICE, {}, "dir/CON"},
    {"device with extension", "nul.txt", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_DEVICE, {}, "nul.txt"},
    {"com port", "Com7", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_DEVICE, {}, "Com7"},
    {"not a device",
     "console.txt",
     QM_ENC_AUTO,
     QM_RULES_WINDOWS,
     QM_NAME_OK,
     {"console.txt"},
     "console.txt"},
    {"device fine on posix", "CON", QM_ENC_AUTO, QM_RULES_POSIX, QM_NAME_OK, {"CON"}, "CON"},
    // Windows drops trailing dots, and so do we (MSX PMarc writes "GPL-2."), and the name is shown as
    // written; dots alone stay refused.
    {"trailing dot", "a.\\b", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_OK, {"a", "b"}, "a/b"},
    {"trailing dots", "GPL-2...", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_OK, {"GPL-2"}, "GPL-2"},
    {"trailing dot, posix", "GPL-2.", QM_ENC_AUTO, QM_RULES_POSIX, QM_NAME_OK, {"GPL-2."}, "GPL-2."},
    {"dots only", "a/...", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_TRAILING, {}, "a/..."},
    {"trailing blank", "b ", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_TRAILING, {}, "b "},
    {"windows-only characters escaped",
     "a<b>|?*\"",
     QM_ENC_AUTO,
     QM_RULES_WINDOWS,
     QM_NAME_OK,
     {"a%3Cb%3E%7C%3F%2A%22"},
     "a%3Cb%3E%7C%3F%2A%22"},
    // A literal '%' stays as it is unless the component is escaped or already reads like an escape.
    {"percent as it is", "100%.txt", QM_ENC_AUTO, QM_RULES_POSIX, QM_NAME_OK, {"100%.txt"}, "100%.txt"},
    {"percent beside an escape", "5%\x01", QM_ENC_AUTO, QM_RULES_POSIX, QM_NAME_OK, {"5%25%01"}, "5%25%01"},
    {"stored escape", "d/r%0a", QM_ENC_AUTO, QM_RULES_POSIX, QM_NAME_OK, {"d", "r%250a"}, "d/r%250a"},
    {"stored windows escape", "a%3F", QM_ENC_AUTO, QM_RULES_WINDOWS, QM_NAME_OK, {"a%253F"}, "a%253F"},
    {"empty", "", QM_ENC_AUTO, QM_RULES_POSIX, QM_NAME_EMPTY, {}, ""},
    // What would turn the name around or hide part of it is written escaped, as it is shown.
    {"bidirectional override",
     "invoice_\xE2\x80\xAEtxt.exe",
     QM_ENC_AUTO,
     QM_RULES_POSIX,
     QM_NAME_OK,
     {"invoice_%E2%80%AEtxt.exe"},
     "invoice_%E2%80%AEtxt.exe"},
    {"zero width",
     "a\xE2\x80\x8B.txt",
     QM_ENC_AUTO,
     QM_RULES_WINDOWS,
     QM_NAME_OK,
     {"a%E2%80%8B.txt"},
     "a%E2%80%8B.txt"},
};

TEST(SfxNames, Table) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qm_name n = decode(c.raw, c.enc, c.rules);
        EXPECT_EQ(n.reason, c.reason);
        EXPECT_EQ(std::string(n.display), c.display);
        // A refused name has no components to rely on, so the rows with another reason leave comps
        // empty and it is not compared.
        if (c.reason == QM_NAME_OK) {
            std::vector<std::string> got(n.comp, n.comp + n.ncomp);
            EXPECT_EQ(got, c.comps);
        }
    }
}

TEST(SfxNames, LzhFolderFieldSeparatesAtFF) {
    qm_name n;
    qm_name_init(&n, QM_RULES_POSIX);
    const unsigned char dir[] = {'a', 0xFF, 'b', 0xFF};
    const unsigned char file[] = {'c'};
    // The last argument 1 makes FF a separator for this field only. Both appends add to the same
    // name, so the folder's closing FF divides b from the c of the next field: a, b and c, three
    // components.
    qm_name_append(&n, dir, sizeof dir, QM_ENC_CP932, 1);
    qm_name_append(&n, file, sizeof file, QM_ENC_CP932, 0);
    qm_name_finish(&n);
    ASSERT_EQ(n.reason, QM_NAME_OK);
    EXPECT_EQ(std::string(n.display), "a/b/c");
    EXPECT_EQ(n.ncomp, 3);
}

TEST(SfxNames, TooManyComponentsRefused) {
    std::string raw;
    // This makes QM_NAME_MAX_COMPONENTS + 1 folders and then the file, two components over the
    // limit. The exact limit is not tried here.
    for (int i = 0; i < QM_NAME_MAX_COMPONENTS + 1; i++)
        raw += "d\\";
    raw += "f";
    EXPECT_EQ(decode(raw, QM_ENC_AUTO, QM_RULES_POSIX).reason, QM_NAME_TOO_LONG);
}

// The generated table agrees with the system's iconv on every double-byte and single-byte code.
TEST(SfxNames, Cp932TableMatchesIconv) {
    int checked = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; lead++) {
        // A0 to DF are not lead bytes in CP932. The half-width kana among them, A1 to DF, are
        // single bytes and have their own loop below.
        if (lead > 0x9F && lead < 0xE0) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; trail++) {
            // 7F is not used as a trail byte, which leaves 188 trails for each of the 60 leads, or
            // 11280 pairs.
            if (trail == 0x7F) continue;
            std::string raw{static_cast<char>(lead), static_cast<char>(trail)};
            std::string want = sfxtest::cp932ToUtf8(raw);
            // Room for the longer outcomes: a pair escaped byte by byte, such as "%85%40", takes
            // six characters and the terminator.
            char out[16];
            qm_name_convert(reinterpret_cast<const unsigned char*>(raw.data()), 2, QM_ENC_CP932,
                            QM_RULES_POSIX, out);
            // C2 80 to C2 9F is UTF-8 for the C1 control characters. iconv may return one, but the
            // module escapes it, so such a pair belongs with those that have no character. The
            // test on the second byte matters: 81 98 is "§", C2 A7 in UTF-8, and must still be
            // compared as text.
            bool control = want.size() == 2 && static_cast<unsigned char>(want[0]) == 0xC2 &&
                           static_cast<unsigned char>(want[1]) < 0xA0;
            if (want.empty() || control) {
                // The first character is enough to tell an escape from a converted character,
                // because the full-width percent sign, 81 93, becomes three bytes that do not
                // begin with '%'.
                EXPECT_EQ(out[0], '%') << std::hex << lead << " " << trail;
            } else {
                // The first wrong character ends the test, so a shifted table does not report
                // thousands of failures.
                ASSERT_EQ(std::string(out), want) << std::hex << lead << " " << trail;
                checked++;
            }
        }
    }
    // Pairs without a character are not counted, so this fails if iconv or the helper returns
    // nothing for most of them and the comparison above hardly ran.
    EXPECT_GT(checked, 7000); // JIS X 0208 and the Microsoft extensions
    // Each of these 63 bytes is a whole character of three bytes in UTF-8: B6 is "ｶ", EF BD B6.
    // With the terminator that fits the smaller buffer.
    for (unsigned b = 0xA1; b <= 0xDF; b++) {
        std::string raw(1, static_cast<char>(b));
        char out[8];
        qm_name_convert(reinterpret_cast<const unsigned char*>(raw.data()), 1, QM_ENC_CP932, QM_RULES_POSIX,
                        out);
        EXPECT_EQ(std::string(out), sfxtest::cp932ToUtf8(raw));
    }
}

} // namespace
