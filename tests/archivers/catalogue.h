// The modules' message catalogue (archivers/format/messages.txt) read on its own, without the
// generator, for the tests that compare what a module says with it.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace catalogue {

struct Message {
    std::string id, text[2]; // [0] English, [1] Japanese, escapes resolved
    int line = 0;
};

inline std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c == 's' ? ' ' : c;
    }
    return out;
}

inline std::vector<Message> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::vector<Message> out;
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '\t');)
            f.push_back(part);
        Message m;
        m.line = n;
        m.id = f.empty() ? "" : f[0];
        for (int k = 0; k < 2; k++)
            m.text[k] = f.size() > size_t(k + 1) ? unescape(f[k + 1]) : "";
        EXPECT_EQ(f.size(), 3u) << "line " << n << " (" << m.id << "): id, English, Japanese";
        out.push_back(m);
    }
    return out;
}

// One message's text (UTF-8) in English (ja 0) or Japanese (ja 1); empty when the id is not there.
inline std::string text(const std::string& path, const std::string& id, int ja) {
    for (const auto& m : read(path))
        if (m.id == id) return m.text[ja];
    ADD_FAILURE() << id << " is not in " << path;
    return "";
}

} // namespace catalogue
