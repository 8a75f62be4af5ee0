/* CAB32.DLL: the CAB archiver library's C interface, loaded at run time by file name. */
#ifndef QM_CAB32_H
#define QM_CAB32_H

#if defined(__GNUC__)
#define QM_CAB32_API __attribute__((visibility("default")))
#else
#define QM_CAB32_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Runs a command: -f [switches] "C:\IN\foo.cab" "C:\OUT\" makes C:\OUT\foo.EXE. Returns 0 (made) or a code
 * of result_codes.h; output gets a readable report, always zero-terminated within output_size bytes. */
QM_CAB32_API int Cab(void* window, const char* command, char* output, int output_size);
/* 1 when the file (a Windows path) is, or holds, a self-contained or set-member cabinet; 0 otherwise. */
QM_CAB32_API int CabCheckArchive(const char* path, int mode);
/* Non-zero while another call (in any process of this user) is running a command. */
QM_CAB32_API int CabGetRunning(void);
/* Version × 100. */
QM_CAB32_API int CabGetVersion(void);
/* Accepted for compatibility; the library never shows windows. Returns 1. */
QM_CAB32_API int CabSetBackGroundMode(int on);
/* Our own addition, not needed to make programs: the next command of the calling thread names its program
 * file_name (no folder) instead of its own name when the two differ in letter case only and no program of
 * that name exists in any letter case, so that a caller that would rename it afterwards need not. The next
 * command call of that thread uses or forgets it. Returns 1. */
QM_CAB32_API int CabNameNextProgram(const char* file_name);

#ifdef __cplusplus
}
#endif

#endif
