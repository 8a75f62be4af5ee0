/* UNLHA32.DLL: the LZH archiver library's C interface, loaded at run time by file name. */
#ifndef QM_UNLHA32_H
#define QM_UNLHA32_H

#if defined(__GNUC__)
#define QM_UNLHA32_API __attribute__((visibility("default")))
#else
#define QM_UNLHA32_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Runs a command: s [switches] "C:\IN\foo.lzh" "C:\OUT\" makes C:\OUT\foo.EXE. Returns 0 (made), 1..32767
 * (made, that many entries left out), or a code of result_codes.h; output gets a readable report, always
 * zero-terminated within output_size bytes. window is ignored. */
QM_UNLHA32_API int Unlha(void* window, const char* command, char* output, int output_size);
/* 1 when the file (a Windows path) is, or holds, an LZH archive; 0 otherwise. mode is not used. */
QM_UNLHA32_API int UnlhaCheckArchive(const char* path, int mode);
/* Non-zero while another call (in any process of this user) is running a command. */
QM_UNLHA32_API int UnLhaGetRunning(void);
/* Version × 100. */
QM_UNLHA32_API int UnlhaGetVersion(void);
/* Accepted for compatibility; the library never shows windows. Returns 1. */
QM_UNLHA32_API int UnlhaSetBackGroundMode(int on);
/* Our own addition, not needed to make programs: the next command of the calling thread names its program
 * file_name (no folder) instead of its own name when the two differ in letter case only and no program of
 * that name exists in any letter case, so that a caller that would rename it afterwards need not. The next
 * command call of that thread uses or forgets it. Returns 1. */
QM_UNLHA32_API int UnlhaNameNextProgram(const char* file_name);

#ifdef __cplusplus
}
#endif

#endif
