// Generators of LZH archives in the forms archivers of other systems write, built byte by byte (stored
// -lh0- entries, so the expected tree is known exactly), for the library's, the modules' and the DOS
// module's tests. Each form says what a sound reader extracts from it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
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

// A level-1 header with extended headers (type byte, data), stored data or -lhd-; os: the OS id.
inline std::string levelOneExt(const std::string& name, const std::string& data, char os,
                               const std::vector<std::pair<char, std::string>>& ext,
                               const char* method = "-lh0-", uint32_t original = UINT32_MAX, uint16_t crc = 0,
                               bool haveCrc = false) {
    std::string exts;
    for (size_t i = 0; i < ext.size(); ++i) {
        std::string e(1, ext[i].first);
        e += ext[i].second;
        size_t next = i + 1 < ext.size() ? 3 + ext[i + 1].second.size() : 0;
        e += std::string(2, '\0');
        put16(e, e.size() - 2, static_cast<unsigned>(next));
        exts += e;
    }
    std::string h(22, '\0');
    h.replace(2, 5, method);
    put32(h, 7, static_cast<uint32_t>(exts.size() + data.size()));
    put32(h, 11, original == UINT32_MAX ? static_cast<uint32_t>(data.size()) : original);
    put32(h, 15, (uint32_t(2010 - 1980) << 25) | (1u << 21) | (2u << 16) | (3u << 11)); // 2010-01-02 03:00
    h[19] = 0x20;
    h[20] = 1;
    h[21] = static_cast<char>(name.size());
    h += name;
    std::string c(2, '\0');
    put16(c, 0, haveCrc ? crc : crc16(data));
    h += c;
    h += os;
    std::string first(2, '\0');
    put16(first, 0, ext.empty() ? 0u : static_cast<unsigned>(3 + ext[0].second.size()));
    h += first;
    h[0] = static_cast<char>(h.size() - 2);
    unsigned sum = 0;
    for (size_t i = 2; i < h.size(); ++i)
        sum += static_cast<unsigned char>(h[i]);
    h[1] = static_cast<char>(sum);
    return h + exts + data;
}

// A MacBinary file as Mac LHA ports store one: 128-byte header (name, fork lengths, the modification time
// of the entry's header, 2010-01-02 03:00 local time), data fork, resource fork, padded to 128 bytes.
inline std::string macBinary(const std::string& name, const std::string& data, const std::string& res) {
    std::string h(128, '\0');
    h[1] = static_cast<char>(name.size());
    h.replace(2, name.size(), name);
    h.replace(65, 8, "TEXTttxt");
    auto be32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            h[at + k] = static_cast<char>(v >> (24 - 8 * k));
    };
    be32(0x53, static_cast<uint32_t>(data.size()));
    be32(0x57, static_cast<uint32_t>(res.size()));
    be32(0x5B, 1262401200u + 2082844800u);
    be32(0x5F, 1262401200u + 2082844800u);
    std::string all = h + data + res;
    all.resize((all.size() + 127) / 128 * 128, '\0');
    return all;
}

// LZ77 with a ring buffer of absolute positions, as LArc's -lzs- and -lz5- store it: literals and
// matches (longest of the last 1024 bytes, never overlapping what they produce). Returns the tokens:
// (-1, byte) for a literal, (ring position, length) for a match.
inline std::vector<std::pair<int, int>> ringTokens(const std::string& d, unsigned ring, unsigned start,
                                                   unsigned minLen, unsigned maxLen) {
    std::vector<std::pair<int, int>> t;
    for (size_t i = 0; i < d.size();) {
        size_t bestLen = 0, bestAt = 0;
        for (size_t j = i > 1024 ? i - 1024 : 0; j + minLen <= i; ++j) {
            size_t n = 0;
            while (n < maxLen && j + n < i && i + n < d.size() && d[j + n] == d[i + n])
                ++n;
            if (n > bestLen) bestLen = n, bestAt = j;
        }
        if (bestLen >= minLen) {
            t.push_back({static_cast<int>((start + bestAt) % ring), static_cast<int>(bestLen)});
            i += bestLen;
        } else {
            t.push_back({-1, static_cast<unsigned char>(d[i])});
            ++i;
        }
    }
    return t;
}

// -lz5- (LArc): groups of eight, a flag byte (bit set: literal byte) then each literal or a two-byte
// match (position's low byte; position's high nibble and length - 3).
inline std::string lz5Encode(const std::string& d) {
    auto t = ringTokens(d, 4096, 4096 - 18, 3, 18);
    std::string out;
    for (size_t g = 0; g < t.size(); g += 8) {
        size_t flagAt = out.size();
        out += '\0';
        unsigned flags = 0;
        for (size_t k = 0; k < 8 && g + k < t.size(); ++k) {
            auto [pos, v] = t[g + k];
            if (pos < 0) {
                flags |= 1u << k;
                out += static_cast<char>(v);
            } else {
                out += static_cast<char>(pos & 0xFF);
                out += static_cast<char>(((pos >> 4) & 0xF0) | (v - 3));
            }
        }
        out[flagAt] = static_cast<char>(flags);
    }
    return out;
}

// -lzs- (LArc): a bit stream, high bit first: 1 and a literal byte, or 0, an 11-bit position and a 4-bit
// length - 2.
inline std::string lzsEncode(const std::string& d) {
    auto t = ringTokens(d, 2048, 2048 - 17, 2, 17);
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t v, int n) {
        for (int k = n - 1; k >= 0; --k) {
            acc = acc << 1 | ((v >> k) & 1);
            if (++bits == 8) out += static_cast<char>(acc), acc = 0, bits = 0;
        }
    };
    for (auto [pos, v] : t) {
        if (pos < 0) {
            put(1, 1);
            put(static_cast<uint32_t>(v), 8);
        } else {
            put(0, 1);
            put(static_cast<uint32_t>(pos), 11);
            put(static_cast<uint32_t>(v - 2), 4);
        }
    }
    if (bits) put(0, 8 - bits);
    return out;
}

// A level-2 entry of any method: packed is the stored data, original/crc those of the decoded data.
inline std::string wideCoded(const char* method, const std::string& name, const std::string& packed,
                             const std::string& original) {
    Wide w{2, name, "", packed};
    w.method = method;
    std::string e = wideEntry(w);
    // wideEntry wrote the packed size for both sizes and the packed data's CRC: the decoded ones instead.
    size_t hs = static_cast<unsigned char>(e[0]) | static_cast<unsigned char>(e[1]) << 8;
    put32(e, 11, static_cast<uint32_t>(original.size()));
    put16(e, 21, crc16(original));
    // The header CRC (first extended header, right after the 26 fixed bytes) covers the changed fields.
    put16(e, 27, 0);
    put16(e, 27, crc16(e.substr(0, hs)));
    return e;
}

// One form: the archive and the tree a sound extraction gives ('/' separators, folders end in '/').
struct Form {
    std::string name;  // file name of the archive
    std::string bytes; // the archive
    std::map<std::string, std::string> tree;
    std::string note; // what is special, for messages
    // Where MS-DOS and Windows give another tree (they drop a name's trailing dots); empty: the same.
    std::map<std::string, std::string> dosTree;
    // Paths of the tree the library leaves out (-gu0) for the DOS and Win16 modules: methods they lack,
    // MacBinary wrappers they would write whole.
    std::set<std::string> dosLeftOut = {};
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
    {
        // Mac LHA ports: MacBinary inside each entry's data (OS id 'm'). The data fork is extracted (the
        // resource fork when there is no data fork); a MacBinary file archived as such ("archive.bin",
        // whose wrapper names another file) is extracted whole; a full path from the volume ("\xFF" first)
        // is relative to the destination.
        const std::string d = content(900, 4), r = content(300, 5), whole = macBinary("archive", d, r);
        std::string arc = levelOneExt("hello.txt", macBinary("hello.txt", d, r), 'm', {}) +
                          levelOneExt("res.txt", macBinary("res.txt", "", r), 'm', {}) +
                          levelOneExt("archive.bin", whole, 'm', {}) +
                          levelOneExt("deep.txt", macBinary("deep.txt", b, ""), 'm',
                                      {{0x02, std::string("\xFFMacHD\xFF"
                                                          "folder\xFF",
                                                          14)}}) +
                          std::string(1, '\0');
        v.push_back({"mac-binary.lzh",
                     arc,
                     {{"hello.txt", d},
                      {"res.txt", r},
                      {"archive.bin", whole},
                      {"MacHD/", ""},
                      {"MacHD/folder/", ""},
                      {"MacHD/folder/deep.txt", b}},
                     "MacBinary-wrapped entries of a Mac LHA port",
                     {},
                     {"hello.txt", "res.txt", "MacHD/folder/deep.txt"}});
    }
    {
        // LhA 1.22 for the Amiga ends its folder names without the separator (a folder entry, and a
        // file's folder).
        v.push_back({"amiga122-folders.lzh",
                     levelOneExt("", "", 'A', {{0x02, "docs"}}, "-lhd-") +
                         levelOneExt("readme", a, 'A', {{0x02, std::string("docs\xFFsub", 8)}}) +
                         std::string(1, '\0'),
                     {{"docs/", ""}, {"docs/sub/", ""}, {"docs/sub/readme", a}},
                     "LhA 1.22 (Amiga): folder names without their closing separator",
                     {}});
    }
    {
        // The other methods liblhasa decodes: LArc's stored -lz4- and its -lz5- and -lzs-, PMarc's
        // stored -pm0-.
        const std::string text = content(5000, 6) + std::string(300, ' ') + content(2000, 6);
        v.push_back(
            {"other-methods.lzh",
             wideCoded("-lz4-", "stored4.txt", b, b) + wideCoded("-lz5-", "lz5.txt", lz5Encode(text), text) +
                 wideCoded("-lzs-", "lzs.txt", lzsEncode(c), c) + wideCoded("-pm0-", "pm0.txt", a, a) +
                 wideCoded("-lh0-", "plain.txt", b, b) + std::string(1, '\0'),
             {{"stored4.txt", b}, {"lz5.txt", text}, {"lzs.txt", c}, {"pm0.txt", a}, {"plain.txt", b}},
             "-lz4-, -lz5-, -lzs- and -pm0- entries",
             {},
             {"stored4.txt", "lz5.txt", "lzs.txt", "pm0.txt"}});
    }
    return v;
}

// Folders of lhasa's own test archives (QUILLMARK_LHASA_ARCHIVES; ISC licence) made by the archivers of
// other systems: Mac LHA (MacBinary), Amiga LhA 1.22 and 2.12, PMarc (-pm0-, -pm1-, -pm2-), LArc (-lz4-,
// -lz5-, -lzs-), UNLHA32 (-lhx-), OS-9, OS-9/68k, X68000, Atari, OS/2.
inline std::vector<std::string> lhasaArchiveFolders() {
    return {"maclha_224",  "lha_amiga_122", "lha_amiga_212",    "pmarc124",
            "pmarc2",      "larc333",       "unlha32",          "lha_os9_211c",
            "lha_osk_201", "lha_x68k_213",  "lharc_atari_313a", "lha_os2_208"};
}

// Where lhasa, the reference, is wrong on those archives (folder/file -> what it does).
inline std::map<std::string, std::string> lhasaArchiveFaults() {
    return {{"lha_osk_201/h0_subdir.lzh",
             "level-0 folder entries without names: lhasa stops at the first and extracts nothing"}};
}

} // namespace lzhforms
