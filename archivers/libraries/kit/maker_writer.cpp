#include "maker_writer.h"

#include "paths.h"
#include "result_codes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace qm::maker {

namespace {

// Writes all of data at the file's position, or at the offset at (the position is then left where it was).
bool writeAll(int fd, const void* data, size_t len, std::optional<uint64_t> at = std::nullopt) {
    const char* p = static_cast<const char*>(data);
    while (len) {
        ssize_t n = at ? ::pwrite(fd, p, len, static_cast<off_t>(*at)) : ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
        if (at) *at += static_cast<uint64_t>(n);
    }
    return true;
}

// The trailer's CRC-32 (the same as qm_crc32_update), through zlib's faster implementation.
uint32_t payloadCrc(uint32_t crc, const void* data, size_t len) {
    const Bytef* p = static_cast<const Bytef*>(data);
    while (len) {
        uInt n = static_cast<uInt>(std::min<size_t>(len, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, p, n));
        p += n;
        len -= n;
    }
    return crc;
}

} // namespace

int ProgramWriter::begin(Report& report, bool named) {
    if (!module_) {
        report.line("cannot read the extractor module " + moduleHost_);
        return QM_ERR_MODULE_MISSING;
    }
    moduleSize_ = module_->size;
    if (int err = file_.create(out_.folder, named)) {
        report.line("cannot create a file in the output folder " + out_.folder + ": " + std::strerror(err));
        return codeForWriteError(err);
    }
    return QM_OK;
}

// The source is written from the bytes that were verified, and the CRC is taken from them.
bool ProgramWriter::writeBody(const Source& src, const Plan& plan) {
    uint64_t length = plan.tail.size();
    for (auto [off, len] : plan.ranges)
        length += len;
    if (int err = module_->load()) return failed(err, "reading the extractor module for");
    const ModuleLayout& layout = module_->layout;
    std::vector<unsigned char> moved;
    uint64_t room = 0;
    if (layout.split < moduleSize_) {
        moved = module_->bytes;
        room = archiveRoom(layout, length);
        if (!moveCode(layout, moved, room)) {
            moved.clear();
            room = 0;
        }
    }
    if (moved.empty()) {
        payloadOffset_ = moduleSize_;
        if (!writeAll(file_.fd(), module_->bytes.data(), moduleSize_))
            return failed(errno, "writing the extractor module into");
    } else {
        payloadOffset_ = layout.split;
        if (!writeAll(file_.fd(), moved.data(), layout.split))
            return failed(errno, "writing the extractor module into");
    }
    static const unsigned char zero[4] = {};
    if (module_->peChecksumAt && !writeAll(file_.fd(), zero, sizeof zero, module_->peChecksumAt))
        return failed(errno, "writing the extractor module into");
    for (auto [off, len] : plan.ranges) {
        const unsigned char* p = src.data() + off;
        if (!writeAll(file_.fd(), p, len)) return failed(errno, "writing the archive into");
        crc_ = payloadCrc(crc_, p, len);
        payloadLength_ += len;
    }
    if (!plan.tail.empty()) {
        if (!writeAll(file_.fd(), plan.tail.data(), plan.tail.size()))
            return failed(errno, "writing the archive into");
        crc_ = payloadCrc(crc_, plan.tail.data(), plan.tail.size());
        payloadLength_ += plan.tail.size();
    }
    if (!moved.empty()) {
        const std::vector<unsigned char> zeros(static_cast<size_t>(room - payloadLength_));
        if (!writeAll(file_.fd(), zeros.data(), zeros.size()) ||
            !writeAll(file_.fd(), moved.data() + layout.split, moved.size() - layout.split))
            return failed(errno, "writing the extractor module into");
    }
    programEnd_ = payloadOffset_ + room + (moduleSize_ - layout.split);
    if (moved.empty()) programEnd_ = moduleSize_ + payloadLength_;
    return bodyWritten_ = true;
}

int ProgramWriter::bodyFailure(Report& report) {
    report.line(
        failedWhat_ + " " + hostJoin(out_.folder, out_.name) + ": " + std::strerror(failedErr_) +
        (codeForWriteError(failedErr_) == QM_ERR_DISK_FULL ? " (free some space on the output disk)" : ""));
    abandon();
    return codeForWriteError(failedErr_);
}

bool ProgramWriter::writeTrailer(const qm_sfx_trailer& base, uint32_t entries) {
    qm_sfx_trailer t = base;
    t.payload_offset = payloadOffset_;
    t.payload_length = payloadLength_;
    t.payload_crc32 = crc_;
    t.entry_count = entries;
    unsigned char bytes[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer_encode(&t, bytes);
    if (trailerWritten_ && std::memcmp(bytes, trailer_, sizeof bytes) == 0) return true;
    trailerWritten_ = false;
    if (!writeAll(file_.fd(), bytes, sizeof bytes, programEnd_))
        return failed(errno, "writing the trailer into");
    std::memcpy(trailer_, bytes, sizeof bytes);
    return trailerWritten_ = true;
}

int ProgramWriter::finish(const Plan& plan, const qm_sfx_trailer& base, bool replace, Report& report,
                          uint64_t& written) {
    if (!writeTrailer(base, plan.entries)) return bodyFailure(report);
    // The name is looked up once more as the program takes it: another program may have made a file of
    // that name in another letter case meanwhile, which the no-replace naming below would not see.
    if (auto existing = qm::paths::storedName(out_.folder, out_.name)) {
        if (!replace) return namingFailure(EEXIST, hostJoin(out_.folder, *existing), report);
        out_.name = *existing;
    }
    std::string target = hostJoin(out_.folder, out_.name);
    bool closing = false;
    if (int err = file_.place(target, replace, closing)) {
        if (!closing) return namingFailure(err, target, report);
        failed(err, "finishing");
        return bodyFailure(report);
    }
    written = programEnd_ + QM_SFX_TRAILER_SIZE;
    return QM_OK;
}

int ProgramWriter::namingFailure(int err, const std::string& target, Report& report) {
    abandon();
    if (err == EEXIST) {
        report.line("the output program " + target + " appeared while it was being made: not replaced");
        return QM_ERR_OUTPUT_EXISTS;
    }
    report.line("cannot give the output program its name " + target + ": " + std::strerror(err));
    return codeForWriteError(err);
}

} // namespace qm::maker
