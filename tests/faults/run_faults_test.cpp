// Faults during a batch run, through the real command-line engine quillmark-batch, the real archiver
// libraries and the Linux extractor module, on the real file system: the output disk fills up, the output
// folder turns read-only, a queued file disappears before its turn, the process is killed while making.
#include "fault_support.h"
#include "lzh_maker.h"
#include "prerequisite.h"
#include "unnamed_files.h"

#include <dirent.h>

namespace qm::faults {
namespace {

const std::string kDiskLine = "　自己解凍ファイルを格納する為のディスクの空きが足りません";
const std::string kNotWritableLine = "　自己解凍ファイルの格納先が書き込みできません";
const std::string kMadeLine = "　自己解凍ファイルを作成終了しました";
const std::string kFailedLine = "　自己解凍ファイルを作成失敗しました";
const std::string kStopped = "中断しました";
const std::string kAllDone = "全て終了しました";

std::string numbered(int i, const char* ext) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d%s", i, ext);
    return buf;
}

class RunFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(QUILLMARK_BATCH)) QM_SKIP("quillmark-batch was not built");
        if (!fs::exists(fs::path(QUILLMARK_TEST_SYSTEM_DIR) / "SFXLNX.BIN"))
            QM_SKIP("the Linux extractor module SFXLNX.BIN was not built");
        QM_REQUIRE_JLHA();
        jlha_ = qm::test::jlha();
        auto sb = tool("stdbuf");
        if (!sb) QM_SKIP("stdbuf (coreutils) is missing");
        stdbuf_ = *sb;
        fs::create_directories(root_ / "config");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
    }

    // An LZH archive made by the real archiver: data.bin (size bytes of random data) and readme.txt.
    // store: without compression (quick to make for large sizes).
    fs::path makeArchive(const std::string& name, size_t size, bool store = false) {
        fs::path work = root_ / ("make-" + name);
        fs::create_directories(work);
        writeFile(work / "data.bin", randomBytes(size, static_cast<unsigned>(size)));
        writeFile(work / "readme.txt", "made by the fault tests\n");
        Ran r = qm::test::run({jlha_, store ? "aqz" : "aq", name, "data.bin", "readme.txt"},
                              {.cwd = work, .timeout = 120s});
        EXPECT_EQ(r.code, 0) << "jlha failed: " << r.out << r.err;
        fs::path archive = work / name;
        EXPECT_TRUE(fs::exists(archive)) << archive;
        return archive;
    }

    // count copies of one archive, src/001.lzh ... in queue order.
    std::vector<std::string> queue(const fs::path& archive, int count) {
        fs::create_directories(root_ / "src");
        std::vector<std::string> files;
        for (int i = 1; i <= count; ++i) {
            fs::path p = root_ / "src" / numbered(i, ".lzh");
            fs::copy_file(archive, p, fs::copy_options::overwrite_existing);
            files.push_back(p.string());
        }
        return files;
    }

    std::vector<std::string> batch(const fs::path& out, const std::vector<std::string>& files) {
        // Line-buffered so the test sees each log line as it is written.
        std::vector<std::string> argv{stdbuf_,     "-oL",   QUILLMARK_BATCH, "--options",
                                      "s -gl -x1", "--out", out.string()};
        argv.insert(argv.end(), files.begin(), files.end());
        return argv;
    }
    std::map<std::string, std::string> env() const {
        // stdbuf works by preloading a library; a sanitizer build must be told that this is expected.
        std::string asan = "verify_asan_link_order=0";
        if (const char* a = std::getenv("ASAN_OPTIONS")) asan = std::string(a) + ":" + asan;
        // The libraries' busy lock lives in XDG_RUNTIME_DIR: a folder of the test's own, so that other
        // programs using the libraries at the same time (other tests) do not make entries "busy".
        return {{"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                {"QUILLMARK_DRIVES", ""},
                {"QUILLMARK_SYSTEM_DIR", ""},
                {"ASAN_OPTIONS", asan}};
    }

    // The made programs in the output folder, checked: only NNN.EXE names (and, where allowed, hidden
    // temporary files), each one a complete program that verifies its own archive.
    std::vector<std::string> madePrograms(const fs::path& out, bool tempAllowed = false) {
        std::vector<std::string> made;
        for (const auto& n : names(out)) {
            if (n.size() == 7 && n.substr(3) == ".EXE") {
                made.push_back(n);
                continue;
            }
            if (tempAllowed && n.rfind(".qm-", 0) == 0) continue;
            ADD_FAILURE() << "unexpected file in the output folder: " << n;
        }
        for (const auto& n : made) {
            Ran t = qm::test::run({(out / n).string(), "-t"});
            EXPECT_EQ(t.code, 0) << n << " does not verify: " << t.out << t.err;
        }
        return made;
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> v;
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            v.push_back(text.substr(start, nl - start));
        return v;
    }
    static size_t headings(const std::string& log) {
        size_t n = 0;
        for (const auto& l : lines(log))
            n += l.rfind("[ ", 0) == 0;
        return n;
    }
    static std::string lastLine(const std::string& log) {
        auto v = lines(log);
        return v.empty() ? std::string() : v.back();
    }

    TempDir tmp_{"faults"};
    const fs::path& root_ = tmp_.path();
    std::string jlha_, stdbuf_;
};

// The output disk fills in the middle of a 100-entry run: the run stops at the entry that did not fit, with
// the disk line; what was made before it is complete; nothing partial and nothing later exists.
TEST_F(RunFaults, OutputDiskFillsMidRun) {
    fs::path archive = makeArchive("fill.lzh", 40 * 1024);
    auto files = queue(archive, 100);
    fs::path out = root_ / "out";
    fs::create_directories(out);
    Mount disk = Mount::tmpfs(out, 4 << 20); // room for a few dozen programs, not 100
    if (!disk.ok()) QM_SKIP(disk.why());

    Child c(batch(out, files), env());
    int status = c.finish();
    const std::string log = c.output();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << log << c.errors();
    EXPECT_EQ(countOf(log, kDiskLine), 1u) << log;
    EXPECT_EQ(lastLine(log), kStopped);

    auto made = madePrograms(out);
    std::printf("made %zu of 100 before the disk was full\n", made.size());
    ASSERT_GT(made.size(), 0u);
    ASSERT_LT(made.size(), 100u);
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(made[i], numbered(static_cast<int>(i) + 1, ".EXE"));
    // Every entry up to the one that did not fit was tried, none after it.
    EXPECT_EQ(headings(log), made.size() + 1) << log;
    EXPECT_EQ(countOf(log, kMadeLine), made.size());
    EXPECT_EQ(countOf(log, kFailedLine), 1u);
    // All made programs hold the same archive: byte for byte the same as the first.
    const std::string first = readFile(out / made.front());
    for (const auto& n : made)
        EXPECT_TRUE(readFile(out / n) == first) << n << " differs from " << made.front();
    // And the last one made extracts the original data.
    fs::path x = root_ / "x";
    Ran e = qm::test::run({(out / made.back()).string(), "-d", x.string(), "-y", "-q"});
    EXPECT_EQ(e.code, 0) << e.out << e.err;
    EXPECT_TRUE(readFile(x / "data.bin") == readFile(archive.parent_path() / "data.bin"));
}

// The output folder becomes read-only after a few programs were made: the run stops with the
// not-writable line; what was made is complete; later entries are not tried. A temporary file the maker
// could no longer remove (the folder is read-only) is hidden, and the next run is not disturbed by it.
TEST_F(RunFaults, OutputTurnsReadOnlyMidRun) {
    fs::path archive = makeArchive("ro.lzh", 64 * 1024);
    auto files = queue(archive, 100);
    fs::path out = root_ / "out";
    fs::create_directories(out);
    std::optional<Mount> bind = Mount::bindSelf(out);
    if (!bind->ok()) QM_SKIP(bind->why());

    // A small pipe that the test stops reading: the engine cannot run more than a few dozen entries ahead
    // of what the test has seen, so the folder turns read-only while the run is in its middle.
    Child c(batch(out, files), env(), {}, 4096);
    int made_seen = 0;
    while (made_seen < 3) {
        auto line = c.readLine();
        ASSERT_TRUE(line) << "the run ended early: " << c.output() << c.errors();
        made_seen += *line == kMadeLine;
    }
    // The folder turns read-only by a read-only bind mount stacked on the first one: remounting the first
    // itself is refused (EBUSY) whenever the stopped run holds a file open for writing on it, while the new
    // mount has no writers. The run's next paths resolve to the read-only one.
    c.kill(SIGSTOP);
    std::optional<Mount> readOnly = Mount::bindSelf(out);
    bool ro = readOnly->ok() && readOnly->makeReadOnly();
    c.kill(SIGCONT);
    if (!ro) QM_SKIP("remounting read-only failed: " << std::strerror(errno));

    int status = c.finish();
    const std::string log = c.output();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << log << c.errors();
    EXPECT_EQ(countOf(log, kNotWritableLine), 1u) << log;
    EXPECT_EQ(lastLine(log), kStopped);
    auto made = madePrograms(out, true);
    std::printf("made %zu of 100 before the folder turned read-only; left behind: %zu\n", made.size(),
                names(out).size() - made.size());
    ASSERT_GE(made.size(), 3u);
    ASSERT_LT(made.size(), 100u);
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(made[i], numbered(static_cast<int>(i) + 1, ".EXE"));
    EXPECT_EQ(headings(log), made.size() + 1) << log;

    // Writable again: the entries that were not made are made, beside whatever was left behind.
    readOnly.reset();
    bind.reset();
    std::vector<std::string> rest(files.begin() + static_cast<long>(made.size()), files.end());
    Child again(batch(out, rest), env());
    int status2 = again.finish();
    EXPECT_TRUE(WIFEXITED(status2) && WEXITSTATUS(status2) == 0) << again.output() << again.errors();
    EXPECT_EQ(madePrograms(out, true).size(), 100u);
}

// Two queued files are deleted after the run started, before their turn: each is reported and not made,
// and the run goes on to make every other entry.
TEST_F(RunFaults, QueuedFileDeletedBeforeItsTurn) {
    fs::path archive = makeArchive("gone.lzh", 4 * 1024);
    auto files = queue(archive, 100);
    fs::path out = root_ / "out";
    fs::create_directories(out);

    Child c(batch(out, files), env(), {}, 4096);
    auto first = c.readLine();
    ASSERT_TRUE(first && first->rfind("[ ", 0) == 0) << c.output() << c.errors();
    c.kill(SIGSTOP);
    fs::remove(root_ / "src" / "050.lzh");
    fs::remove(root_ / "src" / "080.lzh");
    c.kill(SIGCONT);

    int status = c.finish();
    const std::string log = c.output();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << log << c.errors();
    EXPECT_EQ(lastLine(log), kAllDone);
    const std::string said = log + c.errors();
    EXPECT_NE(said.find("050.lzh"), std::string::npos) << said;
    EXPECT_NE(said.find("080.lzh"), std::string::npos) << said;

    std::vector<std::string> want;
    for (int i = 1; i <= 100; ++i)
        if (i != 50 && i != 80) want.push_back(numbered(i, ".EXE"));
    auto all = names(out);
    EXPECT_EQ(all, want);
    for (int i : {1, 49, 51, 100}) {
        Ran t = qm::test::run({(out / numbered(i, ".EXE")).string(), "-t"});
        EXPECT_EQ(t.code, 0) << t.out << t.err;
    }
}

// The file the maker of process pid is writing in dir, if one exists: its temporary name, or "(no name)"
// for a file that gets its name only when complete.
std::optional<std::string> tempFile(const fs::path& dir, pid_t pid) {
    std::optional<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, ".qm-", 4) == 0) found = e->d_name;
        closedir(d);
    }
    if (!found && qm::test::unnamedFilesOf(pid, dir) > 0) found = "(no name)";
    return found;
}

// quillmark-batch killed with SIGKILL while it makes a large program (once while it is writing, once
// before): no file under the final name remains, and the next make is not disturbed by what was left.
TEST_F(RunFaults, KilledDuringMake) {
    fs::path archive = makeArchive("big.lzh", 64 << 20, true);
    fs::path out = root_ / "out";
    fs::create_directories(out);

    {
        // Killed as soon as the program's file exists: in the middle of writing it.
        Child c(batch(out, {archive.string()}), env());
        auto deadline = std::chrono::steady_clock::now() + 60s;
        std::optional<std::string> temp;
        while (!(temp = tempFile(out, c.pid())) && !fs::exists(out / "BIG.EXE") && !c.ended() &&
               std::chrono::steady_clock::now() < deadline)
            usleep(100);
        c.kill(SIGKILL);
        int status = c.waitKilled();
        ASSERT_TRUE(temp) << "the program was finished before the kill; the test needs a larger archive";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_FALSE(fs::exists(out / "BIG.EXE"));
        for (const auto& n : names(out))
            EXPECT_EQ(n.rfind(".qm-", 0), 0u) << "left behind: " << n;
    }
    {
        // Killed while the engine checks the archive, before anything is written.
        Child c(batch(out, {archive.string()}), env());
        auto heading = c.readLine();
        ASSERT_TRUE(heading && heading->rfind("[ ", 0) == 0) << c.output() << c.errors();
        c.kill(SIGKILL);
        c.waitKilled();
        EXPECT_FALSE(fs::exists(out / "BIG.EXE"));
    }

    Child again(batch(out, {archive.string()}), env());
    int status = again.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << again.output() << again.errors();
    EXPECT_EQ(countOf(again.output(), kMadeLine), 1u);
    auto made = madePrograms(out, true);
    ASSERT_EQ(made, std::vector<std::string>{"BIG.EXE"});
    fs::path x = root_ / "x";
    Ran e = qm::test::run({(out / "BIG.EXE").string(), "-d", x.string(), "-q"});
    EXPECT_EQ(e.code, 0) << e.out << e.err;
    EXPECT_EQ(fs::file_size(x / "data.bin"), 64u << 20);
}

} // namespace
// A source over the size the libraries read at once is read in pieces and looked at again before its
// program is named; cut short while it is read and checked, the make is refused with a line saying so, and
// the run goes on: no SIGBUS, no program, nothing partial.
TEST_F(RunFaults, MappedSourceCutShortWhileChecked) {
    fs::path archive = makeArchive("stored.lzh", 96 << 20, true);
    fs::path src = root_ / "src" / "001.lzh";
    fs::create_directories(src.parent_path());
    // 200 MB of hole, then the archive: a file past the 256 MB read limit that costs little disk.
    auto build = [&] {
        std::string bytes = readFile(archive);
        int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(200) << 20),
                  static_cast<ssize_t>(bytes.size()));
        close(fd);
    };
    build();
    ASSERT_GT(fs::file_size(src), size_t(256) << 20);
    fs::path out = root_ / "out";
    fs::create_directories(out);
    std::vector<std::string> argv{stdbuf_,     "-oL",   QUILLMARK_BATCH, "--verbose", "--options",
                                  "s -gl -x1", "--out", out.string(),    src.string()};

    // Whole, it is made (the hole in front is passed over by the search).
    {
        Child c(argv, env());
        int status = c.finish();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.output() << c.errors();
        ASSERT_EQ(madePrograms(out), std::vector<std::string>{"001.EXE"});
        fs::remove(out / "001.EXE");
    }

    // Cut to 1 MB once the library has opened it and read a part of it (so that it took the size first).
    Child c(argv, env());
    const std::string proc = "/proc/" + std::to_string(c.pid());
    auto open = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
            std::error_code lec;
            if (fs::read_symlink(e.path(), lec) == src) return true;
        }
        return false;
    };
    // The bytes the child has read so far (rchar of /proc/PID/io), -1 when it cannot be told.
    auto bytesRead = [&] {
        const std::string io = readFile(proc + "/io");
        const size_t at = io.find("rchar:");
        return at == std::string::npos ? -1LL : std::atoll(io.c_str() + at + 6);
    };
    auto deadline = std::chrono::steady_clock::now() + 60s;
    bool seen = false;
    long long before = -1;
    while (!seen && !c.ended() && std::chrono::steady_clock::now() < deadline) {
        if (before < 0 && open()) before = bytesRead();
        seen = before >= 0 && bytesRead() >= before + (32 << 20);
        if (!seen) usleep(200);
    }
    ASSERT_TRUE(seen) << "the source was never read: " << c.output() << c.errors();
    ASSERT_EQ(truncate(src.c_str(), 1 << 20), 0);
    int status = c.finish();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.output() << c.errors();
    EXPECT_EQ(countOf(c.output(), kFailedLine), 1u) << c.output();
    EXPECT_NE(c.output().find("became shorter while it was read"), std::string::npos) << c.output();
    EXPECT_TRUE(madePrograms(out).empty());
    EXPECT_TRUE(names(out).empty());
}

} // namespace qm::faults
