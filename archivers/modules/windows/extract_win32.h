/* UTF-8 and UTF-16 for the Windows modules (newly allocated; NULL when out of memory). */
#ifndef QM_EXTRACT_WIN32_H
#define QM_EXTRACT_WIN32_H

#include <wchar.h>

wchar_t* qm_win_wide(const char* utf8);
char* qm_win_utf8(const wchar_t* wide);

#endif
