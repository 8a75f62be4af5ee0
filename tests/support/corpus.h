// Files of the shared corpus for GoogleTest tests. A test that needs one it cannot have stops where it
// asks for it: skipped, naming the file and what is missing (failed under QUILLMARK_REQUIRE_ALL, as every
// prerequisite is).
//
//   fs::copy_file(qm::test::corpusFile("lzh/lha255e/lh5.lzh"), in / "a.lzh");
//
// The stop is gtest's own way out of a test from inside a helper (a recorded result, then
// testing::AssertionException), so it works from any depth of the test's thread: test bodies, fixtures'
// SetUp and SetUpTestSuite, helpers and lambdas they call.
#pragma once

#include "prerequisite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <source_location>
#include <string>

namespace qm::test {

#ifndef QUILLMARK_CORPUS
#error "QUILLMARK_CORPUS (the configured corpus folder) must be defined for tests that read the corpus"
#endif

inline std::filesystem::path corpusFile(const std::string& rel,
                                        const std::source_location where = std::source_location::current()) {
    const std::filesystem::path dir = corpusDir(QUILLMARK_CORPUS);
    std::filesystem::path file = dir / rel;
    if (std::filesystem::exists(file)) return file;
    const bool fail = requireAll();
    const std::string why =
        fail ? requiredText(corpusFileMissingText(dir, rel)) : corpusFileMissingText(dir, rel);
    const auto type = fail ? testing::TestPartResult::kFatalFailure : testing::TestPartResult::kSkip;
    GTEST_MESSAGE_AT_(where.file_name(), static_cast<int>(where.line()), why.c_str(), type);
    throw testing::AssertionException(
        testing::TestPartResult(type, where.file_name(), static_cast<int>(where.line()), why.c_str()));
}

} // namespace qm::test
