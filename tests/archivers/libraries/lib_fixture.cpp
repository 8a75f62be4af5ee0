/*
 * Copies the two built libraries and made-up extractor modules into a folder, loads the copies
 * with dlopen, and reads back the programs they make. load() has to return true before unlha() or
 * cab() is used, because both call through the pointers it fills in without checking them. What
 * they write is then judged from the file alone: trailerOf() checks the end of the program against
 * its contents, and payloadOf() cuts out the archive once that check has passed. The remaining
 * helpers prepare input for the makes or list results through outside tools.
 */
#include "lib_fixture.h"
#include "corpus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmtest {

std::string corpus(const std::string& relative, std::source_location where) {
    if (relative.empty())
        return (qm::test::corpusDir(QUILLMARK_CORPUS) / "").string(); // the folder, unchecked
    return qm::test::corpusFile(relative, where).string();
}

// The host path has to be absolute: "/tmp/a.lzh" becomes "C:\tmp\a.lzh", while a relative one
// would lack the backslash after the colon.
std::string winPath(const std::string& host) {
    std::string out = "C:";
    for (char c : host)
        out += c == '/' ? '\\' : c;
    return out;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> out;
    DIR* d = opendir(path.c_str());
    // A folder that cannot be opened gives the same empty list as an empty folder.
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
    // readdir promises no order. Sorting by byte value, capitals before small letters, lets tests
    // compare with fixed lists.
    std::sort(out.begin(), out.end());
    return out;
}

bool haveTool(const std::string& name) {
    return !qm::test::which(name).empty();
}

std::string makeLzh(const std::string& folder, const std::string& archive, const std::string& options,
                    const std::vector<std::string>& files) {
    const std::string jlha = qm::test::jlha();
    if (jlha.empty()) return {};
    std::vector<std::string> argv{jlha, options, archive};
    argv.insert(argv.end(), files.begin(), files.end());
    // Run inside folder, so the archive stores the bare names given in files and its own path is
    // relative to folder too.
    qm::test::Ran r = qm::test::run(argv, {.cwd = folder, .mergeOutput = true});
    std::string path = folder + "/" + archive;
    if (r.code != 0 || !exists(path)) return {};
    return path;
}

std::string sampleText(size_t size, unsigned seed) {
    static const char* words[] = {"archive ", "header ",   "quillmark ", "entry ", "folder ",
                                  "module ",  "trailer\n", "extract ",   "level ", "method "};
    std::string out;
    // Unsigned arithmetic wraps, so a seed gives the same text on every run. Seed 0 starts from x
    // = 1; the first step makes 1103527590, whose upper half is 16838, and 16838 % 10 picks "level
    // ".
    unsigned x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        // The upper bits choose the word because the low bits of such a generator repeat after a
        // short period.
        out += words[(x >> 16) % 10];
        if ((x >> 8) % 7 == 0) out += std::to_string(x % 1000);
    }
    // The last word or number may run past size, so the text is cut to the exact length.
    out.resize(size);
    return out;
}

std::string Libraries::moduleBytes(const std::string& moduleName) {
    // Distinct, recognisable bytes per module, with a few zero bytes and "MSCF"/"-lh5-" look-alikes that a
    // locator must not take for an archive; in front the executable header of its kind (ELF, or MZ with the
    // offset of a PE or an NE header at 0x3C) and inside the trailer's magic, as the libraries check.
    const bool elf = moduleName == QM_SFX_MODULE_LINUX;
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7F escape.
    std::string bytes = elf ? std::string("\x7F"
                                          "ELF",
                                          4)
                            : std::string("MZ");
    bytes += " MODULE " + moduleName + " -lh5- MSCF ";
    // Pads the text to 64 bytes so that a PE or NE signature appended next lands at 0x40, the
    // offset stored at 0x3C. The DOS module gets the offset but no signature there.
    bytes.resize(0x40, '\0');
    if (!elf) bytes[0x3C] = 0x40;
    if (moduleName == QM_SFX_MODULE_WIN_GUI || moduleName == QM_SFX_MODULE_WIN_CONSOLE)
        bytes += std::string("PE\0\0", 4);
    else if (moduleName == QM_SFX_MODULE_WIN16)
        bytes += "NE";
    bytes += std::string(100, '\0');
    bytes += std::string(QM_SFX_MAGIC) + " " + moduleName + " end";
    return bytes;
}

bool Libraries::load(const std::string& where, const std::vector<std::string>& leaveOut) {
    // A busy lock folder of this test process's own (the lock lives in $XDG_RUNTIME_DIR): other tests
    // running at the same time must not find the libraries busy because this one is making programs.
    static TempDir lockFolder;
    // A static initialiser runs once per process, so every Libraries object shares this lock
    // folder, and forked children inherit the setting.
    static bool privateLocks = setenv("XDG_RUNTIME_DIR", lockFolder.path().c_str(), 1) == 0;
    (void)privateLocks;
    folder = where;
    mkdir(folder.c_str(), 0755);
    for (const char* dll : {"UNLHA32.DLL", "CAB32.DLL"}) {
        std::string from = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + dll;
        if (!exists(from)) {
            error = from + " is not built";
            return false;
        }
        writeFile(folder + "/" + dll, readFile(from));
    }
    for (const char* m : {QM_SFX_MODULE_LINUX, QM_SFX_MODULE_WIN_GUI, QM_SFX_MODULE_WIN_CONSOLE,
                          QM_SFX_MODULE_DOS, QM_SFX_MODULE_WIN16})
        if (std::find(leaveOut.begin(), leaveOut.end(), m) == leaveOut.end())
            writeFile(folder + "/" + m, moduleBytes(m));
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test, and
    // RTLD_LOCAL keeps one library's symbols from serving the other. A copy in another folder is a
    // separate file, so it loads with state of its own.
    lzh = dlopen((folder + "/UNLHA32.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
    cab = dlopen((folder + "/CAB32.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lzh || !cab) {
        error = dlerror();
        return false;
    }
    auto sym = [](void* h, const char* name) { return dlsym(h, name); };
    Unlha = reinterpret_cast<Make>(sym(lzh, "Unlha"));
    UnlhaCheckArchive = reinterpret_cast<Check>(sym(lzh, "UnlhaCheckArchive"));
    UnLhaGetRunning = reinterpret_cast<NoArg>(sym(lzh, "UnLhaGetRunning"));
    UnlhaGetVersion = reinterpret_cast<NoArg>(sym(lzh, "UnlhaGetVersion"));
    UnlhaSetBackGroundMode = reinterpret_cast<SetMode>(sym(lzh, "UnlhaSetBackGroundMode"));
    Cab = reinterpret_cast<Make>(sym(cab, "Cab"));
    CabCheckArchive = reinterpret_cast<Check>(sym(cab, "CabCheckArchive"));
    CabGetRunning = reinterpret_cast<NoArg>(sym(cab, "CabGetRunning"));
    CabGetVersion = reinterpret_cast<NoArg>(sym(cab, "CabGetVersion"));
    CabSetBackGroundMode = reinterpret_cast<SetMode>(sym(cab, "CabSetBackGroundMode"));
    if (!Unlha || !UnlhaCheckArchive || !UnLhaGetRunning || !UnlhaGetVersion || !UnlhaSetBackGroundMode ||
        !Cab || !CabCheckArchive || !CabGetRunning || !CabGetVersion || !CabSetBackGroundMode) {
        error = "an entry point is missing";
        return false;
    }
    return true;
}

// Either handle may be null after a failed load. Once they are closed, the entry point pointers
// must not be called.
Libraries::~Libraries() {
    if (lzh) dlclose(lzh);
    if (cab) dlclose(cab);
}

namespace {
Made call(Libraries::Make f, const std::string& command) {
    // The filler is not zero, so a library that wrote nothing would show up as a long run of 0x7F
    // instead of an empty report.
    std::string buf(4096, '\x7F');
    int code = f(nullptr, command.c_str(), buf.data(), 4096);
    return {code, std::string(buf.c_str())};
}
} // namespace

Made unlha(const Libraries& libs, const std::string& command) {
    return call(libs.Unlha, command);
}
Made cab(const Libraries& libs, const std::string& command) {
    return call(libs.Cab, command);
}

std::optional<qm_sfx_trailer> trailerOf(const std::string& program, std::string* why) {
    std::string bytes = readFile(program);
    auto fail = [&](const char* w) -> std::optional<qm_sfx_trailer> {
        if (why) *why = w;
        return std::nullopt;
    };
    // The subtractions of the trailer size below would wrap around on a shorter file.
    if (bytes.size() < QM_SFX_TRAILER_SIZE) return fail("shorter than a trailer");
    qm_sfx_trailer t{};
    if (qm_sfx_trailer_decode(
            reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() - QM_SFX_TRAILER_SIZE, &t) !=
        0)
        return fail("no trailer magic/version");
    // The payload follows the whole module, or the module's headers with its code moved behind it.
    if (t.payload_offset > bytes.size() - QM_SFX_TRAILER_SIZE ||
        t.payload_length > bytes.size() - QM_SFX_TRAILER_SIZE - t.payload_offset)
        return fail("payload does not lie before the trailer");
    // Reached only when the range lies inside the file. The test above subtracts the offset from
    // the room left instead of adding offset and length, so huge values cannot overflow past it.
    uint32_t crc = qm_crc32_update(0, bytes.data() + t.payload_offset, t.payload_length);
    if (crc != t.payload_crc32) return fail("payload CRC mismatch");
    return t;
}

std::string payloadOf(const std::string& program) {
    std::string bytes = readFile(program);
    auto t = trailerOf(program);
    // A program that fails any trailer check gives an empty string, so callers wanting the reason
    // ask trailerOf() themselves.
    if (!t) return {};
    return bytes.substr(t->payload_offset, t->payload_length);
}

std::vector<std::string> lhasaNames(const std::string& archive) {
    qm::test::Ran r = qm::test::run({"lhasa", "l", archive}, {.mergeOutput = true});
    std::vector<std::string> names;
    if (r.code != 0) return names;
    std::istringstream in(r.out);
    std::string line;
    int rules = 0;
    while (std::getline(in, line)) {
        if (line.rfind("----------", 0) == 0) {
            ++rules;
            continue;
        }
        // Names stand between the first and second dashed rules; the column titles before them and
        // the totals after them are skipped.
        if (rules != 1) continue;
        // The name is taken as the last column, after the final blank, so "a b.txt" would come
        // back as "b.txt".
        size_t sp = line.find_last_of(' ');
        names.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
    }
    return names;
}

} // namespace qmtest
