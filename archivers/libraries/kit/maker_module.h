// The extractor module a program is made from: found beside the library, kept open between makes, and
// checked to be a module of its kind before its first copy.
#pragma once

#include "maker_layout.h"
#include "module_caps.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qm::maker {

// The extractor module, opened once and kept between makes: each make checks it with one stat against the
// file the path names now and opens it again when it was replaced, written or had its mode changed (its
// identity, size, modification or change time differ). The bytes are always read through the descriptor
// at explicit offsets, so makes on several threads share it.
struct OpenModule {
    int fd = -1;
    size_t size = 0;
    // The module's bytes and where the archive goes among them (maker_layout.h), read when the first
    // program is written from it, once: every program is then written from these bytes.
    mutable std::once_flag readOnce;
    mutable std::vector<unsigned char> bytes;
    mutable ModuleLayout layout;
    mutable int readError = 0;
    // 0, or the errno of the failed read.
    int load() const;
    // Where a PE module keeps its checksum, 0 for other modules. The module's own checksum is wrong once
    // the archive is part of the file: programs carry 0 there, as signing tools expect of an unsigned PE.
    off_t peChecksumAt = 0;
    ~OpenModule();
    // Why the file cannot be the module of that kind, or empty when it is one: read once, when its bytes
    // are first needed (at the copy, so that nothing reads the module earlier than the copy did).
    const std::string& problem(qm_module_kind kind, const std::string& host) const {
        std::call_once(checked_, [&] { problem_ = moduleProblem(kind, host); });
        return problem_;
    }

private:
    std::string moduleProblem(qm_module_kind kind, const std::string& host) const;
    mutable std::once_flag checked_;
    mutable std::string problem_;
};

enum class ModuleState { Ready, Missing, Unreadable, NotRegular };

// The module at path, ready to copy; with the error of the failing step otherwise. Only a PE module (pe)
// is read before its copy, for its checksum's place.
ModuleState moduleAt(const std::string& path, std::shared_ptr<const OpenModule>& module, int& err, bool pe);

} // namespace qm::maker
