// Windows paths over the host file system.
//
// Core and the archiver libraries speak Windows paths (drive letter, colon, backslash, names). This layer
// maps them onto the host: a drive map turns a letter into a host folder, and every component is resolved
// without regard to letter case, as Windows does. It has no Qt in it, so the archiver libraries can link it.
//
// Texts are in the system code page (UTF-8 on Linux). Functions that can fail return an empty optional or
// false and leave errno as the failing call set it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::paths {

struct Drive {
    char letter;          // upper case
    std::string hostRoot; // host folder, no trailing slash except for "/"
};

// The drive map: C: is "/" unless QUILLMARK_DRIVES ("D=/mnt/data;E=/media/usb") replaces it; that variable
// adds or replaces letters. Sorted by letter. The environment is read on every call.
std::vector<Drive> drives();
std::optional<std::string> driveRoot(char letter);

// Names are bytes. One unit of a name at position i (i < size): a valid UTF-8 sequence (strict: no overlong
// forms, no surrogates, nothing above U+10FFFF), whose code point is set; otherwise one byte that is not
// UTF-8, and when that byte is a Shift-JIS lead byte followed by a Shift-JIS trail byte, the pair (so that a
// trail byte 0x5C of a Shift-JIS name on a UTF-8 system is part of its character, never a separator).
// codePoint is 0 for a byte that is not UTF-8. Returns the unit's length: 1 to 4.
struct NameUnit {
    std::size_t length = 1;
    char32_t codePoint = 0;
    bool utf8 = false;
};
NameUnit nameUnit(std::string_view s, std::size_t i);

// A Windows path taken apart. Both '\' and '/' separate names, as on Windows; empty names are dropped.
struct WinPath {
    char drive = 0; // upper-case letter, 0 when the path has no "X:" in front
    bool absolute = false;
    std::vector<std::string> names;
    bool trailingSeparator = false;
};
WinPath parse(std::string_view winPath);

// Host path of a Windows path whose every component exists, each resolved without regard to letter case
// (the exact spelling first, otherwise the first case-insensitive match in name order). Empty when the drive
// is unknown, the path is not absolute ("X:\..."), or a component is missing.
std::optional<std::string> resolveExisting(std::string_view winPath);

// True when the Windows path ("X:\..." of names only: no ".", "..", '*' or '?') names an existing entry,
// links followed, through names that all exist exactly as written: each name is then its own stored
// spelling. One look-up, where a name-by-name search takes one or more per name.
bool existsAsWritten(std::string_view winPath);

// Like resolveExisting for the folder part; the last name is kept as written (or is its existing
// case-insensitive match). For files about to be created.
std::optional<std::string> resolveForCreate(std::string_view winPath);

// Windows path of a host path: the drive whose root is the longest prefix of it, then its names joined by
// backslashes. A relative host path is taken from the current folder. Empty when no drive covers it, and
// when a name in it holds a backslash (common after unpacking Windows-made zip files): a Windows path
// would split that name into folders and so name another file.
std::string toWindowsPath(std::string_view hostPath);

// The process's current folder as a Windows path (no trailing backslash unless it is a drive root).
std::string currentFolder();

// Directory search, the stand-in for FindFirstFileA: the stored name of the first entry, in name order,
// whose name matches the path's last component ('*' and '?' allowed there, letter case ignored, exact
// spelling preferred), in the folder the rest of the path names. "." and ".." are never reported.
enum class Filter {
    Any,         // files and folders, hidden ones included
    NormalFiles, // regular files only; hidden ones (a leading dot) and folders, devices, sockets are skipped
};
struct Found {
    std::string name;
    bool isDirectory = false;
};
std::optional<Found> findFirst(std::string_view winPath, Filter filter);

// Every entry of a folder matching any of the patterns (each may hold '*' and '?'), in name order.
std::vector<Found> findAll(std::string_view winFolder, const std::vector<std::string>& patterns,
                           Filter filter);

// Case-insensitive wildcard match of one name ('*' any run, '?' one character), as the searches use it.
bool wildcardMatch(std::string_view pattern, std::string_view name);
// Letter-case-insensitive equality of two names, as the searches use it.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// The folder index behind every case-insensitive lookup: a folder looked up repeatedly is read once and its
// names kept in step with every change to it (by this process or another), so that a lookup costs the same
// in a folder of ten thousand files as in an empty one. That holds where inotify reports every change (a
// local file system, a watch to be had). Elsewhere, and for a folder's first lookups, each lookup that
// misses the exact spelling asks the folder afresh, so that a name another program made is never missed:
// a large folder is asked for each spelling that folds like the name (when they are fewer than its names),
// a small one is read.
//
// The stored name of an entry of a host folder whose name equals name without regard to letter case: the
// exact spelling when it exists, otherwise the first match in name order. Empty when there is none.
std::optional<std::string> storedName(const std::string& hostFolder, const std::string& name);
// Every stored name of a host folder that begins with prefix (letter case counting), in no given order.
std::vector<std::string> storedNamesStartingWith(const std::string& hostFolder, std::string_view prefix);
// How many times this copy of the layer has read a whole folder, for the index or for one lookup (for tests
// and benchmarks).
std::uint64_t folderReads();

// File system operations on Windows paths.
bool renamePath(std::string_view fromWin,
                std::string_view toWin);    // fails when the target exists (another file)
bool makeFolder(std::string_view winPath);  // fails when it exists or the parent is missing
bool openForRead(std::string_view winPath); // true when a regular file opens for reading

// Free space of a drive, the counts GetDiskFreeSpaceA reports. root is "X:\" (anything after "X:" ignored).
struct DiskFree {
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t freeClusters = 0;
    std::uint32_t totalClusters = 0;
};
std::optional<DiskFree> diskFree(std::string_view root);
// The same for the file system that holds a folder ("X:\\..."): a folder under a drive's root may lie on
// another file system (a mount point) than the root. A folder that does not exist is measured at its
// nearest existing parent.
std::optional<DiskFree> diskFreeAt(std::string_view winFolder);

} // namespace qm::paths
