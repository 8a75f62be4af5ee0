// The extractor modules' whole run over a hostile payload: the trailer and CRC checks, the LZH and CAB
// walkers, the decoders behind them and the entry handling, extracting into a destination kept in memory.
//
// The input is the archive itself (a cabinet when it starts with "MSCF", otherwise LZH); the harness wraps
// it in a valid trailer, so the fuzzer reaches the walkers instead of stopping at the CRC. The input's size
// picks the switches: keep folders (bit 0), Yes as the question's default answer (bit 1), Windows name
// rules (bit 2), a disk that fills after size/2 bytes (bit 3), test instead of extract (bit 4), a
// destination that tells its free space (bit 5). The in-memory destination checks every name it is given:
// one plain component, never "." or "..", never a separator; every file is written under a temporary name
// and either committed or removed.
#include "fuzz_check.h"

extern "C" {
#include "extract_names.h"
#include "extract_platform.h"
#include "extract_run.h"
#include "trailer.h"
}

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, int> tree; // destination path ("a/b") -> QM_KIND_*
size_t budget = SIZE_MAX;        // bytes the disk still takes
int liveOutputs = 0;
int disk_full_seen = 0;
bool room_known = false; // the destination tells its free space (the budget)

void checkComponent(const char* name) {
    FUZZ_CHECK(name != nullptr && name[0] != 0);
    FUZZ_CHECK(std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0);
    FUZZ_CHECK(std::strchr(name, '/') == nullptr);
    FUZZ_CHECK(std::strlen(name) <= 3 * QM_NAME_MAX_BYTES); // the longest component the name rules give
}

} // namespace

struct qm_pself {
    const unsigned char* data;
    uint64_t size;
};
struct qm_pdir {
    std::string path; // "" for the destination itself
};
struct qm_pout {
    qm_pdir* dir;
    size_t written;
};

static std::string join(const qm_pdir* d, const char* name) {
    return d->path.empty() ? std::string(name) : d->path + "/" + name;
}

extern "C" {

const char* qm_plat_detail(void) {
    return "in-memory destination";
}

int qm_plat_self_open(qm_pself**, uint64_t*) {
    return QM_R_SELF_UNREADABLE;
}

long qm_plat_self_read(qm_pself* self, uint64_t offset, void* buf, size_t n) {
    FUZZ_CHECK(self != nullptr);
    if (offset >= self->size) return 0;
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, self->size - offset));
    std::memcpy(buf, self->data + offset, take);
    return static_cast<long>(take);
}

void qm_plat_self_close(qm_pself*) {}

int qm_plat_dest_open(const char*, qm_pdir** dir) {
    *dir = new qm_pdir{""};
    return 0;
}

int qm_plat_dir_open(qm_pdir* dir, const char* name, int create, qm_pdir** sub) {
    checkComponent(name);
    std::string p = join(dir, name);
    auto it = tree.find(p);
    if (it != tree.end() && it->second != QM_KIND_FOLDER) return QM_R_NOT_FOLDER;
    if (it == tree.end()) {
        if (!create) return QM_R_CREATE;
        tree[p] = QM_KIND_FOLDER;
    }
    *sub = new qm_pdir{p};
    return 0;
}

void qm_plat_dir_close(qm_pdir* dir) {
    delete dir;
}

int qm_plat_kind(qm_pdir* dir, const char* name) {
    checkComponent(name);
    auto it = tree.find(join(dir, name));
    return it == tree.end() ? QM_KIND_NONE : it->second;
}

int qm_plat_free_space(qm_pdir* dir, uint64_t* bytes) {
    FUZZ_CHECK(dir != nullptr);
    if (!room_known) return -1;
    *bytes = budget;
    return 0;
}

int qm_plat_out_create(qm_pdir* dir, qm_pout** out) {
    FUZZ_CHECK(dir != nullptr);
    *out = new qm_pout{new qm_pdir{dir->path}, 0};
    ++liveOutputs;
    return 0;
}

int qm_plat_out_write(qm_pout* out, const void*, size_t n) {
    if (n > budget) {
        budget = 0;
        disk_full_seen = 1;
        return QM_R_DISK_FULL;
    }
    budget -= n;
    out->written += n;
    return 0;
}

int qm_plat_out_commit(qm_pout* out, const char* name, unsigned, int64_t, int replace) {
    checkComponent(name);
    std::string p = join(out->dir, name);
    auto it = tree.find(p);
    int r = 0;
    if (!replace && it != tree.end() && it->second == QM_KIND_FILE) return QM_R_EXISTS;
    if (it != tree.end() && it->second == QM_KIND_FOLDER)
        r = QM_R_FOLDER_IN_WAY;
    else
        tree[p] = QM_KIND_FILE;
    delete out->dir;
    delete out;
    --liveOutputs;
    return r;
}

int qm_plat_makes_links(void) {
    return 1;
}

int qm_plat_link(qm_pdir* dir, const char* name, const char* target, int replace) {
    checkComponent(name);
    FUZZ_CHECK(target[0] != '/');
    std::string p = join(dir, name);
    auto it = tree.find(p);
    if (it != tree.end() && it->second == QM_KIND_FOLDER) return QM_R_FOLDER_IN_WAY;
    if (!replace && it != tree.end()) return QM_R_EXISTS;
    tree[p] = QM_KIND_OTHER;
    return 0;
}

void qm_plat_out_abort(qm_pout* out) {
    delete out->dir;
    delete out;
    --liveOutputs;
}

void qm_plat_print(int, const char*) {}
int qm_plat_can_ask(void) {
    return 0;
}
int qm_plat_read_line(char*, size_t, int*) {
    return 0;
}
const char* qm_plat_program_name(const char*) {
    return "fuzz";
}

} // extern "C"

namespace {

struct Seen {
    int entries = 0;
    int problems = 0;
    int questions = 0;
};

void onStart(void*, int kind, const char* switches, unsigned) {
    FUZZ_CHECK(kind == QM_SFX_KIND_LZH || kind == QM_SFX_KIND_CAB);
    FUZZ_CHECK(switches != nullptr);
}
void onEntry(void* ctx, int mode, const qm_extract_entry* e) {
    FUZZ_CHECK(mode == QM_MODE_EXTRACT || mode == QM_MODE_TEST || mode == QM_MODE_LIST);
    FUZZ_CHECK(e != nullptr && e->name != nullptr);
    for (const char* p = e->name; *p; ++p)
        FUZZ_CHECK(static_cast<unsigned char>(*p) >= 0x20);
    static_cast<Seen*>(ctx)->entries++;
}
void onProblem(void* ctx, const char*, int reason, const char* detail) {
    FUZZ_CHECK(reason > QM_R_OK && reason < QM_R_COUNT);
    FUZZ_CHECK(qm_extract_reason_text(reason) != nullptr);
    FUZZ_CHECK(detail != nullptr);
    // A file the person chose to keep is reported but is no failure: it does not change the exit status.
    if (reason != QM_R_DECLINED) static_cast<Seen*>(ctx)->problems++;
}
int onAsk(void* ctx, const char* name, int defaultYes) {
    FUZZ_CHECK(name != nullptr);
    FUZZ_CHECK(defaultYes == 0 || defaultYes == 1);
    // Alternate the answers a person could give.
    return (static_cast<Seen*>(ctx)->questions++ % 3 == 0) ? QM_ASK_YES : QM_ASK_NO;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const bool cab = size >= 4 && std::memcmp(data, "MSCF", 4) == 0;
    qm_sfx_trailer t;
    std::memset(&t, 0, sizeof t);
    t.version = QM_SFX_VERSION;
    t.kind = cab ? QM_SFX_KIND_CAB : QM_SFX_KIND_LZH;
    t.flags = ((size & 1) ? QM_SFX_FLAG_KEEP_FOLDERS : 0) | ((size & 2) ? QM_SFX_FLAG_NO_ASK : 0);
    t.payload_offset = 16; // a few bytes of "module" in front, as in a real program
    t.payload_length = size;
    t.payload_crc32 = qm_crc32_update(0, data, size);
    std::strcpy(t.switches, "-gl");

    std::vector<unsigned char> file(16 + size + QM_SFX_TRAILER_SIZE, 0x90);
    if (size) std::memcpy(file.data() + 16, data, size);
    qm_sfx_trailer_encode(&t, file.data() + file.size() - QM_SFX_TRAILER_SIZE);

    tree.clear();
    // Something already in the way: a file where a folder could be wanted, and a folder where a file could.
    tree["a"] = QM_KIND_FILE;
    tree["file"] = QM_KIND_FOLDER;
    budget = (size & 8) ? size / 2 : SIZE_MAX;
    room_known = (size & 32) != 0;
    disk_full_seen = 0;
    liveOutputs = 0;

    qm_extract_options opt{};
    opt.dest = "dest";
    opt.mode = (size & 16) ? QM_MODE_TEST : QM_MODE_EXTRACT;
    opt.yes = 0;
    opt.rules = (size & 4) ? QM_RULES_WINDOWS : QM_RULES_POSIX;
    Seen seen;
    qm_extract_ui ui{&seen, onStart, onEntry, onProblem, onAsk, nullptr};

    qm_pself self{file.data(), file.size()};
    int rc = qm_extract_run_self(&self, file.size(), &opt, &ui);
    FUZZ_CHECK(rc == QM_EXTRACT_EXIT_OK || rc == QM_EXTRACT_EXIT_SOME_FAILED || rc == QM_EXTRACT_EXIT_FATAL);
    FUZZ_CHECK(liveOutputs == 0); // every temporary file was committed or removed
    if (disk_full_seen)
        FUZZ_CHECK(rc == QM_EXTRACT_EXIT_FATAL); // a full disk is an error, never a short file
    if (rc == QM_EXTRACT_EXIT_OK) FUZZ_CHECK(seen.problems == 0);
    if (seen.problems > 0) FUZZ_CHECK(rc != QM_EXTRACT_EXIT_OK);
    return 0;
}
