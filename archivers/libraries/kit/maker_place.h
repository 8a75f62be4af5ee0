// Naming and linking a program into place: the file a program is written to has no name in the output
// folder (or a temporary one) until it is complete, and then takes its name in one step, so that a failed
// or interrupted make leaves nothing behind.
#pragma once

#include <memory>
#include <string>

namespace qm::maker {

// folder/name, with one slash between them.
std::string hostJoin(const std::string& folder, const std::string& name);

// The result code for a failed write, create or naming (errno err).
int codeForWriteError(int err);

// Removes the temporary files a killed run of ours left in folder: our user's regular files whose process is
// gone. Once per folder per process, so that making stays independent of how many files the folder holds.
// The count removed.
unsigned removeStaleTemps(const std::string& folder);

class TempGuard;

// A program's file in an output folder, named only once it is complete.
class ProgramFile {
public:
    ProgramFile();
    ~ProgramFile();
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    // Creates the file in folder: 0, or the errno of what failed. A file with no name where the system
    // has them; otherwise one with a temporary name, made only when named is set (on the thread that
    // called the library, whose interrupting signals it holds until the file is named or removed),
    // EOPNOTSUPP when not.
    int create(const std::string& folder, bool named);
    int fd() const { return fd_; }
    // Gives the file the name target (a path in the folder), replacing a file of that name only when
    // replace is set: 0, or the errno of what failed (EEXIST: the name was taken), with closing set when it
    // was closing the file (a file system that reports write-back errors then) that failed. After a
    // failure the file is abandoned.
    int place(const std::string& target, bool replace, bool& closing);
    // Closes the file and removes its temporary name, if it has one.
    void abandon();

private:
    std::string folder_;
    int fd_ = -1;
    std::string temp_;
    std::unique_ptr<TempGuard> guard_;
};

} // namespace qm::maker
