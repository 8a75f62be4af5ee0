/*
 * Turns a library's command text into a Command, and works out the output program's path from the
 * two paths it names. parseCommand splits the whole text into tokens first, then reads them once
 * from left to right, so a later switch overrides an earlier one that sets the same field. The
 * first fault ends the parse through fail; a missing command and a wrong number of paths are
 * noticed only after the last token. No state is kept between calls.
 */
#include "maker_command.h"

#include "paths.h"

#include "result_codes.h"

#include <charconv>
#include <vector>

namespace qm::maker {

namespace {

struct Token {
    std::string text;
    // A quoted token is taken as a path whatever it holds, so "-x0" between quotes is not a
    // switch.
    bool quoted;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Changes ASCII letters only and ignores the locale; bytes from 0x80 up stay as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Digits only (possibly none); the value when it fits.
bool number(std::string_view digits, unsigned long max, unsigned long& value, bool allowEmpty) {
    if (digits.empty()) {
        // A missing number reads as 0 where the caller allows it: -gw alone is accepted, -gm alone
        // is not.
        value = 0;
        return allowEmpty;
    }
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number past max fails here, so -gw70000 matches no branch in parseCommand and ends as an
    // unknown switch.
    return ec == std::errc() && p == digits.data() + digits.size() && value <= max;
}

// The Command in the result keeps its defaults; nothing parsed before the fault reaches the
// caller.
ParsedCommand fail(int code, std::string message) {
    ParsedCommand r;
    r.code = code;
    r.message = std::move(message);
    return r;
}

} // namespace

ParsedCommand parseCommand(Library library, std::string_view text) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < text.size();) {
        if (isBlank(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '"') {
            size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos)
                return fail(QM_ERR_BAD_COMMAND,
                            "the command has a double quote that is never closed: put each "
                            "path between two double quotes");
            tokens.push_back({std::string(text.substr(i + 1, close - i - 1)), true});
            // The token ends at the closing quote, with no blank needed after it; two quotes in a
            // row give an empty token, which still counts as a path.
            i = close + 1;
            continue;
        }
        size_t end = i;
        // A quote ends a bare token too, so -gl"C:\A" gives a switch and a path.
        while (end < text.size() && !isBlank(text[end]) && text[end] != '"')
            ++end;
        tokens.push_back({std::string(text.substr(i, end - i)), false});
        i = end;
    }

    ParsedCommand r;
    Command& c = r.command;
    c.module = library == Library::Cab ? QM_MODULE_WIN_GUI : QM_MODULE_DOS;
    bool haveCommand = false;
    std::vector<std::string> paths;
    std::string recorded;
    bool recordingFull = false;

    for (size_t t = 0; t < tokens.size(); ++t) {
        const Token& tok = tokens[t];
        if (tok.quoted || tok.text.empty() || tok.text[0] != '-') {
            // Switches may stand before the s, but the first bare word must be it; a quoted token
            // is a path even before the command.
            if (library == Library::Lzh && !haveCommand && !tok.quoted) {
                if (lower(tok.text) != "s")
                    return fail(QM_ERR_BAD_COMMAND, "unknown command '" + tok.text +
                                                        "': this library makes self-extracting programs "
                                                        "(command s)");
                haveCommand = true;
                continue;
            }
            paths.push_back(tok.text);
            continue;
        }
        std::string sw = lower(tok.text);
        unsigned long v = 0;
        // Cleared for the switches that only set replace, which are not recorded; -+ changes no
        // field but is recorded.
        bool record = true;
        if (library == Library::Cab && sw == "-f") {
            // The CAB command makes the program and replaces an existing one, as -jyo does for LZH.
            haveCommand = true;
            c.replace = true;
            record = false;
        } else if (library == Library::Cab && sw == "-gu0") {
            // This branch must stay ahead of the shared -gu0 one below, which would accept the
            // switch.
            return fail(
                QM_ERR_UNKNOWN_SWITCH,
                "the switch '" + tok.text +
                    "' means nothing for a cabinet: its program always holds "
                    "the whole cabinet (every CAB extractor handles every compression); remove it from "
                    "Cab_Opt");
        } else if (sw == "-gl") {
            c.module = QM_MODULE_LINUX;
        } else if (sw.rfind("-gw", 0) == 0 && number(sw.substr(3), 65535, v, true)) {
            c.module = QM_MODULE_WIN_GUI;
        } else if (sw.rfind("-jw", 0) == 0 && number(sw.substr(3), 65535, v, true)) {
            // LZH: the 16-bit Windows module. It has no CAB reader, so for cabinets -jw keeps meaning the
            // 32-bit console module, as it always did.
            c.module = library == Library::Lzh ? QM_MODULE_WIN16 : QM_MODULE_WIN_CONSOLE;
        } else if (sw.rfind("-gc", 0) == 0 && number(sw.substr(3), 65535, v, true)) {
            c.module = QM_MODULE_WIN_CONSOLE;
        } else if (sw == "-gu0" || sw == "-gu1") {
            c.keepUnsupported = sw == "-gu1";
        } else if (sw == "-x0" || sw == "-x1") {
            c.keepFolders = sw == "-x1";
        } else if (sw == "-jyo") {
            c.replace = true;
            record = false;
        } else if (sw == "-+") {
        } else if (sw.rfind("-y", 0) == 0 && number(sw.substr(2), 65535, v, true)) {
            // Bare -y leaves v at 0, so its length is what tells it from -y0: -y and -y1 turn
            // asking off, -y0 turns it on.
            c.noAsk = sw.size() == 2 || v != 0;
        } else if (sw.rfind("-gm", 0) == 0 && number(sw.substr(3), 65535, v, false)) {
            // The limit of 65535 above keeps this cast from losing bits.
            c.gm = static_cast<std::uint16_t>(v);
        } else {
            return fail(QM_ERR_UNKNOWN_SWITCH,
                        "unknown switch '" + tok.text + "': remove it from the option text");
        }
        if (record && !recordingFull) {
            // The trailer keeps 23 characters; a switch that does not fit whole is left out with the rest.
            size_t need = recorded.size() + (recorded.empty() ? 0 : 1) + tok.text.size();
            // With 20 characters recorded, -y needs 20 + 1 + 2 = 23 and fits, while -y1 needs 24
            // and ends the recording. The switch itself has already taken effect.
            if (need <= 23) {
                if (!recorded.empty()) recorded += ' ';
                // Recorded as typed, not in the lower-case form used for matching.
                recorded += tok.text;
            } else {
                recordingFull = true;
            }
        }
    }
    if (!haveCommand)
        return fail(QM_ERR_BAD_COMMAND, library == Library::Cab
                                            ? "the command has no -f: the CAB library's command is -f"
                                            : "the command is empty: the LZH library's command is s");
    if (paths.size() != 2)
        return fail(QM_ERR_BAD_COMMAND, "the command names " + std::to_string(paths.size()) +
                                            " path(s): it needs the archive and the output folder, each "
                                            "between double quotes");
    c.switches = recorded;
    c.source = paths[0];
    c.outFolder = paths[1];
    return r;
}

std::string outputPathFor(const std::string& source, const std::string& outFolder) {
    // Names split as the path layer splits them: a Shift-JIS trail byte 0x5C is no separator.
    const qm::paths::WinPath src = qm::paths::parse(source);
    std::string name = src.names.empty() ? std::string() : src.names.back();
    // Only the last extension goes: foo.tar.lzh becomes foo.tar.EXE.
    if (size_t dot = name.find_last_of('.'); dot != std::string::npos) name.erase(dot);
    std::string out = outFolder;
    // An empty folder gets no separator, which would turn a bare file name into a path from the
    // root.
    if (!out.empty() && !qm::paths::parse(out).trailingSeparator) out += '\\';
    return out + name + ".EXE";
}

} // namespace qm::maker
