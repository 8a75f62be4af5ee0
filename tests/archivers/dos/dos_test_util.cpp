#include "dos_test_util.h"
#include "prerequisite.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "trailer.h"

extern char** environ;

namespace qmdos {

// Scratch space on a RAM file system where there is one: these tests write some megabytes, and other tests
// of the suite measure the free space of the disk that holds the system's temporary folder.
static fs::path scratch_root() {
    if (access("/dev/shm", W_OK) == 0 && fs::is_directory("/dev/shm")) return "/dev/shm";
    return fs::temp_directory_path();
}

TempDir::TempDir() {
    std::string tmpl = (scratch_root() / "qm-dos-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

RunResult run(const std::vector<std::string>& argv, const fs::path& cwd,
              const std::vector<std::string>& env) {
    RunResult r;
    std::string out_name = (scratch_root() / "qm-dos-out-XXXXXX").string();
    int out = mkstemp(out_name.data());
    if (out < 0) return r;
    unlink(out_name.c_str());
    pid_t pid = fork();
    if (pid < 0) {
        close(out);
        return r;
    }
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    lseek(out, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(out);
    return r;
}

bool have_program(const std::string& name) {
    const char* path = getenv("PATH");
    if (!path) return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        if (access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

fs::path corpus(const std::string& rel) {
    return qm::test::corpusDir(QUILLMARK_CORPUS) / rel;
}

fs::path module_path() {
    const char* env = getenv("QUILLMARK_TEST_SYSTEM_DIR");
    return fs::path(env && *env ? env : QUILLMARK_TEST_SYSTEM_DIR) / QM_SFX_MODULE_DOS;
}

std::string make_sfx(const std::string& module, const std::string& payload, uint8_t flags, uint32_t entries,
                     const uint32_t* crc_override) {
    qm_sfx_trailer t{};
    t.version = QM_SFX_VERSION;
    t.kind = QM_SFX_KIND_LZH;
    t.flags = flags;
    t.entry_count = entries;
    t.payload_offset = module.size();
    t.payload_length = payload.size();
    t.payload_crc32 = crc_override ? *crc_override : qm_crc32_update(0, payload.data(), payload.size());
    std::strncpy(t.switches, "s -x1", sizeof t.switches - 1);
    unsigned char raw[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer_encode(&t, raw);
    return module + payload + std::string(reinterpret_cast<const char*>(raw), sizeof raw);
}

std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> t;
    if (!fs::exists(root)) return t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (it->is_directory())
            t[rel + "/"] = "";
        else if (it->is_regular_file())
            t[rel] = read_file(it->path());
        else
            t[rel + "@"] = ""; // anything else (a link) shows as such
    }
    return t;
}

std::map<std::string, std::string> upper_paths(const std::map<std::string, std::string>& t) {
    std::map<std::string, std::string> u;
    for (const auto& [k, v] : t) {
        std::string up = k;
        for (char& c : up)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        u[up] = v;
    }
    return u;
}

bool lhasa_extract(const fs::path& archive, const fs::path& dir) {
    fs::create_directories(dir);
    return run({"lhasa", "xq", fs::absolute(archive).string()}, dir).status == 0;
}

bool jlha_make(const std::string& command, const fs::path& archive, const fs::path& src,
               const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"lha", command, fs::absolute(archive).string()};
    argv.insert(argv.end(), files.begin(), files.end());
    return run(argv, src).status == 0 && fs::exists(archive);
}

std::string sample_data(size_t n, uint32_t seed) {
    std::string s;
    s.reserve(n);
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    static const char* words[] = {"alpha ",   "beta ", "gamma ", "delta\r\n",
                                  "epsilon ", "zeta ", "eta ",   "theta "};
    while (s.size() < n) {
        uint32_t r = next();
        if (r % 7 == 0) {
            // A stretch of noise: no matches for the encoder to find.
            for (int i = 0; i < 300 && s.size() < n; i++)
                s.push_back(static_cast<char>(next() & 0xFF));
        } else {
            s += words[r % 8];
        }
    }
    s.resize(n);
    return s;
}

} // namespace qmdos
