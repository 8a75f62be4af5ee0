// What a test does when something it needs is not there: root (for mounts), wine, DOSBox, a display, a
// tool from Debian, or the shared corpus of archives beside the repository.
//
// On a developer's machine the test is skipped with the reason. With QUILLMARK_REQUIRE_ALL=1 in the
// environment (CI sets it) the same reason fails the test: a run that skipped what it could not do must
// not look like a run that checked it.
//
//   QM_SKIP("gcab is not installed (scripts/setup installs it)");      GoogleTest, any streamable parts
//   QM_QSKIP("cannot mount a tmpfs here (needs root): " << strerror(errno));   QtTest, the same
//   QM_REQUIRE_CORPUS(path); QM_QREQUIRE_CORPUS(path);                 when the corpus folder is missing
//   qm::test::corpusFile("lzh/lha255e/lh5.lzh")  (corpus.h, GoogleTest) a corpus file, or the test skips
//   QM_QCORPUS_FILE(path, "lzh/lha255e/lh5.lzh");                      the same in QtTest
//
// QM_SKIP_CASE_ABSENT(...) is for the other kind of skip: nothing is missing, the case itself does not arise
// on this system (a file system that copies without reading, for one). It skips under the switch too.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

namespace qm::test {

inline bool requireAll() {
    const char* v = std::getenv("QUILLMARK_REQUIRE_ALL");
    return v && *v && std::strcmp(v, "0") != 0;
}

inline std::string requiredText(const std::string& why) {
    return "QUILLMARK_REQUIRE_ALL is set and this test cannot run: " + why;
}

inline std::string corpusMissingText(const std::filesystem::path& corpus) {
    return "the shared corpus is missing at " + corpus.string() +
           " (tests read real archives from ../shared/corpus beside the repository, or from "
           "$QUILLMARK_CORPUS)";
}

// Why a file of the corpus cannot be read: no corpus at all, or a corpus without that file.
inline std::string corpusFileMissingText(const std::filesystem::path& corpus, const std::string& rel) {
    if (!std::filesystem::is_directory(corpus))
        return "needs " + rel + " of the shared corpus: " + corpusMissingText(corpus);
    return "the shared corpus at " + corpus.string() + " has no " + rel + " (an older copy of the corpus?)";
}

// The shared corpus: $QUILLMARK_CORPUS, else the folder the build was configured with. When it is missing
// this says so once on stderr, so that the failures of the tests that read it name the cause.
inline std::filesystem::path corpusDir(const char* configured) {
    const char* env = std::getenv("QUILLMARK_CORPUS");
    std::filesystem::path dir = env && *env ? env : configured;
    static bool told = false;
    if (!told && !std::filesystem::is_directory(dir)) {
        told = true;
        std::fprintf(stderr, "*** %s\n", corpusMissingText(dir).c_str());
    }
    return dir;
}

} // namespace qm::test

#define QM_SKIP(...)                                                                                         \
    do {                                                                                                     \
        std::ostringstream qm_why_;                                                                          \
        qm_why_ << __VA_ARGS__;                                                                              \
        if (::qm::test::requireAll()) GTEST_FAIL() << ::qm::test::requiredText(qm_why_.str());               \
        GTEST_SKIP() << qm_why_.str();                                                                       \
    } while (0)

#define QM_SKIP_CASE_ABSENT(...) GTEST_SKIP() << __VA_ARGS__

#define QM_QSKIP(...)                                                                                        \
    do {                                                                                                     \
        std::ostringstream qm_why_;                                                                          \
        qm_why_ << __VA_ARGS__;                                                                              \
        if (::qm::test::requireAll()) QFAIL(::qm::test::requiredText(qm_why_.str()).c_str());                \
        QSKIP(qm_why_.str().c_str());                                                                        \
    } while (0)

#define QM_REQUIRE_CORPUS(path)                                                                              \
    do {                                                                                                     \
        if (!std::filesystem::is_directory(path)) QM_SKIP(::qm::test::corpusMissingText(path));              \
    } while (0)

#define QM_QCORPUS_FILE(var, rel)                                                                            \
    [[maybe_unused]] const std::filesystem::path var = ::qm::test::corpusDir(QUILLMARK_CORPUS) / (rel);      \
    if (!std::filesystem::exists(var))                                                                       \
    QM_QSKIP(::qm::test::corpusFileMissingText(::qm::test::corpusDir(QUILLMARK_CORPUS), rel))

#define QM_QREQUIRE_CORPUS(path)                                                                             \
    do {                                                                                                     \
        if (!std::filesystem::is_directory(path)) QM_QSKIP(::qm::test::corpusMissingText(path));             \
    } while (0)
