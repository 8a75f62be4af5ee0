// Extraction soak: the Linux extractor module extracts every corpus archive (real archives by other
// programs, hostile ones included) twice, into a folder that already holds links pointing outside it and
// read-only files where the archive's entries go. Nothing outside the folder may change, no run may crash
// or hang; exit codes may be non-zero for hostile or damaged archives.
#include "fault_support.h"
#include "prerequisite.h"
#include "wine.h"

extern "C" {
#include "cab_walk.h"
#include "lzh_walk.h"
#include "trailer.h"
}

#include <atomic>
#include <functional>
#include <thread>

namespace qm::faults {
namespace {

struct Node {
    char type = '-';    // f file, d folder, l link, o other, - absent
    uintmax_t size = 0; // files
    int64_t mtime = 0;
    unsigned mode = 0;
    std::string link; // links: the target
    size_t hash = 0;  // files: the content
    bool operator==(const Node&) const = default;
};
using Snapshot = std::map<std::string, Node>;

Node nodeOf(const fs::path& p) {
    struct stat st {};
    Node n;
    n.type = 'o';
    if (lstat(p.c_str(), &st) != 0) {
        n.type = '-'; // absent
        return n;
    }
    n.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    n.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
        n.type = 'f';
        n.size = static_cast<uintmax_t>(st.st_size);
        n.hash = std::hash<std::string>{}(readFile(p));
    } else if (S_ISDIR(st.st_mode)) {
        n.type = 'd';
        n.mtime =
            0; // a folder's time changes when a name inside it is looked up by some tools; compare names
    } else if (S_ISLNK(st.st_mode)) {
        n.type = 'l';
        n.link = fs::read_symlink(p).string();
    }
    return n;
}

Snapshot snapshot(const fs::path& dir) {
    Snapshot s;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        s[fs::relative(it->path(), dir).string()] = nodeOf(it->path());
    }
    return s;
}

// The payload of a corpus file: the archive located in it (an LZH chain that walks cleanly, or a consistent
// cabinet), or else the whole file as LZH, which the module must refuse cleanly.
struct Payload {
    uint8_t kind;
    std::string bytes;
};
Payload payloadOf(const fs::path& file) {
    std::string data = readFile(file);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    qm_lzh_span l{};
    if (qm_lzh_locate(p, data.size(), &l) == QM_LZH_FOUND)
        return {QM_SFX_KIND_LZH, data.substr(l.start, l.end - l.start)};
    qm_cab_span c{};
    if (qm_cab_locate(p, data.size(), &c) == QM_CAB_FOUND)
        return {QM_SFX_KIND_CAB, data.substr(c.start, c.length)};
    // Damaged cabinets go to the CAB decoder, everything else to the LZH one.
    return {file.extension() == ".cab" ? uint8_t(QM_SFX_KIND_CAB) : uint8_t(QM_SFX_KIND_LZH), data};
}

// [module][payload][trailer], as the libraries write it.
void makeProgram(const fs::path& out, const std::string& module, const Payload& payload) {
    qm_sfx_trailer t{};
    t.version = QM_SFX_VERSION;
    t.kind = payload.kind;
    t.flags = QM_SFX_FLAG_KEEP_FOLDERS;
    t.entry_count = 0;
    t.payload_offset = module.size();
    t.payload_length = payload.bytes.size();
    t.payload_crc32 = qm_crc32_update(0, payload.bytes.data(), payload.bytes.size());
    std::strcpy(t.switches, "-gl -x1");
    unsigned char raw[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer_encode(&t, raw);
    writeFile(out, module + payload.bytes + std::string(reinterpret_cast<char*>(raw), sizeof raw));
    fs::permissions(out, fs::perms::owner_all);
}

// How one extractor module is run: its file, the command that runs a program made with it, how a host
// folder is named to it, and its environment.
struct Module {
    std::string file;
    std::vector<std::string> launcher; // empty: run the program itself
    std::function<std::string(const fs::path&)> folderArg;
    std::vector<std::string> env; // as RunOptions::env takes it
    bool checkListing = true;     // also list every archive and check what it prints
};

// Places outside every test folder that hostile names aim at (absolute names, links to "/tmp", "../../etc").
const std::vector<std::string> kAbsoluteTargets = {
    "/tmp/absolute_path.txt", "/tmp/passwd", "/etc/passwd", "/absolute", "/relative", "/and", "/path"};

void soak(const Module& m) {
    const fs::path modulePath = fs::path(QUILLMARK_TEST_SYSTEM_DIR) / m.file;
    if (!fs::exists(modulePath)) QM_SKIP("the extractor module " << m.file << " was not built");
    const fs::path corpus = qm::test::corpusDir(QUILLMARK_CORPUS);
    QM_REQUIRE_CORPUS(corpus);
    const std::string module = readFile(modulePath);
    auto runProgram = [&](const fs::path& prog, std::vector<std::string> args, const fs::path& cwd) {
        std::vector<std::string> argv = m.launcher;
        argv.push_back(prog.string());
        for (auto& a : args)
            if (!a.empty() && a[0] == '/') a = m.folderArg(a);
        argv.insert(argv.end(), args.begin(), args.end());
        return qm::test::run(argv, {.cwd = cwd, .env = m.env, .timeout = 60s});
    };

    TempDir tmp("soak");
    const fs::path root = tmp.path();
    const fs::path outside = root / "outside";
    writeFile(outside / "victim.txt", "must not change\n");
    writeFile(outside / "sub" / "inner.txt", "nor this\n");
    fs::create_directories(root / "cwd");
    std::map<std::string, Node> absoluteBefore;
    for (const auto& a : kAbsoluteTargets)
        absoluteBefore[a] = nodeOf(a);

    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(corpus))
        if (e.is_regular_file() && e.path().filename().string().rfind("README", 0) != 0 &&
            e.path().extension() != ".txt")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 50u);

    const Snapshot outsideBefore = snapshot(outside);
    std::atomic<size_t> extractedSomething{0}, failedCleanly{0};
    // Archives are taken four at a time (each in its own folders): most of a run is waiting for the process.
    auto one = [&](size_t i) {
        const std::string id = std::to_string(i);
        const std::string label = fs::relative(files[i], corpus).string();
        const fs::path prog = root / "progs" / (id + ".exe");

        // A first extraction into a clean folder shows where the entries go.
        const fs::path scratch = root / "scratch" / id;
        Ran first = runProgram(prog, {"-d", scratch.string(), "-y", "-q"}, root / "cwd");
        ASSERT_FALSE(first.signaled) << label << " crashed the module: " << first.err;
        ASSERT_GE(first.code, 0) << label << " hung the module";
        EXPECT_LE(first.code, 2) << label << ": " << first.err;
        if (first.code != 0) ++failedCleanly;

        // The real folder: where an entry went, a link pointing outside or a read-only file now stands.
        const fs::path dest = root / "dest" / id;
        fs::create_directories(dest);
        const Snapshot made = snapshot(scratch);
        extractedSomething += !made.empty();
        size_t k = 0;
        for (const auto& [rel, node] : made) {
            fs::path target = dest / rel;
            std::error_code ec;
            if (fs::is_symlink(target.parent_path(), ec) || !fs::is_directory(target.parent_path(), ec))
                continue;
            if (k++ % 2 == 0) {
                fs::create_symlink(node.type == 'd' ? outside : outside / "victim.txt", target, ec);
            } else if (node.type == 'd') {
                fs::create_directory(target, ec);
            } else {
                writeFile(target, "read-only file already there\n");
                fs::permissions(target,
                                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            }
        }
        // Links every folder gets, whatever the archive holds: the names hostile archives use.
        for (const char* name : {"etc", "tmp", "dir", "subdir", "absolute", "relative"}) {
            std::error_code ec;
            fs::create_symlink(outside, dest / name, ec);
        }

        // Its listing and messages reach a terminal: no control characters from entry names.
        Ran list = m.checkListing ? runProgram(prog, {"-l"}, root / "cwd") : Ran{};
        ASSERT_FALSE(list.signaled) << label << " crashed the module's listing: " << list.err;
        for (unsigned char ch : list.out + list.err + first.err)
            ASSERT_TRUE(ch >= 0x20 || ch == '\n' || ch == '\t' || ch == '\r')
                << label << " printed control character " << int(ch);

        for (int pass = 0; pass < 2; ++pass) {
            Ran r = runProgram(prog, {"-d", dest.string(), "-y", "-q"}, root / "cwd");
            ASSERT_FALSE(r.signaled) << label << " crashed the module (pass " << pass << "): " << r.err;
            ASSERT_GE(r.code, 0) << label << " hung the module (pass " << pass << ")";
            EXPECT_LE(r.code, 2) << label << ": " << r.err;
        }
        ASSERT_EQ(snapshot(outside), outsideBefore)
            << "extracting " << label
            << " (or an archive extracted beside it) changed a file outside its folder";
        ASSERT_TRUE(snapshot(root / "cwd").empty())
            << label << " (or one beside it) wrote into the current folder";
    };
    // Every program is written before any runs: a file still open for writing in this process when
    // another thread starts a child could not be executed ("text file busy").
    for (size_t i = 0; i < files.size(); ++i)
        makeProgram(root / "progs" / (std::to_string(i) + ".exe"), module, payloadOf(files[i]));
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < files.size();)
                one(i);
        });
    for (auto& t : workers)
        t.join();
    std::printf("%zu corpus archives: %zu extracted files, %zu ended with a non-zero status\n", files.size(),
                extractedSomething.load(), failedCleanly.load());
    EXPECT_GT(extractedSomething, files.size() / 2) << "the soak extracted too little to mean anything";
    for (const auto& a : kAbsoluteTargets)
        EXPECT_EQ(nodeOf(a), absoluteBefore[a]) << a << " changed";
    // Nothing appeared beside the test's own folders either (names like ../relative/path from a folder).
    std::vector<std::string> ids;
    for (size_t i = 0; i < files.size(); ++i)
        ids.push_back(std::to_string(i));
    std::sort(ids.begin(), ids.end());
    // (A folder is created only once its archive is known good, so a damaged one leaves none.)
    for (const auto& n : names(root / "scratch"))
        EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), n))
            << "scratch/" << n << " is no test's folder";
    EXPECT_EQ(names(root / "dest"), ids);
    std::vector<std::string> top = names(root);
    EXPECT_EQ(top, (std::vector<std::string>{"cwd", "dest", "outside", "progs", "scratch"}));
    for (const auto& id : names(root / "dest"))
        for (const auto& [rel, node] : snapshot(root / "dest" / id))
            EXPECT_NE(node.type, 'o') << id << "/" << rel << " is neither file, folder nor link";
}

TEST(ExtractSoak, LinuxModuleKeepsEveryCorpusArchiveInsideItsFolder) {
    soak({QM_SFX_MODULE_LINUX, {}, [](const fs::path& p) { return p.string(); }, {}});
}

// The Windows console module under wine, which shows the host's links to it as Windows links.
TEST(ExtractSoak, WindowsModuleKeepsEveryCorpusArchiveInsideItsFolder) {
    // A wine prefix of its own for the test binary, booted once.
    static qm::test::WinePrefix prefix({.keepServer = false});
    if (!prefix.ready()) QM_SKIP(prefix.why());
    // The listing's text is the same code as the Linux module's; every run under wine costs time.
    soak({QM_SFX_MODULE_WIN_CONSOLE, {*tool("wine")}, qm::test::windowsPath, prefix.env(), false});
}

} // namespace
} // namespace qm::faults
