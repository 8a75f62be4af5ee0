// System folder, library loading and code page: what the program asks of Windows besides files.
#pragma once

#include <QByteArray>
#include <QString>

namespace qm::platform {

// The stand-in for GetSystemDirectoryA, as a Windows path: QUILLMARK_SYSTEM_DIR if set, otherwise the
// system/ folder beside the executable. Empty when neither can be named.
QString systemDirectory();

// A loaded shared library (LoadLibrary / dlopen). Invalid when the file is missing or not loadable.
class Library {
public:
    Library() = default;
    explicit Library(const QString& winPath);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;

    bool isLoaded() const { return handle_ != nullptr; }
    // Address of an exported symbol, or nullptr.
    void* symbol(const char* name) const;
    QString errorString() const { return error_; }

private:
    void* handle_ = nullptr;
    QString error_;
};

// Texts to and from the system's multi-byte code page (the locale's: UTF-8 on Linux).
QByteArray toCodePage(const QString& text);
QString fromCodePage(const QByteArray& bytes);

} // namespace qm::platform
