/*
 * Checks the run log in two halves: the in-memory list of lines with its selected index, and
 * saving that list to disk. The first tests drive a bare RunLog through AddExec, clear and
 * copyText. The LogWriteTest cases fill a log, call Log_Write with a Windows-style path on a
 * temporary drive, then compare the bytes of the host file and the messages the scripted prompt
 * recorded. Answers must be queued before the Log_Write call that asks the question.
 */
#include "files.h"
#include "prerequisite.h"
#include "runlog.h"
#include "scripted_prompt.h"
#include "system.h"
#include "temp_drive.h"

#include <QSignalSpy>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace qm::core;
using qm::test::ScriptedPrompt;
using qm::test::TempDrive;

namespace {

using qm::test::readFile;

// The selection is a zero-based index, so three lines select 2, and -1 stands for an empty log.
TEST(RunLog, AddExecSelectsTheNewestLine) {
    RunLog log;
    log.AddExec("a");
    log.AddExec("b");
    log.AddExec("c");
    EXPECT_EQ(log.lines(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(log.selected(), 2);
    log.clear();
    EXPECT_EQ(log.selected(), -1);
    log.AddExec("d");
    EXPECT_EQ(log.selected(), 0);
}

// Trimming depends on the selected index. With 30002 lines the index is 30001, so the next line
// pushes out line "0" and the size stays put. With 30001 lines the index is 30000, so the next
// line is added and nothing is dropped.
TEST(RunLog, KeepsAtMost30002LinesWhileFollowingTheNewest) {
    RunLog log;
    for (int i = 0; i < 30002; ++i)
        log.AddExec(QString::number(i));
    ASSERT_EQ(log.selected(), 30001);
    // Attached after the fill, so the count covers just the one AddExec that follows.
    QSignalSpy removed(&log, &RunLog::lineRemovedFront);
    log.AddExec("new");
    EXPECT_EQ(log.lines().size(), 30002);
    EXPECT_EQ(log.lines().first(), "1");
    EXPECT_EQ(log.lines().last(), "new");
    EXPECT_EQ(log.selected(), 30001);
    EXPECT_EQ(removed.count(), 1);
    // At 30000 exactly the rule has not started yet.
    RunLog small;
    for (int i = 0; i < 30001; ++i)
        small.AddExec("x");
    EXPECT_EQ(small.selected(), 30000);
    small.AddExec("y");
    EXPECT_EQ(small.lines().size(), 30002);
    EXPECT_EQ(small.selected(), 30001);
}

TEST(RunLog, CopyTextEndsEveryLineWithCrLf) {
    RunLog log;
    EXPECT_EQ(log.copyText(), "");
    log.AddExec("[ C:\\a.lzh ]");
    log.AddExec("　対象外のファイルです");
    EXPECT_EQ(log.copyText(), "[ C:\\a.lzh ]\r\n　対象外のファイルです\r\n");
}

class LogWriteTest : public ::testing::Test {
protected:
    TempDrive t;
    ScriptedPrompt prompt;
    RunLog log;
};

// old.log exists, yet no overwrite question appears: an empty log ends the save before the target
// matters.
TEST_F(LogWriteTest, EmptyLogWritesNothingAndAsksNothing) {
    t.write("old.log", "keep");
    log.Log_Write(t.win("old.log"));
    log.Log_Write(t.win("new.log"));
    EXPECT_TRUE(prompt.messages.isEmpty());
    EXPECT_EQ(readFile(t.host("old.log")), "keep");
    EXPECT_FALSE(std::filesystem::exists(t.host("new.log")));
}

TEST_F(LogWriteTest, TwoLinesAreCrLfTerminated) {
    log.AddExec("first");
    log.AddExec("　二行目");
    log.Log_Write(t.win("run.log"));
    EXPECT_TRUE(prompt.messages.isEmpty());
    // Spelled as raw UTF-8 bytes, so a byte order mark or another encoding would fail the
    // comparison.
    EXPECT_EQ(readFile(t.host("run.log")), "first\r\n\xE3\x80\x80\xE4\xBA\x8C\xE8\xA1\x8C\xE7\x9B\xAE\r\n");
}

// Names whose bytes are not UTF-8 (Shift-JIS, a stray byte): the file is UTF-8 throughout, each such byte
// written as \xHH; a backslash or an "\x" already in a line stays as it is.
TEST_F(LogWriteTest, OneEncodingThroughout) {
    struct Case {
        const char* hostBytes;
        const char* written;
    };
    const Case cases[] = {
        {"[ C:\\\x95\x5C\x8E\xA6.lzh ]", "[ C:\\\\x95\\x5C\\x8E\\xA6.lzh ]"},
        {"\xE3\x80\x80\xFF name\x80", "\xE3\x80\x80\\xFF name\\x80"},
        {"plain \\x41", "plain \\x41"},
    };
    // In the first case the backslash after "C:" stays single, while the 0x5C that follows 0x95
    // becomes \x5C. In the second, 0x80 is kept inside the valid sequence E3 80 80 but escaped
    // where it stands alone.
    for (const Case& c : cases)
        log.AddExec(qm::platform::fromHost(c.hostBytes));
    log.Log_Write(t.win("run.log"));
    std::string expected;
    for (const Case& c : cases)
        expected += std::string(c.written) + "\r\n";
    EXPECT_EQ(readFile(t.host("run.log")), expected);
}

TEST_F(LogWriteTest, OverwriteQuestionNoKeepsYesReplaces) {
    t.write("run.log", "old contents that are longer");
    log.AddExec("line");
    prompt.answers = {ScriptedPrompt::Answer::No};
    log.Log_Write(t.win("RUN.LOG")); // found whatever the letter case
    EXPECT_EQ(prompt.messages, QStringList{"ファイルが存在しています。上書きしてよろしいですか。"});
    EXPECT_EQ(readFile(t.host("run.log")), "old contents that are longer");
    prompt.answers = {ScriptedPrompt::Answer::Yes};
    log.Log_Write(t.win("run.log"));
    // The new text is 6 bytes against 28 before, so a file that was not truncated would show
    // leftovers.
    EXPECT_EQ(readFile(t.host("run.log")), "line\r\n");
}

TEST_F(LogWriteTest, AnExistingDotFileIsAskedAboutToo) {
    t.write(".run.log", "hidden but mine");
    log.AddExec("line");
    prompt.answers = {ScriptedPrompt::Answer::No};
    log.Log_Write(t.win(".run.log"));
    EXPECT_EQ(prompt.messages, QStringList{"ファイルが存在しています。上書きしてよろしいですか。"});
    EXPECT_EQ(readFile(t.host(".run.log")), "hidden but mine");
    prompt.answers = {ScriptedPrompt::Answer::Yes};
    // The upper-case spelling must write into the stored .run.log, not create a second file beside
    // it.
    log.Log_Write(t.win(".RUN.LOG"));
    EXPECT_EQ(readFile(t.host(".run.log")), "line\r\n");
}

TEST_F(LogWriteTest, ANameThatIsNotUtf8IsWrittenUnderItsOwnBytes) {
    t.write("\x83\x8D\x83\x4F.log", "old"); // "ログ" in Shift-JIS
    log.AddExec("line");
    prompt.answers = {ScriptedPrompt::Answer::Yes};
    log.Log_Write(t.win() + qm::platform::fromHost("\x83\x8D\x83\x4F.log"));
    EXPECT_EQ(prompt.messages, QStringList{"ファイルが存在しています。上書きしてよろしいですか。"});
    EXPECT_EQ(readFile(t.host("\x83\x8D\x83\x4F.log")), "line\r\n");
}

// An existing folder under the target name brings the save message alone, with no overwrite
// question first.
TEST_F(LogWriteTest, FailureShowsTheSaveMessage) {
    log.AddExec("line");
    log.Log_Write(t.win("missing-folder\\run.log"));
    t.mkdir("a-folder.log");
    log.Log_Write(t.win("a-folder.log"));
    EXPECT_EQ(prompt.messages, (QStringList{"セーブできませんでした", "セーブできませんでした"}));
}

// Each line takes 22 bytes with its CR LF, so 20000 lines need 440000 bytes and cannot fit in 64k.
TEST_F(LogWriteTest, FullDiskKeepsWhatWasWritten) {
    std::string dir = t.host("small").string();
    t.mkdir("small");
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        QM_SKIP("cannot mount a tmpfs here (needs root): " << std::strerror(errno));
    for (int i = 0; i < 20000; ++i)
        log.AddExec(QString(20, 'x'));
    log.Log_Write(t.win("small\\run.log"));
    // The size is read before umount, because the tmpfs contents vanish with the mount.
    auto size = std::filesystem::file_size(t.host("small/run.log"));
    umount(dir.c_str());
    EXPECT_EQ(prompt.messages, QStringList{"セーブできませんでした"});
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, 20000u * 22);
}

} // namespace
