/* The console front end of the extractor modules: FOO.EXE [-d DIR] [-l] [-t] [-y] [-q].
 * argv is UTF-8. Returns the program's exit code (QM_EXTRACT_EXIT_*). */
#ifndef QM_EXTRACT_CLI_H
#define QM_EXTRACT_CLI_H

#ifdef __cplusplus
extern "C" {
#endif

int qm_extract_cli_main(int argc, char** argv, int rules);

#ifdef __cplusplus
}
#endif

#endif
