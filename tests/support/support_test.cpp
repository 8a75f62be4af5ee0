// The shared test helpers: a process that outlives its bound is killed with everything it started and
// fails the test by name; output on both streams is drained however much there is; children start while
// other threads allocate; temporary folders go away with read-only contents and mounts inside; the LZH
// archiver the tests use is told apart from a command of the same kind that cannot make archives.
#include "lzh_maker.h"
#include "prerequisite.h"
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

using namespace qm::test;
namespace fs = std::filesystem;

namespace {

// Running, or stopped: not gone and not a zombie waiting for whoever inherited it.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z' &&
           all[close + 2] != 'X';
}

TEST(Run, ExitStatusOutputAndErrorsApart) {
    Ran r = run({"sh", "-c", "printf 'a\\nb'; printf 'oops' >&2; exit 3"});
    EXPECT_EQ(r.code, 3);
    EXPECT_FALSE(r.signaled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "a\nb"); // byte for byte: no newline added
    EXPECT_EQ(r.err, "oops");
}

TEST(Run, MergedOutputKeepsTheOrder) {
    Ran r = run({"sh", "-c", "echo 1; echo 2 >&2; echo 3"}, {.mergeOutput = true});
    EXPECT_EQ(r.out, "1\n2\n3\n");
    EXPECT_EQ(r.err, "");
}

TEST(Run, SignalIsReportedAs128Plus) {
    Ran r = run({"sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.code, 128 + SIGTERM);
}

TEST(Run, MissingProgramIs127WithTheReason) {
    Ran r = run({"qm-no-such-program-here"});
    EXPECT_EQ(r.code, 127);
    EXPECT_NE(r.err.find("qm-no-such-program-here"), std::string::npos) << r.err;
    Ran bad = run({"true"}, {.cwd = "/nonexistent/folder"});
    EXPECT_EQ(bad.code, 127);
    EXPECT_NE(bad.err.find("/nonexistent/folder"), std::string::npos) << bad.err;
}

TEST(Run, FolderEnvironmentAndInput) {
    TempDir dir("support");
    std::ofstream(dir / "in.txt") << "from the file\n";
    setenv("QM_SUPPORT_GONE", "still here", 1);
    Ran r = run(
        {"sh", "-c", "pwd; echo \"$QM_A|${QM_SUPPORT_GONE-unset}\"; cat"},
        {.cwd = dir.path(), .env = {"QM_A=x=y", "QM_SUPPORT_GONE"}, .stdinFile = (dir / "in.txt").string()});
    unsetenv("QM_SUPPORT_GONE");
    EXPECT_EQ(r.out, fs::canonical(dir.path()).string() + "\nx=y|unset\nfrom the file\n");
    // The default input is empty, not the test's terminal.
    EXPECT_EQ(run({"cat"}).out, "");
}

// Output into files (appended) or dropped, for processes that run beside the test unread.
TEST(Run, OutputIntoFilesOrDropped) {
    TempDir dir("support");
    const fs::path out = dir / "out.txt", err = dir / "err.txt";
    std::ofstream(err) << "before\n";
    Ran r =
        run({"sh", "-c", "echo to-out; echo to-err >&2"}, {.outFile = out.string(), .errFile = err.string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    std::ifstream o(out), e(err);
    std::string outText((std::istreambuf_iterator<char>(o)), {}),
        errText((std::istreambuf_iterator<char>(e)), {});
    EXPECT_EQ(outText, "to-out\n");
    EXPECT_EQ(errText, "before\nto-err\n");
    // 4 MB dropped: nothing to drain, nothing blocks.
    Ran quiet = run({"sh", "-c", "head -c 4194304 /dev/zero; head -c 4194304 /dev/zero >&2; exit 5"},
                    {.outFile = "/dev/null", .errFile = "/dev/null", .timeout = 60s});
    EXPECT_EQ(quiet.code, 5);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

// 8 MB on each stream, written alternately: neither pipe may fill while the other is waited on.
TEST(Run, ChattyChildOnBothStreamsDoesNotBlock) {
    Ran r = run({"sh", "-c",
                 "i=0; while [ $i -lt 8 ]; do head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; "
                 "i=$((i+1)); done"},
                {.timeout = 60s});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.size(), 8u << 20);
    EXPECT_EQ(r.err.size(), 8u << 20);
}

// The bound kills the whole group, the grandchild too, and the failure names the command.
TEST(Run, TimeoutKillsTheGroupAndFailsNamingTheCommand) {
    TempDir dir("support");
    fs::path pidFile = dir / "grandchild.pid";
    Ran r;
    EXPECT_NONFATAL_FAILURE(
        r = run({"sh", "-c", "sleep 60 & echo $! > " + pidFile.string() + "; echo started; wait"},
                {.timeout = 1s}),
        "sh -c 'sleep 60 &");
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, "started\n");
    pid_t grandchild = 0;
    std::ifstream(pidFile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    for (int i = 0; i < 100 && alive(grandchild); ++i)
        usleep(10000);
    EXPECT_FALSE(alive(grandchild)) << "the grandchild outlived the bound";
}

// A child that ends while something it started keeps the pipe open: its own output and status come back
// without waiting for the other.
TEST(Run, LeftBehindHolderOfThePipeIsNotWaitedFor) {
    auto t0 = std::chrono::steady_clock::now();
    Ran r = run({"sh", "-c", "sleep 5 & echo done; exit 4"}, {.timeout = 30s});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
}

TEST(Process, LinesOneByOneThenTheRest) {
    Process p({"sh", "-c", "echo one; echo two; printf three"});
    EXPECT_EQ(p.readLine().value_or("?"), "one");
    EXPECT_EQ(p.readLine().value_or("?"), "two");
    int status = p.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(p.output(), "one\ntwo\nthree\n");
    EXPECT_EQ(p.rawOutput(), "one\ntwo\nthree");
}

TEST(Process, StoppedAndKilled) {
    Process p({"sleep", "30"});
    ASSERT_TRUE(p.started());
    EXPECT_FALSE(p.ended());
    p.kill(SIGKILL);
    int status = p.waitKilled();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(p.ended());
}

// Starting children while other threads allocate and free all the time: every child starts and ends.
// (A fork whose child allocated before exec could hang here on the allocator's lock.)
TEST(Process, StartsBesideThreadsThatAllocate) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < 4; ++t)
        busy.emplace_back([&] {
            while (!stop) {
                std::vector<std::string> v(64, std::string(200, 'x'));
                v.clear();
            }
        });
    int ok = 0;
    for (int i = 0; i < 200; ++i)
        ok += run({"true"}, {.env = {"QM_SUPPORT_I=" + std::to_string(i)}, .timeout = 20s}).code == 0;
    stop = true;
    for (auto& t : busy)
        t.join();
    EXPECT_EQ(ok, 200);
}

TEST(TempDirTest, RemovesReadOnlyContents) {
    fs::path kept;
    {
        TempDir dir("support");
        kept = dir.path();
        fs::create_directories(dir / "a/b");
        std::ofstream(dir / "a/b/f") << "x";
        chmod((dir / "a/b/f").c_str(), 0400);
        chmod((dir / "a/b").c_str(), 0500);
        chmod((dir / "a").c_str(), 0500);
        ASSERT_TRUE(fs::is_directory(kept));
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDirTest, InMemoryWhereThereIsOne) {
    TempDir dir("support", TempDir::On::Memory);
    if (fs::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0) {
        EXPECT_EQ(dir.path().parent_path(), "/dev/shm");
    }
    EXPECT_TRUE(fs::is_directory(dir.path()));
}

// Mounts left inside (stacked ones too, and a name with a blank) are detached before the removal, so that
// nothing of the mounted file system is deleted and the folder goes away.
TEST(TempDirTest, DetachesMountsInside) {
    fs::path kept, mnt;
    {
        TempDir dir("support");
        kept = dir.path();
        mnt = dir / "a mount";
        fs::create_directories(mnt);
        if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
            QM_SKIP("cannot mount a tmpfs here (needs root): " << std::strerror(errno));
        ASSERT_EQ(::mount(mnt.c_str(), mnt.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    }
    EXPECT_FALSE(fs::exists(kept));
    std::ifstream info("/proc/self/mountinfo");
    std::string all((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find(kept.string()), std::string::npos) << all;
}

// jlha makes an archive; lhasa (which Debian may install as the `lha` alternative) only lists and
// extracts, and is turned down naming the command and quoting its usage text; a missing program is named as
// missing.
TEST(LzhMaker, OnlyAnArchiverThatMakesArchivesIsTaken) {
    for (const char* tool : {"jlha", "lhasa"})
        if (which(tool).empty()) QM_SKIP(tool << " is not installed (scripts/setup installs it)");
    EXPECT_EQ(lzhMakerProblem(which("jlha")), "");
    EXPECT_EQ(jlhaProblem(), "");
    EXPECT_EQ(jlha(), which("jlha"));

    const std::string lhasa = lzhMakerProblem(which("lhasa"));
    EXPECT_NE(lhasa.find(which("lhasa") + " does not make LZH archives"), std::string::npos) << lhasa;
    EXPECT_NE(lhasa.find("c2o5q probe.lzh probe.txt` exited 255, leaving no archive"), std::string::npos)
        << lhasa;
    EXPECT_NE(lhasa.find("command line LHA tool"), std::string::npos) << lhasa; // its usage text

    const std::string none = lzhMakerProblem(which("qm-no-such-archiver"));
    EXPECT_EQ(none, "jlha (jlha-utils) is not installed (scripts/setup installs it)");
}

// A program that exits 0 but writes something other than an LZH archive is not taken either.
TEST(LzhMaker, ExitZeroWithoutAnArchiveIsTurnedDown) {
    TempDir bin;
    const fs::path fake = bin / "fake-lha";
    {
        std::ofstream sh(fake);
        sh << "#!/bin/sh\necho \"made $2\"\nprintf 'PK not lzh' >\"$2\"\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    const std::string why = lzhMakerProblem(fake.string());
    EXPECT_NE(why.find("exited 0, and its file is no -lh5- archive, printing:\nmade probe.lzh"),
              std::string::npos)
        << why;
}

} // namespace
