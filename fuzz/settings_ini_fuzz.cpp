// The settings file's parser over any bytes: what it reads, written out and read again, is the same
// document, and writing that again gives the same bytes.
#include "fuzz_check.h"
#include "settings_store.h"

#include <cstdio>

using qm::platform::IniDocument;

namespace {

void show(const char* what, const QByteArray& bytes) {
    std::fprintf(stderr, "%s (%d bytes): ", what, int(bytes.size()));
    for (char c : bytes)
        std::fprintf(stderr, (c >= 0x20 && c < 0x7F) ? "%c" : "\\x%02x", (unsigned char)c);
    std::fprintf(stderr, "\n");
}

bool same(const IniDocument& a, const IniDocument& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].items != b[i].items) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const IniDocument doc = qm::platform::parseIniText(input);
    const QByteArray written = qm::platform::writeIniText(doc);
    const IniDocument again = qm::platform::parseIniText(written);
    if (!same(doc, again)) {
        show("input", input);
        show("written", written);
    }
    FUZZ_CHECK(same(doc, again));
    FUZZ_CHECK(qm::platform::writeIniText(again) == written);
    // Every section the parser reports is distinct: a repeated header continues the section.
    for (qsizetype i = 0; i < doc.size(); ++i)
        for (qsizetype j = i + 1; j < doc.size(); ++j)
            FUZZ_CHECK(doc[i].name != doc[j].name);
    return 0;
}
