// C-string and memory primitives of the base library: null-tolerant wrappers over the runtime's
// string, memory, case-mapping and sort routines, taking int lengths like the rest of the
// library. The text type and the containers call these instead of the runtime directly.
#pragma once

#include <cwchar>

namespace Vesk {

// Byte length up to the NUL; 0 for null.
int vstrlen(const char* s);
// Index of the first NUL among the first `max` bytes, else `max`; 0 for null; `max` itself
// when it is 0 or less.
int vstrlen(const char* s, int max);

// strstr/strchr/strrchr; null when a text is null.
char* vstrstr(const char* s, const char* pattern);
char* vstrchr(const char* s, char c);
char* vstrrchr(const char* s, char c);

char* vstrcpy(char* dst, const char* src);
// Copies at most size - 1 bytes and always terminates (size 1 or less writes only the NUL);
// does nothing when either pointer is null.
char* vstrncpy(char* dst, const char* src, int size);
int vstrcmp(const char* a, const char* b);
// strncmp; 0 for n of 0 or less.
int vstrncmp(const char* a, const char* b, int n);
char* vstrcat(char* dst, const char* src);

void* vmemcpy(void* dst, const void* src, int n);
void* vmemset(void* p, int value, int n);
// memcmp; 0 for n of 0 or less without touching memory.
int vmemcmp(const void* a, const void* b, int n);
// memchr; null for n of 0 or less without touching memory.
const void* vmemchr(const void* p, unsigned char byte, int n);
void* vmemchr(void* p, unsigned char byte, int n);

// qsort: not stable.
void vsort(void* items, int count, int size, int (*compare)(const void*, const void*));

// Byte case mapping changes the ASCII letters only, whatever the locale: bytes from 0x80 on
// are parts of UTF-8 sequences here, not characters of their own.
char vtolower(char c);
char vtoupper(char c);
char* vtolower(char* s);
char* vtoupper(char* s);

// Wide case mapping by the current locale (towlower/towupper), so it reaches beyond Latin-1.
wchar_t vtolower(wchar_t c);
wchar_t vtoupper(wchar_t c);
wchar_t* vtolower(wchar_t* s);
wchar_t* vtoupper(wchar_t* s);

// 1 for letters and digits: ASCII below 128, the locale's iswalnum from 128 on; else 0.
int viswalnum(wchar_t c);

} // namespace Vesk
