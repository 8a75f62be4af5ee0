/* SFXLNX.BIN: the Linux console extractor module. */
#include "extract_cli.h"
#include "extract_names.h"

int main(int argc, char** argv) {
    return qm_extract_cli_main(argc, argv, QM_RULES_POSIX);
}
