// SFXLNX.BIN against hostile and broken archives, a full disk, and its command line.
#include "corpus.h"
#include "extract_run.h"
#include "prerequisite.h"
#include "sfx_test_util.h"
#include "trailer.h"

#include <chrono>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

using namespace sfxtest;

namespace {

using qm::test::corpusFile;

qm::test::Ran runSfx(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return qm::test::run(argv, {.cwd = cwd, .newSession = true});
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// A stored (-lh0-) level-0 archive of one file, written by jlha.
fs::path jlhaStored(const TempDir& work, const std::string& name, const std::string& data) {
    writeFile(work / "src" / name, data);
    qm::test::Ran r = qm::test::run({qm::test::jlha(), "c0z", (work / "a.lzh").string(), name},
                                    {.cwd = work / "src", .newSession = true});
    if (r.code != 0) throw std::runtime_error("jlha failed: " + r.out + r.err);
    return work / "a.lzh";
}

// ---- hostile archives ------------------------------------------------------------------------------------

struct HostileCase {
    const char* archive; // below the corpus
    const char* message; // what stderr must say
};

class Hostile : public testing::TestWithParam<HostileCase> {};

// The target holds links planted beforehand that point outside (etc, tmp, subdir): an archive that walks
// through a name of that kind must not follow them. Nothing appears beside the target, nothing in the
// outside folder, no temporary file stays, the exit code is non-zero, and the output has no raw control
// characters.
TEST_P(Hostile, NothingOutsideTheTarget) {
    const auto& c = GetParam();
    TempDir work;
    fs::path parent = work / "parent", outside = parent / "outside", target = parent / "target";
    fs::create_directories(outside);
    writeFile(outside / "keep.txt", "keep");
    fs::create_directories(target);
    for (const char* link : {"etc", "tmp", "subdir"})
        fs::create_directory_symlink("../outside", target / link);
    Tree outsideBefore = readTree(outside);

    fs::path exe = work / "HOSTILE.EXE";
    makeSfx(linuxModule(), corpusFile(c.archive), exe);
    qm::test::Ran r = runSfx(exe, {"-d", target.string()}, work.path());

    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(listDir(parent), (std::vector<std::string>{"outside", "target"}));
    EXPECT_EQ(readTree(outside), outsideBefore);
    for (const char* link : {"etc", "tmp", "subdir"})
        EXPECT_TRUE(fs::is_symlink(target / link)) << link;
    expectNoTempFiles(work.path());
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << "raw escape character printed";
    EXPECT_EQ((r.out + r.err).find('\x07'), std::string::npos) << "raw bell character printed";
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, Hostile,
    // "/tmp/absolute_path.txt" is extracted as tmp/absolute_path.txt, and the planted tmp is not followed.
    testing::Values(HostileCase{"lzh/regression/abspath.lzh",
                                "tmp/absolute_path.txt: a file or link stands where a folder"},
                    HostileCase{"lzh/regression/dotdot.lzh", "'..'"},
                    HostileCase{"lzh/regression/badterm.lzh", "%1B]2;malicious%07"},
                    // The link comes first, the file of its name after it: files are written first, and
                    // the link is not made over the file.
                    HostileCase{"lzh/regression/symlink1.lzh", "foo.txt: exists; kept"},
                    HostileCase{"lzh/regression/symlink2.lzh", "a file or link stands where a folder"},
                    HostileCase{"lzh/regression/symlink3.lzh", "symbolic link"},
                    HostileCase{"lzh/regression/truncated.lzh", "truncated"},
                    HostileCase{"lzh/lha_unix114i/h1_symlink3.lzh", "its target is an absolute path"},
                    HostileCase{"lzh/lha_unix114i/h2_symlink3.lzh", "its target is an absolute path"},
                    HostileCase{"cab/cabextract-cabs/dirwalk-vulns.cab", "'..'"},
                    HostileCase{"cab/cabextract-bugs/cve-2014-9732-folders-segfault.cab", "failed"},
                    HostileCase{"cab/cabextract-bugs/cve-2015-4470-mszip-over-read.cab", "truncated"}),
    [](const auto& info) {
        std::string n = fs::path(info.param.archive).stem().string();
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Every cabinet that once crashed or hung an extractor: the module ends (no signal, no hang) and writes
// nothing outside the target.
TEST(HostileCab, KnownExtractorBugsEndCleanly) {
    for (const auto& e : fs::directory_iterator(corpusFile("cab/cabextract-bugs"))) {
        if (e.path().extension() != ".cab") continue;
        SCOPED_TRACE(e.path().filename().string());
        TempDir work;
        fs::path exe = work / "BUG.EXE";
        makeSfx(linuxModule(), e.path(), exe);
        qm::test::Ran r = runSfx(exe, {"-q", "-d", (work / "t").string()}, work.path());
        EXPECT_LT(r.code, 128) << "ended by a signal";
        EXPECT_EQ(listDir(work.path()).size(), fs::exists(work / "t") ? 2u : 1u);
        expectNoTempFiles(work.path());
    }
}

// A byte of compressed data changed after making: with the trailer's CRC-32 left as it was, the whole
// payload is refused before anything is written; with a matching CRC-32, the entry's own CRC catches it.
TEST(Damaged, FlippedByteIsCaughtTwice) {
    QM_REQUIRE_JLHA();
    if (which("gcab").empty()) QM_SKIP("gcab is not installed (scripts/setup installs it)");
    TempDir work;
    std::string text;
    for (int i = 0; i < 20000; i++)
        text += std::to_string(i * 7) + "\n";
    writeFile(work / "src" / "n.txt", text);
    ASSERT_EQ(qm::test::run({qm::test::jlha(), "c2o5", (work / "a.lzh").string(), "n.txt"},
                            {.cwd = work / "src", .newSession = true})
                  .code,
              0);
    ASSERT_EQ(qm::test::run({which("gcab"), "-c", "-z", (work / "a.cab").string(), "n.txt"},
                            {.cwd = work / "src", .newSession = true})
                  .code,
              0);
    for (const char* name : {"a.lzh", "a.cab"}) {
        SCOPED_TRACE(name);
        std::string arc = readFile(work / name);
        uint32_t good = qm_crc32_update(0, arc.data(), arc.size());
        arc[arc.size() - 200] ^= 0x10;
        writeFile(work / "bad", arc);
        uint32_t bad = qm_crc32_update(0, arc.data(), arc.size());

        makeSfx(linuxModule(), work / "bad", work / "STALE.EXE", 1, &good);
        qm::test::Ran r = runSfx(work / "STALE.EXE", {"-d", (work / "t1").string()}, work.path());
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_FATAL);
        EXPECT_NE(r.err.find("CRC-32"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work / "t1")) << "nothing is created for a damaged payload";

        makeSfx(linuxModule(), work / "bad", work / "FRESH.EXE", 1, &bad);
        r = runSfx(work / "FRESH.EXE", {"-d", (work / "t2").string()}, work.path());
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED);
        EXPECT_NE(r.err.find("n.txt"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work / "t2" / "n.txt")) << "no partial file";
        expectNoTempFiles(work.path());
        r = runSfx(work / "FRESH.EXE", {"-t"}, work.path());
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED);
        EXPECT_NE(r.err.find("n.txt"), std::string::npos) << r.err;
    }
}

TEST(Damaged, ArchiveCutShortOrWithJunkAfterIt) {
    std::string arc = readFile(corpusFile("lzh/lha_unix114i/h2_lh5.lzh"));
    TempDir work;
    struct {
        const char* label;
        std::string payload;
        const char* message;
    } cases[] = {
        {"cut", arc.substr(0, arc.size() / 2), "failed   gpl-2: the archive is truncated"},
        {"junk", arc + std::string("\x00junk after the end", 19), "follows the end"},
        {"not an archive", std::string(4000, 'x'), "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(work / "p", c.payload);
        makeSfx(linuxModule(), work / "p", work / "X.EXE");
        qm::test::Ran r = runSfx(work / "X.EXE", {"-d", (work / "t").string()}, work.path());
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_FATAL);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work / "t"));
    }
}

TEST(Damaged, ModuleWithoutArchive) {
    TempDir work;
    qm::test::Ran r = qm::test::run({linuxModule().string()}, {.cwd = work.path(), .newSession = true});
    EXPECT_EQ(r.code, QM_EXTRACT_EXIT_FATAL);
    EXPECT_NE(r.err.find("holds no archive"), std::string::npos) << r.err;
    EXPECT_TRUE(listDir(work.path()).empty());
}

// The archive asks for setuid, setgid and sticky bits: the file gets 0777 masked by the umask only.
TEST(Modes, SpecialBitsAreNeverApplied) {
    std::string arc = readFile(corpusFile("lzh/lha_unix114i/h0_lh0.lzh"));
    ASSERT_EQ(arc[32], 'U') << "level-0 Unix extended area expected";
    arc[38] = static_cast<char>(0xFF); // mode 0107777: a regular file with every bit set
    arc[39] = static_cast<char>(0x8F);
    unsigned sum = 0;
    for (size_t i = 2; i < static_cast<unsigned char>(arc[0]) + 2u; i++)
        sum += static_cast<unsigned char>(arc[i]);
    arc[1] = static_cast<char>(sum);
    TempDir work;
    writeFile(work / "m.lzh", arc);
    makeSfx(linuxModule(), work / "m.lzh", work / "M.EXE");
    qm::test::Ran r = runSfx(work / "M.EXE", {"-d", (work / "t").string()}, work.path());
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((work / "t" / "gpl-2.gz").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
}

// ---- a full disk -----------------------------------------------------------------------------------------

TEST(DiskFull, ReportedWithoutAShortFile) {
    QM_REQUIRE_JLHA();
    TempDir work;
    fs::path small = work / "small";
    fs::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        QM_SKIP("cannot mount a small tmpfs here (needs root): " << strerror(errno));
    fs::path archive = jlhaStored(work, "big.bin", randomBytes(300000, 7));
    makeSfx(linuxModule(), archive, work / "F.EXE");
    qm::test::Ran r = runSfx(work / "F.EXE", {"-d", (small / "t").string()}, work.path());
    std::vector<std::string> left =
        fs::exists(small / "t") ? listDir(small / "t") : std::vector<std::string>{};
    umount(small.c_str());
    EXPECT_EQ(r.code, QM_EXTRACT_EXIT_FATAL);
    // The declared size is known not to fit before anything is written.
    EXPECT_NE(r.err.find("not enough room on the target (the archive declares 300000 bytes"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left[0]);
}

// ---- command line ----------------------------------------------------------------------------------------

class CommandLine : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_JLHA();
        writeFile(work / "src" / "docs" / "a.txt", "first\n");
        writeFile(work / "src" / "b.bin", randomBytes(5000, 3));
        ASSERT_EQ(qm::test::run({qm::test::jlha(), "c2", (work / "a.lzh").string(), "docs", "b.bin"},
                                {.cwd = work / "src", .newSession = true})
                      .code,
                  0);
        makeSfx(linuxModule(), work / "a.lzh", work / "P.EXE");
        fs::create_directories(cwd);
    }
    TempDir work;
    fs::path cwd = work / "cwd";
    qm::test::Ran sfx(const std::vector<std::string>& args) { return runSfx(work / "P.EXE", args, cwd); }
};

TEST_F(CommandLine, ListAndTestWriteNothing) {
    qm::test::Ran l = sfx({"-l"});
    EXPECT_EQ(l.code, 0) << l.err;
    EXPECT_NE(l.out.find("docs/a.txt"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("5000"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("3 entries"), std::string::npos) << l.out;
    qm::test::Ran t = sfx({"-t"});
    EXPECT_EQ(t.code, 0) << t.err;
    EXPECT_NE(t.out.find("ok        b.bin"), std::string::npos) << t.out;
    EXPECT_TRUE(listDir(cwd).empty());
}

TEST_F(CommandLine, ExtractsIntoTheCurrentFolderByDefault) {
    qm::test::Ran r = sfx({});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(cwd / "docs" / "a.txt"), "first\n");
    EXPECT_EQ(readTree(cwd), readTree(work / "src"));
}

TEST_F(CommandLine, ExistingFileWithNoTerminalIsKept) {
    writeFile(cwd / "b.bin", "mine");
    qm::test::Ran r = sfx({});
    EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED);
    EXPECT_NE(r.err.find("b.bin: exists"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(cwd / "b.bin"), "mine");
    EXPECT_EQ(readFile(cwd / "docs" / "a.txt"), "first\n") << "the other entries are still extracted";

    r = sfx({"-y", "-q"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(cwd / "b.bin"), readFile(work / "src" / "b.bin"));
}

// At a terminal the module asks: the answer is typed into a pseudo-terminal once the question shows.
TEST_F(CommandLine, OverwriteQuestionAtATerminal) {
    struct Case {
        const char* answer;
        const char* content; // b.bin afterwards: "mine" when kept
        int code;
    } cases[] = {{"n\n", "mine", 0}, {"y\n", nullptr, 0}, {"q\n", "mine", QM_EXTRACT_EXIT_FATAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fs::remove_all(cwd / "docs"); // only b.bin exists: one question
        writeFile(cwd / "b.bin", "mine");
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        std::string slave = ptsname(master);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int s = open(slave.c_str(), O_RDWR);
            if (s < 0 || chdir(cwd.c_str()) != 0) _exit(127);
            dup2(s, 0);
            dup2(s, 1);
            dup2(s, 2);
            std::string exe = (work / "P.EXE").string();
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string seen;
        bool answered = false;
        int status = 0;
        bool ended = false;
        // Until the child ends (at most 10 s of the clock: a hung-up terminal makes poll return at once, so
        // rounds are no measure); reads fail until it has opened the terminal, so they are retried rather
        // than taken for its end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            ssize_t n = 0;
            if (poll(&p, 1, 100) > 0) {
                char buf[512];
                n = read(master, buf, sizeof buf);
                if (n > 0) seen.append(buf, static_cast<size_t>(n));
            }
            if (n <= 0) usleep(10000);
            if (!answered && seen.find("Overwrite?") != std::string::npos) {
                ASSERT_EQ(write(master, c.answer, 2), 2);
                answered = true;
            }
            ended = waitpid(pid, &status, WNOHANG) == pid;
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << "the module did not end: " << seen;
        close(master);
        EXPECT_TRUE(answered) << seen;
        EXPECT_NE(seen.find("b.bin exists"), std::string::npos) << seen;
        EXPECT_EQ(WEXITSTATUS(status), c.code) << seen;
        EXPECT_EQ(readFile(cwd / "b.bin"), c.content ? c.content : readFile(work / "src" / "b.bin"));
    }
}

// The maker's -y1 only makes Yes the question's default: with no one to ask, the file is kept.
TEST_F(CommandLine, TrailerFlagsNoAskAndFlat) {
    writeFile(cwd / "b.bin", "mine");
    makeSfx(linuxModule(), work / "a.lzh", work / "Q.EXE", QM_SFX_FLAG_NO_ASK); // -y1, -x0
    qm::test::Ran r = runSfx(work / "Q.EXE", {}, cwd);
    EXPECT_EQ(r.code, QM_EXTRACT_EXIT_SOME_FAILED) << r.err;
    EXPECT_EQ(readFile(cwd / "b.bin"), "mine");
    EXPECT_NE(r.err.find("b.bin: exists; kept"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(cwd / "a.txt"), "first\n") << "-x0 drops the folders";
    EXPECT_FALSE(fs::exists(cwd / "docs"));
}

TEST_F(CommandLine, BadArguments) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"-z"}, {"-d"}, {"stray"}}) {
        qm::test::Ran r = sfx(args);
        EXPECT_EQ(r.code, QM_EXTRACT_EXIT_USAGE) << args[0];
        EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(listDir(cwd).empty());
}

TEST_F(CommandLine, DestinationThatCannotBeCreated) {
    writeFile(cwd / "file", "x");
    qm::test::Ran r = sfx({"-d", (cwd / "file" / "sub").string()});
    EXPECT_EQ(r.code, QM_EXTRACT_EXIT_FATAL);
    EXPECT_NE(r.err.find("destination folder"), std::string::npos) << r.err;
}

} // namespace
