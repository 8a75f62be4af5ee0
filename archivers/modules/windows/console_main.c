/* SFXWCON.BIN: the Windows console extractor module, the Linux module's command line. */
#include "extract_cli.h"
#include "extract_names.h"
#include "extract_win32.h"

#include <stdlib.h>
#include <windows.h>

int wmain(int argc, wchar_t** wargv) {
    char** argv = calloc((size_t)argc + 1, sizeof *argv);
    if (!argv) return 2;
    for (int i = 0; i < argc; i++)
        if (!(argv[i] = qm_win_utf8(wargv[i]))) return 2;
    return qm_extract_cli_main(argc, argv, QM_RULES_WINDOWS);
}
