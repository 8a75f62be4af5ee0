// The source archive's bytes, as the maker verifies and copies them.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

namespace qm::maker {

// The source file's bytes, read into memory once with pread: they are verified, and the program is written
// and its CRC taken, from those bytes, whatever happens to the file meanwhile. A file cut short or written
// while it is read is seen as what the reads return, never as a fault. A file larger than kReadLimit is
// read in many pieces over a longer time, during which another program writing it could leave old bytes
// beside new ones: its size and times are looked at once more before the program is named (change()), and
// nothing may be made when they changed.
class Source {
public:
    Source() = default;
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    // 0, or the errno of what failed (EISDIR / EINVAL for something that is not a regular file).
    int open(const std::string& hostPath);
    // Bytes held elsewhere, which the caller keeps unchanged while the source is in use (no file).
    void view(const unsigned char* data, std::size_t size) {
        data_ = data;
        size_ = size;
    }
    int fd() const { return fd_; }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    enum class Change { None, Shorter, Written };
    // What happened to a large source's file since it was opened (a smaller one is what was read).
    Change change() const;
    bool changed() const { return change() != Change::None; }
    static constexpr std::size_t kReadLimit = std::size_t(256) << 20;

private:
    int fd_ = -1;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    bool watched_ = false; // larger than kReadLimit: its file is looked at again
    bool cut_ = false;     // a watched file ended before its size was read
    struct timespec mtime_ {
    }, ctime_{};
    std::unique_ptr<unsigned char[]> buffer_;
};

} // namespace qm::maker
