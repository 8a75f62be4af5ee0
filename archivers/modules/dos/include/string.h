/* The few string functions the DOS extractor and the shared trailer code use (no C library on DOS). */
#ifndef QM_DOS_STRING_H
#define QM_DOS_STRING_H

#include <stddef.h>

void* memset(void* d, int c, size_t n);
void* memcpy(void* d, const void* s, size_t n);
void* memmove(void* d, const void* s, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
size_t strnlen(const char* s, size_t max);

#endif
