// The batch engine: one queued archive into one self-extracting program, every step in the run log.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

namespace qm::core {

struct BasQuillmark;
struct Archivers;
class ArchiverLibrary;
class RunLog;

// The make button that started a run.
enum MakerKind : std::int16_t { kMakerDos = 0, kMakerWin16 = 1, kMakerWin32 = 2 };

// The result code the engine uses for a busy library.
constexpr std::int32_t kBusyCode = 32799;
// The result code the engine uses when it refuses a source whose program would get a hidden name (the
// libraries' own code for that refusal): judged as a failure with no line of its own.
constexpr std::int32_t kHiddenNameCode = 0x801E;

class Engine {
public:
    Engine(BasQuillmark& state, Archivers& libs, RunLog& log) : s_(state), libs_(libs), log_(log) {}

    // Makes the self-extracting program of source (a full Windows path as queued) in outputFolder (ending
    // with a backslash). 0: made; 1: not made, the run goes on; -1: output disk full or not writable, the
    // run stops.
    std::int16_t Sfx_Make(const QString& source, const QString& outputFolder, std::int16_t makerKind);

    // Called just before every command call, when the run log holds the lines about it.
    std::function<void()> beforeLibraryCall;
    // Called before the busy test of every make step; may wait until the library is free (the CLI's --wait).
    std::function<void(ArchiverLibrary&)> waitForLibrary;
    // Called right after every command call returns, or when the busy test refused the call.
    std::function<void()> afterLibraryCall;
    // Called with the library's output buffer after every command call (the CLI's --verbose).
    std::function<void(const QByteArray&)> onLibraryOutput;
    // Called with the Windows path (system code page) of each program made, after its log line; false fails
    // the entry (the callee removed the program and logged why). The CLI's --sign.
    std::function<bool(const std::string& program)> afterMade;

private:
    BasQuillmark& s_;
    Archivers& libs_;
    RunLog& log_;
};

// Judges a library result code: 0 go on, 1 failed, -1 failed and stop the run. May write one log line.
std::int16_t Result_Check(const std::int32_t& resultCode, RunLog& log);

// The file name of a path without its folder and its last extension.
QString Name_Get(const QString& path);
// The extension of a path from its last dot, or the empty text.
QString Ext_Get(const QString& path);
// Upper case, except the full-width Latin, Greek and Cyrillic small letters, which stay.
QString Upper_Make(const QString& text);

// The command texts handed to the libraries (option text, blank, quoted source, blank, quoted folder).
QString commandText(const QString& options, const QString& source, const QString& outputFolder);
// The LZH option text of a maker kind with the -gu switch chosen by Nozoku.
QString lzhOptions(const BasQuillmark& s, std::int16_t makerKind);

} // namespace qm::core
