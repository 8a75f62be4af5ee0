// Whole files in tests, byte for byte.
//
//   std::string bytes = qm::test::readFile(dir / "a.txt");   // empty when there is no such file
//   qm::test::writeFile(dir / "sub/b.txt", bytes);           // folders made as needed
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace qm::test {

// The file's bytes; empty when it is missing or cannot be read (callers that need it check for it).
inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes data to p (replacing what was there), making its folders first; throws when it cannot.
inline void writeFile(const std::filesystem::path& p, const std::string& data) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

} // namespace qm::test
