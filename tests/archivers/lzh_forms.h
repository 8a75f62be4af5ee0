// Generators of LZH archives in the forms archivers of other systems write, built byte by byte (stored
// -lh0- entries, so the expected tree is known exactly), for the library's, the modules' and the DOS
// module's tests. Each form says what a sound reader extracts from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lzhforms {

inline void put16(std::string& s, size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}
inline uint16_t crc16(const std::string& data) {
    uint16_t crc = 0;
    for (unsigned char b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Content of a file: text that differs by seed.
inline std::string content(size_t n, unsigned seed) {
    std::string s;
    uint32_t x = seed * 2654435761u + 1;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += "line " + std::to_string(x % 100000) + " of file " + std::to_string(seed) + "\r\n";
    }
    s.resize(n);
    return s;
}

// A level-0 or level-1 header for a stored entry; name is the whole name field (may hold a NUL and a note).
inline std::string levelOneEntry(int level, const std::string& name, const std::string& data, char os = 'M') {
    std::string h(22, '\0');
    h.replace(2, 5, "-lh0-");
    put32(h, 7, static_cast<uint32_t>(data.size() + (level == 1 ? 0 : 0)));
    put32(h, 11, static_cast<uint32_t>(data.size()));
    put32(h, 15, (uint32_t(2010 - 1980) << 25) | (1u << 21) | (2u << 16) | (3u << 11)); // 2010-01-02 03:00
    h[19] = 0x20;
    h[20] = static_cast<char>(level);
    h[21] = static_cast<char>(name.size());
    h += name;
    std::string crc(2, '\0');
    put16(crc, 0, crc16(data));
    h += crc;
    if (level == 1) {
        h += os;
        h += std::string(2, '\0'); // no extended header
    }
    h[0] = static_cast<char>(h.size() - 2);
    unsigned sum = 0;
    for (size_t i = 2; i < h.size(); ++i)
        sum += static_cast<unsigned char>(h[i]);
    h[1] = static_cast<char>(sum);
    return h + data;
}

// A level-2 or level-3 header for a stored (or -lhd- folder) entry with a file name, an optional folder
// name and an optional comment of padding bytes; crc: with the header CRC extended header. os9: LHA for
// OS-9/68k's fault (OS id 'K', the level-2 header size two bytes short).
struct Wide {
    int level = 2;
    std::string name, dir, data;
    bool crc = true;
    bool os9 = false;
    size_t comment = 0;
    const char* method = "-lh0-";
};
inline std::string wideEntry(const Wide& w) {
    const size_t field = w.level == 3 ? 4 : 2;
    const size_t fixed = w.level == 3 ? 32 : 26;
    std::vector<std::pair<char, std::string>> ext;
    if (w.crc) ext.push_back({0x00, std::string(2, '\0')});
    if (!w.name.empty()) ext.push_back({0x01, w.name});
    if (!w.dir.empty()) ext.push_back({0x02, w.dir});
    if (w.comment) ext.push_back({0x3F, std::string(w.comment, 'c')});
    std::string h(fixed, '\0');
    if (w.level == 3) put16(h, 0, 4);
    h.replace(2, 5, w.method);
    put32(h, 7, static_cast<uint32_t>(w.data.size()));
    put32(h, 11, static_cast<uint32_t>(w.data.size()));
    put32(h, 15, 1262401200u); // 2010-01-02 03:00 UTC
    h[19] = 0x20;
    h[20] = static_cast<char>(w.level);
    put16(h, 21, crc16(w.data));
    h[23] = w.os9 ? 'K' : 'U';
    size_t crcAt = 0;
    std::string sizes;
    for (size_t i = 0; i < ext.size(); ++i) {
        size_t size = 1 + ext[i].second.size() + field;
        if (i == 0) {
            if (field == 4)
                put32(h, 28, static_cast<uint32_t>(size));
            else
                put16(h, 24, static_cast<unsigned>(size));
        }
        if (ext[i].first == 0x00) crcAt = h.size() + 1;
        h += ext[i].first;
        h += ext[i].second;
        size_t next = i + 1 < ext.size() ? 1 + ext[i + 1].second.size() + field : 0;
        std::string f(field, '\0');
        if (field == 4)
            put32(f, 0, static_cast<uint32_t>(next));
        else
            put16(f, 0, static_cast<unsigned>(next));
        h += f;
    }
    if (w.level == 3)
        put32(h, 24, static_cast<uint32_t>(h.size()));
    else
        put16(h, 0, static_cast<unsigned>(h.size() - (w.os9 ? 2 : 0)));
    if (crcAt) put16(h, crcAt, crc16(h));
    return h + w.data;
}

// One form: the archive and the tree a sound extraction gives ('/' separators, folders end in '/').
struct Form {
    std::string name;  // file name of the archive
    std::string bytes; // the archive
    std::map<std::string, std::string> tree;
    std::string note; // what is special, for messages
    // Where MS-DOS and Windows give another tree (they drop a name's trailing dots); empty: the same.
    std::map<std::string, std::string> dosTree;
};

inline std::vector<Form> forms() {
    std::vector<Form> v;
    const std::string a = content(3000, 1), b = content(700, 2), c = content(12000, 3);
    {
        Wide w{3, "three.txt", "", a};
        Wide f{3, "inner.txt", std::string("sub\xFF", 4), b};
        v.push_back({"level3.lzh",
                     wideEntry(w) + wideEntry(f) + std::string(1, '\0'),
                     {{"three.txt", a}, {"sub/", ""}, {"sub/inner.txt", b}},
                     "level-3 headers (4-byte sizes)",
                     {}});
    }
    v.push_back({"amiga-note.lzh",
                 levelOneEntry(0, std::string("metadata.txt\0This is a comment", 30), a, 'A') +
                     levelOneEntry(1, std::string("other.c\0a note", 14), b, 'A') + std::string(1, '\0'),
                 {{"metadata.txt", a}, {"other.c", b}},
                 "Amiga file notes after a NUL in the name",
                 {}});
    {
        Wide w{2, "os9file", "", c};
        w.os9 = true;
        v.push_back({"os9-level2.lzh",
                     wideEntry(w) + std::string(1, '\0'),
                     {{"os9file", c}},
                     "LHA for OS-9/68k: level-2 header size two bytes short",
                     {}});
    }
    {
        Wide w{2, "nocrc.txt", "", b};
        w.crc = false;
        v.push_back({"level2-nocrc.lzh",
                     wideEntry(w) + std::string(1, '\0'),
                     {{"nocrc.txt", b}},
                     "level-2 header without the header-CRC extended header",
                     {}});
    }
    {
        Wide w{2, "big.txt", "", a};
        w.comment = 5000;
        Wide s{2, "small.txt", "", b};
        v.push_back({"big-header.lzh",
                     wideEntry(w) + wideEntry(s) + std::string(1, '\0'),
                     {{"big.txt", a}, {"small.txt", b}},
                     "a level-2 header of over 5000 bytes (a long comment)",
                     {}});
    }
    v.push_back({"dot-name.lzh",
                 levelOneEntry(0, "GPL-2.", c) + std::string(1, '\0'),
                 {{"GPL-2.", c}},
                 "a name ending in a dot (MSX PMarc)",
                 {{"GPL-2", c}}});
    return v;
}

} // namespace lzhforms
