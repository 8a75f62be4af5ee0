// Making self-extracting programs through the loaded libraries: the file layout, the option texts the
// program sends, refusals that leave nothing behind, full and read-only disks, and -gu0.
#include "dosbox.h"
#include "held_read.h"
#include "lib_fixture.h"
#include "prerequisite.h"
#include "unnamed_files.h"
#include "wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/magic.h>
#include <map>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../lzh_forms.h"
#include "lzh_walk.h"
#include "module_caps.h"
#include "result_codes.h"

using namespace qmtest;

namespace {

class Make : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(libs.load(dir / "sys")) << libs.error;
        out = dir / "out";
        mkdir(out.c_str(), 0755);
    }
    // The command text the engine builds: options, then "source" "folder\".
    static std::string command(const std::string& options, const std::string& source,
                               const std::string& folder) {
        return options + " \"" + winPath(source) + "\" \"" + winPath(folder) + "\\\"";
    }
    Made lzh(const std::string& options, const std::string& source) {
        return unlha(libs, command(options, source, out));
    }
    Made cabinet(const std::string& options, const std::string& source) {
        return cab(libs, command(options, source, out));
    }

    TempDir dir;
    Libraries libs;
    std::string out;
};

std::string moduleOf(const std::string& program, const qm_sfx_trailer& t) {
    return readFile(program).substr(0, t.payload_offset);
}

// Every option text the program can send, as the options dialog's defaults give them.
TEST_F(Make, EveryDefaultOptionTextIsAccepted) {
    struct Case {
        const char* options;
        const char* module;
    } cases[] = {
        {"s -+ -jyo -x1  -y1 -gm1 -gu0", QM_SFX_MODULE_DOS},
        {"s -+ -jyo -x1  -y1 -gm1 -gu1", QM_SFX_MODULE_DOS},
        {"s -+ -jw2 -jyo -x1  -y1 -gm1 -gu0", QM_SFX_MODULE_WIN16},
        {"s -+ -jw2 -jyo -x1  -y1 -gm1 -gu1", QM_SFX_MODULE_WIN16},
        {"s -+ -gc2 -jyo -x1  -y1 -gm1 -gu1", QM_SFX_MODULE_WIN_CONSOLE},
        {"s -gc -x1", QM_SFX_MODULE_WIN_CONSOLE},
        {"s -+ -gw2 -jyo -x1  -y1 -gm1 -gu0", QM_SFX_MODULE_WIN_GUI},
        {"s -+ -gw2 -jyo -x1  -y1 -gm1 -gu1", QM_SFX_MODULE_WIN_GUI},
        {"s -gl -x1", QM_SFX_MODULE_LINUX},
    };
    std::string source = corpus("lzh/lha_unix114i/h1_lh5.lzh");
    std::string archive = readFile(source);
    for (const auto& c : cases) {
        Made m = lzh(c.options, source);
        ASSERT_EQ(m.code, 0) << c.options << ": " << m.text;
        std::string program = out + "/h1_lh5.EXE";
        std::string why;
        auto t = trailerOf(program, &why);
        ASSERT_TRUE(t) << c.options << ": " << why;
        EXPECT_EQ(moduleOf(program, *t), Libraries::moduleBytes(c.module)) << c.options;
        EXPECT_EQ(payloadOf(program), archive) << c.options;
        EXPECT_EQ(t->kind, QM_SFX_KIND_LZH);
        EXPECT_EQ(t->entry_count, 1u);
        bool gu1 = std::string(c.options).find("-gu0") == std::string::npos;
        EXPECT_EQ((t->flags & QM_SFX_FLAG_KEPT_UNSUPPORTED) != 0, gu1) << c.options;
        EXPECT_NE(t->flags & QM_SFX_FLAG_KEEP_FOLDERS, 0) << c.options;
        bool y1 = std::string(c.options).find("-y1") != std::string::npos;
        EXPECT_EQ((t->flags & QM_SFX_FLAG_NO_ASK) != 0, y1) << c.options;
        EXPECT_EQ(t->gm_value, y1 ? 1 : 0) << c.options;
        EXPECT_NE(m.text.find("made"), std::string::npos) << m.text;
        struct stat st {};
        ASSERT_EQ(stat(program.c_str(), &st), 0);
        EXPECT_NE(st.st_mode & S_IXUSR, 0u) << "the program can be run";
        if (y1) {
            EXPECT_EQ(std::string(t->switches).rfind("-+ ", 0), 0u) << t->switches;
        }
        ASSERT_EQ(unlink(program.c_str()), 0);
    }

    Made m = cabinet("-f", corpus("cab/cabextract-cabs/simple.cab"));
    ASSERT_EQ(m.code, 0) << m.text;
    std::string program = out + "/simple.EXE";
    auto t = trailerOf(program);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, QM_SFX_KIND_CAB);
    EXPECT_EQ(moduleOf(program, *t), Libraries::moduleBytes(QM_SFX_MODULE_WIN_GUI));
    EXPECT_EQ(payloadOf(program), readFile(corpus("cab/cabextract-cabs/simple.cab")));
    EXPECT_EQ(t->entry_count, 2u);
}

TEST_F(Make, CabModuleSwitches) {
    std::string source = corpus("cab/cabextract-cabs/mixed.cab");
    for (auto [options, module] :
         {std::pair{"-f -gl", QM_SFX_MODULE_LINUX}, std::pair{"-f -jw2", QM_SFX_MODULE_WIN_CONSOLE},
          std::pair{"-f -gc2", QM_SFX_MODULE_WIN_CONSOLE}, std::pair{"-f -gw2 -x0", QM_SFX_MODULE_WIN_GUI}}) {
        Made m = cabinet(options, source);
        ASSERT_EQ(m.code, 0) << options << ": " << m.text;
        auto t = trailerOf(out + "/mixed.EXE");
        ASSERT_TRUE(t);
        EXPECT_EQ(moduleOf(out + "/mixed.EXE", *t), Libraries::moduleBytes(module)) << options;
        bool flat = std::string(options).find("-x0") != std::string::npos;
        EXPECT_EQ(t->flags & QM_SFX_FLAG_KEEP_FOLDERS, flat ? 0 : QM_SFX_FLAG_KEEP_FOLDERS) << options;
        unlink((out + "/mixed.EXE").c_str());
    }
}

TEST_F(Make, UnknownSwitchesAreRefused) {
    std::string source = corpus("lzh/lha213/lh5.lzh");
    for (const char* sw :
         {"-zz", "-gu2", "-x2", "-gm", "-gmx", "-gm70000", "-f", "-jy", "-y1x", "-gwx", "--", "-"}) {
        Made m = lzh(std::string("s ") + sw, source);
        EXPECT_EQ(m.code, QM_ERR_UNKNOWN_SWITCH) << sw;
        EXPECT_NE(m.text.find(sw), std::string::npos) << m.text;
    }
    for (const char* sw : {"-zz", "-a", "-gu9"}) {
        Made m = cabinet(std::string("-f ") + sw, corpus("cab/cabextract-cabs/simple.cab"));
        EXPECT_EQ(m.code, QM_ERR_UNKNOWN_SWITCH) << sw;
    }
    EXPECT_TRUE(listFolder(out).empty());
}

TEST_F(Make, BadCommandsAreRefused) {
    std::string src = winPath(corpus("lzh/lha213/lh5.lzh"));
    std::string folder = winPath(out) + "\\";
    const std::string lzhCases[] = {
        "",
        "   ",
        "s",
        "s -gu1",
        "s \"" + src + "\"",
        "s \"" + src + "\" \"" + folder,        // unclosed quote
        "s \"" + src,                           // unclosed quote
        "a \"" + src + "\" \"" + folder + "\"", // another command
        "s \"" + src + "\" \"" + folder + "\" \"C:\\third\"",
    };
    for (const auto& c : lzhCases)
        EXPECT_EQ(unlha(libs, c).code, QM_ERR_BAD_COMMAND) << "[" << c << "]";
    const std::string cabCases[] = {"", "-f", "\"" + src + "\" \"" + folder + "\"",
                                    "-f \"" + src + "\" \"" + folder};
    for (const auto& c : cabCases)
        EXPECT_EQ(cab(libs, c).code, QM_ERR_BAD_COMMAND) << "[" << c << "]";
    char buf[64];
    EXPECT_EQ(libs.Unlha(nullptr, nullptr, buf, sizeof buf), QM_ERR_BAD_COMMAND);
    EXPECT_TRUE(listFolder(out).empty());
}

// The report never overruns the buffer and is always zero-terminated.
TEST_F(Make, OutputBufferIsNeverOverrun) {
    std::string cmd = command("s -zz", corpus("lzh/lha213/lh5.lzh"), out);
    for (int size : {1, 2, 10, 4096}) {
        std::string buf(size + 16, '#');
        libs.Unlha(nullptr, cmd.c_str(), buf.data(), size);
        size_t len = std::strlen(buf.c_str());
        EXPECT_LT(len, static_cast<size_t>(size)) << size;
        EXPECT_EQ(buf.substr(size), std::string(16, '#')) << size;
        if (size > 10) {
            EXPECT_NE(buf.find("unknown switch"), std::string::npos);
        }
    }
    EXPECT_EQ(libs.Unlha(nullptr, cmd.c_str(), nullptr, 4096), QM_ERR_UNKNOWN_SWITCH);
    char one = 'x';
    EXPECT_EQ(libs.Unlha(nullptr, cmd.c_str(), &one, 0), QM_ERR_UNKNOWN_SWITCH);
    EXPECT_EQ(one, 'x');
}

TEST_F(Make, VersionAndBackgroundModeAndExports) {
    EXPECT_EQ(libs.UnlhaGetVersion(), 103);
    EXPECT_EQ(libs.CabGetVersion(), 103);
    EXPECT_EQ(libs.UnlhaSetBackGroundMode(-1), 1);
    EXPECT_EQ(libs.CabSetBackGroundMode(-1), 1);
    // Only the entry points are visible: nothing of the shared code leaks out.
    for (const char* name : {"qm_lzh_locate", "qm_cab_locate", "qm_crc32_update", "qm_sfx_trailer_encode"}) {
        EXPECT_EQ(dlsym(libs.lzh, name), nullptr) << name;
        EXPECT_EQ(dlsym(libs.cab, name), nullptr) << name;
    }
}

// A self-extracting program made by another archiver: its embedded archive is found and copied, and it
// lists and tests like the program itself under lhasa.
TEST_F(Make, ExistingSelfExtractorsGiveTheirArchive) {
    if (!haveTool("lhasa")) QM_SKIP("lhasa is not installed (scripts/setup installs it)");
    for (const char* f : {"lzh/lha213/sfx.exe", "lzh/lha255e/sfx.exe", "lzh/lharc113/sfx.com",
                          "lzh/lhmelt_16536/sfx_winsfx_213.exe", "lzh/lhmelt_16536/sfx_winsfx32_213.exe",
                          "lzh/lhmelt_16536/sfx_winsfxm_250.exe", "lzh/lhmelt_16536/sfx_winsfx32m_250.exe"}) {
        std::string source = corpus(f);
        Made m = lzh("s -gw2 -gu1 -jyo", source);
        ASSERT_EQ(m.code, 0) << f << ": " << m.text;
        std::string name = std::string(f).substr(std::string(f).find_last_of('/') + 1);
        std::string program = out + "/" + name.substr(0, name.find_last_of('.')) + ".EXE";
        std::string payload = payloadOf(program);
        ASSERT_FALSE(payload.empty()) << f;
        std::string sfx = readFile(source);
        size_t at = sfx.find(payload.substr(0, 64));
        ASSERT_NE(at, std::string::npos) << f;
        EXPECT_GT(at, 0u) << f << ": the archive lies behind the extractor code";
        EXPECT_EQ(sfx.substr(at, payload.size()), payload) << f;
        writeFile(dir / "payload.lzh", payload);
        EXPECT_EQ(lhasaNames(dir / "payload.lzh"), lhasaNames(source)) << f;
        EXPECT_FALSE(lhasaNames(source).empty()) << f;
        qm::test::Ran t = qm::test::run({"lhasa", "t", dir / "payload.lzh"}, {.mergeOutput = true});
        EXPECT_EQ(t.code, 0) << f << ": " << t.out;
        // Extracted, the payload gives the same files as the original program does.
        TempDir fromPayload, fromOriginal;
        ASSERT_EQ(qm::test::run({"lhasa", "xq", dir / "payload.lzh"},
                                {.cwd = fromPayload.path(), .mergeOutput = true})
                      .code,
                  0)
            << f;
        ASSERT_EQ(
            qm::test::run({"lhasa", "xq", source}, {.cwd = fromOriginal.path(), .mergeOutput = true}).code, 0)
            << f;
        auto files = listFolder(fromOriginal.path());
        EXPECT_FALSE(files.empty()) << f;
        EXPECT_EQ(listFolder(fromPayload.path()), files) << f;
        for (const auto& n : files)
            EXPECT_EQ(readFile(fromPayload / n), readFile(fromOriginal / n)) << f << ": " << n;
    }
}

// A program of ours made again: its archive is found through the trailer and copied unchanged.
TEST_F(Make, OwnOutputCanBeMadeAgain) {
    std::string source = corpus("lzh/lha_unix114i/lh7_long.lzh");
    ASSERT_EQ(lzh("s -gw2", source).code, 0);
    TempDir second;
    std::string again = second / "lh7_long.exe";
    ASSERT_EQ(rename((out + "/lh7_long.EXE").c_str(), again.c_str()), 0);
    ASSERT_EQ(libs.UnlhaCheckArchive(winPath(again).c_str(), 1), 1);
    Made m = lzh("s -gl", again);
    ASSERT_EQ(m.code, 0) << m.text;
    EXPECT_EQ(payloadOf(out + "/lh7_long.EXE"), readFile(source));

    ASSERT_EQ(cabinet("-f", corpus("cab/cabextract-cabs/search.cab")).code, 0);
    ASSERT_EQ(rename((out + "/search.EXE").c_str(), (second / "search.exe").c_str()), 0);
    ASSERT_EQ(libs.CabCheckArchive(winPath(second / "search.exe").c_str(), 1), 1);
    ASSERT_EQ(cabinet("-f -gl", second / "search.exe").code, 0);
    std::string payload = payloadOf(out + "/search.EXE");
    std::string whole = readFile(corpus("cab/cabextract-cabs/search.cab"));
    EXPECT_NE(whole.find(payload), std::string::npos);
    EXPECT_EQ(payload.substr(0, 4), "MSCF");
    if (haveTool("cabextract")) {
        writeFile(dir / "payload.cab", payload);
        qm::test::Ran t = qm::test::run({"cabextract", "-t", dir / "payload.cab"}, {.mergeOutput = true});
        EXPECT_EQ(t.code, 0) << t.out;
    }
}

// A self-extractor whose program would go where it lies (the same file, by any name) is never replaced by
// it, with or without -jyo: the source would be lost.
TEST_F(Make, SelfExtractorIsNeverReplacedByItsOwnProgram) {
    const std::string sfx = readFile(corpus("lzh/lha255e/sfx.exe"));
    writeFile(out + "/in.exe", sfx);
    ASSERT_EQ(link((out + "/in.exe").c_str(), (dir / "same-file.EXE").c_str()), 0);
    for (const char* options : {"s -gw2", "s -gl -jyo"}) {
        Made m = lzh(options, out + "/in.exe");
        EXPECT_EQ(m.code, QM_ERR_OUTPUT_IS_SOURCE) << options << ": " << m.text;
        EXPECT_NE(m.text.find("in.exe is the archive itself"), std::string::npos) << m.text;
        EXPECT_NE(m.text.find("choose another output folder"), std::string::npos) << m.text;
        // The same file under another name in another folder.
        Made linked = unlha(libs, command(options, dir / "same-file.EXE", dir.path()));
        EXPECT_EQ(linked.code, QM_ERR_OUTPUT_IS_SOURCE) << linked.text;
    }
    EXPECT_EQ(readFile(out + "/in.exe"), sfx);
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"in.exe"});
    // A copy of it elsewhere is made into the folder as usual, replacing the program only with -jyo.
    std::string copy = dir / "in.lzh";
    writeFile(copy, sfx);
    EXPECT_EQ(unlha(libs, command("s -gl", copy, out)).code, QM_ERR_OUTPUT_EXISTS);
}

// An archive named only by its extension would give a hidden program (".EXE", "..EXE"): refused, nothing
// written.
TEST_F(Make, ArchiveNamesGivingHiddenProgramsAreRefused) {
    const std::string lh5 = readFile(corpus("lzh/lha213/lh5.lzh"));
    for (const char* name : {".lzh", "..lzh", ".x.lzh"}) {
        writeFile(dir / name, lh5);
        Made m = lzh("s -gl", dir / name);
        EXPECT_EQ(m.code, QM_ERR_BAD_OUTPUT_NAME) << name << ": " << m.text;
        EXPECT_NE(m.text.find("starts with a dot"), std::string::npos) << m.text;
    }
    // A line break in a name is written visibly in the report.
    writeFile(dir / "a\nb.lzh", lh5);
    Made m = lzh("s -gl", dir / "a\nb.lzh");
    EXPECT_EQ(m.code, 0) << m.text;
    EXPECT_NE(m.text.find("a\\x0Ab.EXE"), std::string::npos) << m.text;
    EXPECT_TRUE(listFolder(out) == std::vector<std::string>{"a\nb.EXE"});
}

// CAB's -f makes the program and replaces an existing one (through a temporary file and a rename).
TEST_F(Make, CabCommandReplacesAnExistingProgram) {
    const std::string cabFile = corpus("cab/cabextract-cabs/search.cab");
    ASSERT_EQ(cabinet("-f", cabFile).code, 0);
    Made again = cabinet("-f -gl", cabFile);
    ASSERT_EQ(again.code, 0) << again.text;
    auto t = trailerOf(out + "/search.EXE");
    ASSERT_TRUE(t);
    EXPECT_EQ(moduleOf(out + "/search.EXE", *t), Libraries::moduleBytes(QM_SFX_MODULE_LINUX));
    // An existing program of another letter case is replaced under its own name.
    ASSERT_EQ(rename((out + "/search.EXE").c_str(), (out + "/Search.exe").c_str()), 0);
    ASSERT_EQ(cabinet("-f", cabFile).code, 0);
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"Search.exe"});
    EXPECT_EQ(moduleOf(out + "/Search.exe", *trailerOf(out + "/Search.exe")),
              Libraries::moduleBytes(QM_SFX_MODULE_WIN_GUI));
    // -gu0 cannot mean anything for a cabinet: refused, naming the setting to change.
    Made gu0 = cabinet("-f -gu0", cabFile);
    EXPECT_EQ(gu0.code, QM_ERR_UNKNOWN_SWITCH);
    EXPECT_NE(gu0.text.find("Cab_Opt"), std::string::npos) << gu0.text;
    EXPECT_EQ(cabinet("-f -gu1", cabFile).code, 0);
}

// A run that was killed while it wrote leaves its temporary file; the next make in that folder removes it
// when its process is gone, and leaves every other file alone.
TEST_F(Make, StaleTemporaryFilesOfDeadRunsAreRemoved) {
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string stale = ".qm-" + std::to_string(dead) + "-0.tmp";
    const std::string live = ".qm-1-0.tmp";                             // init never goes away
    const std::string other = ".qm-" + std::to_string(dead) + "-x.tmp"; // not a name of ours
    for (const auto& n : {stale, live, other})
        writeFile(out + "/" + n, "partial");
    Made m = lzh("s -gl", corpus("lzh/lha213/lh5.lzh"));
    ASSERT_EQ(m.code, 0) << m.text;
    EXPECT_NE(m.text.find("removed 1 unfinished temporary file"), std::string::npos) << m.text;
    EXPECT_EQ(listFolder(out), (std::vector<std::string>{live, other, "lh5.EXE"}));
}

// Takes /proc away from the calling process (a child of the test), so that a file with no name could never
// be given one: a mount namespace of its own, /proc made private in it (so that detaching it there leaves
// every other process's /proc alone; only /proc, which is a mount point also in a chroot, where "/" may
// not be one), then /proc detached. Empty when done, else the step that failed and why. Written into a
// fixed buffer: the caller is a forked copy of a test with threads.
const char* withoutProc() {
    static char why[256];
    const char* step = nullptr;
    if (unshare(CLONE_NEWNS) != 0)
        step = "unshare(CLONE_NEWNS)";
    else if (mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        step = "mount(/proc, MS_REC | MS_PRIVATE)";
    else if (umount2("/proc", MNT_DETACH) != 0)
        step = "umount2(/proc, MNT_DETACH)";
    if (!step) return "";
    std::snprintf(why, sizeof why,
                  "cannot hide /proc from the make in a mount namespace of its own (needs "
                  "root): %s: %s",
                  step, std::strerror(errno));
    return why;
}

// A make ended by SIGINT, SIGTERM or SIGHUP while it writes leaves no file behind and ends by that signal.
// The program is written to a file with no name (given one when complete), which goes with the process
// however it ends; where the file system has none, to a named temporary file, which the signal handler
// removes, and which the next make in that folder removes after a SIGKILL. The child is held inside its
// copy of the extractor module into the file by a fanotify permission event on the module, so the signal
// always arrives mid-write.
TEST_F(Make, InterruptedWritesLeaveNoTemporaryFile) {
    const std::string archive = dir / "held.lzh";
    writeFile(archive, readFile(corpus("lzh/lha213/lh5.lzh")));
    auto temps = [&] {
        std::vector<std::string> t;
        for (const auto& n : listFolder(out))
            if (n.rfind(".qm-", 0) == 0) t.push_back(n);
        return t;
    };
    for (bool named : {false, true})
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            SCOPED_TRACE(named ? "named temporary file" : "file with no name");
            SCOPED_TRACE(sig);
            const std::string module = libs.folder + "/" + QM_SFX_MODULE_LINUX;
            // Every read of the module is let through; the first one made while the program's file exists is
            // the copy of the module into it: the signal is sent before that read is let through.
            std::vector<std::string> during;
            int unnamed = 0;
            qm::test::HeldChild c = qm::test::holdReads(
                module,
                [&] {
                    // Without /proc a file with no name could never be given one: the maker names it from
                    // the start.
                    if (const char* why = named ? withoutProc() : ""; *why) return std::string(why);
                    lzh("s -gl -jyo", archive);
                    return std::string();
                },
                [&](pid_t child) {
                    during = temps();
                    unnamed = qm::test::unnamedFilesOf(child, out);
                    if (during.empty() && unnamed == 0) return false;
                    kill(child, sig);
                    return true;
                });
            if (!c.unavailable.empty()) QM_SKIP(c.unavailable);
            if (!c.report.empty()) QM_SKIP(c.report);
            const bool ended = !c.held;
            const int status = c.status;
            if (ended)
                QM_SKIP_CASE_ABSENT("this file system copies without reading the module: nothing to hold");
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_EQ(during.size(), named ? 1u : 0u) << "the temporary file's name";
            EXPECT_EQ(unnamed, named ? 0 : 1) << "files with no name";
            if (sig == SIGKILL && !during.empty()) {
                EXPECT_EQ(temps(), during);
                Made m = lzh("s -gl", corpus("lzh/lha213/lh5.lzh"));
                EXPECT_EQ(m.code, 0) << m.text;
                EXPECT_NE(m.text.find("removed 1 unfinished temporary file"), std::string::npos) << m.text;
                unlink((out + "/lh5.EXE").c_str());
            }
            EXPECT_TRUE(listFolder(out).empty())
                << "left behind: " << (listFolder(out).empty() ? "" : listFolder(out)[0]);
        }
}

// The archive is rewritten in place, same size, other bytes, after the make has read and while it writes
// the program (held in its copy of the module). A source read into memory is verified, written and given
// its CRC from that one reading: the program holds the bytes that were verified. A mapped source (past the
// read limit) would give the new bytes: its make fails and leaves nothing. Both are checked against the
// rewritten bytes, which decode to damage, so a program holding them would fail its own check too.
TEST_F(Make, ArchiveRewrittenWhileTheProgramIsWrittenGivesTheVerifiedBytesOrNothing) {
    const std::string original = readFile(corpus("lzh/lha_unix114i/h1_lh5.lzh"));
    std::string rewritten = original;
    for (size_t i = original.size() / 2; i < original.size() / 2 + 16; ++i)
        rewritten[i] = static_cast<char>(rewritten[i] ^ 0x5A);
    struct Case {
        const char* name;
        off_t at; // where the archive lies in the file: past a hole to make it larger than the read limit
    } cases[] = {{"in-memory.lzh", 0}, {"mapped.lzh", off_t(280) << 20}};
    const std::string module = libs.folder + "/" + QM_SFX_MODULE_LINUX;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir / c.name;
        int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, original.data(), original.size(), c.at), ssize_t(original.size()));
        close(fd);
        qm::test::HeldChild h = qm::test::holdReads(
            module,
            [&] {
                Made m = lzh("s -gl -jyo", source);
                return std::to_string(m.code) + "\n" + m.text;
            },
            [&](pid_t) {
                [&] {
                    int w = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
                    ASSERT_GE(w, 0);
                    ASSERT_EQ(pwrite(w, rewritten.data(), rewritten.size(), c.at), ssize_t(rewritten.size()));
                    close(w);
                }();
                return true;
            });
        if (!h.unavailable.empty()) QM_SKIP(h.unavailable);
        const std::string& said = h.report;
        ASSERT_TRUE(h.held) << "the module was never read: " << said;
        const int code = std::atoi(said.c_str());
        const std::string program = out + "/" + std::string(c.name, std::strlen(c.name) - 4) + ".EXE";
        if (c.at == 0) {
            ASSERT_EQ(code, 0) << said;
            std::string why;
            ASSERT_TRUE(trailerOf(program, &why)) << why;
            EXPECT_TRUE(payloadOf(program) == original) << "the program holds bytes that were not verified";
        } else {
            EXPECT_EQ(code, QM_ERR_SOURCE_UNREADABLE) << said;
            EXPECT_NE(said.find("was written to while it was read"), std::string::npos) << said;
        }
        EXPECT_EQ(listFolder(out), std::vector<std::string>{"in-memory.EXE"});
    }
}

// The same rewrite through another process's shared mapping of a source on tmpfs: there the file's times
// stay as they were, so nothing in the file system tells of the change. A program is made only from bytes
// that were verified; otherwise nothing is made. Whether the rewrite lands before or after the bytes are
// verified depends on the threads, so the make is tried several times.
TEST_F(Make, ArchiveRewrittenThroughASharedMappingGivesTheVerifiedBytesOrNothing) {
    qm::test::TempDir shm("shared-map", qm::test::TempDir::On::Memory);
    struct statfs fs {};
    if (statfs(shm.string().c_str(), &fs) != 0 || fs.f_type != TMPFS_MAGIC)
        QM_SKIP("no tmpfs at /dev/shm for a source whose times stay when it is written through a mapping");
    const std::string original = readFile(corpus("lzh/lha_unix114i/h1_lh5.lzh"));
    std::string rewritten = original;
    for (size_t i = original.size() / 2; i < original.size() / 2 + 16; ++i)
        rewritten[i] = static_cast<char>(rewritten[i] ^ 0x5A);
    // A program of ours holding the archive past a hole: larger than the read limit, so the source is
    // mapped, and its trailer names the archive, so that it is found and verified at once.
    const off_t at = off_t(280) << 20;
    qm_sfx_trailer t{};
    t.kind = QM_SFX_KIND_LZH;
    t.entry_count = 1;
    t.payload_offset = uint64_t(at);
    t.payload_length = original.size();
    t.payload_crc32 = qm_crc32_update(0, original.data(), original.size());
    unsigned char trailer[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer_encode(&t, trailer);
    const std::string module = libs.folder + "/" + QM_SFX_MODULE_LINUX;
    const std::string source = (shm / "shared.lzh").string();
    const std::string program = out + "/shared.EXE";
    for (int attempt = 0; attempt < 8; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        int fd = ::open(source.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, trailer, sizeof trailer, at + off_t(original.size())), ssize_t(sizeof trailer));
        // The other program's mapping, written once before the make (its pages are then writable, and
        // later writes through it change no time).
        const off_t page = at & ~off_t(4095);
        const size_t span = size_t(at - page) + original.size();
        void* map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, fd, page);
        ASSERT_NE(map, MAP_FAILED);
        char* archive = static_cast<char*>(map) + (at - page);
        std::memcpy(archive, original.data(), original.size());
        struct stat before {};
        ASSERT_EQ(fstat(fd, &before), 0);
        qm::test::HeldChild h = qm::test::holdReads(
            module,
            [&] {
                Made m = lzh("s -gl -jyo", source);
                return std::to_string(m.code) + "\n" + m.text;
            },
            [&](pid_t) {
                std::memcpy(archive, rewritten.data(), rewritten.size());
                return true;
            });
        if (!h.unavailable.empty()) QM_SKIP(h.unavailable);
        const std::string& said = h.report;
        ASSERT_TRUE(h.held) << "the module was never read: " << said;
        struct stat after {};
        ASSERT_EQ(fstat(fd, &after), 0);
        munmap(map, span);
        close(fd);
        EXPECT_TRUE(after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                    after.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
            << "the rewrite through the mapping changed the file's time: this is the other test's case";
        if (std::atoi(said.c_str()) == 0) {
            std::string why;
            ASSERT_TRUE(trailerOf(program, &why)) << why;
            ASSERT_TRUE(payloadOf(program) == original) << "made from bytes that were not verified: " << said;
            ASSERT_EQ(unlink(program.c_str()), 0);
        } else {
            EXPECT_EQ(listFolder(out), std::vector<std::string>{}) << said;
        }
    }
}

// The standard signals (1-31) a process catches, from the SigCgt line of /proc/PID/status (the C library's
// own signals past them are left out); 0 when it cannot be read.
unsigned long long caughtSignals(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigCgt:");
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 16) & 0x7FFFFFFFull;
}

// A library leaves the process's signal handling to the program: no handler is installed or replaced
// while a program is written, for a source past the read limit (cut short, it is refused, never a fault)
// and with a named temporary file (no /proc). A program that catches SIGINT itself and is interrupted
// meanwhile gets its program made whole, no temporary file left, and its handler run once the make is
// over.
TEST_F(Make, SignalHandlingStaysTheProgramsWhileAProgramIsWritten) {
    const std::string original = readFile(corpus("lzh/lha_unix114i/h1_lh5.lzh"));
    const std::string source = dir / "large.lzh";
    {
        int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, original.data(), original.size(), off_t(280) << 20), ssize_t(original.size()));
        close(fd);
    }
    static std::atomic<int> interrupted{0};
    interrupted = 0;
    const unsigned long long expected = caughtSignals(getpid()) | (1ull << (SIGINT - 1));
    unsigned long long during = 0;
    std::vector<std::string> files;
    qm::test::HeldChild c = qm::test::holdReads(
        libs.folder + "/" + QM_SFX_MODULE_LINUX,
        [&] {
            struct sigaction sa {};
            sa.sa_handler = [](int) { interrupted = interrupted + 1; };
            sigemptyset(&sa.sa_mask);
            sigaction(SIGINT, &sa, nullptr);
            if (const char* why = withoutProc(); *why) return std::string("skip ") + why;
            Made m = lzh("s -gl -jyo", source);
            return std::to_string(m.code) + " " + std::to_string(interrupted.load()) + "\n" + m.text;
        },
        [&](pid_t child) {
            // The first read made while the program's file exists: its copy of the module.
            if (listFolder(out).empty()) return false;
            during = caughtSignals(child);
            files = listFolder(out);
            kill(child, SIGINT);
            return true;
        });
    if (!c.unavailable.empty()) QM_SKIP(c.unavailable);
    if (c.report.rfind("skip ", 0) == 0) QM_SKIP(c.report.substr(5));
    ASSERT_TRUE(c.held) << "the module was never read while the program's file existed: " << c.report;
    EXPECT_EQ(during, expected) << std::hex << "caught while writing: " << during << ", before: " << expected;
    EXPECT_EQ(files.size(), 1u) << "the named temporary file";
    EXPECT_EQ(c.report.rfind("0 1\n", 0), 0u) << "the make's code and the handler's runs: " << c.report;
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"large.EXE"});
}

// What stays the same within a process is asked of the system once a run, not once a program: the process
// id (which the busy lock compares with the one its kept descriptor was opened in) and whether /proc is
// there to name files with no name. Counted by strace over a run of 4 makes and one of 20 through one
// process (the library alone); both runs make every program.
TEST_F(Make, ProcessFactsAreAskedOnceARunNotOnceAProgram) {
    if (qm::test::which("strace").empty()) QM_SKIP("strace is not installed (scripts/setup installs it)");
    const std::string archive = readFile(corpus("lzh/lha213/lh5.lzh"));
    struct Counts {
        size_t pids = 0, procs = 0, made = 0;
    };
    auto run = [&](int n) {
        const std::string folder = dir / ("run" + std::to_string(n));
        const std::string made = folder + "/out";
        std::filesystem::create_directories(made);
        std::string list;
        for (int i = 0; i < n; ++i) {
            const std::string a = folder + "/a" + std::to_string(i) + ".lzh";
            writeFile(a, archive);
            list += a + "\n";
        }
        writeFile(folder + "/list", list);
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> argv{qm::test::which("env"),
                                      std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                          "detect_leaks=0",
                                      "XDG_RUNTIME_DIR=" + folder,
                                      qm::test::which("strace"),
                                      "-f",
                                      "-qq",
                                      "-e",
                                      "trace=getpid,access,faccessat,faccessat2",
                                      "-o",
                                      folder + "/log",
                                      QM_LIBS_MAKE_DRIVER,
                                      libs.folder + "/UNLHA32.DLL",
                                      "s -gl -jyo",
                                      made,
                                      folder + "/list"};
        qm::test::Ran r = qm::test::run(argv, {.cwd = folder, .newSession = true});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        Counts c;
        std::istringstream in(readFile(folder + "/log"));
        for (std::string line; std::getline(in, line);) {
            if (line.find("getpid(") != std::string::npos) ++c.pids;
            if (line.find("/proc") != std::string::npos || line.find("\"self/fd\"") != std::string::npos)
                ++c.procs;
        }
        c.made = listFolder(made).size();
        return c;
    };
    const Counts few = run(4), many = run(20);
    ASSERT_EQ(few.made, 4u);
    ASSERT_EQ(many.made, 20u);
    EXPECT_EQ(many.pids, few.pids) << "process ids asked for per program: " << (many.pids - few.pids) / 16.0;
    EXPECT_EQ(many.procs, few.procs) << "looks for /proc per program: " << (many.procs - few.procs) / 16.0;
}

// A file of the program's name appears while the program is written (the make held in its copy of the
// module): without -jyo it stays and the make fails with the output-exists code; with -jyo the program
// replaces it whole. Either way no other file is left, with a file that has no name yet and with a named
// temporary file (no /proc).
TEST_F(Make, ProgramNameTakenMeanwhile) {
    const std::string source = dir / "taken.lzh";
    writeFile(source, readFile(corpus("lzh/lha213/lh5.lzh")));
    const std::string module = libs.folder + "/" + QM_SFX_MODULE_LINUX;
    const std::string program = out + "/taken.EXE";
    for (bool named : {false, true})
        for (bool replace : {false, true}) {
            SCOPED_TRACE(std::string(named ? "named" : "no name") + (replace ? ", -jyo" : ""));
            unlink(program.c_str());
            qm::test::HeldChild h = qm::test::holdReads(
                module,
                [&] {
                    if (const char* why = named ? withoutProc() : ""; *why)
                        return "set-up: " + std::string(why);
                    Made m = lzh(replace ? "s -gl -jyo" : "s -gl", source);
                    return std::to_string(m.code) + "\n" + m.text;
                },
                [&](pid_t) {
                    writeFile(program, "another program's file");
                    return true;
                });
            if (!h.unavailable.empty()) QM_SKIP(h.unavailable);
            const std::string& said = h.report;
            if (said.rfind("set-up: ", 0) == 0) QM_SKIP(said.substr(8));
            ASSERT_TRUE(h.held) << "the module was never read: " << said;
            const int code = std::atoi(said.c_str());
            if (replace) {
                EXPECT_EQ(code, 0) << said;
                EXPECT_TRUE(trailerOf(program)) << "the program replaced the file";
            } else {
                EXPECT_EQ(code, QM_ERR_OUTPUT_EXISTS) << said;
                EXPECT_NE(said.find("appeared while it was being made"), std::string::npos) << said;
                EXPECT_EQ(readFile(program), "another program's file");
            }
            EXPECT_EQ(listFolder(out), std::vector<std::string>{"taken.EXE"});
        }
}

// Archives that are damaged in their data, their headers or their length are refused with the damaged
// code, and no file is left in the output folder.
// Source names are outside text: every line that names one shows its control characters escaped, never
// raw, whatever the line says.
TEST_F(Make, SourceNamesInTheReportAreEscaped) {
    const std::string esc = "\x1B[2J";
    mkdir((dir / ("folder" + esc + ".lzh")).c_str(), 0755);
    writeFile(dir / ("text" + esc + ".lzh"), "no archive in here");
    writeFile(dir / ("damaged" + esc + ".lzh"), readFile(corpus("lzh/lha213/lh5.lzh")).substr(0, 60));
    struct Case {
        std::string name;
        const char* says;
    } cases[] = {
        {"gone" + esc + ".lzh", "cannot find the archive"},
        {"folder" + esc + ".lzh", "it is a folder"},
        {"text" + esc + ".lzh", "is not an LZH archive"},
        {"damaged" + esc + ".lzh", "holds a damaged LZH archive"},
    };
    for (const Case& c : cases) {
        Made m = lzh("s -gl", dir / c.name);
        EXPECT_NE(m.code, 0) << c.name;
        EXPECT_NE(m.text.find(c.says), std::string::npos) << m.text;
        EXPECT_EQ(m.text.find('\x1B'), std::string::npos) << c.says << ": " << m.text;
        EXPECT_NE(m.text.find("\\x1B[2J.lzh"), std::string::npos) << m.text;
    }
}

TEST_F(Make, DamagedArchivesAreRefusedAndLeaveNothing) {
    std::string lh5 = readFile(corpus("lzh/lha_unix114i/h1_lh5.lzh"));
    std::string lh7 = readFile(corpus("lzh/lha_unix114i/lh7_long.lzh"));
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases;
    auto flip = [](std::string s, size_t at) {
        s[at] = static_cast<char>(s[at] ^ 0x5A);
        return s;
    };
    cases.push_back({"data-byte.lzh", flip(lh5, lh5.size() / 2)});
    cases.push_back({"data-byte-lh7.lzh", flip(lh7, lh7.size() - 100)});
    cases.push_back({"cut.lzh", lh7.substr(0, lh7.size() / 2)});
    {
        // The data CRC in the header (level 1: after the name).
        std::string s = lh5;
        size_t crcAt = 22 + static_cast<unsigned char>(s[21]);
        s[crcAt] = static_cast<char>(s[crcAt] ^ 1);
        // Keep the header checksum right so only the data CRC is wrong.
        unsigned sum = 0;
        for (size_t i = 2; i < static_cast<unsigned char>(s[0]) + 2u; ++i)
            sum += static_cast<unsigned char>(s[i]);
        s[1] = static_cast<char>(sum);
        cases.push_back({"bad-crc.lzh", s});
    }
    cases.push_back({"truncated.lzh", readFile(corpus("lzh/regression/truncated.lzh"))});
    for (const auto& c : cases) {
        writeFile(dir / c.name, c.bytes);
        Made m = lzh("s -gw2 -gu1", dir / c.name);
        EXPECT_EQ(m.code, QM_ERR_DAMAGED) << c.name << ": " << m.text;
        EXPECT_NE(m.text.find("damaged"), std::string::npos) << m.text;
    }
    std::string simple = readFile(corpus("cab/cabextract-cabs/mixed.cab"));
    writeFile(dir / "cab-data.cab", flip(simple, simple.size() - 20));
    EXPECT_EQ(cabinet("-f", dir / "cab-data.cab").code, QM_ERR_DAMAGED);
    writeFile(dir / "cab-cut.cab", simple.substr(0, simple.size() - 30));
    EXPECT_EQ(cabinet("-f", dir / "cab-cut.cab").code, QM_ERR_DAMAGED);
    for (const char* bug : {"cve-2010-2800-mszip-infinite-loop.cab", "cve-2014-9556-qtm-infinite-loop.cab",
                            "cve-2015-4471-lzx-under-read.cab", "lzx-premature-matches.cab",
                            "qtm-max-size-block.cab", "filename-read-violation-1.cab"}) {
        Made m = cabinet("-f", corpus(std::string("cab/cabextract-bugs/") + bug));
        EXPECT_EQ(m.code, QM_ERR_DAMAGED) << bug << ": " << m.text;
    }
    EXPECT_EQ(listFolder(out), std::vector<std::string>{});
}

// A large archive of several entries is decoded on several threads; damage is still pinned to its entry.
TEST_F(Make, DamageInOneOfManyLargeEntriesIsFound) {
    QM_REQUIRE_JLHA();
    TempDir work;
    std::vector<std::string> names;
    for (int i = 1; i <= 4; ++i) {
        names.push_back("part" + std::to_string(i) + ".txt");
        writeFile(work / names.back(), sampleText(400000, 20 + i));
    }
    std::string archive = makeLzh(work.path(), "big.lzh", "c2o7", names);
    ASSERT_FALSE(archive.empty());
    Made m = lzh("s -gw2", archive);
    ASSERT_EQ(m.code, 0) << m.text;
    EXPECT_EQ(payloadOf(out + "/big.EXE"), readFile(archive));

    std::string bytes = readFile(archive);
    std::vector<size_t> headers;
    for (size_t at = bytes.find("-lh7-"); at != std::string::npos; at = bytes.find("-lh7-", at + 1))
        headers.push_back(at - 2);
    ASSERT_EQ(headers.size(), 4u);
    size_t inThird = (headers[2] + headers[3]) / 2;
    bytes[inThird] = static_cast<char>(bytes[inThird] ^ 0x21);
    writeFile(work / "bad.lzh", bytes);
    m = lzh("s -gw2", work / "bad.lzh");
    EXPECT_EQ(m.code, QM_ERR_DAMAGED) << m.text;
    EXPECT_NE(m.text.find("entry 3 (part3.txt"), std::string::npos) << m.text;
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"big.EXE"});
}

// The offsets of the headers of a plain jlha archive of header level 0, 1 or 2, read from the sizes the
// headers give (independently of the library's walker).
std::vector<size_t> headerOffsets(const std::string& a, int level) {
    std::vector<size_t> v;
    size_t p = 0;
    auto u16 = [&](size_t at) {
        return size_t(static_cast<unsigned char>(a[at])) | size_t(static_cast<unsigned char>(a[at + 1])) << 8;
    };
    while (p + 22 < a.size() && a[p] != 0) {
        v.push_back(p);
        size_t packed = u16(p + 7) | u16(p + 9) << 16;
        size_t header = level < 2 ? static_cast<unsigned char>(a[p]) + 2u : u16(p);
        p += header + packed;
    }
    return v;
}

// Archives as other programs leave them. Two archives joined one after the other: the first is the
// program's (as lhasa and bsdtar take it), the rest is left out and the report says so. A first header
// damaged in its method id (one bit turns "-lh0-" into "\rlh0-"): the entries found after it are not the
// archive, which is refused as a damaged header further in is. A -lh5- match before the first byte reads
// spaces, as in lhasa and LHA: such an archive is made.
TEST_F(Make, ArchivesAsOtherProgramsLeaveThem) {
    QM_REQUIRE_JLHA();
    TempDir work;
    for (const char* n : {"one.txt", "two.txt", "three.txt"})
        writeFile(work / n, sampleText(3000, static_cast<unsigned>(std::strlen(n))));
    const std::string first = readFile(makeLzh(work.path(), "first.lzh", "c2o5", {"one.txt", "two.txt"}));
    const std::string second = readFile(makeLzh(work.path(), "second.lzh", "c1o5", {"three.txt"}));
    std::string stored =
        readFile(makeLzh(work.path(), "stored.lzh", "c1z", {"one.txt", "two.txt", "three.txt"}));
    ASSERT_FALSE(first.empty() || second.empty() || stored.empty());
    ASSERT_EQ(stored.substr(2, 5), "-lh0-");
    std::string startDamaged = stored;
    startDamaged[2] = static_cast<char>(startDamaged[2] ^ 0x20);
    const std::string packed = lzhforms::lh5MatchBeforeStart();
    const std::string spaces =
        lzhforms::levelOneEntry(1, "spaces.txt", std::string(256, ' ') + "A", 'U', "-lh5-", &packed) +
        std::string(1, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        int code;
        std::string says;
        std::string payload;            // the program's archive when made
        std::vector<std::string> lhasa; // what lhasa lists
    } cases[] = {
        {"joined.lzh",
         first + second,
         0,
         "goes on after its LZH archive of 2 entries: the " + std::to_string(second.size()) +
             " bytes from offset " + std::to_string(first.size()) +
             " (another LZH archive of 1 entry) are not part of it and are left out of the program",
         first,
         {"one.txt", "two.txt"}},
        {"padded.lzh",
         first + std::string(100, '\x1A'),
         0,
         "the 100 bytes from offset " + std::to_string(first.size()) + " are not part of it",
         first,
         {"one.txt", "two.txt"}},
        {"start-damaged.lzh",
         startDamaged,
         QM_ERR_DAMAGED,
         "holds a damaged LZH archive",
         "",
         {"two.txt", "three.txt"}},
        {"match-before-start.lzh", spaces, 0, "made", spaces, {"spaces.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / c.name, c.bytes);
        if (haveTool("lhasa")) {
            EXPECT_EQ(lhasaNames(dir / c.name), c.lhasa);
            if (c.code == 0) {
                EXPECT_EQ(qm::test::run({"lhasa", "t", dir / c.name}, {.mergeOutput = true}).code, 0);
            }
        }
        Made m = lzh("s -gl", dir / c.name);
        EXPECT_EQ(m.code, c.code) << m.text;
        EXPECT_NE(m.text.find(c.says), std::string::npos) << m.text;
        const std::string program = out + "/" + std::string(c.name, std::strlen(c.name) - 4) + ".EXE";
        if (c.code == 0) {
            EXPECT_TRUE(payloadOf(program) == c.payload);
        } else {
            EXPECT_FALSE(exists(program));
        }
    }
}

// Three entries, the second one's header damaged (checksum or header CRC): the archive is damaged, even
// though the third entry alone walks cleanly to the end. lhasa is wrong here: it lists and tests the
// first entry and stops at the damaged header without a word (exit 0).
TEST_F(Make, DamagedHeaderInTheMiddleRefusesTheArchive) {
    QM_REQUIRE_JLHA();
    TempDir work;
    std::vector<std::string> names = {"one.txt", "two.txt", "three.txt"};
    for (size_t i = 0; i < names.size(); ++i)
        writeFile(work / names[i], sampleText(3000, 40 + static_cast<unsigned>(i)));
    for (int level : {0, 1, 2}) {
        std::string name = "mid" + std::to_string(level) + ".lzh";
        std::string good = makeLzh(work.path(), name, "c" + std::to_string(level), names);
        ASSERT_FALSE(good.empty());
        std::string bytes = readFile(good);
        auto at = headerOffsets(bytes, level);
        ASSERT_EQ(at.size(), 3u) << level;
        // Level 0/1: the checksum byte; level 2: a time stamp byte, which the header CRC covers.
        size_t hit = at[1] + (level < 2 ? 1 : 16);
        bytes[hit] = static_cast<char>(bytes[hit] ^ 0x55);
        std::string bad = work / ("bad" + std::to_string(level) + ".lzh");
        writeFile(bad, bytes);
        if (haveTool("lhasa")) {
            EXPECT_EQ(lhasaNames(bad), std::vector<std::string>{"one.txt"}) << level;
            EXPECT_EQ(qm::test::run({"lhasa", "t", bad}, {.mergeOutput = true}).code, 0)
                << "lhasa now reports the damage: " << level;
        }
        Made m = lzh("s -gw2 -gu1", bad);
        EXPECT_EQ(m.code, QM_ERR_DAMAGED) << level << ": " << m.text;
        EXPECT_NE(m.text.find("after 1 entry from offset 0, the header at offset " + std::to_string(at[1])),
                  std::string::npos)
            << m.text;
        EXPECT_EQ(libs.UnlhaCheckArchive(winPath(bad).c_str(), 1), 0) << level;
        EXPECT_EQ(listFolder(out), std::vector<std::string>{}) << level;
        // The first header damaged instead: the rest still starts with a sound header, and is refused too.
        bytes = readFile(good);
        bytes[level < 2 ? 1 : 16] = static_cast<char>(bytes[level < 2 ? 1 : 16] ^ 0x55);
        writeFile(bad, bytes);
        m = lzh("s -gw2 -gu1", bad);
        EXPECT_NE(m.code, 0) << level << ": " << m.text;
        EXPECT_EQ(listFolder(out), std::vector<std::string>{}) << level;
    }
}

// Programs of other systems hold archives of their own: a stub may carry a small archive (a usage text)
// before the real payload, and its code may hold a sound-looking header whose data is garbage. The
// payload is the archive that reaches the end of the file, else the larger one.
TEST_F(Make, StubArchivesAndLookAlikeHeadersArePassedOver) {
    QM_REQUIRE_JLHA();
    TempDir work;
    writeFile(work / "usage.txt", "Usage: run me to extract the files.\n");
    writeFile(work / "real1.txt", sampleText(20000, 51));
    writeFile(work / "real2.txt", sampleText(30000, 52));
    std::string usage = readFile(makeLzh(work.path(), "usage.lzh", "c1", {"usage.txt"}));
    std::string real = readFile(makeLzh(work.path(), "real.lzh", "c2", {"real1.txt", "real2.txt"}));
    ASSERT_FALSE(usage.empty() || real.empty());
    // A look-alike: the usage archive's header with its data overwritten (the CRC no longer matches).
    std::string lookAlike = usage.substr(0, usage.size() - 1);
    size_t dataAt = static_cast<unsigned char>(lookAlike[0]) + 2u;
    for (size_t i = dataAt; i < lookAlike.size(); ++i)
        lookAlike[i] = static_cast<char>(0x90);
    std::string code(3000, '\xCC');
    struct Case {
        const char* name;
        std::string bytes;
        std::string payload;
    } cases[] = {
        {"usage-then-real.x", code + usage + code + real, real},
        {"lookalike-then-real.x", code + lookAlike + code + real, real},
        {"both.x", code + lookAlike + code + usage + code + real, real},
        // Neither reaches the end of the file: the larger one.
        {"real-then-usage.x", code + real + code + usage + code, real},
    };
    for (const auto& c : cases) {
        writeFile(work / c.name, c.bytes);
        Made m = lzh("s -gw2 -gu1", work / c.name);
        ASSERT_EQ(m.code, 0) << c.name << ": " << m.text;
        std::string program =
            out + "/" + std::string(c.name).substr(0, std::string(c.name).size() - 2) + ".EXE";
        EXPECT_EQ(payloadOf(program), c.payload) << c.name;
        EXPECT_EQ(libs.UnlhaCheckArchive(winPath(work / c.name).c_str(), 1), 1) << c.name;
        ::unlink(program.c_str());
    }
}

TEST_F(Make, NotArchivesMissingSourcesAndSets) {
    writeFile(dir / "text.lzh", "just some -lh5- text\n");
    EXPECT_EQ(lzh("s", dir / "text.lzh").code, QM_ERR_NOT_ARCHIVE);
    writeFile(dir / "empty.cab", "");
    EXPECT_EQ(cabinet("-f", dir / "empty.cab").code, QM_ERR_NOT_ARCHIVE);
    EXPECT_EQ(cabinet("-f", corpus("lzh/lha213/lh5.lzh")).code, QM_ERR_NOT_ARCHIVE);
    EXPECT_EQ(lzh("s", corpus("cab/cabextract-cabs/simple.cab")).code, QM_ERR_NOT_ARCHIVE);
    EXPECT_EQ(lzh("s", dir / "missing.lzh").code, QM_ERR_SOURCE_UNREADABLE);
    mkdir((dir / "folder.lzh").c_str(), 0755);
    EXPECT_EQ(lzh("s", dir / "folder.lzh").code, QM_ERR_SOURCE_UNREADABLE);
    mkfifo((dir / "fifo.lzh").c_str(), 0600);
    EXPECT_EQ(lzh("s", dir / "fifo.lzh").code, QM_ERR_SOURCE_UNREADABLE)
        << "a FIFO must not hang the library";
    for (int part = 2; part <= 5; ++part) {
        std::string f = corpus("cab/cabextract-cabs/split-" + std::to_string(part) + ".cab");
        Made m = cabinet("-f", f);
        EXPECT_EQ(m.code, QM_ERR_MULTIPART) << part << ": " << m.text;
        EXPECT_NE(m.text.find("cabinet set"), std::string::npos);
    }
    EXPECT_TRUE(listFolder(out).empty());
}

// A part of a cabinet set is refused with the parts that matter named: a later part names the set's first
// part, found through the parts before it; a first part names the first part of the set that is missing or
// does not continue it. Parts are found by the names the headers store (the corpus's set stores
// "Split-2.CAB" for the file split-2.cab), without regard to letter case.
TEST_F(Make, CabinetSetPartsAreNamed) {
    auto part = [](int n) {
        return readFile(corpus("cab/cabextract-cabs/split-" + std::to_string(n) + ".cab"));
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> files; // name, part (0: not a cabinet)
        const char* queued;
        const char* expected;
    } cases[] = {
        {"a later part",
         {{"split-1.cab", 1}, {"SPLIT-2.CAB", 2}, {"Split-3.Cab", 3}},
         "Split-3.Cab",
         "is part 3 of a cabinet set whose first part is Split-1.CAB"},
        {"a later part, its first part gone",
         {{"split-2.cab", 2}, {"split-3.cab", 3}},
         "split-3.cab",
         "whose part before Split-2.CAB, Split-1.CAB, is not beside it"},
        {"a missing part",
         {{"split-1.cab", 1}, {"SPLIT-2.CAB", 2}, {"split-4.cab", 4}, {"split-5.cab", 5}},
         "split-1.cab",
         "whose part 3, Split-3.CAB, is missing beside it"},
        {"a part out of place",
         {{"split-1.cab", 1}, {"split-2.cab", 4}},
         "split-1.cab",
         "whose part 2, Split-2.CAB, does not continue it (set 5988 part 4)"},
        {"not a cabinet",
         {{"split-1.cab", 1}, {"split-2.cab", 0}},
         "split-1.cab",
         "whose part 2, Split-2.CAB, does not continue it (it is not a cabinet)"},
    };
    for (const auto& c : cases) {
        TempDir set;
        for (const auto& [name, n] : c.files)
            writeFile(set / name, n ? part(n) : std::string("not a cabinet\n"));
        Made m = cabinet("-f", set / c.queued);
        EXPECT_EQ(m.code, QM_ERR_MULTIPART) << c.what << ": " << m.text;
        EXPECT_NE(m.text.find(c.expected), std::string::npos) << c.what << ": " << m.text;
    }
    EXPECT_TRUE(listFolder(out).empty());
}

// The first part of a set makes one program holding every part in order, found beside it without regard
// to letter case; the program's own payload, made again, gives the same payload.
TEST_F(Make, CabinetSetProgramHoldsEveryPart) {
    std::string parts;
    for (int n = 1; n <= 5; ++n)
        parts += readFile(corpus("cab/cabextract-cabs/split-" + std::to_string(n) + ".cab"));
    Made m = cabinet("-f", corpus("cab/cabextract-cabs/split-1.cab"));
    ASSERT_EQ(m.code, 0) << m.text;
    EXPECT_EQ(payloadOf(out + "/split-1.EXE"), parts);
    writeFile(dir / "again.cab", parts);
    m = cabinet("-f", dir / "again.cab");
    ASSERT_EQ(m.code, 0) << m.text;
    EXPECT_EQ(payloadOf(out + "/again.EXE"), parts);
}

TEST_F(Make, ExistingOutputNeedsReplaceSwitch) {
    std::string source = corpus("lzh/lha213/lh5.lzh");
    ASSERT_EQ(lzh("s -gw2", source).code, 0);
    std::string program = out + "/lh5.EXE";
    std::string first = readFile(program);
    Made m = lzh("s -jw2", source);
    EXPECT_EQ(m.code, QM_ERR_OUTPUT_EXISTS) << m.text;
    EXPECT_NE(m.text.find("-jyo"), std::string::npos) << m.text;
    EXPECT_EQ(readFile(program), first);
    ASSERT_EQ(lzh("s -jw2 -jyo", source).code, 0);
    auto t = trailerOf(program);
    ASSERT_TRUE(t);
    EXPECT_EQ(moduleOf(program, *t), Libraries::moduleBytes(QM_SFX_MODULE_WIN16));
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"lh5.EXE"}) << "no temporary file is left";

    // Letter case does not make another file, as on Windows.
    TempDir other;
    writeFile(other / "lh5.exe", "older");
    Made again = unlha(libs, command("s", source, other.path()));
    EXPECT_EQ(again.code, QM_ERR_OUTPUT_EXISTS);
    EXPECT_EQ(readFile(other / "lh5.exe"), "older");
    ASSERT_EQ(unlha(libs, command("s -jyo", source, other.path())).code, 0);
    EXPECT_EQ(listFolder(other.path()), std::vector<std::string>{"lh5.exe"});
    EXPECT_TRUE(trailerOf(other / "lh5.exe"));
}

// UnlhaNameNextProgram / CabNameNextProgram: the next command of the thread names its program so when the
// name differs from its own in letter case alone and no program of the name exists in any letter case;
// anything else is ignored, and every command call forgets it.
TEST_F(Make, ProgramTakesTheNameAskedForWhenOnlyLetterCaseDiffers) {
    using NameNext = int (*)(const char*);
    auto lzhName = reinterpret_cast<NameNext>(dlsym(libs.lzh, "UnlhaNameNextProgram"));
    auto cabName = reinterpret_cast<NameNext>(dlsym(libs.cab, "CabNameNextProgram"));
    ASSERT_TRUE(lzhName && cabName);
    const std::string source = dir / "Mixed.lzh";
    writeFile(source, readFile(corpus("lzh/lha213/lh5.lzh")));
    struct Row {
        const char* asked; // nullptr: nothing asked
        const char* present;
        std::vector<std::string> after;
    } rows[] = {
        {"MIXED.EXE", nullptr, {"MIXED.EXE"}},
        {"mixed.exe", nullptr, {"mixed.exe"}},
        {"Mixed.EXE", nullptr, {"Mixed.EXE"}},
        {nullptr, nullptr, {"Mixed.EXE"}},
        {"", nullptr, {"Mixed.EXE"}},
        {"OTHER.EXE", nullptr, {"Mixed.EXE"}}, // another name
        {"MIXED.EXE.EXE", nullptr, {"Mixed.EXE"}},
        {"..\\MIXED.EXE", nullptr, {"Mixed.EXE"}}, // a path
        {"sub/MIXED.EXE", nullptr, {"Mixed.EXE"}},
        {"MIXED.EXE", "mixed.exe", {"mixed.exe"}}, // replaced under its stored name
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.asked ? r.asked : "(nothing)");
        for (const auto& n : listFolder(out))
            unlink((out + "/" + n).c_str());
        if (r.present) writeFile(out + "/" + r.present, "older");
        if (r.asked) {
            EXPECT_EQ(lzhName(r.asked), 1);
        }
        Made m = lzh("s -gw2 -jyo", source);
        ASSERT_EQ(m.code, 0) << m.text;
        EXPECT_EQ(listFolder(out), r.after);
        EXPECT_TRUE(trailerOf(out + "/" + r.after[0]));
    }

    // Forgotten by the next command call, even one that fails.
    for (const auto& n : listFolder(out))
        unlink((out + "/" + n).c_str());
    lzhName("MIXED.EXE");
    EXPECT_EQ(lzh("s -gw2 -nosuchswitch", source).code, QM_ERR_UNKNOWN_SWITCH);
    ASSERT_EQ(lzh("s -gw2", source).code, 0);
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"Mixed.EXE"});

    // Asked on one thread, it is that thread's: another thread's command keeps the program's own name.
    unlink((out + "/Mixed.EXE").c_str());
    lzhName("MIXED.EXE");
    Made elsewhere{};
    std::thread([&] { elsewhere = lzh("s -gw2", source); }).join();
    ASSERT_EQ(elsewhere.code, 0) << elsewhere.text;
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"Mixed.EXE"});
    unlink((out + "/Mixed.EXE").c_str());
    ASSERT_EQ(lzh("s -gw2", source).code, 0);
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"MIXED.EXE"});

    // The CAB library alike.
    const std::string cabSource = dir / "Cabinet.cab";
    writeFile(cabSource, readFile(corpus("cab/cabextract-cabs/simple.cab")));
    EXPECT_EQ(cabName("CABINET.EXE"), 1);
    ASSERT_EQ(cabinet("-f", cabSource).code, 0);
    EXPECT_EQ(listFolder(out), (std::vector<std::string>{"CABINET.EXE", "MIXED.EXE"}));
}

// Commands on several threads of one process at once (the library writes a program on a helper thread
// while it verifies the archive): each program holds its own module and archive, none is lost or mixed up.
// Again in a process that may run on one processor only, where no thread watches for another's work and
// every hand-off sleeps and wakes.
TEST_F(Make, CommandsOnSeveralThreadsAtOnceEachMakeTheirOwnProgram) {
    const char* archives[] = {"h0_lh5.lzh", "h1_lh6.lzh", "h2_lh7.lzh", "h1_lh5.lzh", "h0_lh0.lzh"};
    struct Kind {
        const char* options;
        const char* module;
    } kinds[] = {{"s -gw2 -x1", QM_SFX_MODULE_WIN_GUI}, {"s -gl -x1", QM_SFX_MODULE_LINUX}};
    constexpr int threads = 6, each = 30;
    std::vector<std::string> contents;
    for (const char* a : archives)
        contents.push_back(readFile(corpus(std::string("lzh/lha_unix114i/") + a)));
    // Two whose verification takes long enough for the helper to be in the middle of its work.
    for (unsigned seed : {1u, 2u}) {
        writeFile(dir / "big.txt", sampleText((1u << 20) / seed, seed));
        std::string big = makeLzh(dir.path(), "big" + std::to_string(seed) + ".lzh", "c2o5", {"big.txt"});
        ASSERT_FALSE(big.empty());
        contents.push_back(readFile(big));
    }
    auto stem = [](int t, int k) { return "t" + std::to_string(t) + "_" + std::to_string(k); };
    for (int t = 0; t < threads; ++t)
        for (int k = 0; k < each; ++k)
            writeFile(dir / (stem(t, k) + ".lzh"), contents[(t + k) % contents.size()]);

    // Makes every program into folder; the first fault found, empty when there is none.
    auto makeAll = [&](const std::string& folder) -> std::string {
        std::vector<std::vector<Made>> made(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int k = 0; k < each; ++k)
                    made[t].push_back(
                        unlha(libs, command(kinds[t % 2].options, dir / (stem(t, k) + ".lzh"), folder)));
            });
        for (auto& th : pool)
            th.join();
        for (int t = 0; t < threads; ++t)
            for (int k = 0; k < each; ++k) {
                const std::string name = stem(t, k);
                if (made[t][k].code != 0) return name + ": " + made[t][k].text;
                std::string program = folder + "/" + name + ".EXE";
                std::string why;
                auto trailer = trailerOf(program, &why);
                if (!trailer) return name + ": " + why;
                if (moduleOf(program, *trailer) != Libraries::moduleBytes(kinds[t % 2].module))
                    return name + ": another module";
                if (payloadOf(program) != contents[(t + k) % contents.size()])
                    return name + ": another payload";
            }
        if (listFolder(folder).size() != static_cast<size_t>(threads * each))
            return "a temporary file is left";
        return {};
    };
    EXPECT_EQ(makeAll(out), "");

    const std::string single = dir / "single";
    ASSERT_EQ(mkdir(single.c_str(), 0755), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(sched_getcpu(), 0), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
        std::string fault = makeAll(single);
        if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
        _exit(fault.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Between makes the library's threads wait without using the processor: the process's CPU time over a pause
// after each make stays near nothing, whichever thread wrote the program and however long it verified.
TEST_F(Make, NoThreadUsesTheProcessorBetweenMakes) {
    struct Case {
        const char* options; // jlha's
        size_t size;
    } cases[] = {{"c2o5", 1u << 20}, {"c2o5", 200000}, {"c2o7", 60000}, {"c2z", 4u << 20}};
    auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6; // ms
    };
    std::vector<std::string> sources;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string text = "t" + std::to_string(i) + ".txt";
        writeFile(dir / text, sampleText(cases[i].size, 60 + static_cast<unsigned>(i)));
        sources.push_back(makeLzh(dir.path(), "a" + std::to_string(i) + ".lzh", cases[i].options, {text}));
        ASSERT_FALSE(sources.back().empty());
    }
    constexpr int rounds = 3;
    for (size_t i = 0; i < sources.size(); ++i) {
        double idle = 0;
        for (int r = 0; r < rounds; ++r) {
            Made m = lzh("s -gw2 -x1 -jyo", sources[i]);
            ASSERT_EQ(m.code, 0) << m.text;
            const double before = cpuNow();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            idle += cpuNow() - before;
        }
        // A sleeping thread costs microseconds; one that watches for work costs it for as long as it
        // watches.
        EXPECT_LT(idle, 1.0) << "ms of CPU time over " << rounds << " pauses after making " << sources[i];
    }
}

// Writes text to a file of /proc (a limit of the user namespace, a map); false when that fails.
bool writeProc(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// Makes this process the root of a user namespace of its own (and of a mount namespace, with flags
// CLONE_NEWNS) and sets the namespace's inotify limit (a file of /proc/sys/user) to 0. Empty when done,
// otherwise why it cannot be done here.
std::string enterUserNamespace(int flags, const char* inotifyLimit) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | flags) != 0)
        return std::string("cannot make a user namespace: ") + std::strerror(errno);
    writeProc("/proc/self/setgroups", "deny");
    if (!writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        return std::string("cannot map the user namespace: ") + std::strerror(errno);
    if (!writeProc(inotifyLimit, "0\n"))
        return std::string("cannot lower ") + inotifyLimit + ": " + std::strerror(errno);
    return {};
}

// Inotify instances this process holds.
int inotifyInstances() {
    int n = 0;
    for (const std::string& fd : listFolder("/proc/self/fd")) {
        char target[64] = {};
        if (readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1) > 0 &&
            std::string(target) == "anon_inode:inotify")
            ++n;
    }
    return n;
}

// A file another program makes in the output folder while the library works there is never taken or stood
// beside in another letter case, whatever the folder lives on and whatever inotify can give: on the local
// disk with a watch, without any inotify instance, without a watch, and in the merged folder of an overlay
// mount written to through its upper layer (which no watch on the merged folder reports). The other program
// leaves the folder's modification time as it found it, as copying tools that keep times do. Each case runs
// in a child process with its own copy of the library, in its own user or mount namespace where it needs
// one.
TEST_F(Make, AProgramNeverStandsBesideANameAnotherProgramMade) {
    enum Where { Watched, NoInotify, NoWatch, Overlay };
    const struct Case {
        Where where;
        const char* label;
    } cases[] = {{Watched, "local folder"},
                 {NoInotify, "no inotify instance"},
                 {NoWatch, "no inotify watch"},
                 {Overlay, "overlay mount"}};
    writeFile(dir / "t.txt", sampleText(5000, 70));
    const std::string archive = makeLzh(dir.path(), "t.lzh", "c2o5", {"t.txt"});
    ASSERT_FALSE(archive.empty());
    for (const char* name : {"a.lzh", "c.lzh", "b.lzh"})
        writeFile(dir / name, readFile(archive));
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string base = dir / ("case" + std::to_string(c.where));
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipefd[0]);
            // 0: held; 1: a fault; 2: the case cannot be set up here. The reason goes to the parent.
            auto end = [&](int code, const std::string& why) {
                (void)!::write(pipefd[1], why.data(), why.size());
                _exit(code);
            };
            std::string folder = base + "/out", other = folder;
            if (c.where == NoInotify || c.where == NoWatch) {
                const std::string why =
                    enterUserNamespace(0, c.where == NoInotify ? "/proc/sys/user/max_inotify_instances"
                                                               : "/proc/sys/user/max_inotify_watches");
                if (!why.empty()) end(2, why);
            } else if (c.where == Overlay) {
                if (unshare(CLONE_NEWNS) != 0)
                    end(2, std::string("cannot make a mount namespace: ") + std::strerror(errno));
                if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                    end(2, std::string("cannot make the mounts private in the test's namespace (is / a mount "
                                       "point here?): ") +
                               std::strerror(errno));
                if (mount("tmpfs", base.c_str(), "tmpfs", 0, "size=16m") != 0)
                    end(2, std::string("cannot mount a tmpfs: ") + std::strerror(errno));
                for (const char* d : {"lower", "upper", "work", "merged"})
                    mkdir((base + "/" + d).c_str(), 0755);
                const std::string opts =
                    "lowerdir=" + base + "/lower,upperdir=" + base + "/upper,workdir=" + base + "/work";
                if (mount("overlay", (base + "/merged").c_str(), "overlay", 0, opts.c_str()) != 0)
                    end(2, std::string("cannot mount an overlay: ") + std::strerror(errno));
                folder = base + "/merged/out";
                other = base + "/upper/out";
            }
            if (mkdir(folder.c_str(), 0755) != 0) end(1, "cannot make " + folder);
            // A copy of the library of its own, so that nothing the test process's copy holds is used.
            Libraries own;
            if (!own.load(dir / ("own" + std::to_string(c.where)))) end(1, own.error);
            auto make = [&](const char* source, const std::string& options) {
                return unlha(own,
                             options + " \"" + winPath(dir / source) + "\" \"" + winPath(folder) + "\\\"");
            };
            for (const char* source : {"a.lzh", "c.lzh"})
                if (Made m = make(source, "s -gw2 -x1"); m.code != 0) end(1, m.text);
            struct stat before {};
            stat(other.c_str(), &before);
            writeFile(other + "/b.exe", "another program's file");
            const timespec times[2] = {before.st_atim, before.st_mtim};
            utimensat(AT_FDCWD, other.c_str(), times, 0);
            Made b = make("b.lzh", "s -gw2 -x1");
            if (b.code != QM_ERR_OUTPUT_EXISTS)
                end(1, "made beside b.exe (code " + std::to_string(b.code) + "): " + b.text);
            if (exists(folder + "/b.EXE")) end(1, "b.EXE is there beside b.exe");
            if (auto names = listFolder(folder);
                names != std::vector<std::string>{"a.EXE", "b.exe", "c.EXE"}) {
                std::string all;
                for (const auto& n : names)
                    all += " " + n;
                end(1, "the folder holds" + all);
            }
            end(0, "");
        }
        ::close(pipefd[1]);
        std::string why;
        char buf[512];
        for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
            why.append(buf, static_cast<size_t>(n));
        ::close(pipefd[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        if (WEXITSTATUS(status) == 2) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.label + ": " + why;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << why;
    }
    if (!skipped.empty()) QM_SKIP("cases not run here: " << skipped);
}

// Without a watch, a make into a folder of many files looks each spelling of its program's name up by itself
// instead of reading the folder (whose reading costs in proportion to its size), and still never stands
// beside a name another program made in another letter case. The folder lives on a tmpfs of the test's own
// mount namespace that records every reading (strictatime): its access time, set back after the first
// make (which looks for temporary files an interrupted run left), shows whether it was read again.
TEST_F(Make, WithoutAWatchAMakeLooksNamesUpWithoutReadingTheFolder) {
    writeFile(dir / "t.txt", sampleText(5000, 72));
    const std::string archive = makeLzh(dir.path(), "t.lzh", "c2o5", {"t.txt"});
    ASSERT_FALSE(archive.empty());
    for (const char* name : {"a.lzh", "b.lzh", "c.lzh", "Doc.lzh", "\xC3\x84rger.lzh"}) // "Ärger"
        writeFile(dir / name, readFile(archive));
    const std::string base = dir / "mnt";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipefd[0]);
        // 0: as described; 1: a fault; 2: cannot be set up here. The reason goes to the parent.
        auto end = [&](int code, const std::string& why) {
            (void)!::write(pipefd[1], why.data(), why.size());
            _exit(code);
        };
        if (const std::string why = enterUserNamespace(CLONE_NEWNS, "/proc/sys/user/max_inotify_watches");
            !why.empty())
            end(2, why);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            end(2, std::string("cannot make the mounts private: ") + std::strerror(errno));
        if (mount("tmpfs", base.c_str(), "tmpfs", MS_STRICTATIME, "size=16m") != 0)
            end(2, std::string("cannot mount a tmpfs: ") + std::strerror(errno));
        const std::string folder = base + "/out";
        if (mkdir(folder.c_str(), 0755) != 0) end(1, "cannot make " + folder);
        for (int i = 0; i < 2000; ++i)
            writeFile(folder + "/present-" + std::to_string(i) + ".dat", "");
        Libraries own;
        if (!own.load(dir / "own")) end(1, own.error);
        auto make = [&](const char* source) {
            return unlha(own, "s -gw2 -x1 \"" + winPath(dir / source) + "\" \"" + winPath(folder) + "\\\"");
        };
        if (Made m = make("a.lzh"); m.code != 0) end(1, m.text);
        const timespec long_ago[2] = {{1, 0}, {0, UTIME_OMIT}};
        auto readSince = [&] {
            struct stat st {};
            return stat(folder.c_str(), &st) != 0 || st.st_atim.tv_sec != 1;
        };
        if (utimensat(AT_FDCWD, folder.c_str(), long_ago, 0) != 0 || readSince())
            end(2, "cannot set the folder's access time back");
        if (Made m = make("c.lzh"); m.code != 0) end(1, m.text);
        if (readSince()) end(1, "the folder was read to make c.EXE");
        // Another program's files in other letter cases: each is found by its spelling.
        writeFile(folder + "/b.Exe", "another program's file");
        writeFile(folder + "/dOC.exe", "another program's file");
        writeFile(folder + "/\xC3\xA4RGER.exe", "another program's file"); // "äRGER.exe"
        for (const char* source : {"b.lzh", "Doc.lzh", "\xC3\x84rger.lzh"})
            if (Made m = make(source); m.code != QM_ERR_OUTPUT_EXISTS)
                end(1, std::string("made ") + source + " beside another program's file (code " +
                           std::to_string(m.code) + "): " + m.text);
        if (readSince()) end(1, "the folder was read to find another program's files");
        for (const char* stands : {"b.EXE", "Doc.EXE", "DOC.EXE"})
            if (exists(folder + "/" + stands)) end(1, std::string(stands) + " stands beside another's file");
        if (!exists(folder + "/a.EXE") || !exists(folder + "/c.EXE")) end(1, "a.EXE or c.EXE is missing");
        end(0, "");
    }
    ::close(pipefd[1]);
    std::string why;
    char buf[512];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
        why.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == 2) QM_SKIP("not run here: " << why);
    EXPECT_EQ(WEXITSTATUS(status), 0) << why;
}

// A run of one archive sets up no inotify watch: tearing one down costs more than such a run spends on its
// work, whether the output folder is empty or holds thousands of files (where the program's name is looked
// up spelling by spelling). A run of several does, on the local disk, where inotify reports every change.
TEST_F(Make, OnlyRunsOfSeveralArchivesWatchTheOutputFolder) {
    writeFile(dir / "t.txt", sampleText(5000, 71));
    const std::string archive = makeLzh(dir.path(), "t.lzh", "c2o5", {"t.txt"});
    ASSERT_FALSE(archive.empty());
    for (const char* name : {"a.lzh", "b.lzh", "c.lzh"})
        writeFile(dir / name, readFile(archive));
    for (int present : {0, 2000}) {
        SCOPED_TRACE(std::to_string(present) + " files present");
        const std::string folder = dir / ("out" + std::to_string(present));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (int i = 0; i < present; ++i)
            writeFile(folder + "/present-" + std::to_string(i) + ".dat", "");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Libraries own;
            if (!own.load(dir / ("own" + std::to_string(present)))) _exit(10);
            auto make = [&](const char* source) {
                return unlha(own,
                             "s -gw2 -x1 \"" + winPath(dir / source) + "\" \"" + winPath(folder) + "\\\"")
                    .code;
            };
            const int inherited = inotifyInstances(); // those of the test process's copy
            if (make("a.lzh") != 0) _exit(11);
            if (inotifyInstances() != inherited) _exit(1); // one archive: none
            if (make("b.lzh") != 0 || make("c.lzh") != 0) _exit(12);
            _exit(inotifyInstances() == inherited + 1 ? 0 : 2); // several: the folder is watched
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a run of one archive watched; 2: a run of three did not";
    }
}

TEST_F(Make, MissingOrReadOnlyOutputFolder) {
    std::string source = corpus("lzh/lha213/lh5.lzh");
    Made m = unlha(libs, command("s", source, dir / "no-such-folder"));
    EXPECT_EQ(m.code, QM_ERR_NOT_WRITABLE) << m.text;

    std::string ro = dir / "ro";
    mkdir(ro.c_str(), 0755);
    if (geteuid() == 0) {
        // Root writes through permission bits: a read-only file system is the real refusal.
        if (mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
            QM_SKIP("cannot mount a read-only tmpfs here: " << std::strerror(errno));
    } else {
        chmod(ro.c_str(), 0555);
    }
    m = unlha(libs, command("s", source, ro));
    EXPECT_EQ(m.code, QM_ERR_NOT_WRITABLE) << m.text;
    EXPECT_TRUE(listFolder(ro).empty());
    if (geteuid() == 0) umount2(ro.c_str(), MNT_DETACH);
}

// A full disk: 0x8005, and neither the program nor its temporary file is left on it.
TEST_F(Make, FullDiskLeavesNoPartialFile) {
    if (geteuid() != 0) QM_SKIP("mounting a small tmpfs needs root (running as uid " << geteuid() << ")");
    std::string small = dir / "small";
    mkdir(small.c_str(), 0755);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        QM_SKIP("cannot mount a tmpfs here (needs root): " << std::strerror(errno));
    // The 84 KB archive does not fit in 64 KB.
    std::string source = corpus("lzh/lha213/lh5_long.lzh");
    Made m = unlha(libs, command("s -gw2", source, small));
    EXPECT_EQ(m.code, QM_ERR_DISK_FULL) << m.text;
    EXPECT_TRUE(listFolder(small).empty());
    // A small one still fits afterwards: the space was given back.
    m = unlha(libs, command("s -gw2", corpus("lzh/lha213/lh5.lzh"), small));
    EXPECT_EQ(m.code, 0) << m.text;
    EXPECT_TRUE(trailerOf(small + "/lh5.EXE"));
    m = unlha(libs, command("s -gw2", corpus("lzh/lha_unix114i/lh6_long.lzh"), small));
    EXPECT_EQ(m.code, QM_ERR_DISK_FULL) << m.text;
    for (const auto& name : listFolder(small))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    umount2(small.c_str(), MNT_DETACH);
}

// The module is kept open between makes: each make still takes the module as the folder holds it then,
// whether it was replaced under its name, written in place (longer, or to the same length and time),
// removed or replaced by a folder; and it is taken again once it is back.
TEST_F(Make, ModuleChangedBetweenMakesIsTakenAsItIsNow) {
    const std::string module = libs.folder + "/" + QM_SFX_MODULE_WIN_GUI;
    const std::string source = corpus("lzh/lha213/lh5.lzh");
    auto makeNow = [&] { return lzh("s -gw2 -jyo", source); };
    auto madeWith = [&](const std::string& bytes) {
        Made m = makeNow();
        ASSERT_EQ(m.code, 0) << m.text;
        auto t = trailerOf(out + "/lh5.EXE");
        ASSERT_TRUE(t);
        EXPECT_EQ(moduleOf(out + "/lh5.EXE", *t), bytes);
        EXPECT_EQ(payloadOf(out + "/lh5.EXE"), readFile(source));
    };
    madeWith(Libraries::moduleBytes(QM_SFX_MODULE_WIN_GUI));

    // Replaced under its name by a new file of the same size.
    std::string other = Libraries::moduleBytes(QM_SFX_MODULE_WIN_GUI);
    other[other.size() - 1] = 'X';
    writeFile(module + ".new", other);
    ASSERT_EQ(rename((module + ".new").c_str(), module.c_str()), 0);
    madeWith(other);

    // Written in place, longer.
    const std::string longer = other + std::string(5000, 'L');
    writeFile(module, longer);
    madeWith(longer);

    // Written in place to the same length with its times put back: the bytes are read anew each make.
    struct stat before {};
    ASSERT_EQ(stat(module.c_str(), &before), 0);
    std::string same = longer;
    same[same.size() - 2] = 'Y';
    writeFile(module, same);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, module.c_str(), times, 0), 0);
    madeWith(same);

    // Removed, then a folder of that name, then back.
    ASSERT_EQ(unlink(module.c_str()), 0);
    Made m = makeNow();
    EXPECT_EQ(m.code, QM_ERR_MODULE_MISSING) << m.text;
    EXPECT_NE(m.text.find("is not installed beside the library"), std::string::npos) << m.text;
    ASSERT_EQ(mkdir(module.c_str(), 0755), 0);
    m = makeNow();
    EXPECT_EQ(m.code, QM_ERR_MODULE_MISSING) << m.text;
    EXPECT_NE(m.text.find("is not a regular file"), std::string::npos) << m.text;
    ASSERT_EQ(rmdir(module.c_str()), 0);
    writeFile(module, Libraries::moduleBytes(QM_SFX_MODULE_WIN_GUI));
    madeWith(Libraries::moduleBytes(QM_SFX_MODULE_WIN_GUI));
}

// A file in a module's place that is no module of ours is refused before any program is written: empty, a
// text, an executable of the wrong format, one without the trailer magic its code would look for, a FIFO
// (which must not hang the make: a writer that comes and goes would let a blocking open through).
TEST_F(Make, FilesThatAreNoModuleAreRefused) {
    const std::string source = corpus("lzh/lha213/lh5.lzh");
    const std::string elf = Libraries::moduleBytes(QM_SFX_MODULE_LINUX);
    std::string noMark = Libraries::moduleBytes(QM_SFX_MODULE_WIN_GUI);
    noMark.replace(noMark.find(QM_SFX_MAGIC), std::strlen(QM_SFX_MAGIC), "NOTAMARK");
    struct Case {
        const char* what;
        const char* options;
        const char* module;
        std::string bytes; // the file in the module's place; a FIFO when fifo
        bool fifo;
        const char* says;
    } cases[] = {
        {"empty", "s -gl", QM_SFX_MODULE_LINUX, "", false, "0 bytes long, too short"},
        {"a text", "s -gl", QM_SFX_MODULE_LINUX, std::string(200, 't'), false, "is not an ELF program"},
        {"ELF for PE", "s -gw2", QM_SFX_MODULE_WIN_GUI, elf, false, "is not a PE program"},
        {"ELF for NE", "s -jw2", QM_SFX_MODULE_WIN16, elf, false, "is not an NE program"},
        {"ELF for MZ", "s", QM_SFX_MODULE_DOS, elf, false, "is not an MZ program"},
        {"no mark", "s -gw2", QM_SFX_MODULE_WIN_GUI, noMark, false, "not an extractor of this build"},
        {"a FIFO", "s -gl", QM_SFX_MODULE_LINUX, "", true, "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = libs.folder + "/" + c.module;
        const std::string good = readFile(path);
        ASSERT_EQ(unlink(path.c_str()), 0);
        std::atomic<bool> done{false};
        std::thread writer;
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            writer = std::thread([&] {
                while (!done) {
                    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        close(fd);
                        return;
                    }
                    sched_yield();
                }
            });
        } else {
            writeFile(path, c.bytes);
        }
        Made m = lzh(c.options, source);
        done = true;
        if (writer.joinable()) writer.join();
        EXPECT_EQ(m.code, QM_ERR_MODULE_MISSING) << m.text;
        EXPECT_NE(m.text.find(c.says), std::string::npos) << m.text;
        EXPECT_NE(m.text.find(path), std::string::npos) << m.text;
        EXPECT_EQ(listFolder(out), std::vector<std::string>{});
        ASSERT_EQ(unlink(path.c_str()), 0);
        writeFile(path, good);
    }
    EXPECT_EQ(lzh("s -gl", source).code, 0) << "the modules are back";
}

TEST_F(Make, MissingModuleIsReported) {
    Libraries partial;
    ASSERT_TRUE(
        partial.load(dir / "partial", {QM_SFX_MODULE_WIN_CONSOLE, QM_SFX_MODULE_DOS, QM_SFX_MODULE_WIN16}))
        << partial.error;
    Made m = unlha(partial, command("s -gc2", corpus("lzh/lha213/lh5.lzh"), out));
    EXPECT_EQ(m.code, QM_ERR_MODULE_MISSING) << m.text;
    EXPECT_NE(m.text.find(QM_SFX_MODULE_WIN_CONSOLE), std::string::npos) << m.text;
    m = unlha(partial, command("s -jw2", corpus("lzh/lha213/lh5.lzh"), out));
    EXPECT_EQ(m.code, QM_ERR_MODULE_MISSING) << m.text;
    EXPECT_NE(m.text.find(QM_SFX_MODULE_WIN16), std::string::npos) << m.text;
    EXPECT_EQ(unlha(partial, command("s", corpus("lzh/lha213/lh5.lzh"), out)).code, QM_ERR_MODULE_MISSING);
    EXPECT_EQ(unlha(partial, command("s -gw2", corpus("lzh/lha213/lh5.lzh"), out)).code, 0);
}

// -gu0 leaves out what the chosen module cannot extract and counts it; -gu1 keeps everything.
class LeaveOut : public Make {
protected:
    void SetUp() override {
        Make::SetUp();
        QM_REQUIRE_JLHA();
        if (!haveTool("lhasa")) QM_SKIP("lhasa is not installed (scripts/setup installs it)");
        writeFile(work / "a6.txt", sampleText(20000, 1));
        writeFile(work / "c6.txt", sampleText(9000, 2));
        writeFile(work / "b5.txt", sampleText(15000, 3));
        writeFile(work / "d0.txt", sampleText(3000, 4));
        // One archive of entries with -lh6-, -pm1-, -lh5-, -lh0- and -lz5-: jlha writes one method per run,
        // so the runs' entries are chained (with the first two entries of PMarc's -pm1-, which the DOS module
        // does not decode, and a corpus archive of LArc's -lz5-, which it does) and closed by one end byte.
        std::string a = makeLzh(work.path(), "a.lzh", "c2o6", {"a6.txt", "c6.txt"});
        std::string b = makeLzh(work.path(), "b.lzh", "c1o5", {"b5.txt"});
        std::string c = makeLzh(work.path(), "c.lzh", "c0z", {"d0.txt"});
        ASSERT_FALSE(a.empty() || b.empty() || c.empty());
        auto body = [](const std::string& p) {
            std::string s = readFile(p);
            return s.substr(0, s.size() - 1);
        };
        mixed = work / "mixed.lzh";
        writeFile(mixed, body(a) + lzhforms::firstEntries(readFile(corpus("lzh/generated/pm1/pm1.pma")), 2) +
                             body(b) + body(c) + body(corpus("lzh/lengths/lz5-64k.lzs")) +
                             std::string(1, '\0'));
        ASSERT_EQ(lhasaNames(mixed),
                  (std::vector<std::string>{"a6.txt", "c6.txt", "data_00.bin", "data_01.bin", "b5.txt",
                                            "d0.txt", "65536.bin"}));
    }
    TempDir work;
    std::string mixed;
};

TEST_F(LeaveOut, DosModuleDropsWhatItCannotDecode) {
    // The Win16 button's text: that module extracts with the DOS module's code, so it leaves out the same.
    Made w16 = lzh("s -+ -jw2 -jyo -x1  -y1 -gm1 -gu0", mixed);
    ASSERT_EQ(w16.code, 2) << w16.text;
    EXPECT_NE(w16.text.find("DATA_00.BIN (-pm1-), DATA_01.BIN (-pm1-)"), std::string::npos) << w16.text;
    auto wt = trailerOf(out + "/mixed.EXE");
    ASSERT_TRUE(wt);
    EXPECT_EQ(wt->entry_count, 5u);
    ASSERT_EQ(unlink((out + "/mixed.EXE").c_str()), 0);
    Made m = lzh("s -+ -jyo -x1  -y1 -gm1 -gu0", mixed);
    ASSERT_EQ(m.code, 2) << m.text;
    EXPECT_NE(m.text.find("DATA_00.BIN (-pm1-), DATA_01.BIN (-pm1-)"), std::string::npos) << m.text;
    // LArc's -lz5- is the DOS module's own now: it stays.
    EXPECT_EQ(m.text.find("65536.BIN"), std::string::npos) << m.text;
    std::string program = out + "/mixed.EXE";
    auto t = trailerOf(program);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->entry_count, 5u);
    EXPECT_EQ(t->flags & QM_SFX_FLAG_KEPT_UNSUPPORTED, 0);
    writeFile(work / "kept.lzh", payloadOf(program));
    EXPECT_EQ(lhasaNames(work / "kept.lzh"),
              (std::vector<std::string>{"a6.txt", "c6.txt", "b5.txt", "d0.txt", "65536.bin"}));
    qm::test::Ran r = qm::test::run({"lhasa", "t", work / "kept.lzh"}, {.mergeOutput = true});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(libs.UnlhaCheckArchive(winPath(program).c_str(), 1), 1);
}

TEST_F(LeaveOut, KeepingOrCapableModulesLeaveNothingOut) {
    for (const char* options : {"s -gu1", "s -gw2 -gu0", "s -gc2 -gu0", "s -gl -gu0", "s -jw2 -gu1"}) {
        Made m = lzh(std::string(options) + " -jyo", mixed);
        ASSERT_EQ(m.code, 0) << options << ": " << m.text;
        auto t = trailerOf(out + "/mixed.EXE");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->entry_count, 7u) << options;
        EXPECT_EQ(payloadOf(out + "/mixed.EXE"), readFile(mixed)) << options;
    }
}

// An archive whose every entry -gu0 would leave out would give a program that holds nothing: refused, saying
// how many and why.
TEST_F(LeaveOut, EverythingLeftOutIsRefused) {
    Made m = lzh("s -gu0", corpus("lzh/generated/pm1/pm1.pma"));
    ASSERT_EQ(m.code, QM_ERR_ALL_LEFT_OUT) << m.text;
    EXPECT_NE(m.text.find("all 32 entries would be left out (-gu0)"), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("DATA_00.BIN (-pm1-)"), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("use -gu1"), std::string::npos) << m.text;
    EXPECT_TRUE(listFolder(out).empty());
    EXPECT_EQ(lzh("s -gu1", corpus("lzh/generated/pm1/pm1.pma")).code, 0);
}

TEST_F(LeaveOut, ShiftJisNamesAreReportedReadably) {
    writeFile(work / "\xE6\x97\xA5\xE6\x9C\xAC.txt", sampleText(4000, 9));
    std::string stored = makeLzh(work.path(), "stored.lzh", "c1zy", {"\xE6\x97\xA5\xE6\x9C\xAC.txt"});
    ASSERT_FALSE(stored.empty());
    // The stored -lh0- entry becomes -lh3- (a method no decoder here knows, so the DOS module lacks it): the
    // method in the level-1 header changes, and its checksum with it.
    std::string bytes = readFile(stored);
    ASSERT_EQ(bytes.substr(2, 5), "-lh0-");
    bytes.replace(2, 5, "-lh3-");
    bytes[1] = static_cast<char>(static_cast<unsigned char>(bytes[1]) + ('3' - '0'));
    // jlha's level-1 headers carry a header CRC in an extended header (type 0): it covers the method too.
    {
        auto u16 = [&](size_t at) {
            return size_t(static_cast<unsigned char>(bytes[at])) |
                   size_t(static_cast<unsigned char>(bytes[at + 1])) << 8;
        };
        size_t pos = static_cast<unsigned char>(bytes[0]) + 2u, crcAt = 0;
        for (size_t next = u16(pos - 2); next; next = u16(pos - 2)) {
            if (bytes[pos] == 0) crcAt = pos + 1;
            pos += next;
        }
        if (crcAt) {
            bytes[crcAt] = bytes[crcAt + 1] = 0;
            uint16_t crc = 0;
            for (size_t i = 0; i < pos; ++i) {
                crc ^= static_cast<unsigned char>(bytes[i]);
                for (int k = 0; k < 8; ++k)
                    crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                                    : static_cast<uint16_t>(crc >> 1);
            }
            bytes[crcAt] = static_cast<char>(crc & 0xFF);
            bytes[crcAt + 1] = static_cast<char>(crc >> 8);
        }
    }
    std::string sj = work / "sj.lzh";
    writeFile(sj, bytes);
    ASSERT_NE(readFile(sj).find("\x93\xFA\x96\x7B"), std::string::npos);
    if (haveTool("lhasa")) {
        EXPECT_EQ(lhasaNames(sj).size(), 1u) << "lhasa refuses the changed header";
    }
    Made m = lzh("s -gu0", sj);
    ASSERT_EQ(m.code, QM_ERR_ALL_LEFT_OUT) << m.text;
    EXPECT_NE(m.text.find("\xE6\x97\xA5\xE6\x9C\xAC.txt"), std::string::npos) << m.text;
}

// With the real Linux extractor module (once it is built): the program runs and gives back the files.
TEST_F(Make, RealLinuxModuleExtracts) {
    std::string real = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + QM_SFX_MODULE_LINUX;
    if (!exists(real)) QM_SKIP(QM_SFX_MODULE_LINUX << " is not built yet");
    writeFile(libs.folder + "/" + QM_SFX_MODULE_LINUX, readFile(real));
    Made m = lzh("s -gl -x1 -y1", corpus("lzh/lha_unix114i/h2_lh7.lzh"));
    ASSERT_EQ(m.code, 0) << m.text;
    std::string program = out + "/h2_lh7.EXE";
    chmod(program.c_str(), 0755);
    TempDir target;
    qm::test::Ran r = qm::test::run({program, "-d", target.path(), "-y", "-q"}, {.mergeOutput = true});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(listFolder(target.path()).empty());
    if (haveTool("lhasa")) {
        TempDir ref;
        qm::test::run({"lhasa", "xq", corpus("lzh/lha_unix114i/h2_lh7.lzh")},
                      {.cwd = ref.path(), .mergeOutput = true});
        for (const auto& name : listFolder(ref.path()))
            EXPECT_EQ(readFile(target / name), readFile(ref / name)) << name;
    }

    // A cabinet of MSZIP, Quantum and LZX folders, and an LZH payload rewritten by -gu0.
    if (haveTool("cabextract")) {
        ASSERT_EQ(cabinet("-f -gl", corpus("cab/cabextract-cabs/mixed.cab")).code, 0);
        std::string cabProgram = out + "/mixed.EXE";
        chmod(cabProgram.c_str(), 0755);
        TempDir fromProgram, ref;
        qm::test::Ran x =
            qm::test::run({cabProgram, "-d", fromProgram.path(), "-y", "-q"}, {.mergeOutput = true});
        EXPECT_EQ(x.code, 0) << x.out;
        ASSERT_EQ(
            qm::test::run({"cabextract", "-q", "-d", ref.path(), corpus("cab/cabextract-cabs/mixed.cab")},
                          {.mergeOutput = true})
                .code,
            0);
        EXPECT_EQ(listFolder(fromProgram.path()), listFolder(ref.path()));
        for (const auto& name : listFolder(ref.path()))
            EXPECT_EQ(readFile(fromProgram / name), readFile(ref / name)) << name;
    }
}

// Forms that archivers of other systems write, from our own generators: every kind of program is made
// from each (the DOS module leaves out what it cannot read), lhasa reads them as the form says, and the
// real Linux module extracts exactly the form's tree.
TEST_F(Make, ArchivesOfOtherSystemsMakeForEveryKind) {
    std::string real = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + QM_SFX_MODULE_LINUX;
    bool haveLinux = exists(real);
    if (haveLinux) writeFile(libs.folder + "/" + QM_SFX_MODULE_LINUX, readFile(real));
    TempDir work;
    for (const auto& f : lzhforms::forms()) {
        std::string src = work / f.name;
        writeFile(src, f.bytes);
        // The entries: every file, and every folder with nothing below it (only a folder entry makes one).
        std::vector<std::string> names;
        for (auto it = f.tree.begin(); it != f.tree.end(); ++it) {
            auto next = std::next(it);
            bool below = next != f.tree.end() && next->first.rfind(it->first, 0) == 0;
            if (it->first.back() != '/' || !below) names.push_back(it->first);
        }
        if (haveTool("lhasa")) {
            // lhasa lowers names of capitals only (a known fault of the reference): compared case-blind.
            // It lists a Mac full path with its leading separator, and extracts it relative.
            auto lower = [](std::vector<std::string> v) {
                for (auto& n : v) {
                    for (char& c : n)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    if (!n.empty() && n[0] == '/') n.erase(0, 1);
                }
                return v;
            };
            auto listed = lower(lhasaNames(src));
            std::sort(listed.begin(), listed.end());
            // Folder entries are listed too ("docs/"): like the names, only those with nothing below them.
            for (size_t i = 0; i + 1 < listed.size();)
                if (listed[i].back() == '/' && listed[i + 1].rfind(listed[i], 0) == 0)
                    listed.erase(listed.begin() + static_cast<long>(i));
                else
                    ++i;
            auto want = lower(names);
            std::sort(want.begin(), want.end());
            EXPECT_EQ(listed, want) << f.name << " (" << f.note << ")";
            EXPECT_EQ(qm::test::run({"lhasa", "t", src}, {.mergeOutput = true}).code, 0) << f.name;
        }
        EXPECT_EQ(libs.UnlhaCheckArchive(winPath(src).c_str(), 1), 1) << f.name;
        std::string stem = f.name.substr(0, f.name.size() - 4);
        std::string program = out + "/" + stem + ".EXE";
        // Entries: the folder entries count too.
        size_t entries = 0;
        qm_lzh_span walked{};
        qm_lzh_walk(
            reinterpret_cast<const unsigned char*>(f.bytes.data()), f.bytes.size(), 0,
            [](const qm_lzh_entry*, void* n) {
                ++*static_cast<size_t*>(n);
                return 0;
            },
            &entries, &walked);
        for (const char* kind : {"", "-gl", "-gw2", "-jw2"}) {
            Made m = lzh(std::string("s ") + kind + " -jyo -gu0", src);
            // The DOS module and the Win16 module (the DOS module's code) read headers of up to 4096 bytes,
            // and they leave MacBinary wrappers on: such entries are left out, and the result is their count.
            bool dos = kind[0] == 0 || std::string(kind) == "-jw2";
            size_t leftOut = dos ? (f.name == "big-header.lzh" ? 1 : 0) + f.dosLeftOut.size() : 0;
            EXPECT_EQ(m.code, static_cast<int>(leftOut)) << f.name << " " << kind << ": " << m.text;
            if (leftOut) {
                EXPECT_NE(m.text.find("left out " + std::to_string(leftOut)), std::string::npos) << m.text;
            }
            auto t = trailerOf(program);
            ASSERT_TRUE(t) << f.name << " " << kind;
            EXPECT_EQ(t->entry_count, entries - leftOut) << f.name << " " << kind;
        }
        if (!f.dosLeftOut.empty() && f.name == "mac-binary.lzh") {
            // Kept (-gu1), the DOS module would write the wrapped file: refused.
            Made m = lzh("s -jyo -gu1", src);
            EXPECT_EQ(m.code, QM_ERR_DAMAGED) << m.text;
            EXPECT_NE(m.text.find("MacBinary"), std::string::npos) << m.text;
        }
        if (f.name == "big-header.lzh") {
            // The DOS module reads headers of up to 4096 bytes: kept (-gu1), the program could not be read.
            Made m = lzh("s -jyo -gu1", src);
            EXPECT_EQ(m.code, QM_ERR_DAMAGED) << m.text;
            EXPECT_NE(m.text.find("reads headers of up to 4096 bytes"), std::string::npos) << m.text;
        }
        if (!haveLinux) continue;
        ASSERT_EQ(lzh("s -gl -jyo -x1 -gu0", src).code, 0) << f.name;
        chmod(program.c_str(), 0755);
        TempDir target;
        qm::test::Ran r = qm::test::run({program, "-d", target.path(), "-y", "-q"}, {.mergeOutput = true});
        EXPECT_EQ(r.code, 0) << f.name << ": " << r.out;
        for (const auto& [path, data] : f.tree) {
            if (path.back() == '/') {
                EXPECT_TRUE(exists(target / path)) << f.name << " " << path;
                continue;
            }
            EXPECT_EQ(exists(target / path) ? readFile(target / path) : "(missing)", data)
                << f.name << " " << path;
        }
    }
}

// Files below root, names folded to lower case (lhasa lowers all-capital MS-DOS names; we keep them as
// stored) -> content.
std::map<std::string, std::string> foldedTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        std::string rel = std::filesystem::relative(it->path(), root).string();
        for (char& c : rel)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        tree[rel] = readFile(it->path().string());
    }
    return tree;
}

// Real archives of Mac LHA (MacBinary inside the entries, stored and -lh1- among them), Amiga LhA 1.22
// (folder names without their closing separator), PMarc, LArc and others, from lhasa's test data: each
// makes a Linux program that extracts what lhasa extracts, other systems' self-extractors included.
TEST_F(Make, LhasaTestArchivesOfOtherSystemsExtractAsLhasaDoes) {
    std::string real = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + QM_SFX_MODULE_LINUX;
    if (!exists(real)) QM_SKIP(QM_SFX_MODULE_LINUX << " is not built yet");
    if (!haveTool("lhasa")) QM_SKIP("lhasa is not installed");
    writeFile(libs.folder + "/" + QM_SFX_MODULE_LINUX, readFile(real));
    const auto faults = lzhforms::lhasaArchiveFaults();
    TempDir work;
    int compared = 0, macBinary = 0;
    for (const auto& folder : lzhforms::lhasaArchiveFolders()) {
        std::string dir = std::string(QUILLMARK_LHASA_ARCHIVES) + "/" + folder;
        ASSERT_TRUE(exists(dir)) << dir;
        for (const auto& file : listFolder(dir)) {
            if (file == "README") continue;
            std::string src = dir + "/" + file, key = folder + "/" + file;
            SCOPED_TRACE(key);
            // The library takes archives by their contents; the name only names the program.
            std::string stem = folder + "_" + file.substr(0, file.find('.'));
            std::string copy = work / (stem + ".lzh");
            writeFile(copy, readFile(src));
            Made m = lzh("s -gl -jyo -gu0", copy);
            ASSERT_EQ(m.code, 0) << m.text;
            std::string program = out + "/" + stem + ".EXE";
            chmod(program.c_str(), 0755);
            TempDir target, ref;
            qm::test::Ran r =
                qm::test::run({program, "-d", target.path(), "-y", "-q"}, {.mergeOutput = true});
            EXPECT_EQ(r.code, 0) << r.out;
            qm::test::Ran l = qm::test::run({"lhasa", "xq", src}, {.cwd = ref.path(), .mergeOutput = true});
            auto ours = foldedTree(target.path());
            EXPECT_FALSE(ours.empty());
            if (auto fault = faults.find(key); fault != faults.end()) {
                EXPECT_TRUE(foldedTree(ref.path()).empty()) << "lhasa no longer: " << fault->second;
                continue;
            }
            EXPECT_EQ(l.code, 0) << l.out;
            EXPECT_EQ(ours, foldedTree(ref.path()));
            ++compared;
            // Mac LHA's wrapped entries (OS id 'm', level 1 and 2, not the "_nm_" ones): the file is its data
            // fork, 128 bytes and more shorter than the entry.
            if (folder == "maclha_224" && file[1] != '0' && file.find("_nm_") == std::string::npos) {
                for (const auto& [name, data] : ours) {
                    qm_lzh_entry e{};
                    std::string bytes = readFile(src);
                    qm_lzh_span walked{};
                    size_t seen = 0;
                    struct First {
                        qm_lzh_entry* e;
                        size_t* seen;
                    } first{&e, &seen};
                    qm_lzh_walk(
                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0,
                        [](const qm_lzh_entry* entry, void* c) {
                            auto* f = static_cast<First*>(c);
                            if ((*f->seen)++ == 0) *f->e = *entry;
                            return 1;
                        },
                        &first, &walked);
                    ASSERT_EQ(seen, 1u);
                    EXPECT_LE(data.size() + 128, e.original_length) << name;
                    ++macBinary;
                }
            }
            ::unlink(program.c_str());
        }
    }
    EXPECT_GE(compared, 90);
    EXPECT_EQ(macBinary, 10);
}

// The log says how many symbolic links the chosen kind will not create: all of them where it makes none,
// for Linux those whose targets lead outside the folder.
TEST_F(Make, LogCountsTheLinksTheKindWillNotCreate) {
    struct Case {
        const char* archive;
        const char* options;
        const char* said; // "" when the log has no such line
    } cases[] = {
        {"h2_symlink.lzh", "s -jyo -gl -x1", ""},
        {"h2_symlink3.lzh", "s -jyo -gl -x1",
         "1 symbolic link: the Linux console extractor will not create it (its target leads outside"},
        {"h2_symlink.lzh", "s -jyo -gc2 -x1",
         "1 symbolic link: the Windows console extractor will not create it"},
        {"h2_symlink.lzh", "s -jyo -x1", "1 symbolic link: the DOS extractor will not create it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.options);
        Made m = lzh(c.options, corpus(std::string("lzh/lha_unix114i/") + c.archive));
        ASSERT_EQ(m.code, 0) << m.text;
        if (*c.said)
            EXPECT_NE(m.text.find(c.said), std::string::npos) << m.text;
        else
            EXPECT_EQ(m.text.find("symbolic link"), std::string::npos) << m.text;
    }
}

// "Made" means "extracts": every archive of the corpus and of the generators that the library accepts
// gives a Linux program whose -t passes, archives with symbolic links too (a link has no data to fail).
// Entries of unsafe names are left out by the maker.
TEST_F(Make, EveryAcceptedArchiveGivesAProgramWhoseTestPasses) {
    std::string real = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + QM_SFX_MODULE_LINUX;
    if (!exists(real)) QM_SKIP(QM_SFX_MODULE_LINUX << " is not built yet");
    writeFile(libs.folder + "/" + QM_SFX_MODULE_LINUX, readFile(real));
    TempDir work;
    std::vector<std::string> sources;
    for (const auto& f : lzhforms::forms()) {
        writeFile(work / f.name, f.bytes);
        sources.push_back(work / f.name);
    }
    std::vector<std::string> folders = {corpus("lzh")};
    while (!folders.empty()) {
        std::string d = folders.back();
        folders.pop_back();
        for (const auto& n : listFolder(d)) {
            struct stat st {};
            if (stat((d + "/" + n).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode))
                folders.push_back(d + "/" + n);
            else if (n != "README" && n != "README.md")
                sources.push_back(d + "/" + n);
        }
    }
    int made = 0;
    for (const auto& src : sources) {
        std::string file = src.substr(src.find_last_of('/') + 1);
        Made m = lzh("s -gl -jyo -gu0", src);
        if (m.code < 0 || m.code > 32767) continue; // refused: nothing to test
        std::string stem = file.substr(0, file.find_last_of('.'));
        std::string program = out + "/" + stem + ".EXE";
        ASSERT_TRUE(exists(program)) << src << ": " << m.text;
        chmod(program.c_str(), 0755);
        qm::test::Ran r = qm::test::run({program, "-t", "-q"}, {.mergeOutput = true});
        EXPECT_EQ(r.code, 0) << src << ": " << r.out;
        ::unlink(program.c_str());
        ++made;
    }
    EXPECT_GE(made, 80);
}

} // namespace

namespace {

// Archives with bytes changed at random (seeded, so the same every run): every call returns a known code,
// a made program always has a valid trailer over the archive it found, and a refusal leaves nothing behind.
TEST_F(Make, MutatedArchivesNeverCrashOrLeaveDebris) {
    const char* sources[] = {"lzh/lha_unix114i/h2_lh5.lzh",
                             "lzh/lhmelt_16536/h1_lh1.lzh",
                             "lzh/lharc113/sfx.com",
                             "lzh/lha_unix114i/h0_lh6.lzh",
                             "lzh/generated/pm1/pm1.pma",
                             "lzh/lengths/lz5-64k.lzs",
                             "cab/cabextract-cabs/mixed.cab",
                             "cab/cabextract-cabs/search.cab",
                             "cab/cabextract-cabs/large-files-cab.cab"};
    const std::vector<int> known = {0, 1, QM_ERR_NOT_ARCHIVE, QM_ERR_DAMAGED, QM_ERR_MULTIPART};
    unsigned x = 12345;
    auto next = [&] { return x = x * 1103515245u + 12345u, x >> 8; };
    int made = 0, refused = 0;
    for (const char* f : sources) {
        bool isCab = std::string(f).rfind("cab/", 0) == 0;
        std::string original = readFile(corpus(f));
        ASSERT_FALSE(original.empty()) << f;
        for (int round = 0; round < 60; ++round) {
            std::string bytes = original;
            int changes = 1 + static_cast<int>(next() % 4);
            for (int k = 0; k < changes; ++k) {
                // Mostly the first bytes (headers), sometimes anywhere.
                size_t span = (next() % 3 == 0) ? bytes.size() : std::min<size_t>(bytes.size(), 128);
                bytes[next() % span] = static_cast<char>(next());
            }
            if (next() % 5 == 0) bytes.resize(next() % bytes.size());
            std::string path = dir / (isCab ? "m.cab" : "m.lzh");
            writeFile(path, bytes);
            Made m = isCab ? cabinet("-f -jyo", path) : lzh("s -gw2 -gu0 -jyo", path);
            ASSERT_NE(std::find(known.begin(), known.end(), m.code), known.end())
                << f << " round " << round << ": code " << m.code << ": " << m.text;
            if (m.code == 0 || m.code == 1) {
                ++made;
                std::string why;
                EXPECT_TRUE(trailerOf(out + "/m.EXE", &why)) << f << " round " << round << ": " << why;
                unlink((out + "/m.EXE").c_str());
            } else {
                ++refused;
            }
            EXPECT_TRUE(listFolder(out).empty()) << f << " round " << round;
        }
    }
    EXPECT_GT(refused, 50);
    EXPECT_GT(made, 10) << "changes outside headers and data of real archives are still found";
}

} // namespace

namespace {

// Names the module would refuse: -gu0 leaves out exactly those entries (named, with the reason, and
// counted) and the program then extracts the rest with exit 0; -gu1 makes no program and says why. Names
// worked out as the module works them out: Unix archives, so a leading '/' is an absolute path.
TEST_F(Make, EntriesWithNamesTheModuleRefusesAreLeftOutOrRefused) {
    struct Case {
        const char* name;
        const char* written; // the path the Linux module writes; "" where it refuses the name
        bool windowsRefuses;
        const char* reason; // the maker's text where a module refuses it
        const char* shown;  // the name as the maker's log shows it
    };
    const Case cases[] = {
        {"ok.txt", "ok.txt", false, "", "ok.txt"},
        {"../x", "", true, "the name holds a '..' component", "../x"},
        // Leading separators are dropped, as lhasa and the DOS and Win16 modules do: inside the target.
        {"/abs", "abs", false, "", "abs"},
        {"//twice", "twice", false, "", "twice"},
        {"\\back", "back", false, "", "back"},
        // Not a way out of the target either.
        {"/../up", "", true, "the name holds a '..' component", "../up"},
        {"a/../../b", "", true, "the name holds a '..' component", "a/../../b"},
        {"con.txt", "con.txt", true, "the name is a device name", "con.txt"},
        // Windows drops a trailing dot (as Windows itself does) and refuses a trailing blank.
        {"name.", "name.", false, "", "name."},
        {"blank ", "blank ", true, "a name component ends with a dot or a blank", "blank "},
        // Control characters are written in the visible %XX form, not refused.
        {"ctl\x01\x1b.txt", "ctl%01%1B.txt", false, "", "ctl%01%1B.txt"},
        // So are bidirectional and zero-width characters: the name on the disk is the name shown, never
        // "invoice_exe.txt" for a program.
        {"invoice_\xE2\x80\xAEtxt.exe", "invoice_%E2%80%AEtxt.exe", false, "", "invoice_%E2%80%AEtxt.exe"},
        {"zero\xE2\x80\x8Bwidth.txt", "zero%E2%80%8Bwidth.txt", false, "", "zero%E2%80%8Bwidth.txt"},
    };
    // The maker's log names the entries the module writes under an escaped name.
    const std::vector<std::string> renamed = {"ctl%01%1B.txt", "invoice_%E2%80%AEtxt.exe",
                                              "zero%E2%80%8Bwidth.txt"};
    std::string archive;
    for (size_t i = 0; i < std::size(cases); ++i)
        archive += lzhforms::levelOneEntry(1, cases[i].name, "entry " + std::to_string(i) + "\n", 'U');
    archive += '\0';
    std::string src = dir / "names.lzh";
    writeFile(src, archive);
    std::string program = out + "/names.EXE";
    std::string real = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + QM_SFX_MODULE_LINUX;
    bool haveLinux = exists(real);
    if (haveLinux) writeFile(libs.folder + "/" + QM_SFX_MODULE_LINUX, readFile(real));

    for (const char* kind : {"-gl", "-gc2", "-gw2"}) {
        bool windows = std::string(kind) != "-gl";
        SCOPED_TRACE(kind);
        int refused = 0;
        for (const auto& c : cases)
            refused += (windows ? c.windowsRefuses : !*c.written) ? 1 : 0;
        Made m = lzh(std::string("s -jyo -gu0 ") + kind, src);
        ASSERT_EQ(m.code, refused) << m.text;
        std::string line = m.text.substr(m.text.find("left out " + std::to_string(refused) + " entries"));
        line = line.substr(0, line.find('\n'));
        for (const auto& c : cases) {
            bool left = windows ? c.windowsRefuses : !*c.written;
            std::string named = std::string(c.shown) + " (" + c.reason + ")";
            if (left)
                EXPECT_NE(line.find(named), std::string::npos) << named << ": " << line;
            else
                EXPECT_EQ(line.find(std::string(c.shown) + " ("), std::string::npos)
                    << c.shown << ": " << line;
        }
        size_t at = m.text.find("renamed " + std::to_string(renamed.size()) + " entries");
        ASSERT_NE(at, std::string::npos) << m.text;
        std::string said = m.text.substr(at, m.text.find('\n', at) - at);
        for (const auto& n : renamed)
            EXPECT_NE(said.find(n), std::string::npos) << n << ": " << said;
        auto t = trailerOf(program);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->entry_count, std::size(cases) - refused);

        Made kept = lzh(std::string("s -jyo -gu1 ") + kind, src);
        EXPECT_EQ(kept.code, QM_ERR_DAMAGED) << kept.text;
        EXPECT_NE(kept.text.find("extractor refuses (the name holds a '..' component): use -gu0"),
                  std::string::npos)
            << kept.text;

        if (windows || !haveLinux) continue;
        ASSERT_EQ(lzh(std::string("s -jyo -x1 -gu0 ") + kind, src).code, refused);
        chmod(program.c_str(), 0755);
        TempDir target;
        qm::test::Ran r = qm::test::run({program, "-d", target.path(), "-y", "-q"}, {.mergeOutput = true});
        EXPECT_EQ(r.code, 0) << r.out;
        std::vector<std::string> want;
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (!*cases[i].written) continue;
            want.push_back(cases[i].written);
            EXPECT_EQ(readFile(target / cases[i].written), "entry " + std::to_string(i) + "\n");
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(listFolder(target.path()), want);
    }
}

} // namespace

namespace {

// Every file under root, relative ('/' between components).
std::vector<std::string> filesUnder(const std::string& root) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) v.push_back(std::filesystem::relative(e.path(), root).generic_string());
    std::sort(v.begin(), v.end());
    return v;
}

// Runs the DOS program in DOSBox: extracts into SAND\O, then tests (-t). Returns both ERRORLEVELs (-1
// where the step did not run) and leaves the extracted files in work/c/SAND/O.
std::pair<int, int> runInDosBox(const std::string& program, const std::string& work, std::string& output) {
    std::string c = work + "/c";
    std::filesystem::create_directories(c + "/SAND/O");
    writeFile(c + "/EL.BAT", qm::test::errorLevelBatch());
    writeFile(c + "/EMPTY.TXT", "");
    writeFile(c + "/T.EXE", readFile(program));
    writeFile(c + "/RUN.BAT", "T.EXE -d SAND\\O < EMPTY.TXT > X.TXT\r\ncall EL.BAT XE.TXT\r\n"
                              "T.EXE -t < EMPTY.TXT > Y.TXT\r\ncall EL.BAT YE.TXT\r\n");
    qm::test::Ran r = qm::test::runDosBox(c, work + "/dosbox.conf", work, "", std::chrono::seconds(120));
    EXPECT_EQ(r.code, 0) << "DOSBox: " << r.out;
    auto level = [&](const std::string& f) {
        return exists(c + "/" + f) ? std::atoi(readFile(c + "/" + f).c_str()) : -1;
    };
    output = (exists(c + "/X.TXT") ? readFile(c + "/X.TXT") : "") +
             (exists(c + "/Y.TXT") ? readFile(c + "/Y.TXT") : "");
    return {level("XE.TXT"), level("YE.TXT")};
}

// Runs the Win16 program silently under wine (a prefix of its own in work) into work/dest; its result file
// gives the exit status (wine gives a Win16 program 0 whatever it does). -1: it did not say.
int runInWine16(const std::string& program, const std::string& work, std::string& output) {
    qm::test::WinePrefix wine({.keepServer = false}, work);
    EXPECT_TRUE(wine.ready()) << wine.why();
    std::filesystem::create_directories(work + "/dest");
    std::string exe = work + "/SETUP.EXE";
    writeFile(exe, readFile(program));
    qm::test::Ran x = qm::test::run({"wine", exe, "/S", "-d", qm::test::windowsPath(work + "/dest"), "-r",
                                     qm::test::windowsPath(work + "/RESULT.LOG")},
                                    {.cwd = work, .env = wine.env(), .mergeOutput = true});
    output = x.out + (exists(work + "/RESULT.LOG") ? readFile(work + "/RESULT.LOG") : "");
    size_t at = output.find("exit ");
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + 5);
}

// The DOS and Win16 modules' own name rules: a drive letter or a '..' part refuses the entry, a name too
// long for their paths too, a '|' is taken for a link; a leading separator is dropped and every other
// name gets an 8.3 name. -gu0 leaves out exactly what they refuse (named, with the reason, counted), and
// the real programs (DOSBox, wine) then extract the rest with exit 0; -gu1 makes no program.
// A cabinet file whose name the module writes escaped (a bidirectional override here) is named in the
// maker's log as renamed; the others are not.
TEST_F(Make, CabinetFilesWrittenUnderEscapedNamesAreReported) {
    if (!haveTool("gcab")) QM_SKIP("gcab is not installed (scripts/setup installs it)");
    TempDir src;
    writeFile(src / "invoice_\xE2\x80\xAEtxt.exe", "x");
    writeFile(src / "plain.txt", "y");
    ASSERT_EQ(qm::test::run({"gcab", "-c", dir / "names.cab", "invoice_\xE2\x80\xAEtxt.exe", "plain.txt"},
                            {.cwd = src.path(), .mergeOutput = true})
                  .code,
              0);
    for (const char* kind : {"-f -gl", "-f -gc2"}) {
        Made m = cabinet(kind, dir / "names.cab");
        ASSERT_EQ(m.code, 0) << kind << ": " << m.text;
        size_t at = m.text.find("renamed 1 file:");
        ASSERT_NE(at, std::string::npos) << kind << ": " << m.text;
        std::string said = m.text.substr(at, m.text.find('\n', at) - at);
        EXPECT_NE(said.find("invoice_%E2%80%AEtxt.exe"), std::string::npos) << said;
        EXPECT_EQ(said.find("plain.txt"), std::string::npos) << said;
        unlink((out + "/names.EXE").c_str());
    }
}

// The UTF-16 name of a Windows archiver's entry is the one the DOS and Win16 modules take (so it is the one
// their name check refuses), and the one the report names the entry by.
TEST_F(Make, TheUnicodeNameIsTheNameCheckedAndReported) {
    std::string archive = lzhforms::wideEntry({.name = "______.txt",
                                               .dir = "",
                                               .data = "up\r\n",
                                               .more = {{0x44, lzhforms::utf16le("日本\\..\\..\\x.txt")}}}) +
                          lzhforms::wideEntry({.name = "______.txt",
                                               .dir = std::string("__\xFF", 3),
                                               .data = "in\r\n",
                                               .more = {{0x45, lzhforms::utf16le("フォルダー") + "\xFF\xFF"},
                                                        {0x44, lzhforms::utf16le("ÜÖÄ.txt")}}}) +
                          std::string(1, '\0');
    std::string src = dir / "wide.lzh";
    writeFile(src, archive);
    for (const char* kind : {"", "-jw2 "}) {
        SCOPED_TRACE(kind);
        Made m = lzh(std::string("s -jyo -gu0 -x1 ") + kind, src);
        ASSERT_EQ(m.code, 1) << m.text;
        EXPECT_NE(m.text.find("left out 1 entry"), std::string::npos) << m.text;
        EXPECT_NE(m.text.find(": 日本\\..\\..\\x.txt (the name holds a '..' component)"), std::string::npos)
            << m.text;
        auto t = trailerOf(out + "/wide.EXE");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->entry_count, 1u);
        // Under -gu1 the entry the report names is the Unicode one, folder and all.
        Made kept = lzh(std::string("s -jyo -gu1 -x1 ") + kind, src);
        EXPECT_EQ(kept.code, QM_ERR_DAMAGED) << kept.text;
        EXPECT_NE(kept.text.find("entry 1 (日本\\..\\..\\x.txt) has a name"), std::string::npos) << kept.text;
    }
}

TEST_F(Make, EntriesWithNamesTheDosModulesRefuseAreLeftOutOrRefused) {
    std::string deep; // 18 folders of 8 letters: 167 bytes, past the modules' 159-byte paths
    for (int i = 0; i < 18; ++i)
        deep += "folder" + std::to_string(10 + i) + "/";
    deep += "deep.txt";
    std::string longDir; // a level-2 folder name that makes the path 264 bytes, past the 255 they read
    for (int i = 0; i < 32; ++i)
        longDir += std::string("dir") + std::to_string(10000 + i).substr(1) + "\xFF";
    struct Case {
        std::string name;
        const char* written; // the MS-DOS path written; "" where the modules refuse the name
        const char* reason;
        bool level2Folder = false; // the name is a level-2 entry's file name below longDir
        bool flatRefused = true;   // with -x0 (only the last part is used) it is still refused
        std::string wide = "";     // the file name a Windows archiver stored in UTF-16 too: the name taken
    };
    const Case cases[] = {
        {"ok.txt", "OK.TXT", ""},
        {"../x", "", "the name holds a '..' component"},
        {"a/../../b", "", "the name holds a '..' component"},
        {"/abs", "ABS", ""}, // a leading separator is dropped: it lands inside the target
        {"//twice", "TWICE", ""},
        {"\\back", "BACK", ""},
        {"/../up", "", "the name holds a '..' component"},
        {"c:x.txt", "", "the name holds a drive letter or a ':' stream"},
        {"con.txt", "CON~1.TXT", ""},
        {"name.", "NAME", ""},
        {"a|b.txt", "", "the name holds a '|', which the extractor takes for a symbolic link"},
        {".", "", "the name is empty"},
        {deep, "", "the name is too long", false, false},
        {"long.txt", "", "the name is too long", true},
        // The UTF-16 name is the one the modules take.
        {"x.txt", "README.TXT", "", false, true, "readme.txt"},
        {"______.txt", "FILE~1.TXT", "", false, true, "ÜÖÄüöä.txt"},
    };
    std::string archive;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string data = "entry " + std::to_string(i) + "\r\n";
        if (cases[i].level2Folder)
            archive += lzhforms::wideEntry({.name = cases[i].name, .dir = longDir, .data = data});
        else if (!cases[i].wide.empty())
            archive += lzhforms::wideEntry({.name = cases[i].name,
                                            .dir = "",
                                            .data = data,
                                            .more = {{0x44, lzhforms::utf16le(cases[i].wide)}}});
        else
            archive += lzhforms::levelOneEntry(1, cases[i].name, data, 'U');
    }
    archive += '\0';
    std::string src = dir / "names.lzh";
    writeFile(src, archive);
    std::string program = out + "/names.EXE";

    for (auto [kind, module, label] :
         {std::tuple{"", QM_SFX_MODULE_DOS, qm_module_label(QM_MODULE_DOS)},
          std::tuple{"-jw2 ", QM_SFX_MODULE_WIN16, qm_module_label(QM_MODULE_WIN16)}}) {
        SCOPED_TRACE(module);
        std::string real = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + module;
        bool haveModule = exists(real);
        if (haveModule) writeFile(libs.folder + "/" + module, readFile(real));
        for (bool flat : {false, true}) {
            SCOPED_TRACE(flat ? "-x0" : "-x1");
            int refused = 0;
            for (const auto& c : cases)
                refused += !*c.written && (!flat || c.flatRefused) ? 1 : 0;
            Made m = lzh(std::string("s -jyo -gu0 ") + kind + (flat ? "-x0" : "-x1"), src);
            ASSERT_EQ(m.code, refused) << m.text;
            size_t at = m.text.find("left out " + std::to_string(refused) + " entries");
            ASSERT_NE(at, std::string::npos) << m.text;
            std::string line = m.text.substr(at, m.text.find('\n', at) - at);
            for (const auto& c : cases) {
                bool left = !*c.written && (!flat || c.flatRefused);
                std::string shown = c.level2Folder ? "long.txt" : !c.wide.empty() ? c.wide : c.name;
                if (left)
                    EXPECT_NE(line.find(shown + " (" + c.reason + ")"), std::string::npos)
                        << shown << ": " << line;
                else
                    EXPECT_EQ(line.find(shown + " ("), std::string::npos) << shown << ": " << line;
            }
            auto t = trailerOf(program);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->entry_count, std::size(cases) - refused);
        }

        Made kept = lzh(std::string("s -jyo -gu1 -x1 ") + kind, src);
        EXPECT_EQ(kept.code, QM_ERR_DAMAGED) << kept.text;
        EXPECT_NE(kept.text.find("entry 2 (../x) has a name the " + std::string(label) +
                                 " extractor refuses (the name holds a '..' component): use -gu0"),
                  std::string::npos)
            << kept.text;

        // The real program extracts the rest with exit 0.
        if (!haveModule) continue;
        std::vector<std::string> want;
        for (const auto& c : cases)
            if (*c.written) want.push_back(c.written);
        ASSERT_EQ(lzh(std::string("s -jyo -gu0 -x1 ") + kind, src).code, std::size(cases) - want.size());
        std::sort(want.begin(), want.end());
        TempDir work;
        std::string said, target;
        if (kind[0]) {
            if (!haveTool("wine") || !haveTool("wineboot")) continue;
            EXPECT_EQ(runInWine16(program, work.path(), said), 0) << said;
            target = work.path() + "/dest";
        } else {
            if (!haveTool("dosbox")) continue;
            auto [x, tested] = runInDosBox(program, work.path(), said);
            EXPECT_EQ(x, 0) << said;
            EXPECT_EQ(tested, 0) << said;
            target = work.path() + "/c/SAND/O";
        }
        EXPECT_EQ(filesUnder(target), want) << said;
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (!*cases[i].written) continue;
            EXPECT_EQ(readFile(target + "/" + cases[i].written), "entry " + std::to_string(i) + "\r\n");
        }
    }
}

} // namespace

namespace {

// Whatever an archive holds, a refusal's advice leads to a program or to something other than the two -gu
// switches: following "use -gu0" / "use -gu1" never comes back to a switch that refused. Each row starts
// from both switches.
TEST_F(Make, RefusalsAdviseWhatLeadsToAProgram) {
    auto entry = [](const std::string& name) { return lzhforms::levelOneEntry(1, name, name + "\n", 'U'); };
    std::string manyUp;
    for (int i = 0; i < 32768; ++i)
        manyUp += entry("../" + std::to_string(i));
    const std::string d = lzhforms::content(900, 4), r = lzhforms::content(300, 5);
    lzhforms::Wide big{2, "big.txt", "", d};
    big.comment = 5000;
    struct Case {
        const char* label;
        std::string archive;
        const char* kind;
        const char* wayOut; // the advice once the switches lead nowhere; "" where a program is made
    };
    const Case cases[] = {
        {"names only, Linux", entry("../x") + entry("a/../../b") + '\0', "-gl",
         "make the archive again with those entries renamed"},
        {"names only, Windows", entry("../x") + entry("con.txt") + '\0', "-gc2",
         "make the archive again with those entries renamed"},
        {"names only, DOS", entry("../x") + entry("c:x.txt") + '\0', "",
         "make the archive again with those entries renamed, or a program of another kind"},
        // Leading separators are dropped: made, and extracted inside the target.
        {"an absolute name only, Linux", entry("/abs/x") + '\0', "-gl", ""},
        {"an absolute name only, Windows", entry("/abs/x") + '\0', "-gw2", ""},
        {"no name only, Linux", lzhforms::levelOneEntry(1, "", "data\n", 'U') + '\0', "-gl",
         "make the archive again with"},
        {"no name only, DOS", lzhforms::levelOneEntry(1, "", "data\n", 'U') + '\0', "", ""},
        {"a name and a sound entry", entry("../x") + entry("ok.txt") + '\0', "-gl", ""},
        {"methods only, DOS", lzhforms::firstEntries(readFile(corpus("lzh/generated/pm1/pm1.pma")), 2) + '\0',
         "", ""},
        {"MacBinary only, DOS",
         lzhforms::levelOneExt("hello.txt", lzhforms::macBinary("hello.txt", d, r), 'm', {}) + '\0', "",
         "make a program of a kind that takes the wrapper off"},
        {"a long header only, Win16", lzhforms::wideEntry(big) + '\0', "-jw2",
         "make a program of a kind that reads longer headers"},
        {"more names left out than a result counts", manyUp + entry("ok.txt") + '\0', "-gl",
         "make the archive again with those entries renamed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string src = dir / "advice.lzh";
        writeFile(src, c.archive);
        for (const char* start : {"-gu0", "-gu1"}) {
            SCOPED_TRACE(start);
            std::vector<std::string> tried;
            std::string at = start;
            Made m{};
            for (;;) {
                m = lzh(std::string("s -jyo ") + c.kind + " " + at, src);
                tried.push_back(at);
                if (m.code >= 0 && m.code < 0x8000) break; // made
                std::string next = m.text.find("use -gu0") != std::string::npos   ? "-gu0"
                                   : m.text.find("use -gu1") != std::string::npos ? "-gu1"
                                                                                  : "";
                if (next.empty()) break;
                if (std::find(tried.begin(), tried.end(), next) != tried.end()) {
                    ADD_FAILURE() << "the advice leads back to " << next << ", which refused: " << m.text;
                    break;
                }
                at = next;
            }
            if (!*c.wayOut) {
                EXPECT_TRUE(m.code >= 0 && m.code < 0x8000) << m.text;
                EXPECT_TRUE(trailerOf(out + "/advice.EXE")) << m.text;
            } else {
                EXPECT_GE(m.code, 0x8000) << m.text;
                EXPECT_NE(m.text.find(c.wayOut), std::string::npos) << m.text;
                EXPECT_TRUE(listFolder(out).empty()) << m.text;
            }
            unlink((out + "/advice.EXE").c_str());
        }
    }
}

} // namespace
