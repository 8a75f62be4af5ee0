/*
 * Opens a shared library given by a Windows path and owns its handle; a failed load leaves the
 * handle null and the reason in error_.
 */
#include "paths.h"
#include "system.h"

#include <dlfcn.h>
#include <utility>

namespace qm::platform {

Library::Library(const QString& winPath) {
    auto host = paths::resolveExisting(toHost(winPath));
    if (!host) {
        error_ = QStringLiteral("not found: ") + winPath;
        return;
    }
    // RTLD_LOCAL keeps the two libraries' own helpers apart; RTLD_NOW finds a broken file at once.
    handle_ = dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL);
    // Copied at once, as a later dl call may overwrite dlerror's text.
    if (!handle_) error_ = QString::fromLocal8Bit(dlerror());
}

Library::~Library() {
    if (handle_) dlclose(handle_);
}

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        if (handle_) dlclose(handle_);
        // Nulling the source leaves one owner, so a handle is closed once.
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

void* Library::symbol(const char* name) const {
    // On Linux dlsym takes a null handle as RTLD_DEFAULT and would search the whole process.
    return handle_ ? dlsym(handle_, name) : nullptr;
}

} // namespace qm::platform
