// The settings file's parser over any bytes: a file read and written unchanged is the same bytes; a key set
// reads back as set, and the file written with it reads the same again.
#include "fuzz_check.h"
#include "settings_store.h"

#include <algorithm>
#include <cstdio>

using qm::platform::IniFile;

namespace {

void show(const char* what, const QByteArray& bytes) {
    std::fprintf(stderr, "%s (%d bytes): ", what, int(bytes.size()));
    for (char c : bytes)
        std::fprintf(stderr, (c >= 0x20 && c < 0x7F) ? "%c" : "\\x%02x", (unsigned char)c);
    std::fprintf(stderr, "\n");
}

bool same(const IniFile& a, const IniFile& b) {
    if (a.sections() != b.sections()) return false;
    // The same keys and values; a key added to a section written twice may move among its keys.
    for (const QString& s : a.sections()) {
        auto x = a.items(s), y = b.items(s);
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        if (x != y) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    IniFile file = IniFile::parse(input);
    if (file.bytes() != input) {
        show("input", input);
        show("written", file.bytes());
    }
    FUZZ_CHECK(file.bytes() == input);
    // A key of the program's section set to a value made of the input's first bytes.
    const QString value = QString::fromUtf8(input.left(24)).remove(u'\n').remove(u'\r');
    FUZZ_CHECK(file.setValue(QStringLiteral("Quillmark Win32"), QStringLiteral("Lzh_OptDos"), value));
    FUZZ_CHECK(file.value(QStringLiteral("quillmark win32"), QStringLiteral("LZH_OPTDOS")) == value);
    const IniFile again = IniFile::parse(file.bytes());
    if (!same(file, again)) {
        show("input", input);
        show("written", file.bytes());
    }
    FUZZ_CHECK(same(file, again));
    FUZZ_CHECK(again.bytes() == file.bytes());
    return 0;
}
