// The source archive's bytes, as the maker verifies and copies them.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace qm::maker {

// The source file's bytes. Files up to kReadLimit are read into memory once: they are verified, and the
// program is written and its CRC taken, from those bytes, whatever happens to the file meanwhile. Larger
// ones are mapped read-only, under a guard: a file cut short while it is read shows zeros past its new end
// instead of faulting, and a file written to while it is mapped shows in its change time; change() then
// says what happened, and nothing may be made from what was read.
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
    bool mapped() const { return mapped_; }
    enum class Change { None, Shorter, Written };
    // What happened to a mapped source's file since it was opened (a source in memory never changes).
    Change change() const;
    bool changed() const { return change() != Change::None; }
    static constexpr std::size_t kReadLimit = std::size_t(256) << 20;

private:
    int readAll();
    int fd_ = -1;
    int guard_ = -1;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    struct timespec mtime_ {
    }, ctime_{};
    std::vector<unsigned char> buffer_;
};

} // namespace qm::maker
