#include "unwrap.h"

#include "paths.h"
#include "trailer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qm::cli {

namespace {

long readAt(void* fd, uint64_t offset, void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(*static_cast<int*>(fd), static_cast<char*>(buf) + done, n - done,
                              static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long>(done);
}

QString reason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace

Unwrapped unwrapProgram(const std::string& hostPath, const std::string& outFolder) {
    using O = Unwrapped::Outcome;
    Unwrapped u;
    Fd in(::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return {O::Unreadable, {}, reason(errno)};
    if (!S_ISREG(st.st_mode)) return {O::Unreadable, {}, reason(EISDIR)};
    int fd = in.get();
    uint64_t end = 0;
    switch (qm_sfx_trailer_end(readAt, &fd, static_cast<uint64_t>(st.st_size), &end)) {
    case QM_SFX_END_READ_ERROR:
        return {O::Unreadable, {}, reason(errno)};
    case QM_SFX_END_DAMAGED:
        return {O::TableDamaged, {}, {}};
    default:
        break;
    }
    unsigned char raw[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer t;
    if (end < QM_SFX_TRAILER_SIZE) return u;
    long got = readAt(&fd, end - QM_SFX_TRAILER_SIZE, raw, sizeof raw);
    if (got < 0) return {O::Unreadable, {}, reason(errno)};
    if (got != QM_SFX_TRAILER_SIZE || qm_sfx_trailer_decode(raw, &t) != 0 ||
        (t.kind != QM_SFX_KIND_LZH && t.kind != QM_SFX_KIND_CAB))
        return u;
    const uint64_t room = end - QM_SFX_TRAILER_SIZE;
    if (t.payload_length == 0 || t.payload_offset > room || t.payload_length > room - t.payload_offset)
        return {O::PayloadDamaged, {}, {}};

    // The archive's name: the program's without its extension, with the archive's extension in the case of
    // the program's.
    const auto slash = hostPath.rfind('/');
    std::string leaf = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    std::string ext = t.kind == QM_SFX_KIND_LZH ? ".lzh" : ".cab";
    if (const auto dot = leaf.rfind('.'); dot != std::string::npos && dot > 0) {
        bool upper = false;
        for (size_t i = dot + 1; i < leaf.size(); i++)
            if (leaf[i] >= 'A' && leaf[i] <= 'Z') upper = true;
        if (upper)
            for (char& c : ext)
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        leaf.resize(dot);
    }
    u.archive = outFolder + (outFolder.empty() || outFolder.back() != '/' ? "/" : "") + leaf + ext;
    struct stat there {};
    if (::lstat(u.archive.c_str(), &there) == 0) return {O::Exists, u.archive, {}};

    // The copy goes to a file of its own, checked against the CRC as it is written, and gets the archive's
    // name only when it is complete and sound (a link, which never replaces an existing file).
    std::string temp = outFolder + "/.quillmark-unwrap-XXXXXX";
    Fd out(::mkstemp(temp.data()));
    if (out.get() < 0) return {O::WriteFailed, u.archive, reason(errno)};
    auto fail = [&](O outcome, int err) {
        ::unlink(temp.c_str());
        return Unwrapped{outcome, u.archive, err ? reason(err) : QString()};
    };
    std::vector<unsigned char> buf(1 << 20);
    uint32_t crc = 0;
    for (uint64_t off = 0; off < t.payload_length;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), t.payload_length - off));
        got = readAt(&fd, t.payload_offset + off, buf.data(), n);
        if (got < 0) return fail(O::Unreadable, errno);
        if (static_cast<size_t>(got) != n) return fail(O::PayloadDamaged, 0);
        crc = qm_crc32_update(crc, buf.data(), n);
        for (size_t w = 0; w < n;) {
            ssize_t put = ::write(out.get(), buf.data() + w, n - w);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return fail(O::WriteFailed, put < 0 ? errno : ENOSPC);
            w += static_cast<size_t>(put);
        }
        off += n;
    }
    if (crc != t.payload_crc32) return fail(O::PayloadDamaged, 0);
    if (::fchmod(
            out.get(), 0666 & ~[] {
                mode_t m = ::umask(0);
                ::umask(m);
                return m;
            }()) != 0)
        return fail(O::WriteFailed, errno);
    if (::close(out.release()) != 0) return fail(O::WriteFailed, errno);
    if (::link(temp.c_str(), u.archive.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return {err == EEXIST ? O::Exists : O::WriteFailed, u.archive,
                err == EEXIST ? QString() : reason(err)};
    }
    ::unlink(temp.c_str());
    u.outcome = O::Written;
    return u;
}

} // namespace qm::cli
