// Test support for the archiver libraries: temporary folders, real tools, and the libraries themselves
// loaded with dlopen from a private folder, beside extractor modules whose bytes the test knows.
#pragma once

#include "files.h"
#include "lzh_maker.h"
#include "process.h"
#include "temp_dir.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "trailer.h"

namespace qmtest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it (mounts first) at the end; its
// path as text.
class TempDir {
public:
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    qm::test::TempDir dir_{"libs"};
    std::string path_ = dir_.string();
};

// Host path of a corpus file; when it is missing the calling test stops there, skipped
// (qm::test::corpusFile). corpus("") is the corpus folder itself with a trailing '/', not checked: the caller
// says when it is missing.
std::string corpus(const std::string& relative, std::source_location where = std::source_location::current());
std::string winPath(const std::string& host); // "C:\..." under the default drive map (C: is "/")

using qm::test::readFile;
using qm::test::writeFile;
bool exists(const std::string& path);
std::vector<std::string> listFolder(const std::string& path); // names, sorted, "." and ".." left out

// A program on PATH?
bool haveTool(const std::string& name);

// Makes an LZH archive with jlha-utils' jlha in folder: options such as "c2o7" (create, header
// level 2, -lh7-); the files are names inside folder. Returns the archive's path, or empty on failure.
std::string makeLzh(const std::string& folder, const std::string& archive, const std::string& options,
                    const std::vector<std::string>& files);

// Text of a given size that compresses (so -lh5-..-lh7- really compress it).
std::string sampleText(size_t size, unsigned seed = 1);

// The two libraries, copied into folder/ with modules of known bytes, and loaded from there.
struct Libraries {
    using Make = int (*)(void*, const char*, char*, int);
    using Check = int (*)(const char*, int);
    using NoArg = int (*)();
    using SetMode = int (*)(int);
    Make Unlha = nullptr, Cab = nullptr;
    Check UnlhaCheckArchive = nullptr, CabCheckArchive = nullptr;
    NoArg UnLhaGetRunning = nullptr, CabGetRunning = nullptr, UnlhaGetVersion = nullptr,
          CabGetVersion = nullptr;
    SetMode UnlhaSetBackGroundMode = nullptr, CabSetBackGroundMode = nullptr;
    void* lzh = nullptr;
    void* cab = nullptr;
    std::string folder;
    std::string error; // why loading failed

    // Copies the built UNLHA32.DLL and CAB32.DLL into folder, writes each module file with the bytes
    // moduleBytes(name) (skipping names in leaveOut) and loads the copies.
    bool load(const std::string& folder, const std::vector<std::string>& leaveOut = {});
    static std::string moduleBytes(const std::string& moduleName);
    ~Libraries();
};

// Calls Unlha / Cab with a 4096-byte buffer; returns the code and the text.
struct Made {
    int code;
    std::string text;
};
Made unlha(const Libraries& libs, const std::string& command);
Made cab(const Libraries& libs, const std::string& command);

// The trailer at the end of a made program, checked: magic, version, range inside the file, CRC.
std::optional<qm_sfx_trailer> trailerOf(const std::string& program, std::string* why = nullptr);
// The payload bytes the trailer names.
std::string payloadOf(const std::string& program);

// The names lhasa lists for an LZH archive, in order (empty when lhasa fails).
std::vector<std::string> lhasaNames(const std::string& archive);

} // namespace qmtest
