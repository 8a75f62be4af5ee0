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

// A level-0 or level-1 header for an entry of data (stored, or given packed by another method); name is the
// whole name field (may hold a NUL and a note).
inline std::string levelOneEntry(int level, const std::string& name, const std::string& data, char os = 'M',
                                 const char* method = "-lh0-", const std::string* packed = nullptr) {
    const std::string& body = packed ? *packed : data;
    std::string h(22, '\0');
    h.replace(2, 5, method);
    put32(h, 7, static_cast<uint32_t>(body.size()));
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
    return h + body;
}

// The first n entries of an archive of level-0 and level-1 headers (PMarc's, LArc's), without the end byte:
// each is its header (the size byte plus 2) and its packed data.
inline std::string firstEntries(const std::string& archive, int n) {
    auto u8 = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(archive.at(at))); };
    size_t end = 0;
    for (int k = 0; k < n; ++k)
        end += u8(end) + 2 + (u8(end + 7) | u8(end + 8) << 8 | u8(end + 9) << 16 | u8(end + 10) << 24);
    return archive.substr(0, end);
}

// LArc's LZSS methods, encoded here (no tool on this system writes them). -lz5-: a 4 KB ring written from 18
// bytes before its end, first holding 13 copies of every byte value, the values rising, then falling, 128
// zeros, 110 spaces and 18 zeros; a flag byte per eight commands (lowest bit first, 1 = literal), a match as
// two bytes: 12 bits of ring position, 4 of length 3..18. -lzs-: a 2 KB ring of spaces written from 17 bytes
// before its end; a flag bit (1 = literal), then 8 bits of literal or 11 of position and 4 of length 2..17.
// Bits most significant first. The encoder is greedy over the whole ring, so its matches reach into the
// first contents, overlap the bytes they write and wrap the ring. clipEnd: the last match may run past the
// end of the data (the decoders cut it at the entry's size).
inline uint8_t lz5Initial(unsigned r) {
    if (r < 3328) return static_cast<uint8_t>(r / 13);
    if (r < 3584) return static_cast<uint8_t>(r - 3328);
    if (r < 3840) return static_cast<uint8_t>(3839 - r);
    if (r >= 3968 && r < 4078) return ' ';
    return 0;
}
inline std::string larcEncode(const std::string& text, bool lz5, bool clipEnd = false) {
    const unsigned size = lz5 ? 4096 : 2048, mask = size - 1;
    const unsigned minLen = lz5 ? 3 : 2, maxLen = minLen + 15;
    std::vector<uint8_t> ring(size);
    for (unsigned r = 0; r < size; ++r)
        ring[r] = lz5 ? lz5Initial(r) : ' ';
    unsigned at = size - (lz5 ? 18 : 17);
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    std::string out;
    size_t flagAt = 0;
    unsigned flagBit = 8, acc = 0, fill = 0;
    auto bits = [&](unsigned v, unsigned count) {
        while (count--) {
            acc = acc << 1 | ((v >> count) & 1);
            if (++fill == 8) out += static_cast<char>(acc), acc = fill = 0;
        }
    };
    for (size_t k = 0; k < n;) {
        unsigned best = 0, bestPos = 0;
        for (unsigned p = 0; p < size; ++p) {
            unsigned len = 0;
            for (; len < maxLen; ++len) {
                if (k + len >= n) {
                    if (clipEnd) continue;
                    break;
                }
                // A byte this match itself writes, or one the ring held before it.
                unsigned q = (p + len) & mask, back = (q - at) & mask;
                uint8_t v = back < len ? data[k + back] : ring[q];
                if (v != data[k + len]) break;
            }
            if (len > best) best = len, bestPos = p;
        }
        bool literal = best < minLen;
        if (lz5) {
            if (flagBit == 8) flagAt = out.size(), out += '\0', flagBit = 0;
            if (literal) out[flagAt] = static_cast<char>(out[flagAt] | (1 << flagBit));
            flagBit++;
            if (literal) {
                out += static_cast<char>(data[k]);
            } else {
                out += static_cast<char>(bestPos & 0xFF);
                out += static_cast<char>(((bestPos >> 4) & 0xF0) | (best - 3));
            }
        } else if (literal) {
            bits(1, 1), bits(data[k], 8);
        } else {
            bits(0, 1), bits(bestPos, 11), bits(best - 2, 4);
        }
        if (literal) {
            ring[at] = data[k++];
            at = (at + 1) & mask;
            continue;
        }
        for (unsigned i = 0; i < best; ++i, ++k) {
            ring[at] = ring[(bestPos + i) & mask];
            at = (at + 1) & mask;
        }
    }
    if (fill) out += static_cast<char>(acc << (8 - fill));
    return out;
}

// -lh5- data whose first symbol is a match of 256 bytes one back, before the first byte, then the literal
// 'A': LHA's decoders read spaces there, so it decodes to 256 spaces and "A". One block: a code-length tree
// of four two-bit codes, literal/length codes of one bit for 'A' and the match, one position symbol.
inline std::string lh5MatchBeforeStart() {
    std::string out;
    unsigned acc = 0, fill = 0;
    auto put = [&](unsigned v, unsigned n) {
        while (n--) {
            acc = acc << 1 | ((v >> n) & 1);
            if (++fill == 8) {
                out += static_cast<char>(acc);
                acc = fill = 0;
            }
        }
    };
    put(2, 16);                                  // two symbols
    put(4, 5), put(2, 3), put(2, 3), put(2, 3);  // code lengths: 0, 1 (3..18 zeros), 2 (20..531 zeros),
    put(0, 2), put(2, 3);                        // 3 (length 1)
    put(510, 9);                                 // literal/length lengths:
    put(2, 2), put(65 - 20, 9), put(3, 2);       //   65 zeros, 'A' of one bit,
    put(2, 2), put(509 - 66 - 20, 9), put(3, 2); //   443 zeros, the match of 256 of one bit
    put(0, 4), put(0, 4);                        // one position symbol: one back
    put(1, 1), put(0, 1);                        // the match, then 'A'
    if (fill) out += static_cast<char>(acc << (8 - fill));
    return out;
}

// UTF-8 text as UTF-16 little-endian units, as the Unicode name headers (0x44, 0x45) of Windows archivers
// store names.
inline std::string utf16le(const std::string& utf8) {
    std::string out;
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        size_t k = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t c = k == 1 ? b : b & (0x7F >> k);
        for (size_t j = 1; j < k; ++j)
            c = c << 6 | (static_cast<unsigned char>(utf8[i + j]) & 0x3F);
        i += k;
        if (c < 0x10000) {
            unit(c);
        } else {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// A level-2 or level-3 header for a stored (or -lhd- folder) entry with a file name, an optional folder
// name and an optional comment of padding bytes; crc: with the header CRC extended header. os9: LHA for
// OS-9/68k's fault (OS id 'K', the level-2 header size two bytes short). more: further extended headers
// (type, data), after those.
struct Wide {
    int level = 2;
    std::string name, dir, data;
    bool crc = true;
    bool os9 = false;
    size_t comment = 0;
    const char* method = "-lh0-";
    std::vector<std::pair<char, std::string>> more = {};
};
inline std::string wideEntry(const Wide& w) {
    const size_t field = w.level == 3 ? 4 : 2;
    const size_t fixed = w.level == 3 ? 32 : 26;
    std::vector<std::pair<char, std::string>> ext;
    if (w.crc) ext.push_back({0x00, std::string(2, '\0')});
    if (!w.name.empty()) ext.push_back({0x01, w.name});
    if (!w.dir.empty()) ext.push_back({0x02, w.dir});
    if (w.comment) ext.push_back({0x3F, std::string(w.comment, 'c')});
    ext.insert(ext.end(), w.more.begin(), w.more.end());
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

// Texts that LArc's first ring contents serve: runs of one byte, rising and falling values, zeros, spaces.
inline std::string larcText(unsigned seed) {
    std::string s = "=============\r\n" + std::string(40, ' ') + "centred\r\n";
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    for (int i = 255; i >= 0; --i)
        s += static_cast<char>(i);
    s += std::string(200, '\0') + std::string(30, '*') + "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    return s + content(9000, seed);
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
    put32(h, 15,
          (uint32_t(2010 - 1980) << 25) | (1u << 21) | (2u << 16) | (3u << 11)); // 2010-01-02 03:00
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
    // Paths of the tree the library leaves out (-gu0) for the DOS and Win16 modules: MacBinary wrappers
    // they would write whole.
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
    {
        // LArc: -lz5- and -lzs- entries past their ring sizes, one of each ending inside a match, and the
        // stored -lz4-; PMarc's stored -pm0-.
        const std::string t1 = larcText(4), t2 = larcText(5), tail = "abcabcabcabcabcabcab";
        const std::string lz5a = larcEncode(t1, true), lz5b = larcEncode(tail, true, true);
        const std::string lzsa = larcEncode(t2, false), lzsb = larcEncode(tail, false, true);
        v.push_back(
            {"larc.lzh",
             levelOneEntry(0, "LZ5.TXT", t1, 'M', "-lz5-", &lz5a) +
                 levelOneEntry(0, "LZ5TAIL.TXT", tail, 'M', "-lz5-", &lz5b) +
                 levelOneEntry(0, "LZS.TXT", t2, 'M', "-lzs-", &lzsa) +
                 levelOneEntry(0, "LZSTAIL.TXT", tail, 'M', "-lzs-", &lzsb) +
                 levelOneEntry(0, "LZ4.TXT", b, 'M', "-lz4-") + std::string(1, '\0'),
             {{"LZ5.TXT", t1}, {"LZ5TAIL.TXT", tail}, {"LZS.TXT", t2}, {"LZSTAIL.TXT", tail}, {"LZ4.TXT", b}},
             "LArc's -lz5-, -lzs- and -lz4-",
             {}});
        v.push_back({"pmarc-stored.lzh",
                     levelOneEntry(1, "stored.txt", a, 'M', "-pm0-") + std::string(1, '\0'),
                     {{"stored.txt", a}},
                     "PMarc's stored -pm0-",
                     {}});
    }
    {
        // Folder entries (-lhd-): an empty folder at level 0 (the name ends in a backslash, as LHarc
        // writes it) and a nested empty folder at level 2 (a folder name only); each becomes a folder,
        // not a file.
        Wide inner{2, "", std::string("nested\xFFinner\xFF", 13), ""};
        inner.method = "-lhd-";
        v.push_back({"folders.lzh",
                     levelOneEntry(0, "EMPTY\\", "", 'M', "-lhd-") + wideEntry(inner) +
                         levelOneEntry(0, "TOP.TXT", b) + std::string(1, '\0'),
                     {{"EMPTY/", ""}, {"nested/", ""}, {"nested/inner/", ""}, {"TOP.TXT", b}},
                     "folder entries for empty folders (levels 0 and 2)",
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
        // whose wrapper names another file) is extracted whole; a full path from the volume ("\xFF"
        // first) is relative to the destination.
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
        // Level-2 entries of the other methods liblhasa decodes (larc.lzh and pmarc-stored.lzh have them
        // at levels 0 and 1): LArc's stored -lz4- and its -lz5- and -lzs-, PMarc's stored -pm0-.
        const std::string text = content(1500, 6) + std::string(300, ' ') + content(700, 6);
        v.push_back(
            {"other-methods.lzh",
             wideCoded("-lz4-", "stored4.txt", b, b) +
                 wideCoded("-lz5-", "lz5.txt", larcEncode(text, true), text) +
                 wideCoded("-lzs-", "lzs.txt", larcEncode(b, false), b) +
                 wideCoded("-pm0-", "pm0.txt", a, a) + wideCoded("-lh0-", "plain.txt", b, b) +
                 std::string(1, '\0'),
             {{"stored4.txt", b}, {"lz5.txt", text}, {"lzs.txt", b}, {"pm0.txt", a}, {"plain.txt", b}},
             "level-2 -lz4-, -lz5-, -lzs- and -pm0- entries",
             {}});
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
