/*
 * Builds the inputs for the DOS extractor's tests and turns results into values they can compare.
 * make_sfx joins module, archive and trailer into one program image in memory. lhasa_extract and
 * jlha_make run outside tools and report failure as false, so a caller can leave a case out. tree
 * reads a folder into a map, and upper_paths puts such a map into DOS spelling for comparison.
 */
#include "dos_test_util.h"
#include "corpus.h"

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

namespace qmdos {

bool have_program(const std::string& name) {
    return !qm::test::which(name).empty();
}

fs::path corpus(const std::string& rel, std::source_location where) {
    return qm::test::corpusFile(rel, where);
}

fs::path module_path() {
    // A variable that is set but empty counts as unset, so the compiled-in folder is used.
    const char* env = getenv("QUILLMARK_TEST_SYSTEM_DIR");
    return fs::path(env && *env ? env : QUILLMARK_TEST_SYSTEM_DIR) / QM_SFX_MODULE_DOS;
}

std::string make_sfx(const std::string& module, const std::string& payload, uint8_t flags, uint32_t entries,
                     const uint32_t* crc_override) {
    // Zero-filling matters for switches: the copy below stops one byte short of the array, so the
    // text stays terminated.
    qm_sfx_trailer t{};
    t.version = QM_SFX_VERSION;
    t.kind = QM_SFX_KIND_LZH;
    t.flags = flags;
    t.entry_count = entries;
    // Offset and length must match the concatenation order below: a 1000-byte module puts the
    // payload at offset 1000.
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
    // A folder that was never created reads the same as an empty one.
    if (!fs::exists(root)) return t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (it->is_directory())
            t[rel + "/"] = "";
        else if (it->is_regular_file())
            t[rel] = readFile(it->path());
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
        // Paths that differ only in case merge here, and the later key in byte order wins: of "A"
        // and "a", the contents of "a" stay.
        u[up] = v;
    }
    return u;
}

bool lhasa_extract(const fs::path& archive, const fs::path& dir) {
    fs::create_directories(dir);
    // The tool runs inside dir, so a relative archive path would no longer resolve; hence the
    // absolute one.
    return qm::test::run({"lhasa", "xq", fs::absolute(archive).string()}, {.cwd = dir, .mergeOutput = true})
               .code == 0;
}

bool jlha_make(const std::string& command, const fs::path& archive, const fs::path& src,
               const std::vector<std::string>& files) {
    const std::string jlha = qm::test::jlha();
    if (jlha.empty()) return false;
    std::vector<std::string> argv = {jlha, command, fs::absolute(archive).string()};
    argv.insert(argv.end(), files.begin(), files.end());
    return qm::test::run(argv, {.cwd = src, .mergeOutput = true}).code == 0 && fs::exists(archive);
}

std::string sample_data(size_t n, uint32_t seed) {
    std::string s;
    s.reserve(n);
    // Xorshift never leaves a zero state; the + 1 makes seed 0 start at 1.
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
    // The last word may overshoot n: for n = 3, "alpha " is cut to "alp".
    s.resize(n);
    return s;
}

} // namespace qmdos
