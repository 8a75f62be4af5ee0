// System folder, library loading and code page: what the program asks of Windows besides files.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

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

// Texts to and from the system's multi-byte code page (UTF-8 on Linux), without loss: a byte that is not
// part of a valid UTF-8 sequence (a Shift-JIS name on a UTF-8 system, say) becomes the lone surrogate
// U+DC00 + byte, which no valid text decodes to, and goes back to the same byte; a Shift-JIS trail byte
// after such a lead byte is escaped with it (paths::nameUnit), so that no letter of it is upper-cased and
// no 0x5C of it is a backslash. So every name read from the disk is written back to it byte for byte.
// Such a text is shown through readableText.
QByteArray toCodePage(const QString& text);
QString fromCodePage(QByteArrayView bytes);
// The same for the byte strings of the Windows-path layer (paths.h): the one bridge between QString and
// the names the file system and the libraries see.
std::string toHost(const QString& text);
QString fromHost(std::string_view bytes);

// The text with each byte the code page could not decode written as \xHH (two upper-case hex digits), the
// way the run log writes control characters: a text that toCodePage turns into valid UTF-8 throughout.
QString escapedBytes(const QString& text);
// True when the text holds a byte that the code page could not decode (see toCodePage).
bool hasUndecodedBytes(const QString& text);
// The text as the user should see it: each name (between backslashes or slashes) that holds undecoded
// bytes is read as Shift-JIS (CP932) when its bytes are valid Shift-JIS, otherwise each such byte is
// shown as %XX. Texts without such bytes come back unchanged. For display only: never a path.
QString readableText(const QString& text);

} // namespace qm::platform
