// Entry-name conversion and the safety rules of the extractor modules, over hostile name bytes.
//
// Input: one control byte (rules, encoding, whether 0xFF separates, where the folder part ends), then the
// name bytes, split into a folder part and a file part as an LZH header gives them. A name the rules accept
// must be safe to create under the destination: only plain components, none empty, "." or "..", no
// separator, no control character, valid UTF-8, and under the Windows rules no drive, stream, device name,
// trailing dot or blank, or character Windows refuses.
#include "extract_names.h"
#include "fuzz_check.h"

#include <cstring>
#include <memory>

namespace {

bool validUtf8(const char* s) {
    return qm_utf8_valid(reinterpret_cast<const unsigned char*>(s), std::strlen(s)) == 1;
}

bool asciiIEq(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// A Windows device name as the first part of a component (before a dot or blank).
bool windowsDevice(const char* c) {
    size_t n = std::strcspn(c, ". ");
    for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (n == std::strlen(d) && asciiIEq(c, d, n)) return true;
    if (n == 4 && (asciiIEq(c, "COM", 3) || asciiIEq(c, "LPT", 3)) && c[3] >= '1' && c[3] <= '9') return true;
    return false;
}

void checkComponent(const char* c, int rules) {
    size_t n = std::strlen(c);
    FUZZ_CHECK(n > 0);
    FUZZ_CHECK(std::strcmp(c, ".") != 0 && std::strcmp(c, "..") != 0);
    FUZZ_CHECK(std::strchr(c, '/') == nullptr && std::strchr(c, '\\') == nullptr);
    for (size_t i = 0; i < n; ++i)
        FUZZ_CHECK(static_cast<unsigned char>(c[i]) >= 0x20 && c[i] != 0x7F);
    FUZZ_CHECK(validUtf8(c));
    if (rules == QM_RULES_WINDOWS) {
        FUZZ_CHECK(std::strpbrk(c, ":<>\"|?*") == nullptr);
        FUZZ_CHECK(c[n - 1] != '.' && c[n - 1] != ' ');
        FUZZ_CHECK(!windowsDevice(c));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned control = data[0], split = data[1];
    const int rules = (control & 1) ? QM_RULES_WINDOWS : QM_RULES_POSIX;
    const int ff = (control >> 1) & 1;
    const unsigned char* raw = data + 2;
    size_t len = size - 2;
    size_t dirLen = len ? split % (len + 1) : 0;
    const unsigned char* dir = raw;
    const unsigned char* file = raw + dirLen;
    size_t fileLen = len - dirLen;

    int enc = (control >> 2) & 3;
    if (enc == QM_ENC_AUTO || enc == 3) enc = qm_name_pick_encoding(dir, dirLen, file, fileLen);
    FUZZ_CHECK(enc == QM_ENC_UTF8 || enc == QM_ENC_CP932);

    auto name = std::make_unique<qm_name>();
    qm_name_init(name.get(), rules);
    if (dirLen) qm_name_append(name.get(), dir, dirLen, enc, ff);
    qm_name_append(name.get(), file, fileLen, enc, 0);
    qm_name_finish(name.get());

    FUZZ_CHECK(name->reason >= QM_NAME_OK && name->reason <= QM_NAME_TOO_LONG);
    FUZZ_CHECK(qm_name_reason_text(name->reason) != nullptr);
    // The display form goes to terminals and message boxes: text, never control characters.
    FUZZ_CHECK(std::memchr(name->display, 0, sizeof name->display) != nullptr);
    for (const char* p = name->display; *p; ++p)
        FUZZ_CHECK(static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F);
    FUZZ_CHECK(validUtf8(name->display));

    if (name->reason == QM_NAME_OK) {
        FUZZ_CHECK(name->ncomp > 0 && name->ncomp <= QM_NAME_MAX_COMPONENTS);
        for (int i = 0; i < name->ncomp; ++i)
            checkComponent(name->comp[i], rules);
    }

    // One component converted on its own: within the documented room, and valid UTF-8.
    auto out = std::make_unique<char[]>(len * 3 + 1);
    size_t w = qm_name_convert(raw, len, enc, rules, out.get());
    FUZZ_CHECK(w <= len * 3 && out[w] == 0);
    FUZZ_CHECK(validUtf8(out.get()));

    // Names stored as UTF-16: bounded by the room given, valid UTF-8 out.
    size_t units = len / 2;
    auto wide = std::make_unique<unsigned short[]>(units + 1);
    for (size_t i = 0; i < units; ++i)
        wide[i] = static_cast<unsigned short>(raw[2 * i] | raw[2 * i + 1] << 8);
    size_t cap = 1 + split;
    auto u8 = std::make_unique<char[]>(cap);
    size_t got = qm_utf16_to_utf8(wide.get(), units, u8.get(), cap);
    FUZZ_CHECK(got < cap && u8[got] == 0);
    FUZZ_CHECK(validUtf8(u8.get()));
    return 0;
}
