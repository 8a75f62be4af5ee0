// The module abilities table against the decoders the modules are built on: liblhasa for the Linux and
// Windows modules, the DOS module's own decoder (built here for the host) for DOS and Win16.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lha_decoder.h>

#include "lzh_decode.h"
}
#include "module_caps.h"
#include "trailer.h"

namespace {

std::string methodName(char a, char b, char c) {
    return std::string{'-', a, b, c, '-'};
}

TEST(ModuleCaps, LibraryBackedModulesExtractExactlyWhatLiblhasaDecodes) {
    int decodable = 0;
    for (auto [a, b] : {std::pair{'l', 'h'}, std::pair{'l', 'z'}, std::pair{'p', 'm'}, std::pair{'l', 'k'}}) {
        for (char c : std::string("0123456789abcdefghijklmnopqrstuvwxyz")) {
            std::string m = methodName(a, b, c);
            bool decodes = lha_decoder_for_name(m.data()) != nullptr || m == "-lhd-";
            decodable += decodes;
            for (auto kind : {QM_MODULE_LINUX, QM_MODULE_WIN_GUI, QM_MODULE_WIN_CONSOLE})
                EXPECT_EQ(qm_module_extracts_lzh(kind, m.c_str()) == 1, decodes) << m << " module " << kind;
        }
    }
    EXPECT_GE(decodable, 12);
    // They read headers with the shared reader, pass over nameless folders and take off MacBinary wrappers.
    for (auto kind : {QM_MODULE_LINUX, QM_MODULE_WIN_GUI, QM_MODULE_WIN_CONSOLE}) {
        EXPECT_EQ(qm_module_lzh_passes_nameless_folders(kind), 1) << kind;
        EXPECT_EQ(qm_module_lzh_strips_macbinary(kind), 1) << kind;
    }
}

// The Win16 module extracts with the DOS module's code, so both take exactly the methods its decoder knows.
TEST(ModuleCaps, DosAndWin16ModulesExtractExactlyWhatTheDosDecoderDecodes) {
    int decodable = 0;
    for (auto [a, b] : {std::pair{'l', 'h'}, std::pair{'l', 'z'}, std::pair{'p', 'm'}, std::pair{'l', 'k'}}) {
        for (char c : std::string("0123456789abcdefghijklmnopqrstuvwxyz")) {
            std::string m = methodName(a, b, c);
            bool decodes = qm_lzh_method_of(m.c_str()) != QM_LZH_UNSUPPORTED;
            decodable += decodes;
            for (auto kind : {QM_MODULE_DOS, QM_MODULE_WIN16})
                EXPECT_EQ(qm_module_extracts_lzh(kind, m.c_str()) == 1, decodes) << m << " module " << kind;
        }
    }
    EXPECT_EQ(decodable, 11);
    for (auto kind : {QM_MODULE_DOS, QM_MODULE_WIN16}) {
        for (const char* m : {"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lhd-", "-lz4-", "-lz5-",
                              "-lzs-", "-pm0-"})
            EXPECT_EQ(qm_module_extracts_lzh(kind, m), 1) << m << " module " << kind;
        for (const char* m : {"-lh2-", "-lh3-", "-pm1-", "-pm2-", "-lhx-", "lh5", "", "-lh5-x"})
            EXPECT_EQ(qm_module_extracts_lzh(kind, m), 0) << m << " module " << kind;
        EXPECT_EQ(qm_module_extracts_lzh(kind, nullptr), 0);
        // Both read headers into the DOS module's 4096-byte buffer, and refuse nameless entries one by one.
        EXPECT_EQ(qm_module_lzh_header_max(kind), 4096ul) << kind;
        EXPECT_EQ(qm_module_lzh_passes_nameless_folders(kind), 0) << kind;
        EXPECT_EQ(qm_module_lzh_strips_macbinary(kind), 0) << kind;
    }
}

TEST(ModuleCaps, CabinetsAndFileNames) {
    for (unsigned type = 0; type < 4; ++type) {
        for (auto kind : {QM_MODULE_LINUX, QM_MODULE_WIN_GUI, QM_MODULE_WIN_CONSOLE})
            EXPECT_EQ(qm_module_extracts_cab(kind, type), 1) << type;
        EXPECT_EQ(qm_module_extracts_cab(QM_MODULE_DOS, type), 0) << type;
        EXPECT_EQ(qm_module_extracts_cab(QM_MODULE_WIN16, type), 0) << type;
        // The high bits of a folder's type carry the window size, not the method.
        EXPECT_EQ(qm_module_extracts_cab(QM_MODULE_LINUX, type | 0x1500), 1) << type;
    }
    EXPECT_EQ(qm_module_extracts_cab(QM_MODULE_LINUX, 7), 0);
    EXPECT_STREQ(qm_module_file_name(QM_MODULE_LINUX), QM_SFX_MODULE_LINUX);
    EXPECT_STREQ(qm_module_file_name(QM_MODULE_WIN_GUI), QM_SFX_MODULE_WIN_GUI);
    EXPECT_STREQ(qm_module_file_name(QM_MODULE_WIN_CONSOLE), QM_SFX_MODULE_WIN_CONSOLE);
    EXPECT_STREQ(qm_module_file_name(QM_MODULE_DOS), QM_SFX_MODULE_DOS);
    EXPECT_STREQ(qm_module_file_name(QM_MODULE_WIN16), QM_SFX_MODULE_WIN16);
    EXPECT_STREQ(qm_module_file_name(static_cast<qm_module_kind>(9)), "");
}

} // namespace
