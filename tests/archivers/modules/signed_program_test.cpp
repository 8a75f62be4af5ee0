// Signed Windows programs: programs made by quillmark-batch, signed by osslsigncode with a certificate made
// here by openssl (once, nested, signed again), still extract byte-identically under wine and still pass
// osslsigncode verify; damage to the certificate table or the trailer is still refused.
#include "prerequisite.h"
#include "sfx_test_util.h"
#include "trailer.h"
#include "wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

using namespace sfxtest;

namespace {

fs::path quillmarkBatch() {
    return systemDir().parent_path() / "quillmark-batch";
}

// One wine prefix, one test certificate and one source archive for the whole binary.
class Setup : public testing::Environment {
public:
    void SetUp() override {
        for (const char* tool : {"wine", "osslsigncode", "openssl", "jlha"})
            if (which(tool).empty()) {
                why = std::string(tool) + " is not installed (scripts/setup installs it)";
                return;
            }
        if (!fs::exists(quillmarkBatch())) {
            why = "quillmark-batch is not built";
            return;
        }
        dir = std::make_unique<TempDir>();
        const fs::path d = dir->path();
        wine = std::make_unique<qm::test::WinePrefix>(qm::test::WineOptions{}, d);
        if (!wine->ready()) {
            why = wine->why();
            return;
        }
        env = wine->env();
        qm::test::Ran r;
        // A self-signed code signing certificate, its key, and both in a PKCS#12 file under a password.
        writeFile(d / "pass.txt", "s3cret-Pass\n");
        r = qm::test::run({which("openssl"), "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                           "key.pem", "-out", "cert.pem", "-days", "3", "-subj", "/CN=Quillmark test signer",
                           "-addext", "extendedKeyUsage=codeSigning"},
                          {.cwd = d, .newSession = true});
        if (r.code == 0)
            r = qm::test::run({which("openssl"), "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem",
                               "-out", "test.p12", "-passout", "file:pass.txt"},
                              {.cwd = d, .newSession = true});
        if (r.code != 0) {
            why = "openssl could not make a test certificate: " + r.err;
            return;
        }
        // The archive: text, binary data and a folder.
        std::string text, binary(50000, '\0');
        for (int i = 0; i < 2000; i++)
            text += "line " + std::to_string(i) + " of the text\r\n";
        for (size_t i = 0; i < binary.size(); i++)
            binary[i] = static_cast<char>((i * 2654435761u) >> 13);
        writeFile(d / "src" / "README.TXT", "hello\r\n");
        writeFile(d / "src" / "DATA" / "TEXT.TXT", text);
        writeFile(d / "src" / "DATA" / "BIN.DAT", binary);
        r = qm::test::run({which("jlha"), "c1o5q", (d / "A.LZH").string(), "README.TXT", "DATA"},
                          {.cwd = d / "src", .newSession = true});
        if (r.code != 0) why = "jlha failed: " + r.err;
    }
    void TearDown() override {
        wine.reset();
        dir.reset();
    }
    static fs::path path() { return dir->path(); }
    static inline std::string why;
    static inline std::unique_ptr<TempDir> dir;
    static inline std::unique_ptr<qm::test::WinePrefix> wine;
    static inline std::vector<std::string> env;
};

testing::Environment* const setup = testing::AddGlobalTestEnvironment(new Setup);

#define REQUIRE_SETUP()                                                                                      \
    if (!Setup::why.empty()) QM_SKIP(Setup::why)

std::string winPath(const fs::path& p) {
    std::string s = "Z:" + fs::absolute(p).string();
    for (auto& c : s)
        if (c == '/') c = '\\';
    return s;
}

// The two Windows program kinds: the option text that makes one, and how it runs without questions.
struct Kind {
    const char* name;
    const char* options;
    std::vector<std::string> silent;
};
const Kind kConsole{"console", "s -gc1 -jyo -x1", {"-q"}};
const Kind kGui{"GUI", "s -gw1 -jyo -x1", {"/S"}};

// quillmark-batch with its own settings folder; extra arguments before the archives.
qm::test::Ran batch(const fs::path& work, const std::vector<std::string>& args) {
    fs::path home = work / "home";
    fs::create_directories(home / "cfg");
    fs::create_directories(home / "run");
    std::vector<std::string> argv{quillmarkBatch().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return qm::test::run(argv, {.cwd = work,
                                .env = {"XDG_CONFIG_HOME=" + (home / "cfg").string(),
                                        "XDG_RUNTIME_DIR=" + (home / "run").string(), "HOME=" + home.string(),
                                        "LC_ALL=C.UTF-8"},
                                .newSession = true});
}

fs::path make(const Kind& k, const fs::path& work) {
    fs::create_directories(work / "made");
    qm::test::Ran r = batch(work, {"--kind", "win32", "--options", k.options, "--out",
                                   (work / "made").string(), (Setup::path() / "A.LZH").string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return work / "made" / "A.EXE";
}

qm::test::Ran sign(const fs::path& in, const fs::path& out, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{which("osslsigncode"), "sign"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const char* a : {"-certs", "cert.pem", "-key", "key.pem", "-in"})
        argv.push_back(a);
    argv.push_back(in.string());
    argv.push_back("-out");
    argv.push_back(out.string());
    return qm::test::run(argv, {.cwd = Setup::path(), .newSession = true});
}

qm::test::Ran verify(const fs::path& exe) {
    return qm::test::run({which("osslsigncode"), "verify", "-CAfile", "cert.pem", "-in", exe.string()},
                         {.cwd = Setup::path(), .newSession = true});
}

qm::test::Ran runWine(const fs::path& exe, std::vector<std::string> args, const fs::path& cwd) {
    args.insert(args.begin(), {which("wine"), exe.string()});
    return qm::test::run(args, {.cwd = cwd, .env = Setup::env, .newSession = true});
}

qm::test::Ran extract(const Kind& k, const fs::path& exe, const fs::path& dest) {
    std::vector<std::string> args = k.silent;
    args.push_back("-d");
    args.push_back(winPath(dest));
    return runWine(exe, args, exe.parent_path());
}

// The PE security directory (offset, size) of a file's bytes, and where it is stored.
size_t securityEntry(const std::string& b) {
    uint32_t pe = 0;
    std::memcpy(&pe, b.data() + 0x3C, 4);
    return pe + 24 + 128; // PE32: the fifth data directory
}

uint32_t get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void put32(std::string& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

TEST(SignedPrograms, SignedOnceNestedAndAgainExtractByteIdenticalAndVerify) {
    REQUIRE_SETUP();
    const Tree want = readTree(Setup::path() / "src");
    for (const Kind* k : {&kConsole, &kGui}) {
        SCOPED_TRACE(k->name);
        TempDir work;
        const fs::path made = make(*k, work.path());
        // The program leaves a signer nothing to fix: no checksum that the archive made wrong.
        const std::string bytes = readFile(made);
        ASSERT_GT(bytes.size(), 0x200u);
        EXPECT_EQ(get32(bytes, securityEntry(bytes) - 128 + 64), 0u) << "the PE checksum of the made program";
        struct Signing {
            const char* name;
            const char* from; // the program signed: the made one, or one signed before
            std::vector<std::string> extra;
            unsigned signatures;
        };
        const std::vector<Signing> signings{
            {"ONCE", nullptr, {}, 1},
            {"NESTED", "ONCE", {"-nest", "-h", "sha384"}, 2},
            {"TWICE", "NESTED", {"-nest"}, 3},
            {"AGAIN", "NESTED", {"-h", "sha1"}, 1}, // the old signatures replaced by a new one
        };
        for (const Signing& s : signings) {
            SCOPED_TRACE(s.name);
            const fs::path in = s.from ? work / (std::string(s.from) + ".EXE") : made;
            const fs::path out = work / (std::string(s.name) + ".EXE");
            qm::test::Ran r = sign(in, out, s.extra);
            ASSERT_EQ(r.code, 0) << r.out << r.err;
            r = verify(out);
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("Number of verified signatures: " + std::to_string(s.signatures)),
                      std::string::npos)
                << r.out;
            const fs::path dest = work / (std::string("out-") + s.name);
            r = extract(*k, out, dest);
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_EQ(readTree(dest), want);
            if (k == &kConsole) {
                r = runWine(out, {"-t"}, work.path());
                EXPECT_EQ(r.code, 0) << r.out << r.err;
            }
        }
    }
}

// The digest a Windows verifier takes of a PE, by the published Authenticode algorithm: the headers up to
// SizeOfHeaders without the checksum and the certificate directory entry, each section's raw data in file
// order, then what follows the last section up to the certificate table. SHA-256 by openssl, in capitals.
std::string authenticodeDigest(const std::string& b, const fs::path& scratch) {
    const size_t pe = get32(b, 0x3C), opt = pe + 24, dir = securityEntry(b);
    const size_t nsec = static_cast<uint8_t>(b[pe + 6]) | static_cast<uint8_t>(b[pe + 7]) << 8;
    const size_t table = opt + (static_cast<uint8_t>(b[pe + 20]) | static_cast<uint8_t>(b[pe + 21]) << 8);
    const size_t headers = get32(b, opt + 60), certs = get32(b, dir);
    std::string hashed =
        b.substr(0, opt + 64) + b.substr(opt + 68, dir - opt - 68) + b.substr(dir + 8, headers - dir - 8);
    std::vector<std::pair<size_t, size_t>> sections;
    for (size_t i = 0; i < nsec; i++)
        if (get32(b, table + 40 * i + 16))
            sections.push_back({get32(b, table + 40 * i + 20), get32(b, table + 40 * i + 16)});
    std::sort(sections.begin(), sections.end());
    size_t end = headers;
    for (auto [at, length] : sections) {
        hashed += b.substr(at, length);
        end = std::max(end, at + length);
    }
    hashed += b.substr(end, (certs ? certs : b.size()) - end);
    writeFile(scratch, hashed);
    qm::test::Ran r = qm::test::run({which("openssl"), "dgst", "-sha256", "-r", scratch.string()},
                                    {.cwd = Setup::path(), .newSession = true});
    EXPECT_EQ(r.code, 0) << r.err;
    std::string hex = r.out.substr(0, r.out.find(' '));
    for (char& c : hex)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return hex;
}

// The digest a signature signs, as osslsigncode verify prints it.
std::string signedDigest(const fs::path& exe) {
    const std::string out = verify(exe).out, label = "Current message digest";
    const size_t at = out.find(label);
    if (at == std::string::npos) return "(none) " + out;
    const size_t from = out.find_first_not_of(" :", at + label.size());
    return out.substr(from, out.find_first_of(" \n", from) - from);
}

// A signed program's signature covers its archive: Windows' digest of the signed program is the one
// signed (osslsigncode hashes the file's bytes in order, which is the same only when no byte lies outside
// the headers and the sections), and a changed archive byte, the trailer's CRC made to match it, changes
// that digest and fails osslsigncode verify, while the program itself would take the archive as sound.
TEST(SignedPrograms, TheSignatureCoversTheArchive) {
    REQUIRE_SETUP();
    for (const Kind* k : {&kConsole, &kGui}) {
        SCOPED_TRACE(k->name);
        TempDir work;
        const fs::path made = make(*k, work.path());
        ASSERT_EQ(sign(made, work / "S.EXE").code, 0);
        ASSERT_EQ(verify(work / "S.EXE").code, 0);
        const std::string good = readFile(work / "S.EXE"), digest = signedDigest(work / "S.EXE");
        EXPECT_EQ(authenticodeDigest(good, work / "hashed"), digest);

        std::string bytes = good;
        const size_t at = good.rfind("QMSFXTRL", get32(good, securityEntry(good)));
        ASSERT_NE(at, std::string::npos);
        qm_sfx_trailer t{};
        ASSERT_EQ(qm_sfx_trailer_decode(reinterpret_cast<const unsigned char*>(good.data() + at), &t), 0);
        ASSERT_GT(t.payload_length, 200u);
        bytes[t.payload_offset + t.payload_length / 2] ^= 0x01;
        // The archive's bytes are in the hash (the trailer, behind the last section, always was).
        EXPECT_NE(authenticodeDigest(bytes, work / "hashed"), authenticodeDigest(good, work / "hashed"));
        t.payload_crc32 = qm_crc32_update(0, bytes.data() + t.payload_offset, t.payload_length);
        qm_sfx_trailer_encode(&t, reinterpret_cast<unsigned char*>(bytes.data() + at));
        writeFile(work / "T.EXE", bytes);
        qm::test::Ran r =
            batch(work.path(), {"--unwrap", "--out", work.path().string(), (work / "T.EXE").string()});
        EXPECT_EQ(r.code, 0) << "the trailer takes the changed archive as sound: " << r.out << r.err;
        EXPECT_NE(verify(work / "T.EXE").code, 0);
    }
}

// Damage a signed program's certificate table, its trailer or its archive: the program refuses to run as
// it refuses an unsigned one, and writes nothing.
TEST(SignedPrograms, DamagedTableOrTrailerIsRefused) {
    REQUIRE_SETUP();
    TempDir work;
    const fs::path made = make(kConsole, work.path());
    ASSERT_EQ(sign(made, work / "S.EXE").code, 0);
    const std::string good = readFile(work / "S.EXE");
    const size_t dir = securityEntry(good);
    const uint32_t table = get32(good, dir), length = get32(good, dir + 4);
    ASSERT_GT(table, 0u);
    ASSERT_EQ(table + length, good.size());
    struct Damage {
        const char* name;
        std::function<void(std::string&)> apply;
        const char* says; // the refusal's words
    };
    const std::vector<Damage> damages{
        {"table longer than the file", [&](std::string& b) { put32(b, dir + 4, length + 8); }, "trailer"},
        {"table past the end", [&](std::string& b) { put32(b, dir, static_cast<uint32_t>(b.size()) + 8); },
         "trailer"},
        {"entry longer than the table", [&](std::string& b) { put32(b, table, length + 16); }, "trailer"},
        {"entry of no length", [&](std::string& b) { put32(b, table, 0); }, "trailer"},
        {"entry of an unknown revision", [&](std::string& b) { b[table + 4] = 0x07; }, "trailer"},
        {"file cut inside the table", [&](std::string& b) { b.resize(b.size() - 100); }, "trailer"},
        {"trailer cut in front of the table",
         [&](std::string& b) {
             // The table moved down over the last 40 bytes of the trailer (and any padding before it).
             size_t cut = 40 + (table - (good.rfind("QMSFXTRL", table) + QM_SFX_TRAILER_SIZE));
             b.erase(table - cut, cut);
             put32(b, dir, static_cast<uint32_t>(table - cut));
         },
         "trailer"},
        {"trailer magic flipped", [&](std::string& b) { b[good.rfind("QMSFXTRL", table)] ^= 0x20; },
         "trailer"},
        {"archive byte flipped",
         [&](std::string& b) {
             size_t at = good.rfind("QMSFXTRL", table);
             uint64_t off = 0;
             std::memcpy(&off, b.data() + at + 16, 8);
             b[off + 100] ^= 0x01;
         },
         "CRC"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::string bytes = good;
        d.apply(bytes);
        writeFile(work / "D.EXE", bytes);
        const fs::path dest = work / "dest";
        fs::remove_all(dest);
        fs::create_directories(dest);
        qm::test::Ran r = runWine(work / "D.EXE", {"-q", "-d", winPath(dest)}, work.path());
        EXPECT_NE(r.code, 0) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(d.says), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(listDir(dest).empty());
    }
}

// quillmark-batch --sign: each kind made with the test certificate; the Windows ones signed (verified, and
// they still extract), the others made unsigned with a line saying so. osslsigncode is reached through a
// wrapper that records its command lines: the password is never on one, nor in the log.
TEST(SignedPrograms, BatchSignsTheWindowsKindsAndSaysSoOfTheOthers) {
    REQUIRE_SETUP();
    TempDir work;
    fs::create_directories(work / "bin");
    writeFile(work / "bin" / "osslsigncode", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                                                 (work / "argv.log").string() + "'\nexec '" +
                                                 which("osslsigncode") + "' \"$@\"\n");
    fs::permissions(work / "bin" / "osslsigncode", fs::perms::owner_all);
    const std::string path = "PATH=" + (work / "bin").string() + ":" + getenv("PATH");
    struct Case {
        const char* name;
        const char* kind;
        const char* options;
        const Kind* windows; // how it runs under wine; null: a kind that is not signed
    };
    const Tree want = readTree(Setup::path() / "src");
    for (const Case& c : std::vector<Case>{{"GUI", "win32", "s -gw1 -jyo -x1", &kGui},
                                           {"console", "win32", "s -gc1 -jyo -x1", &kConsole},
                                           {"DOS", "dos", "s -jyo -x1", nullptr},
                                           {"Win16", "win16", "s -jw1 -jyo -x1", nullptr},
                                           {"Linux", "win32", "s -gl -jyo -x1", nullptr}}) {
        SCOPED_TRACE(c.name);
        const fs::path out = work / c.name;
        fs::create_directories(out);
        const fs::path home = work / "home";
        fs::create_directories(home / "cfg");
        fs::create_directories(home / "run");
        qm::test::Ran r =
            qm::test::run({quillmarkBatch().string(), "--sign", (Setup::path() / "test.p12").string(),
                           "--sign-pass-file", (Setup::path() / "pass.txt").string(), "--kind", c.kind,
                           "--options", c.options, "--out", out.string(), (Setup::path() / "A.LZH").string()},
                          {.cwd = work.path(),
                           .env = {path, "XDG_CONFIG_HOME=" + (home / "cfg").string(),
                                   "XDG_RUNTIME_DIR=" + (home / "run").string(), "HOME=" + home.string()},
                           .newSession = true});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(listDir(out), std::vector<std::string>{"A.EXE"});
        EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
        if (!c.windows) {
            EXPECT_NE(r.out.find("署名しませんでした"), std::string::npos) << r.out;
            EXPECT_NE(verify(out / "A.EXE").code, 0);
            continue;
        }
        EXPECT_NE(r.out.find("署名しました"), std::string::npos) << r.out;
        qm::test::Ran v = verify(out / "A.EXE");
        EXPECT_EQ(v.code, 0) << v.out << v.err;
        EXPECT_EQ(fs::status(out / "A.EXE").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        r = extract(*c.windows, out / "A.EXE", work / (std::string("dest-") + c.name));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(readTree(work / (std::string("dest-") + c.name)), want);
        // The archive held by the signed program is the source, byte for byte.
        r = batch(work / c.name, {"--unwrap", "--out", (work / c.name).string(), (out / "A.EXE").string()});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(readFile(out / "A.LZH") == readFile(Setup::path() / "A.LZH"));
    }
    const std::string argv = readFile(work / "argv.log");
    EXPECT_NE(argv.find("-readpass"), std::string::npos) << argv;
    EXPECT_EQ(argv.find("s3cret"), std::string::npos) << argv;
}

// What fails --sign: each a clear failure, and no unsigned program left under the program's name. A wrong
// password or an unreachable timestamp server fails the entry; a file that is not there stops the run
// before anything is made.
TEST(SignedPrograms, BatchSignFailuresLeaveNoUnsignedProgram) {
    REQUIRE_SETUP();
    TempDir work;
    writeFile(work / "wrong.txt", "not-the-password\n");
    const std::string p12 = (Setup::path() / "test.p12").string(),
                      pass = (Setup::path() / "pass.txt").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {"wrong password",
              {"--sign", p12, "--sign-pass-file", (work / "wrong.txt").string()},
              1,
              "PKCS#12"},
             {"no password", {"--sign", p12}, 1, "PKCS#12"},
             {"timestamp server unreachable",
              {"--sign", p12, "--sign-pass-file", pass, "--sign-timestamp", "http://127.0.0.1:9/"},
              1,
              "timestamp"},
             {"certificate file missing", {"--sign", (work / "none.p12").string()}, 64, "--sign"},
             {"password file missing",
              {"--sign", p12, "--sign-pass-file", (work / "none.txt").string()},
              64,
              "--sign-pass-file"},
             {"timestamp not a web address",
              {"--sign", p12, "--sign-timestamp", "-t"},
              64,
              "--sign-timestamp"},
         }) {
        SCOPED_TRACE(c.name);
        const fs::path out = work / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> args = c.args;
        for (const std::string a : {"--kind", "win32", "--options", kConsole.options, "--out"})
            args.push_back(a);
        args.push_back(out.string());
        args.push_back((Setup::path() / "A.LZH").string());
        qm::test::Ran r = batch(work.path(), args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        if (c.code == 1) {
            EXPECT_NE(r.out.find("署名できなかった"), std::string::npos) << r.out;
        }
        EXPECT_TRUE(listDir(out).empty()) << r.out;
        EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
    }
}

} // namespace
