/*
 * Builds self-extractors and hand-made LZH archives for the extractor tests, and reads back what
 * an extraction left on disk. makeSfx joins a module, an archive and an encoded trailer into one
 * runnable file. readTree turns a folder into a map of names and digests, so two folders compare
 * with a plain equality test. Hand-made archives start as LzhEntry values, which lzhLink and
 * lzhUnicode can prepare, and lzhLevel2 turns them into bytes.
 */
#include "sfx_test_util.h"

#include "../lzh_forms.h"
#include "trailer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sfxtest {

fs::path systemDir() {
    const char* dir = getenv("QUILLMARK_TEST_SYSTEM_DIR");
    return dir ? dir : QUILLMARK_TEST_SYSTEM_DIR;
}

fs::path linuxModule() {
    return systemDir() / QM_SFX_MODULE_LINUX;
}

void makeSfx(const fs::path& module, const fs::path& archive, const fs::path& out, unsigned flags,
             const uint32_t* crcOverride) {
    std::string mod = readFile(module), arc = readFile(archive);
    if (mod.empty()) throw std::runtime_error("module missing: " + module.string());
    qm_sfx_trailer t{};
    // Only the first four bytes choose the kind: anything other than MSCF, even an archive shorter
    // than that, is marked LZH.
    t.kind = arc.compare(0, 4, "MSCF") == 0 ? QM_SFX_KIND_CAB : QM_SFX_KIND_LZH;
    t.flags = static_cast<uint8_t>(flags);
    // The offset counts from the start of the output: a 1000-byte module and a 200-byte archive
    // give offset 1000, length 200 and a trailer at 1200.
    t.payload_offset = mod.size();
    t.payload_length = arc.size();
    t.payload_crc32 = crcOverride ? *crcOverride : qm_crc32_update(0, arc.data(), arc.size());
    unsigned char raw[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer_encode(&t, raw);
    writeFile(out, mod + arc + std::string(reinterpret_cast<char*>(raw), sizeof raw));
    fs::permissions(out, fs::perms::owner_all);
}

std::string digest(const std::string& data) {
    uint64_t h = 1469598103934665603ull; // FNV-1a: enough to tell contents apart in a diff
    for (unsigned char c : data)
        h = (h ^ c) * 1099511628211ull;
    char buf[64];
    snprintf(buf, sizeof buf, "%zu bytes #%016llx", data.size(), static_cast<unsigned long long>(h));
    return buf;
}

Tree readTree(const fs::path& root, bool foldCase) {
    Tree tree;
    if (!fs::exists(root)) return tree;
    // The default iterator lists a linked folder without descending into it, so a link cannot lead
    // the walk out of root.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Lexically: fs::relative would follow a link to what it names.
        std::string rel = it->path().lexically_relative(root).string();
        // Bytes from 0x80 up are kept, which leaves UTF-8 sequences whole. Names differing only in
        // ASCII case end up under one key.
        if (foldCase)
            std::transform(rel.begin(), rel.end(), rel.begin(),
                           [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
        // Links come first because is_directory follows them and would take a link to a folder for
        // a folder.
        if (it->is_symlink())
            tree[rel] = "->" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[rel + "/"] = "";
        else
            tree[rel] = digest(readFile(it->path()));
    }
    return tree;
}

std::vector<std::string> listDir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so sorting makes the result comparable with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

bool isModuleTempFile(const fs::path& p) {
    return p.filename().string().rfind(".qmsfx-", 0) == 0;
}

std::vector<std::string> tempFiles(const fs::path& root) {
    std::vector<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (isModuleTempFile(e.path())) found.push_back(e.path().string());
    return found;
}

void expectNoTempFiles(const fs::path& root) {
    for (const std::string& f : tempFiles(root))
        ADD_FAILURE() << "a temporary file of the module is left: " << f;
}

// The mode is stored low byte first: 0120777 is 0xA1FF, hence FF A1.
LzhEntry lzhLink(const std::string& dir, const std::string& name, const std::string& target) {
    // The Unix mode header (0x50): 0120777.
    return {dir, name + "|" + target, "", true, -1, {std::string("\x50\xFF\xA1", 3)}};
}

std::string lzhLevel2(const std::vector<LzhEntry>& entries, bool endMark) {
    using lzhforms::crc16;
    using lzhforms::put16;
    using lzhforms::put32;
    std::string out;
    for (const auto& e : entries) {
        // Extended headers: the header CRC (0x00), the file name (0x01), the folder name (0x02).
        std::vector<std::string> ext;
        ext.push_back(std::string(1, '\x00') + std::string(2, '\0'));
        if (!e.file.empty()) ext.push_back("\x01" + e.file);
        if (!e.dir.empty()) ext.push_back("\x02" + e.dir);
        ext.insert(ext.end(), e.ext.begin(), e.ext.end());
        std::string h(26, '\0');
        h.replace(2, 5, e.folder ? "-lhd-" : "-lh0-");
        std::string data = e.folder ? std::string() : e.data;
        put32(h, 7, static_cast<uint32_t>(data.size()));
        put32(h, 11, static_cast<uint32_t>(e.declared >= 0 ? e.declared : static_cast<int64_t>(data.size())));
        put32(h, 15, 1700000000u);
        h[19] = 0x20;
        h[20] = 2;
        put16(h, 21, crc16(data));
        h[23] = 'U';
        // Each size counts the extended header plus the two size bytes that follow it: the 3-byte
        // CRC header gives 5, the name A.TXT with its type byte gives 8.
        put16(h, 24, static_cast<unsigned>(ext[0].size() + 2));
        size_t crcAt = 0;
        for (size_t i = 0; i < ext.size(); i++) {
            // The CRC field sits just after the type byte, at 26 + 1 = 27.
            if (i == 0) crcAt = h.size() + 1;
            h += ext[i];
            // A next size of 0 ends the chain.
            size_t next = i + 1 < ext.size() ? ext[i + 1].size() + 2 : 0;
            h += std::string(2, '\0');
            put16(h, h.size() - 2, static_cast<unsigned>(next));
        }
        if ((h.size() & 0xFF) == 0) h += '\0'; // a first byte of 0 would read as the end mark
        // The size must be in place before the CRC is taken, since the CRC covers the whole header
        // with its own field still zero.
        put16(h, 0, static_cast<unsigned>(h.size()));
        put16(h, crcAt, crc16(h));
        out += h + data;
    }
    if (endMark) out += '\0';
    return out;
}

static std::string convert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return {};
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    char* dst = out.data();
    size_t left = in.size(), room = out.size();
    size_t r = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    // Failure returns an empty string, just as empty input does.
    if (r == (size_t)-1 || left) return {};
    out.resize(out.size() - room);
    return out;
}

std::string cp932ToUtf8(const std::string& bytes) {
    return convert("UTF-8", "CP932", bytes);
}
std::string utf16le(const std::string& text) {
    return convert("UTF-16LE", "UTF-8", text);
}

LzhEntry lzhUnicode(const std::string& dir, const std::string& file, const std::string& data,
                    const std::string& codePageName) {
    // The folder is left out of the entry's dir, so it appears only in the 0x45 header.
    LzhEntry e{"", codePageName, data, false};
    e.ext.push_back("\x44" + utf16le(file));
    if (!dir.empty()) {
        std::string wide;
        // Every part, the last included, gets a separator: "a/b" gives a, FFFF, b, FFFF. Without
        // another slash the part runs to the end, and at then passes dir.size() and stops the
        // loop.
        for (size_t at = 0; at <= dir.size();) {
            size_t slash = std::min(dir.find('/', at), dir.size());
            wide += utf16le(dir.substr(at, slash - at)) + "\xFF\xFF";
            at = slash + 1;
        }
        e.ext.push_back("\x45" + wide);
    }
    return e;
}

std::string utf8ToCp932(const std::string& text) {
    return convert("CP932", "UTF-8", text);
}

} // namespace sfxtest
