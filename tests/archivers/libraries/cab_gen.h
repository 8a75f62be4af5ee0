// Cabinets generated for tests and benchmarks: MSZIP (through zlib) or stored folders with any file layout,
// and hostile layouts of folders and candidate headers. Header-only (zlib is needed).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace qmtest::cabgen {

inline void put16(std::string& s, size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}
inline void add16(std::string& s, unsigned v) {
    s.append(2, '\0');
    put16(s, s.size() - 2, v);
}
inline void add32(std::string& s, uint32_t v) {
    s.append(4, '\0');
    put32(s, s.size() - 4, v);
}
inline uint32_t get32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// The data block checksum of the cabinet format: 32-bit little-endian words XORed, the last 1..3 bytes as
// one word (first byte highest), seeded with the sum of the data for the block's size fields.
inline uint32_t cabSum(const unsigned char* p, size_t n, uint32_t sum) {
    for (; n >= 4; n -= 4, p += 4)
        sum ^= p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    uint32_t last = 0;
    switch (n) {
    case 3:
        last |= static_cast<uint32_t>(*p++) << 16;
        [[fallthrough]];
    case 2:
        last |= static_cast<uint32_t>(*p++) << 8;
        [[fallthrough]];
    case 1:
        last |= *p;
    }
    return sum ^ last;
}

struct GenFile {
    std::string name;
    std::string data;
};

// A one-cabinet generator: each folder holds its files' data back to back in blocks of 32 KB, MSZIP
// (each block "CK" and a deflate stream with the previous block as its dictionary) or stored.
struct CabLayout {
    std::vector<std::vector<GenFile>> folders;
    bool mszip = true;
    bool filesBackwards = false; // the file table lists the files from the last to the first
};

inline std::string makeCab(const CabLayout& layout) {
    struct Entry {
        const GenFile* file;
        unsigned folder;
        uint32_t offset;
    };
    std::vector<Entry> entries;
    std::vector<std::string> folderData;
    for (unsigned f = 0; f < layout.folders.size(); ++f) {
        std::string all;
        for (const auto& file : layout.folders[f]) {
            entries.push_back({&file, f, static_cast<uint32_t>(all.size())});
            all += file.data;
        }
        folderData.push_back(all);
    }
    if (layout.filesBackwards) std::reverse(entries.begin(), entries.end());

    std::string head(36, '\0');
    std::memcpy(head.data(), "MSCF", 4);
    head[24] = 3;
    head[25] = 1;
    put16(head, 26, static_cast<unsigned>(layout.folders.size()));
    put16(head, 28, static_cast<unsigned>(entries.size()));
    std::string folderTable(8 * layout.folders.size(), '\0');
    std::string fileTable;
    for (const auto& e : entries) {
        add32(fileTable, static_cast<uint32_t>(e.file->data.size()));
        add32(fileTable, e.offset);
        add16(fileTable, e.folder);
        add16(fileTable, 0x5A21); // 2025-01-01
        add16(fileTable, 0x6000); // 12:00
        add16(fileTable, 0x20);
        fileTable += e.file->name;
        fileTable += '\0';
    }
    size_t dataAt = head.size() + folderTable.size() + fileTable.size();
    std::string blocks;
    for (unsigned f = 0; f < folderData.size(); ++f) {
        const std::string& all = folderData[f];
        put32(folderTable, 8 * f, static_cast<uint32_t>(dataAt + blocks.size()));
        unsigned count = 0;
        for (size_t at = 0; at < all.size() || (at == 0 && count == 0); at += 32768, ++count) {
            size_t n = std::min<size_t>(32768, all.size() - at);
            std::string packed;
            if (layout.mszip) {
                z_stream z{};
                deflateInit2(&z, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
                if (at) {
                    size_t from = at >= 32768 ? at - 32768 : 0;
                    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(all.data() + from),
                                         static_cast<uInt>(at - from));
                }
                std::string out(deflateBound(&z, n) + 16, '\0');
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(all.data() + at));
                z.avail_in = static_cast<uInt>(n);
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, Z_FINISH);
                out.resize(out.size() - z.avail_out);
                deflateEnd(&z);
                packed = "CK" + out;
            } else {
                packed = all.substr(at, n);
            }
            std::string hdr(8, '\0');
            put16(hdr, 4, static_cast<unsigned>(packed.size()));
            put16(hdr, 6, static_cast<unsigned>(n));
            uint32_t sum = cabSum(reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), 0);
            put32(hdr, 0, cabSum(reinterpret_cast<const unsigned char*>(hdr.data() + 4), 4, sum));
            blocks += hdr + packed;
            if (all.empty()) break;
        }
        put16(folderTable, 8 * f + 4, count);
        put16(folderTable, 8 * f + 6, layout.mszip ? 1 : 0);
    }
    std::string cab = head + folderTable + fileTable + blocks;
    put32(cab, 8, static_cast<uint32_t>(cab.size()));
    put32(cab, 16, static_cast<uint32_t>(head.size() + folderTable.size()));
    return cab;
}

// A cabinet of n folders all pointing at the same run of n empty blocks.
inline std::string sharedBlockRun(unsigned n) {
    std::string c(36, '\0');
    std::memcpy(c.data(), "MSCF", 4);
    c[25] = 1;
    put16(c, 26, n);
    put16(c, 28, 1);
    size_t folders = c.size();
    c.append(8 * size_t(n), '\0');
    put32(c, 16, static_cast<uint32_t>(c.size()));
    c.append(16, '\0');
    c += "x";
    c += '\0';
    size_t run = c.size();
    c.append(8 * size_t(n), '\0');
    for (unsigned f = 0; f < n; ++f) {
        put32(c, folders + 8 * f, static_cast<uint32_t>(run));
        put16(c, folders + 8 * f + 4, n);
    }
    put32(c, 8, static_cast<uint32_t>(c.size()));
    return c;
}
// n candidate headers, each one's single folder a chain of blocks running to the end, each block holding
// the next candidate's header.
inline std::string nestedCandidates(unsigned n) {
    std::string c;
    for (unsigned i = 0; i < n; ++i) {
        std::string h(36, '\0');
        std::memcpy(h.data(), "MSCF", 4);
        h[25] = 1;
        put16(h, 26, 1);
        put16(h, 28, 1);
        std::string folder(8, '\0');
        put32(folder, 0, 36 + 8);
        put16(folder, 4, static_cast<unsigned>(n - i));
        // A block header whose packed data is the next candidate's 44 bytes and block header.
        std::string block(8, '\0');
        put16(block, 4, 36 + 8);
        c += h + folder + block;
    }
    // Every candidate claims everything after it, and a file table at a point that fails.
    for (size_t at = 0; at < c.size(); at += 52) {
        put32(c, at + 8, static_cast<uint32_t>(c.size() - at));
        put32(c, at + 16, 0xFFFFFF);
    }
    return c;
}

} // namespace qmtest::cabgen
