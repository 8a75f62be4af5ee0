// Where the archive goes in a self-extracting program.
//
// Archivers that open a program without running it look for its archive only in the file's first bytes
// (libarchive in about the first 24 KB of a file that starts with MZ, lhasa in the first 64 KB), so the
// archive is placed right after the module's executable headers and the module's code is moved behind it:
//
//   [module headers][archive][zeros up to the loader's file alignment][rest of the module][trailer]
//
// The module's addresses stay as they are; only file offsets move, by the archive's length rounded up to
// the alignment the executable format's loader asks for, and every file offset the headers hold moves
// with them:
//   - PE (Windows GUI and console): the archive follows SizeOfHeaders (unchanged); the sections' raw data,
//     relocation and line number pointers, the COFF symbol table, the certificate table and the debug
//     directory's raw data pointers grow by the archive's length rounded up to FileAlignment. A section
//     entry added behind the others (".archive", read-only discardable data) covers the archive's room:
//     an Authenticode hash covers the headers, each section's raw data and what follows the last section,
//     so without it a signature would leave the archive out. Its virtual size is at most one section
//     alignment, so however large the archive, the image grows by one page of address space only. A
//     module whose headers have no free room for that entry keeps its archive behind the whole module.
//   - ELF (Linux): the module is linked (archivers/modules/linux/sfxlnx.ld) with a first loadable segment
//     that holds only the ELF and program headers; the archive follows that segment's bytes, and every
//     later segment (the interpreter's name, notes and dynamic-link tables among them), section and the
//     section header table move by a multiple of the largest segment alignment (the page size).
//   - NE (Win16): the archive follows the NE header's tables; the segments' sector offsets grow by the
//     archive's length rounded up to the sector size, the non-resident name table's offset by the same
//     length (a module with resources or a fast-load area is not moved). Sector offsets are 16-bit: an
//     archive too large for them (over 16 MB with the Win16 module's 256-byte sectors) follows the module.
//   - DOS (a plain MZ program): the archive becomes part of the MZ header, in front of the load image; the
//     header's paragraph count and the file's page count grow by the archive rounded up to 512 bytes, so
//     DOS loads the same image (an archive too large for the header's 16-bit paragraph count, about 1 MB,
//     follows the module).
//   - anything else (a module this code does not recognise): the archive follows the whole module.
// The trailer (archivers/format/trailer.h) gives the archive's offset and length as always, so the
// modules find it the same way whatever the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::maker {

struct ModuleLayout {
    // The module's bytes before the archive: its size when the archive follows the whole module.
    std::size_t split = 0;
    // The archive's room is its length rounded up to this.
    std::size_t align = 1;
    // A file offset in the module that moves with the code: the little-endian value of width bytes at
    // `at` grows by the room shifted right by `shift` (sector offsets count in units of 1 << shift).
    struct Field {
        std::size_t at;
        unsigned width;
        unsigned shift;
    };
    std::vector<Field> fields;
    // PE: the section entry that covers the archive's room, written into the headers' free space.
    struct Section {
        std::size_t entry = 0;       // where it goes (0: none)
        std::size_t countAt = 0;     // the COFF header's NumberOfSections
        std::size_t imageSizeAt = 0; // the optional header's SizeOfImage
        std::uint32_t address = 0;   // its virtual address: the image's end
        std::uint32_t alignment = 0; // SectionAlignment
    } section;
};

// The layout for a module of these bytes (see above); split == size when the archive follows the module.
ModuleLayout moduleLayout(const unsigned char* module, std::size_t size);

// The room an archive of this length takes in front of the moved code: its length rounded up to the
// layout's alignment.
std::uint64_t archiveRoom(const ModuleLayout& layout, std::uint64_t length);

// The module's bytes with every field grown for an archive room of that many bytes; false (bytes
// unchanged) when a field would not hold its new value, and the archive must then follow the module.
bool moveCode(const ModuleLayout& layout, std::vector<unsigned char>& bytes, std::uint64_t room);

} // namespace qm::maker
