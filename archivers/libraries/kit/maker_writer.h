// Writing a program: [module][payload][trailer] into a file of the output folder that takes its name only
// when complete (maker_place.h).
#pragma once

#include "maker.h"
#include "maker_module.h"
#include "maker_place.h"
#include "trailer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qm::maker {

struct Output {
    std::string folder; // host folder
    std::string name;   // file name to create (or the existing one to replace)
};

// Writes a program in three steps: begin (the file created), writeBody (the module and the payload; it
// reports nothing, so it may run on another thread while the archive is verified) and finish (the trailer
// and the name, once the archive is known to be sound). A writer not finished removes its file.
class ProgramWriter {
public:
    ProgramWriter(Output& out, const std::string& moduleHost, std::shared_ptr<const OpenModule> module)
        : out_(out), moduleHost_(moduleHost), module_(std::move(module)) {}
    ~ProgramWriter() { abandon(); }
    ProgramWriter(const ProgramWriter&) = delete;
    ProgramWriter& operator=(const ProgramWriter&) = delete;

    // 0 or a result code, with its line. named: whether a file with a temporary name may be made where
    // the system has no unnamed files (only on the thread that called the library: ProgramFile::create).
    int begin(Report& report, bool named);
    // The module's headers, the plan's bytes, then the rest of the module moved behind them
    // (maker_layout.h). False when a write failed (bodyFailure tells).
    bool writeBody(const Source& src, const Plan& plan);
    bool bodyWritten() const { return bodyWritten_; }
    // The failure of writeBody as a line and a result code; the file is removed.
    int bodyFailure(Report& report);
    // The trailer for a body written for a plan of that many entries, written once: a trailer already
    // written is written again only if it differs.
    bool writeTrailer(const qm_sfx_trailer& base, uint32_t entries);
    // The trailer and the name, after a body written for the plan; written is the program's size.
    int finish(const Plan& plan, const qm_sfx_trailer& base, bool replace, Report& report, uint64_t& written);
    // Removes the file.
    void abandon() { file_.abandon(); }

private:
    int namingFailure(int err, const std::string& target, Report& report);
    bool failed(int err, const char* what) {
        failedErr_ = err;
        failedWhat_ = what;
        return false;
    }

    Output& out_;
    const std::string& moduleHost_;
    std::shared_ptr<const OpenModule> module_;
    ProgramFile file_;
    size_t moduleSize_ = 0;
    uint64_t payloadOffset_ = 0; // where the archive starts in the program
    uint64_t programEnd_ = 0;    // where the trailer goes
    uint32_t crc_ = 0;
    uint64_t payloadLength_ = 0;
    bool bodyWritten_ = false;
    bool trailerWritten_ = false;
    unsigned char trailer_[QM_SFX_TRAILER_SIZE] = {};
    int failedErr_ = 0;
    std::string failedWhat_;
};

} // namespace qm::maker
