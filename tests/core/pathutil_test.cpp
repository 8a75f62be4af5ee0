#include "paths.h"
#include "pathutil.h"
#include "system.h"
#include "temp_drive.h"

#include <QLocale>
#include <filesystem>
#include <gtest/gtest.h>

using namespace qm::core;
using qm::test::TempDrive;

namespace {

TEST(ExistCheck, ResolvesToStoredSpelling) {
    TempDrive t('T', "M=/nonexistent/qm-missing");
    t.mkdir("Data/Mixed Case");
    t.write("Data/Mixed Case/Archive.Lzh");
    t.write("Data/.hidden");
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"t:\\", "T:\\"},                                   // lower-case drive root
        {"q:\\", "Q:\\"},                                   // a root is never looked up
        {"t:\\data\\mixed case", "T:\\Data\\Mixed Case"},   // stored letter case
        {"T:\\Data\\Mixed Case\\", "T:\\Data\\Mixed Case"}, // trailing backslash dropped
        {"T:\\DATA\\MIXED CASE\\ARCHIVE.LZH", "T:\\Data\\Mixed Case\\Archive.Lzh"},
        {"T:\\Data\\M*", "T:\\Data\\Mixed Case"},   // a wildcard gives the first match
        {"T:\\Data\\M*\\*.lzh", ""},                // but not in a middle folder
        {"T:\\Data\\.hidden", "T:\\Data\\.hidden"}, // no attribute test
        {"T:\\Nope\\Archive.Lzh", ""},              // file in a missing folder
        {"T:\\Data\\missing.lzh", ""},
        {"M:\\Data", ""},                 // drive not ready
        {"\\\\server\\share\\x.lzh", ""}, // network path
        {"Data\\x.lzh", ""},              // relative
        {"T:", ""},
        {"", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Exist_Check(QString::fromUtf8(r.in)), QString::fromUtf8(r.out)) << r.in;
}

// Exist_Check's definition, name by name: each prefix's stored name from a directory search. A path that
// exists exactly as written is answered with one look-up instead; both must agree wherever that shortcut
// could be taken or refused.
QString existCheckNameByName(const QString& path) {
    if (path.size() == 3) return path.toUpper();
    QStringList pieces{path.left(2).toUpper()};
    for (qsizetype from = 3;;) {
        const qsizetype p = path.indexOf(u'\\', from);
        const QString prefix = p < 0 ? path : path.left(p);
        if (p < 0 && path.endsWith(u'\\')) break;
        auto found = qm::paths::findFirst(qm::platform::toHost(prefix), qm::paths::Filter::Any);
        if (!found) return {};
        pieces << qm::platform::fromHost(found->name);
        if (p < 0) break;
        from = p + 1;
        if (from == path.size()) break;
    }
    return pieces.join(u'\\');
}

TEST(ExistCheck, OneLookUpAnswersAsTheSearchWould) {
    TempDrive t('T');
    t.write("Data/Mixed Case/Archive.Lzh");
    t.write("Data/abc.lzh");
    t.write("Data/ABC.lzh");
    t.write("Data/a?b");
    t.write("Data/a!b");
    std::filesystem::create_directory_symlink(t.host("Data"), t.host("link"));
    std::filesystem::create_symlink("/nonexistent-target", t.host("Data/dangling"));
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"T:\\Data\\Mixed Case\\Archive.Lzh", "T:\\Data\\Mixed Case\\Archive.Lzh"},   // as written
        {"t:\\Data\\Mixed Case\\Archive.Lzh", "T:\\Data\\Mixed Case\\Archive.Lzh"},   // drive letter up
        {"T:\\Data\\Mixed Case\\", "T:\\Data\\Mixed Case"},                           // trailing backslash
        {"T:\\Data\\Mixed Case\\Archive.Lzh\\", "T:\\Data\\Mixed Case\\Archive.Lzh"}, // after a file
        {"T:\\Data\\Mixed Case\\ARCHIVE.LZH", "T:\\Data\\Mixed Case\\Archive.Lzh"},   // last name otherwise
        {"T:\\data\\Mixed Case\\Archive.Lzh", "T:\\Data\\Mixed Case\\Archive.Lzh"},   // a middle one
        {"T:\\Data\\abc.lzh", "T:\\Data\\abc.lzh"},                                   // both spellings exist
        {"T:\\Data\\ABC.lzh", "T:\\Data\\ABC.lzh"},
        {"T:\\Data\\a?b", "T:\\Data\\a!b"},                     // a wildcard, though the name exists
        {"T:\\Data\\.\\Mixed Case", "T:\\Data\\.\\Mixed Case"}, // "." is a name the search finds
        {"T:\\Data\\..\\Data", "T:\\Data\\..\\Data"},
        {"T:\\Data\\\\Mixed Case", ""},                                      // an empty name
        {"T:\\Data/Mixed Case\\Archive.Lzh", "T:\\Mixed Case\\Archive.Lzh"}, // a slash separates too
        {"T:\\link\\Mixed Case", "T:\\link\\Mixed Case"},                    // through a link to a folder
        {"T:\\Data\\dangling", ""},                                          // a link to nothing
        {"T:\\Data\\missing", ""},
    };
    for (const auto& r : rows) {
        const QString in = QString::fromUtf8(r.in);
        EXPECT_EQ(existCheckNameByName(in), QString::fromUtf8(r.out)) << r.in << " (the reference)";
        EXPECT_EQ(Exist_Check(in), QString::fromUtf8(r.out)) << r.in;
    }
}

TEST(PathShort, SegmentsNotLength) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"", ""},
        {"C:\\", "C:\\"},
        {"C:\\Data\\Tools\\", "C:\\Data\\Tools\\"},
        {"C:\\Data\\Tools\\Old", "C:\\Data\\Tools\\Old"},        // four segments
        {"C:\\Data\\Tools\\Old\\Arc\\", "C:\\Data\\...\\Arc\\"}, // five, last empty
        {"C:\\Data\\Tools\\Old\\Arc\\x.lzh", "C:\\Data\\...\\Arc\\x.lzh"},
        {"C:\\A\\B\\C\\", "C:\\A\\...\\C\\"}, // can lengthen
        {"C:\\VeryLongFolderName\\AnotherVeryLongOne\\f.lzh",
         "C:\\VeryLongFolderName\\AnotherVeryLongOne\\f.lzh"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Path_Short(r.in), r.out) << r.in;
}

TEST(FreeMake, TextForFreeBytes) {
    QLocale::setDefault(QLocale::c());
    struct Row {
        std::uint64_t bytes;
        const char* out;
    } rows[] = {
        {2048000000ull, " (2,048M Free)"},
        {1234567890ull, " (1,234.5M Free)"},
        {1000000, " (1M Free)"},
        {999999, " (0.9M Free)"},
        {650000, " (0.6M Free)"},
        {100000, " (0.1M Free)"},
        {99999, " (0M Free)"},
        {1, " (0M Free)"},
        {12000000, " (12M Free)"},
        {3000000000ull, " (3,000M Free)"}, // beyond 2 GB: a wider product, the same format
        {1234567000000ull, " (1,234,567M Free)"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(freeText(r.bytes), r.out) << r.bytes;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(freeText(1234567890ull), " (1.234.5M Free)"); // the locale's thousands separator
    QLocale::setDefault(QLocale::c());
}

TEST(FreeMake, DrivesThatCannotBeRead) {
    TempDrive t('T', "M=/nonexistent/qm-missing");
    EXPECT_TRUE(Free_Make("T: [volume]").startsWith(" ("));
    EXPECT_TRUE(Free_Make("t:").endsWith("M Free)"));
    EXPECT_EQ(Free_Make("M:"), "");
    EXPECT_EQ(Free_Make("Q:"), "");
    EXPECT_EQ(Free_Make(""), "");
}

TEST(DirGet, FolderPart) {
    EXPECT_EQ(Dir_Get("C:\\Data\\Tools.lzh"), "C:\\Data");
    EXPECT_EQ(Dir_Get("C:\\Tools.lzh"), "C:\\");
    EXPECT_EQ(Dir_Get("C:\\"), "C:\\");
    EXPECT_EQ(Dir_Get("Tools.lzh"), "");
    EXPECT_EQ(Dir_Get("C:\\Data\\"), "C:\\Data");
}

TEST(WithBackslash, AddedOnlyWhenMissing) {
    EXPECT_EQ(withBackslash("C:\\Data"), "C:\\Data\\");
    EXPECT_EQ(withBackslash("C:\\"), "C:\\"); // a drive root keeps its one backslash
    EXPECT_EQ(withBackslash("C:\\Data\\"), "C:\\Data\\");
    EXPECT_EQ(withBackslash(""), "\\");
    // "ソ" in Shift-JIS ends with the byte 0x5C, which is no backslash.
    const QString sjis = qm::platform::fromHost("C:\\\x83\x5C");
    EXPECT_EQ(withBackslash(sjis), sjis + "\\");
}

} // namespace
