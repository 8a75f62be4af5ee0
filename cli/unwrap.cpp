#include "unwrap.h"

#include "paths.h"
#include "trailer.h"

#include <algorithm>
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

// A file to write: a byte range of the program under a name.
struct Piece {
    std::string name;
    uint64_t offset, length;
};

enum class SetWalk { Single, Set, Damaged, BadName, ReadError };

uint32_t le(const unsigned char* p, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = width; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

// A name a cabinet header stores for a part that can be written as it is: a plain file name, no folder, no
// drive, no control character.
bool plainName(const std::string& n) {
    if (n.empty() || n == "." || n == "..") return false;
    for (unsigned char c : n)
        if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
    return true;
}

std::string folded(std::string s) {
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// The parts of a cabinet set held one after another in the payload [offset, offset + length): each part
// as long as its header says, the set's id and the next sequence number in each, a next part named by
// every part but the last. A part's name is the one its neighbours' headers store for it, and both must
// agree. Single: the payload's cabinet continues into no other.
SetWalk cabinetSet(int fd, uint64_t offset, uint64_t length, std::vector<Piece>& pieces,
                   std::string& badName) {
    struct Part {
        uint64_t at, length;
        std::string prev, next;
    };
    std::vector<Part> parts;
    const uint64_t end = offset + length;
    unsigned set = 0, sequence = 0;
    for (uint64_t at = offset; at < end;) {
        // The fixed header and the reserve's sizes.
        unsigned char h[40];
        long got = readAt(&fd, at, h, static_cast<size_t>(std::min<uint64_t>(sizeof h, end - at)));
        if (got < 0) return SetWalk::ReadError;
        const size_t fixed = static_cast<size_t>(got);
        if (fixed < 36 || std::memcmp(h, "MSCF", 4) != 0)
            return parts.empty() ? SetWalk::Single : SetWalk::Damaged;
        const uint32_t size = le(h + 8, 4);
        const unsigned flags = le(h + 30, 2), id = le(h + 32, 2), index = le(h + 34, 2);
        const bool hasPrev = flags & 1, hasNext = flags & 2;
        if (parts.empty()) {
            if (!hasNext || hasPrev) return SetWalk::Single;
            set = id;
            sequence = index;
        } else if (!hasPrev || id != set || index != ++sequence) {
            return SetWalk::Damaged;
        }
        if (size < 36 || size > end - at) return SetWalk::Damaged;
        uint64_t names = 36;
        if (flags & 4) {
            if (fixed < 40) return SetWalk::Damaged;
            names = 40 + le(h + 36, 2);
        }
        if (names > size) return SetWalk::Damaged;
        // Then the names behind the reserve: at most four of at most 255 bytes each.
        unsigned char text[4 * 256];
        got =
            readAt(&fd, at + names, text, static_cast<size_t>(std::min<uint64_t>(sizeof text, size - names)));
        if (got < 0) return SetWalk::ReadError;
        const size_t n = static_cast<size_t>(got);
        Part part{at, size, {}, {}};
        size_t pos = 0;
        auto name = [&](std::string& into) {
            if (pos >= n) return false;
            const void* zero = std::memchr(text + pos, 0, n - pos);
            if (!zero) return false;
            const size_t e = static_cast<size_t>(static_cast<const unsigned char*>(zero) - text);
            into.assign(reinterpret_cast<const char*>(text + pos), e - pos);
            pos = e + 1;
            return true;
        };
        std::string disk;
        if (hasPrev && !(name(part.prev) && name(disk))) return SetWalk::Damaged;
        if (hasNext && !(name(part.next) && name(disk))) return SetWalk::Damaged;
        parts.push_back(part);
        at += size;
        if (!hasNext) {
            if (at != end) return SetWalk::Damaged;
            break;
        }
        if (at >= end) return SetWalk::Damaged;
    }
    for (size_t i = 0; i < parts.size(); i++) {
        const std::string& name = i == 0 ? parts[1].prev : parts[i - 1].next;
        if (i > 0 && parts[i].prev != pieces.back().name) return SetWalk::Damaged;
        if (!plainName(name)) {
            badName = name;
            pieces.clear();
            return SetWalk::BadName;
        }
        for (const Piece& p : pieces)
            if (folded(p.name) == folded(name)) {
                badName = name;
                pieces.clear();
                return SetWalk::BadName;
            }
        pieces.push_back({name, parts[i].at, parts[i].length});
    }
    return SetWalk::Set;
}
} // namespace

Unwrapped unwrapProgram(const std::string& hostPath, const std::string& outFolder) {
    using O = Unwrapped::Outcome;
    Unwrapped u;
    Fd in(::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return {O::Unreadable, {}, {}, reason(errno)};
    if (!S_ISREG(st.st_mode)) return {O::Unreadable, {}, {}, reason(EISDIR)};
    int fd = in.get();
    uint64_t end = 0;
    switch (qm_sfx_trailer_end(readAt, &fd, static_cast<uint64_t>(st.st_size), &end)) {
    case QM_SFX_END_READ_ERROR:
        return {O::Unreadable, {}, {}, reason(errno)};
    case QM_SFX_END_DAMAGED:
        return {O::TableDamaged, {}, {}, {}};
    default:
        break;
    }
    unsigned char raw[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer t;
    if (end < QM_SFX_TRAILER_SIZE) return u;
    long got = readAt(&fd, end - QM_SFX_TRAILER_SIZE, raw, sizeof raw);
    if (got < 0) return {O::Unreadable, {}, {}, reason(errno)};
    if (got != QM_SFX_TRAILER_SIZE || qm_sfx_trailer_decode(raw, &t) != 0 ||
        (t.kind != QM_SFX_KIND_LZH && t.kind != QM_SFX_KIND_CAB))
        return u;
    const uint64_t room = end - QM_SFX_TRAILER_SIZE;
    if (t.payload_length == 0 || t.payload_offset > room || t.payload_length > room - t.payload_offset)
        return {O::PayloadDamaged, {}, {}, {}};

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
    std::vector<Piece> pieces;
    if (t.kind == QM_SFX_KIND_CAB) {
        std::string badName;
        switch (cabinetSet(fd, t.payload_offset, t.payload_length, pieces, badName)) {
        case SetWalk::Single:
        case SetWalk::Set:
            break;
        case SetWalk::Damaged:
            return {O::SetDamaged, {}, {}, {}};
        case SetWalk::BadName:
            return {O::PartName,
                    {},
                    {},
                    QString::fromUtf8(badName.data(), static_cast<qsizetype>(badName.size()))};
        case SetWalk::ReadError:
            return {O::Unreadable, {}, {}, reason(errno)};
        }
    }
    if (pieces.empty()) pieces.push_back({leaf + ext, t.payload_offset, t.payload_length});
    const std::string folder = outFolder + (outFolder.empty() || outFolder.back() != '/' ? "/" : "");
    for (Piece& p : pieces) {
        p.name = folder + p.name;
        u.archives.push_back(p.name);
    }
    u.archive = u.archives.front();
    for (const Piece& p : pieces) {
        struct stat there {};
        if (::lstat(p.name.c_str(), &there) == 0) return {O::Exists, p.name, {}, {}};
    }

    // Each file goes to a temporary file of its own, checked against the CRC (taken over the pieces in
    // order, which together are the payload) as it is written, and gets its name only when every one is
    // complete and sound (a link, which never replaces an existing file).
    std::vector<std::string> temps;
    std::vector<std::string> linked;
    auto fail = [&](O outcome, const std::string& archive, int err) {
        for (const std::string& l : linked)
            ::unlink(l.c_str());
        for (const std::string& tmp : temps)
            ::unlink(tmp.c_str());
        return Unwrapped{outcome, archive, {}, err ? reason(err) : QString()};
    };
    const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    std::vector<unsigned char> buf(1 << 20);
    uint32_t crc = 0;
    for (const Piece& p : pieces) {
        std::string temp = outFolder + "/.quillmark-unwrap-XXXXXX";
        Fd out(::mkstemp(temp.data()));
        if (out.get() < 0) return fail(O::WriteFailed, p.name, errno);
        temps.push_back(temp);
        for (uint64_t off = 0; off < p.length;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), p.length - off));
            got = readAt(&fd, p.offset + off, buf.data(), n);
            if (got < 0) return fail(O::Unreadable, p.name, errno);
            if (static_cast<size_t>(got) != n) return fail(O::PayloadDamaged, p.name, 0);
            crc = qm_crc32_update(crc, buf.data(), n);
            for (size_t w = 0; w < n;) {
                ssize_t put = ::write(out.get(), buf.data() + w, n - w);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return fail(O::WriteFailed, p.name, put < 0 ? errno : ENOSPC);
                w += static_cast<size_t>(put);
            }
            off += n;
        }
        if (::fchmod(out.get(), 0666 & ~mask) != 0) return fail(O::WriteFailed, p.name, errno);
        if (::close(out.release()) != 0) return fail(O::WriteFailed, p.name, errno);
    }
    if (crc != t.payload_crc32) return fail(O::PayloadDamaged, u.archive, 0);
    for (size_t i = 0; i < pieces.size(); i++) {
        if (::link(temps[i].c_str(), pieces[i].name.c_str()) != 0) {
            const int err = errno;
            return fail(err == EEXIST ? O::Exists : O::WriteFailed, pieces[i].name, err == EEXIST ? 0 : err);
        }
        linked.push_back(pieces[i].name);
    }
    for (const std::string& tmp : temps)
        ::unlink(tmp.c_str());
    u.outcome = O::Written;
    return u;
}

} // namespace qm::cli
