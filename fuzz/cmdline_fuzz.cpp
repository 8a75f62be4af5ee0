// CmdLine_Add over any command-line text, on a temporary drive T: holding a few files, a folder, a hidden
// file, a link and a named pipe. What it queues must be exactly what the rules give: the names (blank
// separated, or quoted and possibly holding blanks) that exist as readable files, spelled as the disk
// spells them, in order after what the list held; an unclosed quote empties the list and gives false.
#include "cmdline.h"
#include "fuzz_check.h"
#include "paths.h"
#include "pathutil.h"

#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string makeDrive() {
    char tmpl[] = "/tmp/qm-fuzz-cmdline-XXXXXX";
    std::string root = mkdtemp(tmpl);
    auto file = [&](const std::string& rel) {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + rel).parent_path());
        std::ofstream(root + "/" + rel, std::ios::binary) << "LZH";
    };
    file("a.lzh");
    file("B.LZH");
    file("with blank.lzh");
    file("\xE6\x97\xA5\xE6\x9C\xAC.lzh"); // 日本.lzh
    file("dir/inner.lzh");
    file(".hidden.lzh");
    std::filesystem::create_directories(root + "/empty dir");
    std::filesystem::create_symlink(root + "/a.lzh", root + "/link.lzh");
    mkfifo((root + "/pipe.lzh").c_str(), 0600);
    setenv("QUILLMARK_DRIVES", ("T=" + root).c_str(), 1);
    std::atexit([] {
        if (const char* map = std::getenv("QUILLMARK_DRIVES"); map && map[0] == 'T')
            std::filesystem::remove_all(map + 2);
    });
    return root;
}

// The names of a command line, from the rules as written: a quote opens a name that runs to the next
// quote; otherwise a name runs to the next blank. nullopt for an unclosed quote.
std::optional<QStringList> names(const QString& text) {
    QStringList out;
    QString name;
    enum { Start, Plain, Quoted } state = Start;
    for (QChar c : text) {
        switch (state) {
        case Start:
            if (c == u'"')
                state = Quoted;
            else if (c == u' ')
                out << QString(); // a blank where a name would start: an empty name
            else
                name = c, state = Plain;
            break;
        case Plain:
            if (c == u' ')
                out << name, name.clear(), state = Start;
            else
                name += c;
            break;
        case Quoted:
            if (c == u'"')
                out << name, name.clear(), state = Start;
            else
                name += c;
            break;
        }
    }
    if (state == Quoted) return std::nullopt;
    if (state == Plain) out << name;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = makeDrive();
    if (size > 4000) return 0; // well inside the 16-bit position range
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QString before = QStringLiteral("T:\\a.lzh");
    QStringList list{before};
    const bool ok = qm::core::CmdLine_Add(text, list);

    const auto expected = names(text);
    FUZZ_CHECK(ok == expected.has_value());
    if (!ok) {
        FUZZ_CHECK(list.isEmpty());
        return 0;
    }
    QStringList want{before};
    for (const QString& n : *expected) {
        if (n.isEmpty()) continue;
        QString full = qm::core::Exist_Check(n);
        if (!full.isEmpty() && qm::core::Open_Check(full)) want << full;
    }
    FUZZ_CHECK(list == want);
    // Every queued name is an existing regular file (on T: or on C:, which stays the host's root; a name may
    // hold wildcards, which the directory search resolves to the first match, as on Windows).
    for (const QString& p : list) {
        auto host = qm::paths::resolveExisting(p.toStdString());
        FUZZ_CHECK(host.has_value());
        struct stat st {};
        FUZZ_CHECK(stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode));
        FUZZ_CHECK(!p.contains(u'*') && !p.contains(u'?'));
    }
    return 0;
}
