// The binding to the two archiver libraries, UNLHA32.DLL (LZH) and CAB32.DLL (CAB).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace qm::core {

struct BasQuillmark;

// One archiver library as the engine sees it: the five entry points it relies on. Texts go over in the
// system code page. The real one is a loaded shared library; tests give small fakes.
class ArchiverLibrary {
public:
    virtual ~ArchiverLibrary() = default;
    // Unlha / Cab: runs a command text, filling the output buffer; the library's result code.
    virtual std::int32_t command(const QByteArray& commandText, QByteArray& output) = 0;
    // UnlhaCheckArchive / CabCheckArchive.
    virtual std::int32_t checkArchive(const QByteArray& path, int mode) = 0;
    // UnLhaGetRunning / CabGetRunning: non-zero while the library is busy.
    virtual std::int32_t getRunning() = 0;
    // UnlhaGetVersion / CabGetVersion: version × 100.
    virtual std::int32_t getVersion() = 0;
    // UnlhaSetBackGroundMode / CabSetBackGroundMode.
    virtual void setBackgroundMode(bool on) = 0;
    // UnlhaNameNextProgram / CabNameNextProgram, an entry point a library may lack: the next command's
    // program gets fileName when that differs from the library's own name in letter case only. False when
    // the library cannot be told.
    virtual bool nameNextProgram(const QByteArray& fileName) {
        (void)fileName;
        return false;
    }
};

// The libraries found at start-up; a null pointer for one that is missing.
struct Archivers {
    std::unique_ptr<ArchiverLibrary> lzh;
    std::unique_ptr<ArchiverLibrary> cab;
};

// Which library a loaded file is, by the names of its entry points.
enum class LibraryKind { Lzh, Cab };

// Loads a library file (a Windows path) and resolves every entry point; nullptr when the file is missing,
// cannot be loaded or lacks one of them, with the reason in *why when given.
std::unique_ptr<ArchiverLibrary> loadArchiverLibrary(const QString& winPath, LibraryKind kind,
                                                     QString* why = nullptr);

// The system folder as the program names it (GetSystemDirectoryA's stand-in), up to 255 characters.
QString SysDir_Get();

// Looks for UNLHA32.DLL and CAB32.DLL in the system folder; sets the presence flags and versions in shared
// state and puts each found library in background mode. A file that is found sets its flag even when it
// cannot be loaded: its version stays 0, every call to it is abandoned, and the reason is kept in the kind's
// loadError and written to stderr.
Archivers Dll_Init(BasQuillmark& s);

} // namespace qm::core
