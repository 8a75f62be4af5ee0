#include "maker_source.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::maker {

Source::~Source() {
    if (fd_ >= 0) ::close(fd_);
}

int Source::open(const std::string& hostPath) {
    // O_NONBLOCK: a FIFO in place of an archive must not hang the library; it is refused below.
    fd_ = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return errno;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    size_ = static_cast<size_t>(st.st_size);
    mtime_ = st.st_mtim;
    ctime_ = st.st_ctim;
    if (size_ == 0) return 0;
    watched_ = size_ > kReadLimit;
    buffer_ = std::make_unique_for_overwrite<unsigned char[]>(size_);
    // In pieces of 16 MB: a file cut short while it is read ends the reading early.
    constexpr size_t kPiece = size_t(16) << 20;
    size_t got = 0;
    while (got < size_) {
        ssize_t n = pread(fd_, buffer_.get() + got, std::min(size_ - got, kPiece), static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // Cut short meanwhile: a small file is what was read; a watched one is refused (change()).
    cut_ = watched_ && got < size_;
    size_ = got;
    data_ = buffer_.get();
    return 0;
}

Source::Change Source::change() const {
    if (cut_) return Change::Shorter;
    if (!watched_) return Change::None;
    struct stat st {};
    if (fstat(fd_, &st) != 0 || static_cast<size_t>(st.st_size) < size_) return Change::Shorter;
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (!same(st.st_mtim, mtime_) || !same(st.st_ctim, ctime_)) return Change::Written;
    return Change::None;
}

} // namespace qm::maker
