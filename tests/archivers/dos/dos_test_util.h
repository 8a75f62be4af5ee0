// Helpers for the DOS extractor's tests: real processes, temporary folders, self-extractors made by
// concatenating module + archive + trailer (the libraries are built elsewhere), and trees on disk.
#pragma once

#include "files.h"
#include "lzh_maker.h"
#include "process.h"
#include "temp_dir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <source_location>
#include <string>
#include <vector>

namespace qmdos {

namespace fs = std::filesystem;

// A fresh folder on a RAM file system where there is one (these tests write some megabytes, and other
// tests of the suite measure the free space of the disk behind the temporary folder), removed with
// everything in it on destruction.
class TempDir : public qm::test::TempDir {
public:
    TempDir() : qm::test::TempDir("dos", On::Memory) {}
};

// Whether a program is found in PATH.
bool have_program(const std::string& name);

using qm::test::readFile;
using qm::test::writeFile;

// The corpus file at a path relative to the corpus folder; when it is missing the calling test stops there,
// skipped (qm::test::corpusFile).
fs::path corpus(const std::string& rel, std::source_location where = std::source_location::current());

// The DOS module as built (SFXDOS.BIN in the test system folder).
fs::path module_path();

// Makes a self-extractor: module + payload + trailer. The trailer's CRC-32 is the payload's own unless
// crc_override is given.
std::string make_sfx(const std::string& module, const std::string& payload, uint8_t flags,
                     uint32_t entries = 1, const uint32_t* crc_override = nullptr);

// Every regular file under root: relative path ('/' between components) -> contents. Folders are listed
// with a trailing '/' and empty contents.
std::map<std::string, std::string> tree(const fs::path& root);

// The same tree with every path upper-cased (ASCII), as MS-DOS names come out.
std::map<std::string, std::string> upper_paths(const std::map<std::string, std::string>& t);

// Extracts archive with `lhasa x` into a new folder dir; returns false when lhasa failed.
bool lhasa_extract(const fs::path& archive, const fs::path& dir);

// Makes an LZH archive with jlha-utils' `jlha` in src: `jlha <command> archive files...`.
bool jlha_make(const std::string& command, const fs::path& archive, const fs::path& src,
               const std::vector<std::string>& files);

// Deterministic test content: text with repeats and a stretch of noise, n bytes.
std::string sample_data(size_t n, uint32_t seed);

} // namespace qmdos
