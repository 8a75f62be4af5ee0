// The archiver libraries' command texts: any option text, followed by two quoted paths as the engine
// builds them. When a command parses, its two paths are exactly the quoted ones (blanks and all), the
// switches kept for the trailer fit it, and the output name is the folder, the name and ".EXE".
#include "fuzz_check.h"
#include "maker_command.h"
#include "result_codes.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // option text \0 source \0 folder
    size_t a = in.find('\0');
    size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
    std::string options(in.substr(0, a));
    std::string source =
        a == std::string_view::npos ? "C:\\IN\\A.LZH" : std::string(in.substr(a + 1, b - a - 1));
    std::string folder = b == std::string_view::npos ? "C:\\OUT\\" : std::string(in.substr(b + 1));
    for (std::string* p : {&source, &folder})
        std::erase(*p, '"'); // a Windows path never holds one

    for (auto lib : {qm::maker::Library::Lzh, qm::maker::Library::Cab}) {
        // The raw text on its own, then as the engine builds it.
        auto raw = qm::maker::parseCommand(lib, in);
        FUZZ_CHECK(raw.code == 0 || raw.code == QM_ERR_BAD_COMMAND || raw.code == QM_ERR_UNKNOWN_SWITCH);
        FUZZ_CHECK((raw.code == 0) == raw.message.empty());

        const std::string text = options + " \"" + source + "\" \"" + folder + "\"";
        auto r = qm::maker::parseCommand(lib, text);
        FUZZ_CHECK(r.code == 0 || r.code == QM_ERR_BAD_COMMAND || r.code == QM_ERR_UNKNOWN_SWITCH);
        if (r.code != 0) {
            FUZZ_CHECK(!r.message.empty());
            continue;
        }
        FUZZ_CHECK(r.command.switches.size() <= 23);
        if (options.find('"') == std::string::npos) {
            FUZZ_CHECK(r.command.source == source);
            FUZZ_CHECK(r.command.outFolder == folder);
        }
        std::string out = qm::maker::outputPathFor(r.command.source, r.command.outFolder);
        FUZZ_CHECK(out.size() >= 4 && out.compare(out.size() - 4, 4, ".EXE") == 0);
        FUZZ_CHECK(out.compare(0, r.command.outFolder.size(), r.command.outFolder) == 0);
    }
    return 0;
}
