/*
 * Checks how settings travel between a BasQuillmark object and an INI file in a temporary folder.
 * Setting_Load fills the object, using a default where the store has no usable text, and
 * Setting_Save writes it back and reports success. Other tests put raw text into the store to see
 * how it converts by type, or use the placement helpers on the same section. The last ones make
 * writing fail and check that this is reported.
 */
#include "paths.h"
#include "settings.h"
#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;
using namespace qm::core;

namespace {

const QString S = kSection;

class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Must stay below dir, since members are initialized in declaration order and this one needs
    // dir's path.
    platform::IniSettingsStore store{dir.path()};
};

TEST_F(SettingsTest, EmptyStoreGivesTheDefaults) {
    BasQuillmark s;
    Setting_Load(s, store);
    // The folder defaults follow the process's current folder, so the expected value is computed
    // at run time.
    const QString here = QString::fromStdString(paths::currentFolder());
    EXPECT_TRUE(s.lzh.handled);
    EXPECT_FALSE(s.cab.handled);
    EXPECT_FALSE(s.lzh.exe || s.cab.exe || s.lzh.x || s.lzh.lha || s.Nozoku);
    EXPECT_TRUE(s.UCase && s.Dir_In_Yuko && s.Dir_Out_Yuko);
    EXPECT_EQ(s.lzh.optDos, "s -+ -jyo -x1  -y1 -gm1");
    EXPECT_EQ(s.lzh.optWin16, "s -+ -jw2 -jyo -x1  -y1 -gm1");
    EXPECT_EQ(s.lzh.optWin32, "s -+ -gw2 -jyo -x1  -y1 -gm1");
    EXPECT_EQ(s.cab.opt, "-f");
    EXPECT_EQ(s.Dir_In, here);
    EXPECT_EQ(s.Dir_Out, here);
    EXPECT_EQ(s.OldDir_In, here);
    EXPECT_EQ(s.OldDir_Out, here);
    EXPECT_EQ(s.Font_Name,
              QString::fromUtf8("\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D")); // ＭＳ 明朝
    EXPECT_EQ(s.Font_Size, 10);
    EXPECT_FALSE(s.Font_Bold || s.Font_Italic);
    EXPECT_FALSE(QFile::exists(store.filePath(kApp))); // loading writes nothing
}

TEST_F(SettingsTest, SaveThenLoadRoundTripsEveryKeyInTableOrder) {
    BasQuillmark a;
    Setting_Load(a, store);
    // The values changed here differ from the defaults, so a key lost on the way would come back
    // as its default and be noticed.
    a.lzh.handled = false;
    a.cab.handled = a.cab.exe = a.lzh.x = true;
    // Outer blanks, a semicolon, an equals sign and quotes could each be trimmed or taken for INI
    // syntax; the text must return unchanged.
    a.lzh.optDos = "  s  -x1 ; = \"quoted\"  ";
    // An empty text is a stored value and must not turn back into the default "-f".
    a.cab.opt = "";
    a.Dir_In = "C:\\フォルダ\\";
    a.Dir_Out = "\"C:\\starts with a quote";
    a.Font_Name = "ＭＳ ゴシック";
    a.Font_Size = -12;
    a.Font_Italic = true;
    ASSERT_TRUE(Setting_Save(a, store));

    BasQuillmark b;
    Setting_Load(b, store);
    EXPECT_EQ(b.lzh.handled, false);
    EXPECT_TRUE(b.cab.handled && b.cab.exe && b.lzh.x);
    EXPECT_EQ(b.lzh.optDos, a.lzh.optDos);
    EXPECT_EQ(b.cab.opt, "");
    EXPECT_EQ(b.Dir_In, a.Dir_In);
    EXPECT_EQ(b.Dir_Out, a.Dir_Out);
    EXPECT_EQ(b.Font_Name, a.Font_Name);
    EXPECT_EQ(b.Font_Size, -12);
    EXPECT_TRUE(b.Font_Italic);

    // The file holds the 22 keys in table order, Booleans as words, numbers as digits.
    QFile f(store.filePath(kApp));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    // One section header plus 22 keys; empty lines were dropped by the split. Key i is therefore
    // on line i + 1.
    ASSERT_EQ(lines.size(), 23);
    EXPECT_EQ(lines[0], "[Quillmark Win32]");
    for (int i = 0; i < 22; ++i)
        EXPECT_TRUE(lines[i + 1].startsWith(settingKeys()[i] + "=")) << lines[i + 1].toStdString();
    EXPECT_EQ(lines[1], "Lzh=False");
    EXPECT_EQ(lines[20], "Font_Size=-12");
}

TEST_F(SettingsTest, StoredTextsConvertByType) {
    // Numbers count as true unless zero. Text that is neither a Boolean word nor a number, the
    // empty one included, gives the default, which is true for this key.
    struct Row {
        const char* text;
        bool expectedLzh;
    } rows[] = {{"true", true},   {"TRUE", true}, {"False", false},
                {"fAlSe", false}, {"0", false},   {"-1", true},
                {"7", true},      {"2.5", true},  {"yes", true /* default */},
                {"", true}};
    for (const auto& r : rows) {
        store.save(kApp, S, "Lzh", r.text);
        BasQuillmark s;
        Setting_Load(s, store);
        EXPECT_EQ(s.lzh.handled, r.expectedLzh) << r.text;
    }
    // Halves round to the even neighbour: 10.5 gives 10 but 11.5 gives 12. 40000 exceeds the
    // 16-bit maximum of 32767, so it yields the default 10, as "big" does.
    struct SizeRow {
        const char* text;
        int expected;
    } sizes[] = {{"9", 9},         {"10.5", 10},  {"11.5", 12}, {"-3", -3},
                 {"32767", 32767}, {"40000", 10}, {"big", 10}};
    for (const auto& r : sizes) {
        store.save(kApp, S, "Font_Size", r.text);
        // A new object for each row keeps an earlier row's result from passing for this one's.
        BasQuillmark s;
        Setting_Load(s, store);
        EXPECT_EQ(s.Font_Size, r.expected) << r.text;
    }
}

TEST_F(SettingsTest, PlacementsReadWithDefaultsAndWriteDecimalText) {
    EXPECT_EQ(readPlacement(store, "Main_Left", 100), 100.0f);
    writePlacement(store, "Main_Left", 1234.0f);
    writePlacement(store, "Main_Top", 12.5f);
    store.save(kApp, S, "Main_Width", "wide");
    // A whole number is written without a decimal point, while 12.5 keeps its fraction.
    EXPECT_EQ(store.get(kApp, S, "Main_Left", ""), "1234");
    EXPECT_EQ(store.get(kApp, S, "Main_Top", ""), "12.5");
    EXPECT_EQ(readPlacement(store, "Main_Top", 100), 12.5f);
    // "wide" is no number, so the caller's default of 6400 is returned.
    EXPECT_EQ(readPlacement(store, "Main_Width", 6400), 6400.0f);
    writeInt16(store, "Main_WindowState", 2);
    EXPECT_EQ(readInt16(store, "Main_WindowState", 0), 2);
}

TEST_F(SettingsTest, DeleteRemovesTheWholeApplication) {
    store.save(kApp, S, "Lzh", "False");
    // A second section shows that deleteApp clears the whole application, not just the section the
    // settings use.
    store.save(kApp, "Other", "k", "v");
    EXPECT_TRUE(store.deleteApp(kApp));
    EXPECT_EQ(store.get(kApp, S, "Lzh", "absent"), "absent");
    EXPECT_EQ(store.get(kApp, "Other", "k", "absent"), "absent");
    EXPECT_FALSE(store.deleteApp(kApp)); // nothing left to delete
}

// A store whose save dies between writing the temporary file and renaming it.
class CrashingStore : public platform::IniSettingsStore {
public:
    using IniSettingsStore::IniSettingsStore;
    // Refusing here leaves the rename undone, and a QSaveFile that was never committed discards
    // its temporary file when destroyed.
    bool commit(QSaveFile&) override { return false; }
};

TEST_F(SettingsTest, CrashBeforeRenameLeavesTheOldFile) {
    store.save(kApp, S, "Lzh", "True");
    QFile f(store.filePath(kApp));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // Shares the folder with store, so its failed save aims at the very file read above.
    CrashingStore crashing(dir.path());
    EXPECT_FALSE(crashing.save(kApp, S, "Lzh", "False"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"TORVIK.ini"}); // no temp file left
}

TEST_F(SettingsTest, UnwritableStoreReportsFailure) {
    if (geteuid() == 0) {
        // root writes through permission bits: use a path whose parent is a file instead.
        QFile(dir.path() + "/blocker").open(QIODevice::WriteOnly);
        platform::IniSettingsStore blocked(dir.path() + "/blocker/sub");
        BasQuillmark s;
        Setting_Load(s, blocked);
        EXPECT_FALSE(Setting_Save(s, blocked));
        return;
    }
    // Takes write permission from the folder, so no new file can be created in it.
    chmod(dir.path().toLocal8Bit(), 0500);
    BasQuillmark s;
    Setting_Load(s, store);
    EXPECT_FALSE(Setting_Save(s, store));
    // Gives write permission back so that QTemporaryDir can remove the folder. The check above is
    // an EXPECT, so a failure there still reaches this line.
    chmod(dir.path().toLocal8Bit(), 0700);
}

} // namespace
