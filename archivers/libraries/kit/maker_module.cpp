#include "maker_module.h"

#include "le.h"
#include "trailer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::maker {

int OpenModule::load() const {
    std::call_once(readOnce, [this] {
        bytes.resize(size);
        for (size_t got = 0; got < size;) {
            ssize_t n = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                readError = n < 0 ? errno : EIO;
                return;
            }
            got += static_cast<size_t>(n);
        }
        layout = moduleLayout(bytes.data(), size);
    });
    return readError;
}

OpenModule::~OpenModule() {
    if (fd >= 0) ::close(fd);
}

// An extractor module of ours is an executable of its kind's format (ELF; MZ, with a PE or an NE header for
// the Windows kinds) and holds the trailer's magic, which its code looks for at the end of its own file:
// a file of that name that is empty, cut short or something else would make programs that never run.
std::string OpenModule::moduleProblem(qm_module_kind kind, const std::string& host) const {
    const std::string fix = ": install the module again (it is built with the libraries)";
    constexpr size_t kLargest = size_t(64) << 20;
    if (size < 64)
        return "the extractor module " + host + " is " + std::to_string(size) +
               " bytes long, too short to be one" + fix;
    if (size > kLargest)
        return "the extractor module " + host + " is " + std::to_string(size) +
               " bytes long, larger than any module" + fix;
    std::vector<unsigned char> bytes(size);
    for (size_t got = 0; got < size;) {
        ssize_t n = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return "cannot read the extractor module " + host + ": " + std::strerror(n < 0 ? errno : EIO);
        got += static_cast<size_t>(n);
    }
    const char* format = "an MZ program";
    bool fits = bytes[0] == 'M' && bytes[1] == 'Z';
    const uint32_t next = qm_le32(bytes.data() + 0x3C);
    switch (kind) {
    case QM_MODULE_LINUX:
        format = "an ELF program";
        fits = std::memcmp(bytes.data(),
                           "\x7F"
                           "ELF",
                           4) == 0;
        break;
    case QM_MODULE_WIN_GUI:
    case QM_MODULE_WIN_CONSOLE:
        format = "a PE program";
        fits = fits && next <= size - 4 && std::memcmp(bytes.data() + next, "PE\0\0", 4) == 0;
        break;
    case QM_MODULE_WIN16:
        format = "an NE program";
        fits = fits && next <= size - 2 && bytes[next] == 'N' && bytes[next + 1] == 'E';
        break;
    default:
        break;
    }
    if (!fits)
        return "the extractor module " + host + " is not " + format + ", as the " + qm_module_label(kind) +
               " extractor is" + fix;
    const size_t mark = sizeof QM_SFX_MAGIC - 1;
    if (std::search(bytes.begin(), bytes.end(), QM_SFX_MAGIC, QM_SFX_MAGIC + mark) == bytes.end())
        return "the extractor module " + host + " is " + format +
               " but not an extractor of this build (it does not read this build's programs)" + fix;
    return {};
}

namespace {

struct KeptModule {
    std::string path;
    struct stat st {};
    std::shared_ptr<const OpenModule> open;
};

std::mutex keptModuleMutex;
KeptModule keptModule; // an object, not a pointer: a library unloaded closes what it kept open

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file offset of the CheckSum field of the PE module in fd (the optional header's bytes 64-67, in PE32
// and PE32+ alike), 0 when the file is no PE.
off_t peChecksumOffset(int fd, size_t size) {
    unsigned char mz[64], pe[24 + 68];
    if (size < sizeof mz || pread(fd, mz, sizeof mz, 0) != static_cast<ssize_t>(sizeof mz) || mz[0] != 'M' ||
        mz[1] != 'Z')
        return 0;
    const uint32_t at = qm_le32(mz + 0x3C);
    if (at > size || size - at < sizeof pe ||
        pread(fd, pe, sizeof pe, at) != static_cast<ssize_t>(sizeof pe) || std::memcmp(pe, "PE\0\0", 4) != 0)
        return 0;
    const unsigned magic = qm_le16(pe + 24);
    return magic == 0x10B || magic == 0x20B ? static_cast<off_t>(at) + 24 + 64 : 0;
}

} // namespace

ModuleState moduleAt(const std::string& path, std::shared_ptr<const OpenModule>& module, int& err, bool pe) {
    struct stat now {};
    if (stat(path.c_str(), &now) != 0) {
        err = errno;
        return ModuleState::Missing;
    }
    {
        std::lock_guard guard(keptModuleMutex);
        if (keptModule.open && keptModule.path == path && sameFile(keptModule.st, now)) {
            module = keptModule.open;
            return ModuleState::Ready;
        }
    }
    if (access(path.c_str(), R_OK) != 0) {
        err = errno;
        return ModuleState::Missing;
    }
    auto opened = std::make_shared<OpenModule>();
    // O_NONBLOCK: a FIFO in the module's place must not hang the make; it is refused below.
    opened->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened->fd < 0) {
        err = errno;
        return ModuleState::Unreadable;
    }
    struct stat st {};
    if (fstat(opened->fd, &st) != 0 || !S_ISREG(st.st_mode)) return ModuleState::NotRegular;
    opened->size = static_cast<size_t>(st.st_size);
    if (pe) opened->peChecksumAt = peChecksumOffset(opened->fd, opened->size);
    module = opened;
    std::lock_guard guard(keptModuleMutex);
    keptModule.path = path;
    keptModule.st = st;
    keptModule.open = std::move(opened);
    return ModuleState::Ready;
}

} // namespace qm::maker
