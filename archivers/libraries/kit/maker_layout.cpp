#include "maker_layout.h"

#include <algorithm>
#include <cstring>

namespace qm::maker {

namespace {

uint64_t get(const unsigned char* p, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = width; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

void put(unsigned char* p, unsigned width, uint64_t v) {
    for (unsigned i = 0; i < width; ++i, v >>= 8)
        p[i] = static_cast<unsigned char>(v);
}

bool powerOfTwo(uint64_t v) {
    return v && (v & (v - 1)) == 0;
}

// The layout that puts the archive after the whole module.
ModuleLayout after(size_t size) {
    ModuleLayout l;
    l.split = size;
    return l;
}

// x86-64 ELF: the first loadable segment starts at offset 0 and holds the headers; the archive follows its
// bytes. Every segment and section that starts at or after that point moves, none may straddle it.
ModuleLayout elfLayout(const unsigned char* m, size_t size) {
    if (size < 64 ||
        std::memcmp(m,
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        m[4] != 2 || m[5] != 1)
        return after(size);
    const uint64_t phoff = get(m + 0x20, 8), shoff = get(m + 0x28, 8);
    const unsigned phentsize = static_cast<unsigned>(get(m + 0x36, 2)),
                   phnum = static_cast<unsigned>(get(m + 0x38, 2));
    const unsigned shentsize = static_cast<unsigned>(get(m + 0x3A, 2)),
                   shnum = static_cast<unsigned>(get(m + 0x3C, 2));
    if (phentsize != 56 || phoff > size || phnum > (size - phoff) / 56) return after(size);
    ModuleLayout l;
    l.align = 4096;
    bool first = true, moves = false;
    for (unsigned i = 0; i < phnum; ++i) {
        const unsigned char* ph = m + phoff + 56 * i;
        if (get(ph, 4) != 1) continue; // PT_LOAD
        const uint64_t off = get(ph + 8, 8), filesz = get(ph + 32, 8), align = get(ph + 48, 8);
        if (first) {
            // The segments come in address order: the first one must start the file.
            if (off != 0 || filesz > size) return after(size);
            l.split = static_cast<size_t>(filesz);
            first = false;
        }
        if (align > l.align) {
            if (!powerOfTwo(align) || align > (uint64_t(1) << 21)) return after(size);
            l.align = static_cast<size_t>(align);
        }
    }
    if (first || phoff + 56 * uint64_t(phnum) > l.split) return after(size);
    for (unsigned i = 0; i < phnum; ++i) {
        const size_t ph = static_cast<size_t>(phoff) + 56 * i;
        const uint64_t off = get(m + ph + 8, 8), filesz = get(m + ph + 32, 8);
        if (off >= l.split && (filesz || off)) {
            l.fields.push_back({ph + 8, 8, 0});
            moves = moves || get(m + ph, 4) == 1;
        } else if (off < l.split && off + filesz > l.split) {
            return after(size);
        }
    }
    if (!moves) return after(size);
    if (shoff) {
        if (shoff < l.split || shentsize != 64 || shoff > size || shnum > (size - shoff) / 64)
            return after(size);
        l.fields.push_back({0x28, 8, 0});
        for (unsigned i = 0; i < shnum; ++i) {
            const size_t sh = static_cast<size_t>(shoff) + 64 * i;
            const uint64_t type = get(m + sh + 4, 4), off = get(m + sh + 24, 8), len = get(m + sh + 32, 8);
            if (type == 0) continue; // SHT_NULL
            if (off >= l.split)
                l.fields.push_back({sh + 24, 8, 0});
            else if (type != 8 && off + len > l.split) // a section other than SHT_NOBITS across the split
                return after(size);
        }
    }
    return l;
}

// The file offset of the image's relative address rva, or 0 when no section's raw data holds it.
uint64_t peFileOffset(const unsigned char* m, size_t table, unsigned nsec, uint64_t rva) {
    for (unsigned i = 0; i < nsec; ++i) {
        const unsigned char* s = m + table + 40 * i;
        const uint64_t vsize = get(s + 8, 4), va = get(s + 12, 4), raw = get(s + 16, 4), ptr = get(s + 20, 4);
        const uint64_t span = vsize > raw ? vsize : raw;
        if (rva >= va && rva < va + span && rva - va < raw) return ptr + (rva - va);
    }
    return 0;
}

// PE32 or PE32+: the archive follows SizeOfHeaders; every raw data pointer at or after it moves.
ModuleLayout peLayout(const unsigned char* m, size_t size) {
    if (size < 0x40 || m[0] != 'M' || m[1] != 'Z') return after(size);
    const uint64_t pe = get(m + 0x3C, 4);
    if (pe > size || size - pe < 24 || std::memcmp(m + pe, "PE\0\0", 4) != 0) return after(size);
    const size_t coff = static_cast<size_t>(pe) + 4, opt = coff + 20;
    const unsigned nsec = static_cast<unsigned>(get(m + coff + 2, 2));
    const size_t optsz = static_cast<size_t>(get(m + coff + 16, 2));
    if (opt + optsz > size || optsz < 96) return after(size);
    const unsigned magic = static_cast<unsigned>(get(m + opt, 2));
    size_t dirs, count;
    if (magic == 0x10B) {
        dirs = opt + 96;
        count = static_cast<size_t>(get(m + opt + 92, 4));
    } else if (magic == 0x20B && optsz >= 112) {
        dirs = opt + 112;
        count = static_cast<size_t>(get(m + opt + 108, 4));
    } else {
        return after(size);
    }
    if (count > (opt + optsz - dirs) / 8) count = (opt + optsz - dirs) / 8;
    const uint64_t fileAlign = get(m + opt + 36, 4), headers = get(m + opt + 60, 4);
    const size_t table = opt + optsz;
    if (!powerOfTwo(fileAlign) || fileAlign < 512 || fileAlign > 65536 || headers % fileAlign != 0 ||
        headers > size || table + 40 * uint64_t(nsec) > headers)
        return after(size);
    ModuleLayout l;
    l.split = static_cast<size_t>(headers);
    l.align = static_cast<size_t>(fileAlign);
    // A pointer into the file that moves: at or after the headers; one inside them cannot be moved.
    auto pointer = [&](size_t at) {
        const uint64_t v = get(m + at, 4);
        if (v == 0) return true;
        if (v < l.split) return false;
        l.fields.push_back({at, 4, 0});
        return true;
    };
    bool moves = false;
    for (unsigned i = 0; i < nsec; ++i) {
        const size_t s = table + 40 * i;
        if (get(m + s + 16, 4) != 0 || get(m + s + 20, 4) != 0) {
            if (!pointer(s + 20)) return after(size);
            moves = true;
        }
        if (!pointer(s + 24) || !pointer(s + 28)) return after(size);
    }
    if (!moves || !pointer(coff + 8)) return after(size);
    if (count > 4 && !pointer(dirs + 4 * 8)) return after(size); // the certificate table: a file offset
    if (count > 6) {
        const uint64_t rva = get(m + dirs + 6 * 8, 4), len = get(m + dirs + 6 * 8 + 4, 4);
        if (rva && len) {
            const uint64_t at = peFileOffset(m, table, nsec, rva);
            if (at == 0 || at > size || len > size - at) return after(size);
            for (uint64_t e = 0; e + 28 <= len; e += 28)
                if (!pointer(static_cast<size_t>(at + e + 24))) return after(size);
        }
    }
    // The section entry that covers the archive goes behind the last one: free, zero header bytes that no
    // data directory uses. Its address is the image's end, so the sections' addresses stay in order.
    const size_t entry = table + 40 * size_t(nsec);
    const uint64_t sectionAlign = get(m + opt + 32, 4), imageSize = get(m + opt + 56, 4);
    if (nsec >= 96 || entry + 40 > l.split || !powerOfTwo(sectionAlign) || sectionAlign < fileAlign)
        return after(size);
    for (size_t i = entry; i < entry + 40; ++i)
        if (m[i] != 0) return after(size);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t rva = get(m + dirs + 8 * i, 4), len = get(m + dirs + 8 * i + 4, 4);
        if (i != 4 && len && rva < entry + 40 && rva + len > entry) return after(size);
    }
    uint64_t end = (imageSize + sectionAlign - 1) / sectionAlign * sectionAlign;
    for (unsigned i = 0; i < nsec; ++i) {
        const unsigned char* s = m + table + 40 * i;
        end =
            std::max(end, (get(s + 12, 4) + get(s + 8, 4) + sectionAlign - 1) / sectionAlign * sectionAlign);
    }
    if (end + sectionAlign > 0xFFFFFFFFu) return after(size);
    l.section = {entry, coff + 2, opt + 56, static_cast<uint32_t>(end), static_cast<uint32_t>(sectionAlign)};
    return l;
}

// NE: the archive follows the header's tables, in front of the first segment's data. The segments' sector
// offsets and the non-resident name table's file offset move; a module with resources is left as it is.
ModuleLayout neLayout(const unsigned char* m, size_t size) {
    const uint64_t ne = get(m + 0x3C, 4);
    if (ne > size || size - ne < 64 || m[ne] != 'N' || m[ne + 1] != 'E') return after(size);
    const unsigned char* h = m + ne;
    const unsigned segments = static_cast<unsigned>(get(h + 0x1C, 2)),
                   shift = static_cast<unsigned>(get(h + 0x32, 2));
    const uint64_t segtab = ne + get(h + 0x22, 2), restab = get(h + 0x24, 2), resnames = get(h + 0x26, 2);
    const uint64_t nonres = get(h + 0x2C, 4), nonresLength = get(h + 0x20, 2);
    if (shift == 0 || shift > 15 || restab != resnames || segtab + 8 * uint64_t(segments) > size ||
        get(h + 0x38, 2) != 0) // resources or a fast-load area: not moved
        return after(size);
    ModuleLayout l;
    l.split = size;
    l.align = size_t(1) << shift;
    for (unsigned i = 0; i < segments; ++i) {
        const uint64_t sector = get(m + segtab + 8 * i, 2);
        if (sector && (sector << shift) < l.split) l.split = static_cast<size_t>(sector << shift);
    }
    if (l.split >= size || segtab + 8 * uint64_t(segments) > l.split) return after(size);
    for (unsigned i = 0; i < segments; ++i)
        if (get(m + segtab + 8 * i, 2)) l.fields.push_back({static_cast<size_t>(segtab + 8 * i), 2, shift});
    if (nonres >= l.split)
        l.fields.push_back({static_cast<size_t>(ne + 0x2C), 4, 0});
    else if (nonres + nonresLength > l.split)
        return after(size);
    return l;
}

// A plain DOS MZ program: the archive becomes part of the header, in front of the load image. The header's
// size in paragraphs and the file's size in pages grow by the archive rounded up to a page (512 bytes), so
// the image DOS loads is the same bytes; the relocations stay inside the header, in front of the archive.
ModuleLayout dosLayout(const unsigned char* m, size_t size) {
    if (size < 0x1C) return after(size);
    const uint64_t lastPage = get(m + 2, 2), pages = get(m + 4, 2), relocations = get(m + 6, 2);
    const uint64_t header = get(m + 8, 2) * 16, relocationsAt = get(m + 0x18, 2);
    const uint64_t total = pages ? (pages - 1) * 512 + (lastPage ? lastPage : 512) : 0;
    if (lastPage >= 512 || total != size || header < 0x1C || header >= size ||
        relocationsAt + 4 * relocations > header)
        return after(size);
    ModuleLayout l;
    l.split = static_cast<size_t>(header);
    l.align = 512;
    l.fields.push_back({8, 2, 4}); // header paragraphs
    l.fields.push_back({4, 2, 9}); // pages
    return l;
}

} // namespace

ModuleLayout moduleLayout(const unsigned char* module, size_t size) {
    if (size >= 4 && module[0] == 0x7F) return elfLayout(module, size);
    if (size >= 2 && module[0] == 'M' && module[1] == 'Z') {
        ModuleLayout pe = peLayout(module, size);
        if (pe.split < size) return pe;
        ModuleLayout ne = neLayout(module, size);
        if (ne.split < size) return ne;
        // A new-style program whose layout was refused is not treated as a DOS one: its header must stay.
        const uint64_t next = size >= 0x40 ? get(module + 0x3C, 4) : size;
        const bool newStyle = next + 2 <= size && ((module[next] == 'P' && module[next + 1] == 'E') ||
                                                   (module[next] == 'N' && module[next + 1] == 'E'));
        if (!newStyle) return dosLayout(module, size);
    }
    return after(size);
}

uint64_t archiveRoom(const ModuleLayout& layout, uint64_t length) {
    const uint64_t a = layout.align ? layout.align : 1;
    return (length + a - 1) / a * a;
}

bool moveCode(const ModuleLayout& layout, std::vector<unsigned char>& bytes, uint64_t room) {
    for (const auto& f : layout.fields) {
        if (f.at + f.width > bytes.size()) return false;
        const uint64_t add = room >> f.shift, v = get(bytes.data() + f.at, f.width);
        const uint64_t max = f.width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * f.width)) - 1;
        if (add > max - v) return false;
    }
    const auto& sec = layout.section;
    const bool covered = sec.entry && room;
    if (covered && (sec.entry + 40 > bytes.size() || room > 0xFFFFFFFFu - layout.split)) return false;
    for (const auto& f : layout.fields)
        put(bytes.data() + f.at, f.width, get(bytes.data() + f.at, f.width) + (room >> f.shift));
    if (covered) {
        // Read-only, discardable initialised data; only its first page is mapped.
        unsigned char* e = bytes.data() + sec.entry;
        const uint64_t mapped = std::min<uint64_t>(room, sec.alignment);
        std::memcpy(e, ".archive", 8);
        put(e + 8, 4, mapped);
        put(e + 12, 4, sec.address);
        put(e + 16, 4, room);
        put(e + 20, 4, layout.split);
        put(e + 36, 4, 0x42000040); // IMAGE_SCN_CNT_INITIALIZED_DATA | MEM_DISCARDABLE | MEM_READ
        put(bytes.data() + sec.countAt, 2, get(bytes.data() + sec.countAt, 2) + 1);
        put(bytes.data() + sec.imageSizeAt, 4, sec.address + sec.alignment);
    }
    return true;
}

} // namespace qm::maker
