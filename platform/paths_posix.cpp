// POSIX implementation of the Windows-path layer.
#include "paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_map>

namespace qm::paths {

namespace {

char upperLetter(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string stripTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Next code point of a UTF-8 text (valid UTF-8 as nameUnit reads it: no overlong forms, no surrogates); a
// byte that does not start a valid sequence stands for itself, so names that are not UTF-8 still compare
// byte for byte, and an overlong form never equals the character it spells.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    const NameUnit u = nameUnit(s, i);
    if (!u.utf8) return 0xDC00 + static_cast<unsigned char>(s[i++]); // a lone surrogate no valid text has
    i += u.length;
    return u.codePoint;
}

// Simple upper-case folding of the letters Windows' file systems fold: ASCII, Latin-1, Greek, Cyrillic and
// the full-width Latin letters.
char32_t foldCase(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
    return c;
}

std::u32string folded(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();)
        out.push_back(foldCase(nextCodePoint(s, i)));
    return out;
}

bool matchFolded(const std::u32string& p, size_t pi, const std::u32string& n, size_t ni) {
    // Iterative matcher with one backtrack point for the last '*'.
    size_t starP = std::u32string::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == U'*') {
            starP = pi++;
            starN = ni;
        } else if (starP != std::u32string::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*')
        ++pi;
    return pi == p.size();
}

// The Windows path of the folder holding the last name of p.
std::string parentOf(const WinPath& p) {
    std::string out{p.drive, ':', '\\'};
    for (size_t i = 0; i + 1 < p.names.size(); ++i)
        out += p.names[i] + '\\';
    return out;
}

bool hasWildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

struct Entry {
    std::string name;
    bool isDirectory;
    bool isRegular;
};

// The entries of a host folder in name order, "." and ".." left out.
std::optional<std::vector<Entry>> listFolder(const std::string& host) {
    DIR* d = opendir(host.c_str());
    if (!d) return std::nullopt;
    std::vector<Entry> out;
    int dfd = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        // The entry's type from the folder itself where the file system gives it: no stat per file.
        if (e->d_type == DT_DIR || e->d_type == DT_REG) {
            out.push_back({e->d_name, e->d_type == DT_DIR, e->d_type == DT_REG});
            continue;
        }
        if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) {
            out.push_back({e->d_name, false, false});
            continue;
        }
        struct stat st {};
        if (fstatat(dfd, e->d_name, &st, 0) != 0) {
            // A dangling link or an entry that vanished: neither a file nor a folder.
            out.push_back({e->d_name, false, false});
            continue;
        }
        out.push_back({e->d_name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

std::string joinHost(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// ---- folder index ------------------------------------------------------------------------------------
//
// A case-insensitive lookup that misses the exact spelling needs every name of the folder. Reading the folder
// for each lookup makes a run over n archives into a folder of m files cost n * m, so a folder looked up
// again and again is read once and its names kept, keyed by the folder's identity (device and inode), and
// kept in step by inotify, which reports each name created, removed or renamed, by us or by another process.
// The kept names are trusted only where such reports are known to arrive: a watch really added, on a local
// file system whose type reports every change. Elsewhere (a network, FUSE or overlay file system, no inotify
// instance or watch to be had) and for a folder looked up only once or twice (a watch costs the process
// milliseconds as it ends, more than a small run spends on its work) each lookup asks the folder afresh:
// a small folder is read; in a large one, each spelling that folds like the name is looked up by itself,
// when they are fewer than the folder's names, so that the lookup costs the same however many files the
// folder holds. Nothing is kept between such lookups: a folder's times cannot tell that nothing changed
// (another program's change in the same clock tick leaves them as they were).

// The hash of a name's folding, taken as it is folded: no folded copy is made.
std::uint64_t foldHash(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a over the folded code points
    for (size_t i = 0; i < s.size();) {
        h ^= foldCase(nextCodePoint(s, i));
        h *= 1099511628211ull;
    }
    return h;
}

// Whether two names fold alike, compared as they are folded.
bool sameFolding(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (foldCase(nextCodePoint(a, i)) != foldCase(nextCodePoint(b, j))) return false;
    return i == a.size() && j == b.size();
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The spellings of each unit of a name that fold alike, unit by unit as sameFolding reads them: a byte that
// is not UTF-8 stands for itself; a character, for every character of its folding (one or two).
std::vector<std::vector<std::string>> spellingsByUnit(std::string_view name) {
    std::vector<std::vector<std::string>> units;
    for (size_t i = 0; i < name.size();) {
        const NameUnit u = nameUnit(name, i);
        if (!u.utf8) {
            units.push_back({std::string(1, name[i++])});
            continue;
        }
        i += u.length;
        const char32_t f = foldCase(u.codePoint);
        std::vector<std::string> alike;
        for (char32_t c :
             {f, char32_t(f + 32), char32_t(f + 80)}) // the small letters of a capital lie 32 or 80 above it
            if (foldCase(c) == f) {
                std::string one;
                appendUtf8(one, c);
                alike.push_back(std::move(one));
            }
        units.push_back(std::move(alike));
    }
    return units;
}

// How many names fold like name, up to limit + 1.
size_t spellingCount(const std::vector<std::vector<std::string>>& units, size_t limit) {
    size_t n = 1;
    for (const auto& u : units) {
        n *= u.size();
        if (n > limit) return limit + 1;
    }
    return n;
}

struct FolderNames {
    // Hash of the folding -> every stored name with a folding of that hash. A folder of ten thousand
    // names is read into one node per name (a folded copy and a list per name cost three times as much).
    std::unordered_multimap<std::uint64_t, std::string> byFold;
    timespec mtime{};
    int watch = -1;       // inotify watch descriptor
    bool stale = false;   // events were lost: read the folder again
    bool changed = false; // an event arrived since mtime was recorded
};

struct FolderKey {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderKey&) const = default;
};
struct FolderKeyHash {
    size_t operator()(const FolderKey& k) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.dev) * 1000003u ^
                                          static_cast<std::uint64_t>(k.ino));
    }
};

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void addName(FolderNames& f, const std::string& name) {
    const std::uint64_t h = foldHash(name);
    auto [from, to] = f.byFold.equal_range(h);
    for (auto it = from; it != to; ++it)
        if (it->second == name) return;
    f.byFold.emplace(h, name);
}

void removeName(FolderNames& f, const std::string& name) {
    auto [from, to] = f.byFold.equal_range(foldHash(name));
    for (auto it = from; it != to; ++it)
        if (it->second == name) {
            f.byFold.erase(it);
            return;
        }
}

// Local file systems whose every change of a folder's names inotify reports.
bool reportsEveryChange(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0x858458F6: // ramfs
    case 0xF2F52010: // f2fs
        return true;
    default:
        return false;
    }
}

class FolderIndex {
public:
    ~FolderIndex() {
        if (inotify_ >= 0) ::close(inotify_);
    }

    // The stored names of folder (a host path) that fold to name's folding, in name order. Empty when there
    // is none or the folder cannot be read (errno set).
    std::vector<std::string> matches(const std::string& folder, const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        auto keep = [&](std::string_view n) {
            if (sameFolding(n, name)) found.emplace_back(n);
        };
        FolderNames* f = nullptr;
        if (!current(folder, &name, f, keep)) return {};
        if (f) {
            auto [from, to] = f->byFold.equal_range(foldHash(name));
            for (auto it = from; it != to; ++it)
                keep(it->second);
        }
        if (found.empty()) errno = ENOENT;
        std::sort(found.begin(), found.end());
        return found;
    }

    // Every stored name of folder that begins with prefix (exactly, letter case counting), in no order.
    std::vector<std::string> startingWith(const std::string& folder, std::string_view prefix) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        auto keep = [&](std::string_view n) {
            if (n.substr(0, prefix.size()) == prefix) out.emplace_back(n);
        };
        FolderNames* f = nullptr;
        if (!current(folder, nullptr, f, keep)) return out;
        if (f)
            for (const auto& [hash, n] : f->byFold)
                keep(n);
        return out;
    }

    std::uint64_t reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    static constexpr size_t kMaxFolders = 64;
    // A folder is watched from its third lookup on, or from its first when it holds more than a block of
    // names (a few hundred) and the name has too many spellings to look each up: reading it for every
    // lookup would then cost more than the watch. A run of one or two lookups sets up no watch (its
    // teardown as the process ends costs milliseconds).
    static constexpr unsigned kWatchFromLookup = 3;
    static constexpr off_t kWatchFromSize = 4096;

    // An unwatched folder is read when the spellings of a name outnumber a quarter of its names (a look-up
    // by name costs some four names read); a folder of one block is always read.
    static constexpr size_t kSpellingsPerName = 4;
    static constexpr size_t kMaxSpellings = 1u << 16;

    struct Unwatched {
        std::string path; // a folder under another name with the inode of one removed counts afresh
        unsigned lookups = 0;
        bool never = false; // no watch to be had for it: looked up directly from now on
        bool read = false;  // read at least once: names holds its count
        size_t names = 0;   // how many names its last reading found
    };

    // Finds the folder's kept names (f, set when they can be trusted) or asks the folder, giving each name
    // to keep (f left null): every name it holds, or, given the name looked up (which may earn the folder a
    // watch), only the names that fold like it where looking those up costs less than reading the folder.
    // False when the folder cannot be read (errno set).
    template <class Keep>
    bool current(const std::string& folder, const std::string* name, FolderNames*& f, Keep&& keep) {
        const bool counts = name != nullptr;
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        drainEvents();
        FolderKey key{st.st_dev, st.st_ino};
        auto it = folders_.find(key);
        if (it != folders_.end()) {
            FolderNames& kept = it->second;
            // A watched folder is current unless events were lost, or its time moved with no event to say
            // why.
            bool timeMoved = !sameTime(kept.mtime, st.st_mtim);
            if (!kept.stale && (!timeMoved || kept.changed)) {
                kept.mtime = st.st_mtim;
                kept.changed = false;
                f = &kept;
                return true;
            }
            forget(it);
        }
        if (unwatched_.size() >= 4096) unwatched_.clear();
        Unwatched& u = unwatched_[key];
        if (u.path != folder) u = Unwatched{folder};
        if (counts) ++u.lookups;
        const bool big = st.st_size > kWatchFromSize;
        // A large folder is asked by name where that is cheaper than reading it: the count of its last
        // reading, else a guess from its size (which may stay large after its files are gone).
        std::vector<std::vector<std::string>> units;
        bool byName = false;
        if (name && !name->empty() && (big || u.names > static_cast<size_t>(kWatchFromSize) / 16)) {
            const size_t folderNames = u.read ? u.names : static_cast<size_t>(st.st_size) / 32;
            units = spellingsByUnit(*name);
            const size_t limit =
                std::min(kMaxSpellings, std::max<size_t>(64, folderNames / kSpellingsPerName));
            byName = spellingCount(units, limit) <= limit;
        }
        // Watched from the third lookup, or at once when it is large and cannot be asked by name.
        if (!u.never && counts && (u.lookups >= kWatchFromLookup || (big && !byName))) {
            if (FolderNames* watched = watchAndRead(folder, key, st)) {
                unwatched_.erase(key);
                f = watched;
                return true;
            }
            if (errno != EAGAIN) return false;
            u.never = true;
        }
        if (byName) {
            lookUpSpellings(folder, units, keep);
            return true;
        }
        DIR* d = opendir(folder.c_str());
        if (!d) return false;
        ++reads_;
        size_t count = 0;
        while (dirent* e = readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            ++count;
            keep(std::string_view(e->d_name));
        }
        closedir(d);
        u.names = count;
        u.read = true;
        return true;
    }

    // Gives keep every spelling of the units that names an entry of folder (lstat: a link is a name too).
    template <class Keep>
    static void lookUpSpellings(const std::string& folder, const std::vector<std::vector<std::string>>& units,
                                Keep&& keep) {
        std::vector<size_t> pick(units.size(), 0);
        const std::string prefix = joinHost(folder, "");
        for (;;) {
            std::string spelled;
            for (size_t k = 0; k < units.size(); ++k)
                spelled += units[k][pick[k]];
            struct stat st {};
            if (lstat((prefix + spelled).c_str(), &st) == 0) keep(spelled);
            size_t k = 0;
            while (k < units.size() && ++pick[k] == units[k].size())
                pick[k++] = 0;
            if (k == units.size()) return;
        }
    }

    // The folder watched and read into the index; null with errno EAGAIN when no watch can be had (the
    // file system's type, no inotify instance, no watch left), with the reading's errno otherwise.
    FolderNames* watchAndRead(const std::string& folder, const FolderKey& key, const struct stat& st) {
        if (!reportsEveryChange(folder) || !watching()) {
            errno = EAGAIN;
            return nullptr;
        }
        if (folders_.size() >= kMaxFolders) {
            while (!folders_.empty())
                forget(folders_.begin());
        }
        FolderNames f;
        f.mtime = st.st_mtim;
        // The watch first, then the reading: a change in between is both read and reported, and applying it
        // twice changes nothing.
        f.watch = inotify_add_watch(inotify_, folder.c_str(),
                                    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK);
        if (f.watch < 0) {
            errno = EAGAIN;
            return nullptr;
        }
        DIR* d = opendir(folder.c_str());
        if (!d) {
            int err = errno;
            inotify_rm_watch(inotify_, f.watch);
            errno = err == EAGAIN ? EIO : err;
            return nullptr;
        }
        ++reads_;
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            names.emplace_back(e->d_name);
        }
        closedir(d);
        f.byFold.reserve(names.size());
        for (auto& n : names) {
            const std::uint64_t h = foldHash(n);
            f.byFold.emplace(h, std::move(n));
        }
        byWatch_[f.watch] = key;
        return &(folders_[key] = std::move(f));
    }

    void forget(std::unordered_map<FolderKey, FolderNames, FolderKeyHash>::iterator it) {
        if (it->second.watch >= 0) {
            inotify_rm_watch(inotify_, it->second.watch);
            byWatch_.erase(it->second.watch);
        }
        folders_.erase(it);
    }

    bool watching() {
        if (inotify_ == -2) inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return inotify_ >= 0;
    }

    // Applies every reported change to the folders' names.
    void drainEvents() {
        if (inotify_ < 0 || byWatch_.empty()) return;
        alignas(inotify_event) char buf[16384];
        for (;;) {
            ssize_t n = ::read(inotify_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                auto* ev = reinterpret_cast<inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                if (ev->mask & IN_Q_OVERFLOW) {
                    for (auto& [key, f] : folders_)
                        f.stale = true;
                    continue;
                }
                auto w = byWatch_.find(ev->wd);
                if (w == byWatch_.end()) continue;
                auto it = folders_.find(w->second);
                if (it == folders_.end()) continue;
                FolderNames& f = it->second;
                if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                    f.stale = true;
                    continue;
                }
                if (!ev->len) continue;
                std::string name(ev->name); // zero-padded
                f.changed = true;
                if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                    addName(f, name);
                else if (ev->mask & (IN_DELETE | IN_MOVED_FROM))
                    removeName(f, name);
            }
            // Room was left for the largest event: everything queued at the time of the read was in it, so
            // the next read would only say that there is nothing more.
            if (static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf) break;
        }
    }

    std::mutex mutex_;
    int inotify_ = -2; // -2: not tried yet; -1: not available
    std::unordered_map<FolderKey, FolderNames, FolderKeyHash> folders_;
    std::unordered_map<int, FolderKey> byWatch_;
    std::unordered_map<FolderKey, Unwatched, FolderKeyHash> unwatched_;
    std::uint64_t reads_ = 0;
};

FolderIndex& folderIndex() {
    // An object, not a pointer: a library holding this layer frees its index when it is unloaded.
    static FolderIndex index;
    return index;
}

// The name in capitals, for a name of ASCII characters that has small letters; empty otherwise. The names
// that equal an ASCII name without regard to letter case are all ASCII (no other letter folds to one), and
// the one in capitals comes first of them in name order (a capital sorts before its small letter): where it
// exists, a look-up for it answers what the folder's index would, without reading the folder.
std::string asciiCapitals(std::string_view name) {
    std::string up(name);
    bool changed = false;
    for (char& c : up) {
        if (static_cast<unsigned char>(c) >= 0x80) return {};
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
            changed = true;
        }
    }
    return changed ? up : std::string();
}

// Resolves one name inside a host folder: the exact spelling first, then the first case-insensitive match.
std::optional<std::string> resolveName(const std::string& folder, const std::string& name) {
    struct stat st {};
    std::string exact = joinHost(folder, name);
    if (lstat(exact.c_str(), &st) == 0) return name;
    if (std::string up = asciiCapitals(name); !up.empty() && lstat(joinHost(folder, up).c_str(), &st) == 0)
        return up;
    auto found = folderIndex().matches(folder, name);
    if (found.empty()) return std::nullopt;
    return found.front();
}

bool plainNames(const WinPath& p) {
    return std::none_of(p.names.begin(), p.names.end(),
                        [](const std::string& n) { return n == "." || n == ".."; });
}

std::string joinAll(std::string host, const std::vector<std::string>& names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        host = joinHost(host, names[i]);
    return host;
}

// Host path of a Windows path, every name resolved; with lastAsWritten a missing last name is kept as given.
// With mustExist the result also passes stat (links followed), as resolveExisting promises.
std::optional<std::string> resolve(std::string_view winPath, bool lastAsWritten, bool mustExist = false) {
    WinPath p = parse(winPath);
    if (!p.drive || !p.absolute) {
        errno = ENOENT;
        return std::nullopt;
    }
    auto root = driveRoot(p.drive);
    if (!root) {
        errno = ENODEV;
        return std::nullopt;
    }
    std::string host = *root;
    size_t from = 0;
    // The path as written, when it exists and has no "." or ".." in it: every name is then its own exact
    // spelling, which the walk below would find first too, at one lookup instead of one per name. When only
    // the last name is spelled otherwise (a program whose letter case changed), the folder as written saves
    // the walk too.
    if (plainNames(p)) {
        const std::string exact = joinAll(host, p.names, p.names.size());
        struct stat st {};
        if ((mustExist ? ::stat(exact.c_str(), &st) : lstat(exact.c_str(), &st)) == 0) return exact;
        if (p.names.size() > 1) {
            std::string parent = joinAll(host, p.names, p.names.size() - 1);
            if (lstat(parent.c_str(), &st) == 0) {
                host = std::move(parent);
                from = p.names.size() - 1;
            }
        }
    }
    for (size_t i = from; i < p.names.size(); ++i) {
        const std::string& n = p.names[i];
        if (n == "." || n == "..") {
            // Windows resolves these textually; so do we, never above the drive's root.
            if (n == "..") {
                if (host != *root) {
                    auto slash = host.find_last_of('/');
                    host = slash == 0 ? std::string("/") : host.substr(0, slash);
                    if (host.size() < root->size()) host = *root;
                }
            }
            continue;
        }
        bool last = i + 1 == p.names.size();
        auto found = resolveName(host, n);
        if (!found) {
            if (last && lastAsWritten) {
                host = joinHost(host, n);
                break;
            }
            return std::nullopt;
        }
        host = joinHost(host, *found);
    }
    if (mustExist) {
        struct stat st {};
        if (::stat(host.c_str(), &st) != 0) return std::nullopt;
    }
    return host;
}

} // namespace

std::vector<Drive> drives() {
    std::map<char, std::string> map{{'C', "/"}};
    if (const char* env = std::getenv("QUILLMARK_DRIVES")) {
        std::string_view rest(env);
        while (!rest.empty()) {
            auto semi = rest.find(';');
            std::string_view item = rest.substr(0, semi);
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            auto eq = item.find('=');
            if (eq != 1 || !isLetter(item[0])) continue;
            std::string folder(item.substr(2));
            if (folder.empty() || folder[0] != '/') continue;
            map[upperLetter(item[0])] = stripTrailingSlashes(folder);
        }
    }
    std::vector<Drive> out;
    for (auto& [letter, root] : map)
        out.push_back({letter, root});
    return out;
}

std::optional<std::string> driveRoot(char letter) {
    letter = upperLetter(letter);
    for (auto& d : drives())
        if (d.letter == letter) return d.hostRoot;
    return std::nullopt;
}

NameUnit nameUnit(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return {1, c, true};
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, cp = c & 0x07, min = 0x10000;
    bool valid = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
        const unsigned char cc = at(i + k);
        valid = (cc & 0xC0) == 0x80;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) return {len, cp, true};
    const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    if (lead && i + 1 < s.size()) {
        const unsigned char t = at(i + 1);
        if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) return {2, 0, false};
    }
    return {1, 0, false};
}

WinPath parse(std::string_view s) {
    WinPath p;
    if (s.size() >= 2 && s[1] == ':' && isLetter(s[0])) {
        p.drive = upperLetter(s[0]);
        s.remove_prefix(2);
    }
    p.absolute = !s.empty() && (s[0] == '\\' || s[0] == '/');
    size_t start = 0;
    for (size_t i = 0; i <= s.size();) {
        if (i == s.size() || s[i] == '\\' || s[i] == '/') {
            if (i > start) p.names.emplace_back(s.substr(start, i - start));
            if (i < s.size()) p.trailingSeparator = true;
            start = ++i;
            continue;
        }
        p.trailingSeparator = false;
        i += nameUnit(s, i).length;
    }
    return p;
}

std::optional<std::string> resolveExisting(std::string_view winPath) {
    return resolve(winPath, false, true);
}

bool existsAsWritten(std::string_view winPath) {
    WinPath p = parse(winPath);
    if (!p.drive || !p.absolute || !plainNames(p)) return false;
    for (const auto& n : p.names)
        if (hasWildcard(n)) return false;
    auto root = driveRoot(p.drive);
    if (!root) return false;
    struct stat st {};
    return ::stat(joinAll(*root, p.names, p.names.size()).c_str(), &st) == 0;
}

std::optional<std::string> resolveForCreate(std::string_view winPath) {
    return resolve(winPath, true);
}

std::string toWindowsPath(std::string_view hostPath) {
    std::string abs(hostPath);
    if (abs.empty() || abs[0] != '/') {
        char buf[PATH_MAX];
        if (!getcwd(buf, sizeof buf)) return {};
        abs = joinHost(buf, abs);
    }
    const Drive* best = nullptr;
    auto all = drives();
    for (const auto& d : all) {
        const std::string& r = d.hostRoot;
        bool covers = r == "/" || abs == r ||
                      (abs.size() > r.size() && abs.compare(0, r.size(), r) == 0 && abs[r.size()] == '/');
        if (covers && (!best || r.size() > best->hostRoot.size())) best = &d;
    }
    if (!best) return {};
    std::string rest = best->hostRoot == "/" ? abs : abs.substr(best->hostRoot.size());
    if (rest.find('\\') != std::string::npos) return {};
    std::string out{best->letter, ':'};
    WinPath parts = parse(rest);
    for (const auto& n : parts.names) {
        if (n == ".") continue;
        out += '\\';
        out += n;
    }
    if (out.size() == 2) out += '\\';
    return out;
}

std::string currentFolder() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return {};
    return toWindowsPath(buf);
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return folded(a) == folded(b);
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    return matchFolded(folded(pattern), 0, folded(name), 0);
}

static bool passes(const Entry& e, Filter f) {
    if (f == Filter::Any) return true;
    return e.isRegular && !e.name.empty() && e.name[0] != '.';
}

std::optional<Found> findFirst(std::string_view winPath, Filter filter) {
    WinPath p = parse(winPath);
    if (!p.drive || !p.absolute || p.names.empty() || p.trailingSeparator) {
        errno = ENOENT;
        return std::nullopt;
    }
    std::string last = p.names.back();
    // A folder spelled as written holding the name as written, or in capitals: the answer the search below
    // gives first, found without looking the folder up on its own.
    if (!hasWildcard(last) && plainNames(p))
        if (auto root = driveRoot(p.drive)) {
            const std::string folderAsWritten = joinAll(*root, p.names, p.names.size() - 1);
            std::string up = asciiCapitals(last);
            for (const std::string* name : {&last, &up}) {
                struct stat st {};
                if (name->empty() || stat(joinHost(folderAsWritten, *name).c_str(), &st) != 0) continue;
                Entry e{*name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)};
                if (passes(e, filter)) return Found{e.name, e.isDirectory};
                break; // the search below decides
            }
        }
    auto folder = resolveExisting(parentOf(p));
    if (!folder) return std::nullopt;
    if (!hasWildcard(last)) {
        // Exact spelling first, as the disk has it.
        struct stat st {};
        std::string exact = joinHost(*folder, last);
        if (stat(exact.c_str(), &st) == 0) {
            Entry e{last, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)};
            if (passes(e, filter)) return Found{e.name, e.isDirectory};
        }
        // Then the other spellings in name order: the one in capitals, when it is first, at one look-up;
        // otherwise from the folder's index.
        if (std::string up = asciiCapitals(last);
            !up.empty() && stat(joinHost(*folder, up).c_str(), &st) == 0) {
            Entry e{up, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)};
            if (passes(e, filter)) return Found{e.name, e.isDirectory};
        }
        for (const std::string& name : folderIndex().matches(*folder, last)) {
            if (name == last) continue;
            if (stat(joinHost(*folder, name).c_str(), &st) != 0) continue;
            Entry e{name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)};
            if (passes(e, filter)) return Found{e.name, e.isDirectory};
        }
        errno = ENOENT;
        return std::nullopt;
    }
    auto entries = listFolder(*folder);
    if (!entries) return std::nullopt;
    auto pattern = folded(last);
    for (const auto& e : *entries) {
        if (!passes(e, filter)) continue;
        if (matchFolded(pattern, 0, folded(e.name), 0)) return Found{e.name, e.isDirectory};
    }
    errno = ENOENT;
    return std::nullopt;
}

std::vector<Found> findAll(std::string_view winFolder, const std::vector<std::string>& patterns,
                           Filter filter) {
    std::vector<Found> out;
    auto folder = resolveExisting(winFolder);
    if (!folder) return out;
    auto entries = listFolder(*folder);
    if (!entries) return out;
    std::vector<std::u32string> folds;
    for (const auto& p : patterns)
        folds.push_back(folded(p));
    for (const auto& e : *entries) {
        if (!passes(e, filter)) continue;
        auto n = folded(e.name);
        for (const auto& p : folds)
            if (matchFolded(p, 0, n, 0)) {
                out.push_back({e.name, e.isDirectory});
                break;
            }
    }
    return out;
}

std::optional<std::string> storedName(const std::string& hostFolder, const std::string& name) {
    return resolveName(hostFolder, name);
}

std::vector<std::string> storedNamesStartingWith(const std::string& hostFolder, std::string_view prefix) {
    return folderIndex().startingWith(hostFolder, prefix);
}

std::uint64_t folderReads() {
    return folderIndex().reads();
}

bool renamePath(std::string_view fromWin, std::string_view toWin) {
    auto from = resolveExisting(fromWin);
    if (!from) return false;
    WinPath t = parse(toWin);
    if (!t.drive || !t.absolute || t.names.empty()) {
        errno = EINVAL;
        return false;
    }
    auto folder = resolveExisting(parentOf(t));
    if (!folder) return false;
    std::string to = joinHost(*folder, t.names.back());
    // Windows refuses to rename onto another existing file; a change of letter case only is allowed.
    if (auto existing = resolveName(*folder, t.names.back())) {
        struct stat a {
        }, b{};
        std::string other = joinHost(*folder, *existing);
        if (stat(from->c_str(), &a) != 0 || stat(other.c_str(), &b) != 0 || a.st_ino != b.st_ino ||
            a.st_dev != b.st_dev) {
            errno = EEXIST;
            return false;
        }
    }
    int r;
    if (to == *from) {
        r = ::rename(from->c_str(), to.c_str());
    } else {
        // Never onto a name that appeared meanwhile.
        r = renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) r = ::rename(from->c_str(), to.c_str());
    }
    return r == 0;
}

bool makeFolder(std::string_view winPath) {
    WinPath p = parse(winPath);
    if (!p.drive || !p.absolute || p.names.empty()) {
        errno = EINVAL;
        return false;
    }
    // An existing entry of any letter case counts as existing, as on Windows.
    auto folder = resolveExisting(parentOf(p));
    if (!folder) return false;
    if (resolveName(*folder, p.names.back())) {
        errno = EEXIST;
        return false;
    }
    return ::mkdir(joinHost(*folder, p.names.back()).c_str(), 0777) == 0;
}

bool openForRead(std::string_view winPath) {
    // Non-blocking: opening a named pipe for reading would otherwise wait for a writer forever.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    // The path as written first, as resolveExisting would find it, without a look-up before the opening.
    int fd = -1;
    bool tried = false;
    const WinPath p = parse(winPath);
    if (p.drive && p.absolute && plainNames(p))
        if (auto root = driveRoot(p.drive)) {
            tried = true;
            fd = ::open(joinAll(*root, p.names, p.names.size()).c_str(), flags);
        }
    if (fd < 0) {
        // Only a name that is missing as written may be stored in another letter case.
        if (tried && errno != ENOENT && errno != ENOTDIR) return false;
        auto host = resolveExisting(winPath);
        if (!host) return false;
        fd = ::open(host->c_str(), flags);
    }
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!ok) errno = EISDIR;
    return ok;
}

namespace {

// The counts of a host folder's file system: 512-byte sectors, a cluster being one file-system block,
// clamped to the 32-bit counts.
std::optional<DiskFree> hostDiskFree(const std::string& host) {
    struct statvfs v {};
    if (statvfs(host.c_str(), &v) != 0) return std::nullopt;
    DiskFree f;
    unsigned long block = v.f_frsize ? v.f_frsize : v.f_bsize;
    f.bytesPerSector = 512;
    f.sectorsPerCluster = block >= 512 ? static_cast<std::uint32_t>(block / 512) : 1;
    if (block < 512) f.bytesPerSector = static_cast<std::uint32_t>(block);
    f.freeClusters = static_cast<std::uint32_t>(std::min<unsigned long long>(v.f_bavail, UINT32_MAX));
    f.totalClusters = static_cast<std::uint32_t>(std::min<unsigned long long>(v.f_blocks, UINT32_MAX));
    return f;
}

} // namespace

std::optional<DiskFree> diskFree(std::string_view root) {
    if (root.size() < 2 || root[1] != ':' || !isLetter(root[0])) {
        errno = EINVAL;
        return std::nullopt;
    }
    auto host = driveRoot(root[0]);
    if (!host) {
        errno = ENODEV;
        return std::nullopt;
    }
    return hostDiskFree(*host);
}

std::optional<DiskFree> diskFreeAt(std::string_view winFolder) {
    if (winFolder.size() < 2 || winFolder[1] != ':' || !isLetter(winFolder[0])) {
        errno = EINVAL;
        return std::nullopt;
    }
    // The folder, else the nearest parent that exists, else the drive's root.
    std::string path(winFolder);
    for (;;) {
        if (auto host = resolveExisting(path)) return hostDiskFree(*host);
        const auto cut = path.find_last_of("\\/");
        if (cut == std::string::npos || cut <= 2) break;
        path.resize(cut);
    }
    return diskFree(winFolder.substr(0, 2));
}

} // namespace qm::paths
