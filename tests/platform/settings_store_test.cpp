// The settings file as users write it by hand, and as the store keeps it: the forms the Windows profile
// functions read, every other line kept in place, bytes that are not UTF-8 kept, one read and one write.
#include "settings.h"
#include "settings_store.h"
#include "system.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qm;
using platform::IniFile;
using platform::IniSettingsStore;

namespace {

// The hand-written files below spell this section out as "Quillmark Win32" in various cases, so a
// change to the constant means changing those texts too.
const QString kSec = core::kSection;

// A file that cannot be opened gives empty bytes, the same as an empty file, so callers compare
// the result with content they expect.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it stands in, so this one must return void, and a failure
// here does not stop the calling test. The bytes are complete on disk once f is destroyed at the
// end.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The texts are UTF-8 and end at their first NUL, so a case cannot hold a NUL byte in its file.
struct ReadCase {
    const char* what;
    const char* file;
    const char* section;
    const char* key;
    const char* expected; // nullptr: absent
};

class HandWritten : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HandWritten, ReadsAsTheProfileFunctionsDid) {
    const ReadCase& c = GetParam();
    const IniFile f = IniFile::parse(QByteArray(c.file));
    const auto v = f.value(QString::fromUtf8(c.section), QString::fromUtf8(c.key));
    // Absent and empty are different results: "Cab_Opt=" expects "" and goes on to the checks
    // below, while a line "Lzh" without = expects nullptr and ends here.
    if (!c.expected) {
        EXPECT_FALSE(v.has_value()) << c.what << ": " << v.value_or("").toStdString();
        return;
    }
    // This has to stop the test on failure, because the next line dereferences v.
    ASSERT_TRUE(v.has_value()) << c.what;
    EXPECT_EQ(*v, QString::fromUtf8(c.expected)) << c.what;
    // Read and written unchanged, the file is the same bytes.
    EXPECT_EQ(f.bytes(), QByteArray(c.file)) << c.what;
}

// Each row pins one rule of the reader. Quotes go only as a pair, so ' -f ' gives " -f " with its
// blanks but "-f keeps its single quote. Of two equal keys the first wins (Lzh=1 before LZH=0),
// and a header repeated in another case continues the same section. Backslashes are never escapes:
// C:\new\table holds no line break or tab.
const ReadCase kReadCases[] = {
    {"plain", "[Quillmark Win32]\nLzh=False\n", "Quillmark Win32", "Lzh", "False"},
    {"key in another case", "[Quillmark Win32]\nlzh_optdos=s -x1\n", "Quillmark Win32", "Lzh_OptDos",
     "s -x1"},
    {"section in another case", "[QUILLMARK win32]\nCab=True\n", "Quillmark Win32", "Cab", "True"},
    {"blanks around =", "[Quillmark Win32]\nUCase = False\n", "Quillmark Win32", "UCase", "False"},
    {"tabs around =", "[Quillmark Win32]\n\tUCase\t=\tFalse\t\n", "Quillmark Win32", "UCase", "False"},
    {"blanks after the header", "[Quillmark Win32]   \t\nLzh=True\n", "Quillmark Win32", "Lzh", "True"},
    {"blanks inside the brackets", "[ Quillmark Win32 ]\nLzh=True\n", "Quillmark Win32", "Lzh", "True"},
    {"quoted backslashes literal", "[Quillmark Win32]\nDir_Out=\"D:\\out\"\n", "Quillmark Win32", "Dir_Out",
     "D:\\out"},
    {"unquoted backslashes", "[Quillmark Win32]\nDir_In=C:\\new\\table\n", "Quillmark Win32", "Dir_In",
     "C:\\new\\table"},
    {"single quotes", "[Quillmark Win32]\nCab_Opt=' -f '\n", "Quillmark Win32", "Cab_Opt", " -f "},
    {"one quote kept", "[Quillmark Win32]\nCab_Opt=\"-f\n", "Quillmark Win32", "Cab_Opt", "\"-f"},
    {"double blanks kept inside", "[Quillmark Win32]\nLzh_OptDos=s -+ -jyo -x1  -y1 -gm1\n",
     "Quillmark Win32", "Lzh_OptDos", "s -+ -jyo -x1  -y1 -gm1"},
    {"= and ; in the value", "[Quillmark Win32]\nCab_Opt=a=b ; c\n", "Quillmark Win32", "Cab_Opt", "a=b ; c"},
    {"empty value", "[Quillmark Win32]\nCab_Opt=\n", "Quillmark Win32", "Cab_Opt", ""},
    {"CRLF lines", "[Quillmark Win32]\r\nLzh=False\r\n", "Quillmark Win32", "Lzh", "False"},
    {"byte order mark", "\xEF\xBB\xBF[Quillmark Win32]\nLzh=False\n", "Quillmark Win32", "Lzh", "False"},
    {"no final line break", "[Quillmark Win32]\nLzh=False", "Quillmark Win32", "Lzh", "False"},
    {"first of two keys", "[Quillmark Win32]\nLzh=1\nLZH=0\n", "Quillmark Win32", "Lzh", "1"},
    {"header repeated", "[Quillmark Win32]\nLzh=1\n[Other]\nx=1\n[quillmark win32]\nCab=1\n",
     "Quillmark Win32", "Cab", "1"},
    {"key of another section", "[Other]\nLzh=1\n[Quillmark Win32]\n", "Quillmark Win32", "Lzh", nullptr},
    {"comment line", "[Quillmark Win32]\n;Lzh=1\n", "Quillmark Win32", "Lzh", nullptr},
    {"hash comment", "[Quillmark Win32]\n# Lzh=1\n", "Quillmark Win32", "Lzh", nullptr},
    {"key before any section", "Lzh=1\n[Quillmark Win32]\n", "Quillmark Win32", "Lzh", nullptr},
    {"line without =", "[Quillmark Win32]\nLzh\n", "Quillmark Win32", "Lzh", nullptr},
    {"full-width text", "[Quillmark Win32]\nFont_Name = ＭＳ 明朝\n", "Quillmark Win32", "Font_Name",
     "ＭＳ 明朝"},
};
// GoogleTest numbers these cases by their position in the table, which is why every message above
// carries the row's own description.
INSTANTIATE_TEST_SUITE_P(Forms, HandWritten, ::testing::ValuesIn(kReadCases));

TEST(IniFileWrite, KeepsEveryOtherLineInPlace) {
    // The mix matters: CRLF endings, a header in another case, a line that is no setting, a
    // comment that belongs to the next section, and a last line with no line break.
    const QByteArray before = "; written by hand\r\n"
                              "top=level\r\n"
                              "[Other]\r\n"
                              "keep = this  \r\n"
                              "\r\n"
                              "[quillmark WIN32]  \r\n"
                              "; the option texts\r\n"
                              "  lzh_optdos = s -x1\r\n"
                              "unknown line\r\n"
                              "Dir_Out=\"D:\\out\"\r\n"
                              "\r\n"
                              "; the next section\r\n"
                              "[Last]\r\n"
                              "z=1";
    IniFile f = IniFile::parse(before);
    // A changed value rewrites its line: the indent and the blanks around = go, but the file's
    // spelling lzh_optdos and its CRLF stay. Blanks inside the value need no quotes.
    ASSERT_TRUE(f.setValue(kSec, "Lzh_OptDos", "s -gw2  -x1"));
    // The comparison is with the value as read, D:\out without its quotes, so the quoted line
    // already counts as equal.
    ASSERT_TRUE(f.setValue(kSec, "Dir_Out", "D:\\out")); // unchanged: the line stays as written
    // The new line goes before the blank line and the comment above [Last], so these stay with the
    // section they introduce, and it takes CRLF like its neighbours.
    ASSERT_TRUE(f.setValue(kSec, "Main_Left", "100"));   // new: after the section's last key
    // The file ends in "z=1" without a line break, so one is added before the header; otherwise
    // the two would run together. The value is written in quotes because reading drops outer
    // blanks.
    ASSERT_TRUE(f.setValue("New", "k", " v "));          // new section: at the end
    const QByteArray expected = "; written by hand\r\n"
                                "top=level\r\n"
                                "[Other]\r\n"
                                "keep = this  \r\n"
                                "\r\n"
                                "[quillmark WIN32]  \r\n"
                                "; the option texts\r\n"
                                "lzh_optdos=s -gw2  -x1\r\n"
                                "unknown line\r\n"
                                "Dir_Out=\"D:\\out\"\r\n"
                                "Main_Left=100\r\n"
                                "\r\n"
                                "; the next section\r\n"
                                "[Last]\r\n"
                                "z=1\n"
                                "[New]\n"
                                "k=\" v \"\n";
    EXPECT_EQ(f.bytes(), expected);
    const IniFile again = IniFile::parse(f.bytes());
    EXPECT_EQ(again.value(kSec, "LZH_OPTDOS"), "s -gw2  -x1");
    EXPECT_EQ(again.value("new", "K"), " v ");
    // The trailing blanks of this line are kept in the bytes but are not part of the value.
    EXPECT_EQ(again.value("Other", "keep"), "this");
}

TEST(IniFileWrite, EveryValueRoundTrips) {
    // Many of these would change if written bare: outer blanks would be trimmed, and 'single'
    // would read back as single because the reader takes off a pair of quotes. The lone quote is
    // the edge case where the first and last character are the same one.
    const QString values[] = {"",
                              " ",
                              "  s  -x1 ; = \"quoted\"  ",
                              "\"C:\\starts with a quote",
                              "\"both\"",
                              "'single'",
                              "\"",
                              "''",
                              "D:\\out\\",
                              "\\\\server\\share",
                              "a=b",
                              "[x]",
                              "\tTab",
                              "ＭＳ 明朝",
                              platform::fromCodePage(QByteArray("C:\\\x83\x65\x83\x58\x83\x67.lzh"))};
    for (const QString& v : values) {
        // A fresh file for each value, so that no earlier line can supply the answer.
        IniFile f;
        ASSERT_TRUE(f.setValue(kSec, "Dir_In", v));
        const IniFile back = IniFile::parse(f.bytes());
        // The result is an optional, so a missing key fails here even for the empty value.
        EXPECT_EQ(back.value(kSec, "Dir_In"), v) << f.bytes().toStdString();
    }
}

// Each refused text would read back as something else: a line break splits the line, "a=b" would
// become key a with value "b=v", the blank before " key" would be trimmed, and "[key" and ";key"
// would pass for a header and a comment.
TEST(IniFileWrite, RefusesWhatALineCannotHold) {
    IniFile f;
    EXPECT_FALSE(f.setValue(kSec, "Dir_In", "a\nb"));
    EXPECT_FALSE(f.setValue(kSec, "Dir_In", "a\rb"));
    EXPECT_FALSE(f.setValue(kSec, "", "v"));
    EXPECT_FALSE(f.setValue(kSec, "a=b", "v"));
    EXPECT_FALSE(f.setValue(kSec, " key", "v"));
    EXPECT_FALSE(f.setValue(kSec, "[key", "v"));
    EXPECT_FALSE(f.setValue(kSec, ";key", "v"));
    EXPECT_FALSE(f.setValue("a]b", "key", "v"));
    // A refused value leaves nothing behind, not even the header of its section.
    EXPECT_TRUE(f.bytes().isEmpty());
}

TEST(IniFileWrite, UndecodableBytesSurvive) {
    // A Shift-JIS folder name and a stray byte in a comment, in a file that is otherwise UTF-8.
    const QByteArray before = "[Quillmark Win32]\n; \xFF comment\nDir_In=C:\\\x95\x5C\x8E\xA6\n";
    IniFile f = IniFile::parse(before);
    const QString dir = *f.value(kSec, "Dir_In");
    EXPECT_EQ(platform::toCodePage(dir), QByteArray("C:\\\x95\x5C\x8E\xA6"));
    EXPECT_EQ(f.bytes(), before);
    // Copying the decoded value to a new key must give the original bytes again, not a UTF-8 form
    // of them.
    ASSERT_TRUE(f.setValue(kSec, "OldDir_In", dir));
    EXPECT_EQ(f.bytes(), before + "OldDir_In=C:\\\x95\x5C\x8E\xA6\n");
}

// The order of the members matters: dir is created first because store takes its path, and it is
// removed last. Each test gets its own folder and store, so the read and write counts start
// afresh.
class StoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    IniSettingsStore store{dir.path()};
    QString file() const { return store.filePath(core::kApp); }
};

TEST_F(StoreTest, ShutdownWritesOnceAndKeepsTheUsersLines) {
    const QByteArray handWritten = "; my settings\n"
                                   "[other tool]\n"
                                   "x = 1\n"
                                   "[QUILLMARK WIN32]\n"
                                   "lzh = False\n"
                                   "Dir_Out = \"D:\\out\"\n"
                                   "Lzh_OptWin32 = s -gl -x1\n";
    writeAll(file(), handWritten);
    core::BasQuillmark s;
    core::Setting_Load(s, store);
    EXPECT_FALSE(s.lzh.handled);
    EXPECT_EQ(s.Dir_Out, "D:\\out");
    EXPECT_EQ(s.lzh.optWin32, "s -gl -x1");
    // However many settings the load asks for, the file is read once.
    EXPECT_EQ(store.reads(), 1);
    {
        // While the batch is open, saves succeed but stay in memory; finish() makes the single
        // write and reports whether it worked.
        platform::SettingsBatch batch(store);
        core::writePlacement(store, "Main_Left", 100);
        ASSERT_TRUE(core::Setting_Save(s, store));
        EXPECT_EQ(store.writes(), 0);
        EXPECT_TRUE(batch.finish());
    }
    // The file has not changed on disk since the load, so writing needs no second read.
    EXPECT_EQ(store.reads(), 1);
    EXPECT_EQ(store.writes(), 1);
    const QByteArray after = readAll(file());
    // The hand-written lines are still there as written, first; the keys the file lacked follow them.
    EXPECT_TRUE(after.startsWith(handWritten)) << after.toStdString();
    const IniFile back = IniFile::parse(after);
    EXPECT_EQ(back.value(kSec, "Lzh"), "False");
    EXPECT_EQ(back.value(kSec, "Dir_Out"), "D:\\out");
    EXPECT_EQ(back.value(kSec, "Main_Left"), "100");
    EXPECT_EQ(back.value("other tool", "x"), "1");
    // The 23 are the three hand-written keys, Main_Left and 19 others; x belongs to another
    // section. A setting added to what is saved changes this number.
    EXPECT_EQ(back.items(kSec).size(), 23);
}

TEST_F(StoreTest, AChangeOnDiskIsReadAgainBeforeTheWrite) {
    store.save(core::kApp, kSec, "Lzh", "True");
    EXPECT_EQ(store.get(core::kApp, kSec, "Lzh", ""), "True");
    // Only the difference from here on counts, whatever the save and the get above needed.
    const int reads = store.reads();
    // Someone edits the file while the program runs (a rename gives it a new inode).
    writeAll(file() + ".new", "[Quillmark Win32]\nLzh=False\nMine=kept\n");
    // QFile::rename does not replace an existing file, so the old one has to go first.
    ASSERT_TRUE(QFile::remove(file()));
    ASSERT_TRUE(QFile::rename(file() + ".new", file()));
    EXPECT_EQ(store.get(core::kApp, kSec, "lzh", ""), "False");
    EXPECT_EQ(store.reads(), reads + 1);
    // The save must build on the new content: written from the store's older copy, the file would
    // lose Mine.
    ASSERT_TRUE(store.save(core::kApp, kSec, "Cab", "True"));
    const IniFile back = IniFile::parse(readAll(file()));
    EXPECT_EQ(back.value(kSec, "Mine"), "kept");
    EXPECT_EQ(back.value(kSec, "Cab"), "True");
}

// A store whose write dies between writing the temporary file and renaming it.
class CrashingStore : public IniSettingsStore {
public:
    using IniSettingsStore::IniSettingsStore;
    // A QSaveFile destroyed without a commit discards its temporary file and leaves the target
    // alone, which is how the write fails here after its data is written.
    bool commit(QSaveFile&) override { return false; }
};

TEST_F(StoreTest, AFailedBatchWriteLeavesTheFileAndTheStoreReadsIt) {
    store.save(core::kApp, kSec, "Lzh", "True");
    const QByteArray before = readAll(file());
    // A second store on the same folder, so the file holds a good "True" from the ordinary store
    // before the failing write.
    CrashingStore crashing(dir.path());
    crashing.beginBatch();
    EXPECT_TRUE(crashing.save(core::kApp, kSec, "Lzh", "False")); // kept for the batch's write
    // Inside the batch the pending value is what a reader sees, although the file still says True.
    EXPECT_EQ(crashing.get(core::kApp, kSec, "Lzh", ""), "False");
    EXPECT_FALSE(crashing.endBatch());
    EXPECT_EQ(readAll(file()), before);
    // What could not be written is not shown as stored.
    EXPECT_EQ(crashing.get(core::kApp, kSec, "Lzh", ""), "True");
    // The exact list also shows that no temporary file is left beside the settings file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"TORVIK.ini"});
}

} // namespace

// A message about the store names the file through the interface, whatever store the program was given.
TEST_F(StoreTest, LocationNamesTheFileThroughTheInterface) {
    // The call goes through a const reference to the base, so location has to work without knowing
    // the concrete store.
    const platform::SettingsStore& any = store;
    EXPECT_EQ(any.location(core::kApp), file());
    EXPECT_TRUE(file().endsWith(core::kApp + QStringLiteral(".ini"))) << file().toStdString();

    // A store that keeps its values elsewhere names itself in words.
    class MemoryStore : public platform::SettingsStore {
    public:
        // Nothing is stored, so the caller's fallback, the fourth argument, comes back.
        QString get(const QString&, const QString&, const QString&, const QString& f) const override {
            return f;
        }
        bool save(const QString&, const QString&, const QString&, const QString&) override { return true; }
        bool deleteApp(const QString&) override { return true; }
    } memory;
    // MemoryStore does not override location, so this text is the interface's own default.
    EXPECT_EQ(memory.location(core::kApp), QStringLiteral("the settings store"));
}
