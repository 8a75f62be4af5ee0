/*
 * Checks how a command line text becomes queued archive paths, and which paths count as openable,
 * against real files on a temporary drive. The fixture lays the files out anew for each test,
 * which names them by Windows paths. The uninstall switch is compared as plain text and needs no
 * files.
 */
#include "cmdline.h"
#include "temp_drive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm::core;
using qm::test::TempDrive;

namespace {

class CmdLineTest : public ::testing::Test {
protected:
    TempDrive t;
    // B.LZH is in capitals so that typing in\b.lzh shows the queued path takes the spelling on
    // disk; folder.lzh has an archive's extension but must be refused as a folder.
    void SetUp() override {
        t.write("In/a.lzh");
        t.write("In/B.LZH");
        t.write("With Blank/c d.lzh");
        t.mkdir("In/folder.lzh");
    }
    QString w(const char* rel) { return t.win(rel); }
};

TEST_F(CmdLineTest, NamesSeparatedByBlanksAndQuotes) {
    // Only the unclosed quote gives false; dropped names still give true, even with nothing
    // queued.
    struct Row {
        QString text;
        bool result;
        QStringList queued;
    } rows[] = {
        {w("In\\a.lzh") + " " + w("in\\b.lzh"), true, {w("In\\a.lzh"), w("In\\B.LZH")}},
        {"\"" + w("With Blank\\c d.lzh") + "\"", true, {w("With Blank\\c d.lzh")}},
        {"\"" + w("In\\a.lzh") + "\" " + w("In\\a.lzh"), true, {w("In\\a.lzh"), w("In\\a.lzh")}}, // twice
        {"  " + w("In\\a.lzh") + "  ", true, {w("In\\a.lzh")}}, // extra blanks drop out
        {"\"\"" + w("In\\a.lzh"), true, {w("In\\a.lzh")}},      // empty quoted name
        {w("In\\a.lzh") + " \"" + w("In\\B.LZH"), false, {}},   // unclosed quote empties all
        {w("In\\folder.lzh") + " " + w("In\\missing.lzh") + " relative.lzh", true, {}},
        {w("In\\a.lzh") + "\t" + w("In\\B.LZH"), true, {}}, // a tab is part of the name
        {"", true, {}},
    };
    for (const auto& r : rows) {
        QStringList list{"kept?"};
        list.clear();
        EXPECT_EQ(CmdLine_Add(r.text, list), r.result) << r.text.toStdString();
        EXPECT_EQ(list, r.queued) << r.text.toStdString();
    }
}

TEST_F(CmdLineTest, UnclosedQuoteEmptiesEarlierEntriesToo) {
    // This entry is there before the call, so the failure must clear the caller's whole list.
    QStringList list{w("In\\a.lzh")};
    EXPECT_FALSE(CmdLine_Add("\"" + w("In\\a.lzh"), list));
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(CmdLineTest, OpenCheck) {
    EXPECT_TRUE(Open_Check(w("In\\a.lzh")));
    EXPECT_FALSE(Open_Check(w("In\\folder.lzh")));
    EXPECT_FALSE(Open_Check(w("In\\missing.lzh")));
    // Root can open a file of mode 0, so the refusal shows only for other users.
    if (geteuid() != 0) {
        chmod(t.host("In/a.lzh").c_str(), 0);
        EXPECT_FALSE(Open_Check(w("In\\a.lzh")));
    }
}

TEST(UninstallSwitch, ExactlyTheSwitch) {
    EXPECT_TRUE(isUninstallSwitch("/U"));
    EXPECT_TRUE(isUninstallSwitch("/u"));
    EXPECT_FALSE(isUninstallSwitch("/U x"));
    EXPECT_FALSE(isUninstallSwitch(" /U"));
    EXPECT_FALSE(isUninstallSwitch("-U"));
}

} // namespace
