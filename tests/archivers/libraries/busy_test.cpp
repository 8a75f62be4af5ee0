// The busy test: UnLhaGetRunning / CabGetRunning see a command running in another process.
#include "../lzh_forms.h"
#include "lib_fixture.h"
#include "prerequisite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qmtest;

namespace {

using lzhforms::crc16;

// A level 0 archive of one stored (-lh0-) entry.
std::string storedLzh(const std::string& name, const std::string& data) {
    std::string h(2, '\0');
    h += "-lh0-";
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h += static_cast<char>(v >> (8 * i));
    };
    put32(static_cast<uint32_t>(data.size()));
    put32(static_cast<uint32_t>(data.size()));
    put32(0x5A000000);
    h += '\x20';
    h += '\0';
    h += static_cast<char>(name.size());
    h += name;
    uint16_t crc = crc16(data);
    h += static_cast<char>(crc & 0xFF);
    h += static_cast<char>(crc >> 8);
    h[0] = static_cast<char>(h.size() - 2);
    unsigned sum = 0;
    for (size_t i = 2; i < h.size(); ++i)
        sum += static_cast<unsigned char>(h[i]);
    h[1] = static_cast<char>(sum);
    return h + data + std::string(1, '\0');
}

class Busy : public ::testing::Test {
protected:
    void SetUp() override {
        // A lock folder of this test's own, so other tests running at the same time cannot make it busy.
        ASSERT_TRUE(libs.load(dir / "sys")) << libs.error;
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        out = dir / "out";
        mkdir(out.c_str(), 0755);
    }

    // Polls until pred() or the deadline; true when pred() held.
    template <class Pred> static bool eventually(Pred pred, int seconds = 20) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return pred();
    }

    TempDir runtime, dir;
    Libraries libs;
    std::string out;
};

TEST_F(Busy, IdleLibrariesAreNotBusy) {
    EXPECT_EQ(libs.UnLhaGetRunning(), 0);
    EXPECT_EQ(libs.CabGetRunning(), 0);
    // A call of our own that has returned leaves nothing held.
    std::string cmd = "s -gw2 \"" + winPath(corpus("lzh/lha213/lh5.lzh")) + "\" \"" + winPath(out) + "\\\"";
    ASSERT_EQ(unlha(libs, cmd).code, 0);
    EXPECT_EQ(libs.UnLhaGetRunning(), 0);
}

// A second process that keeps making programs: while its command runs, this process sees the LZH
// library busy (and the CAB library not); once it has ended, nothing is busy.
TEST_F(Busy, CommandInAnotherProcessIsSeen) {
    // A large archive, so each command takes a while: stored data of several megabytes.
    std::string big = dir / "big.lzh";
    writeFile(big, storedLzh("big.txt", sampleText(6 << 20, 3)));
    ASSERT_EQ(libs.UnlhaCheckArchive(winPath(big).c_str(), 1), 1);
    // Asked once before the fork: the child inherits what this process keeps open for the test, and must
    // not take its lock through it.
    EXPECT_EQ(libs.UnLhaGetRunning(), 0);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        std::string cmd = "s -gw2 -jyo \"" + winPath(big) + "\" \"" + winPath(out) + "\\\"";
        char buf[256];
        if (write(ready[1], "r", 1) != 1) _exit(3);
        for (int i = 0; i < 2000; ++i)
            if (libs.Unlha(nullptr, cmd.c_str(), buf, sizeof buf) != 0) _exit(2);
        _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    bool sawBusy = eventually([&] { return libs.UnLhaGetRunning() != 0; });
    int cabBusy = libs.CabGetRunning();
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(sawBusy) << "the other process's command was never seen running";
    EXPECT_EQ(cabBusy, 0) << "each library has its own lock";
    // The killed process's lock went with it.
    EXPECT_TRUE(eventually([&] { return libs.UnLhaGetRunning() == 0; }, 5));
}

// The lock file is the documented one: another program holding it makes the library busy.
TEST_F(Busy, LockFileHeldByAnotherProgram) {
    if (!haveTool("flock")) QM_SKIP("util-linux's flock is not installed");
    std::string lock = runtime.path() + "/quillmark-cab32-" + std::to_string(getuid()) + ".lock";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0); // its own group, so the sleep goes with it
        execlp("flock", "flock", "-s", "-o", lock.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_TRUE(eventually([&] { return libs.CabGetRunning() != 0; }));
    EXPECT_EQ(libs.UnLhaGetRunning(), 0);
    // A command still runs while another holds the lock shared: holders never wait for each other.
    std::string cmd =
        "-f \"" + winPath(corpus("cab/cabextract-cabs/simple.cab")) + "\" \"" + winPath(out) + "\\\"";
    EXPECT_EQ(cab(libs, cmd).code, 0);
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(eventually([&] { return libs.CabGetRunning() == 0; }, 5));
}

// The lock file removed and made anew by another program after this process last asked: the new file's
// holder is seen.
TEST_F(Busy, LockFileMadeAnewIsFollowed) {
    if (!haveTool("flock")) QM_SKIP("util-linux's flock is not installed");
    std::string lock = runtime.path() + "/quillmark-cab32-" + std::to_string(getuid()) + ".lock";
    EXPECT_EQ(libs.CabGetRunning(), 0);
    ASSERT_EQ(unlink(lock.c_str()), 0) << "the busy test made the lock file";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);
        execlp("flock", "flock", "-s", "-o", lock.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_TRUE(eventually([&] { return libs.CabGetRunning() != 0; }));
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(eventually([&] { return libs.CabGetRunning() == 0; }, 5));
}

} // namespace
