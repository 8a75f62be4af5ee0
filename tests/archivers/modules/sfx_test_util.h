// Helpers for the extractor module tests: temporary folders, real processes, self-extractors made by
// concatenation (module + archive + trailer), and trees of files compared byte for byte.
#pragma once

#include "files.h"
#include "lzh_maker.h"
#include "process.h"
#include "temp_dir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sfxtest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
using qm::test::TempDir;

// Full path of a program found in PATH, empty when it is not installed.
using qm::test::which;

// The folder of the built libraries and modules ($QUILLMARK_TEST_SYSTEM_DIR, else the build's), and the
// built Linux module in it.
fs::path systemDir();
fs::path linuxModule();

// Writes module + archive + trailer to out (executable). kind: 0 = from the archive's first bytes.
// flags: the trailer's QM_SFX_FLAG_* bits. The trailer's CRC-32 is computed over the archive bytes unless
// crcOverride is given.
void makeSfx(const fs::path& module, const fs::path& archive, const fs::path& out, unsigned flags = 1,
             const uint32_t* crcOverride = nullptr);

using qm::test::readFile;
using qm::test::writeFile;

// Size and hash of data, as trees hold contents (byte-identical files have the same digest).
std::string digest(const std::string& data);

// Every file and folder below root: relative path ("a/b.txt", folders end in '/') -> digest of the content
// (empty for folders; symlinks are "->target"). foldCase folds ASCII letters of names to lower case.
using Tree = std::map<std::string, std::string>;
Tree readTree(const fs::path& root, bool foldCase = false);

// Names of the entries directly in dir (for "nothing else appeared here" checks).
std::vector<std::string> listDir(const fs::path& dir);

// A file the module writes an entry to before it takes the entry's name (".qmsfx-" and more).
bool isModuleTempFile(const fs::path& p);
// The module's temporary files anywhere below root (none when root does not exist).
std::vector<std::string> tempFiles(const fs::path& root);
// Fails the test for each temporary file of the module left below root.
void expectNoTempFiles(const fs::path& root);

// One entry of a hand-built LZH archive: raw name bytes as the headers store them (dir: the folder name
// extended header, 0xFF separating its parts; empty: none), stored (-lh0-) data, or a folder (-lhd-).
// declared: the original size written in the header (default: the data's size), for headers that lie.
// ext: further extended headers, each its type byte and its data.
struct LzhEntry {
    std::string dir, file, data;
    bool folder = false;
    int64_t declared = -1;
    std::vector<std::string> ext = {};
};

// A symbolic link as Unix LHA stores it: a folder entry of link mode named "name|target".
LzhEntry lzhLink(const std::string& dir, const std::string& name, const std::string& target);

// A level-2 LZH archive of the entries (with the header CRC extension), ending in the end mark when
// endMark is set. Forms no archiver writes but the format allows.
std::string lzhLevel2(const std::vector<LzhEntry>& entries, bool endMark = true);

// Converts CP932 bytes to UTF-8 with the system's iconv ("" when they do not convert).
std::string cp932ToUtf8(const std::string& bytes);
// UTF-8 to UTF-16 little-endian bytes, as the Unicode name headers store names.
std::string utf16le(const std::string& text);
// An entry that stores its name twice, as Windows archivers do: the code-page name (what the code page
// kept of it) and the UTF-16 folder (0x45, parts separated by 0xFFFF) and file (0x44) names.
LzhEntry lzhUnicode(const std::string& dir, const std::string& file, const std::string& data,
                    const std::string& codePageName);
std::string utf8ToCp932(const std::string& text);

} // namespace sfxtest
