#include "base/vcstring.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>

namespace Vesk {

int vstrlen(const char* s)
{
    return s ? static_cast<int>(std::strlen(s)) : 0;
}

int vstrlen(const char* s, int max)
{
    if (!s)
        return 0;
    if (max <= 0)
        return max;
    // strnlen, not memchr: the buffer may end right after its NUL, well before max bytes.
    return static_cast<int>(strnlen(s, static_cast<size_t>(max)));
}

char* vstrstr(const char* s, const char* pattern)
{
    return (s && pattern) ? const_cast<char*>(std::strstr(s, pattern)) : nullptr;
}

char* vstrchr(const char* s, char c)
{
    return s ? const_cast<char*>(std::strchr(s, c)) : nullptr;
}

char* vstrrchr(const char* s, char c)
{
    return s ? const_cast<char*>(std::strrchr(s, c)) : nullptr;
}

char* vstrcpy(char* dst, const char* src)
{
    return std::strcpy(dst, src);
}

char* vstrncpy(char* dst, const char* src, int size)
{
    if (!dst || !src)
        return dst;
    int i = 0;
    for (; i < size - 1 && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

int vstrcmp(const char* a, const char* b)
{
    return std::strcmp(a, b);
}

int vstrncmp(const char* a, const char* b, int n)
{
    return n > 0 ? std::strncmp(a, b, static_cast<size_t>(n)) : 0;
}

char* vstrcat(char* dst, const char* src)
{
    return std::strcat(dst, src);
}

void* vmemcpy(void* dst, const void* src, int n)
{
    if (n > 0)
        std::memcpy(dst, src, static_cast<size_t>(n));
    return dst;
}

void* vmemset(void* p, int value, int n)
{
    if (n > 0)
        std::memset(p, value, static_cast<size_t>(n));
    return p;
}

int vmemcmp(const void* a, const void* b, int n)
{
    return n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
}

const void* vmemchr(const void* p, unsigned char byte, int n)
{
    return n > 0 ? std::memchr(p, byte, static_cast<size_t>(n)) : nullptr;
}

void* vmemchr(void* p, unsigned char byte, int n)
{
    return n > 0 ? std::memchr(p, byte, static_cast<size_t>(n)) : nullptr;
}

void vsort(void* items, int count, int size, int (*compare)(const void*, const void*))
{
    if (count > 1 && size > 0)
        std::qsort(items, static_cast<size_t>(count), static_cast<size_t>(size), compare);
}

char vtolower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

char vtoupper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

char* vtolower(char* s)
{
    for (char* p = s; p && *p; ++p)
        *p = vtolower(*p);
    return s;
}

char* vtoupper(char* s)
{
    for (char* p = s; p && *p; ++p)
        *p = vtoupper(*p);
    return s;
}

wchar_t vtolower(wchar_t c)
{
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

wchar_t vtoupper(wchar_t c)
{
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

wchar_t* vtolower(wchar_t* s)
{
    for (wchar_t* p = s; p && *p; ++p)
        *p = vtolower(*p);
    return s;
}

wchar_t* vtoupper(wchar_t* s)
{
    for (wchar_t* p = s; p && *p; ++p)
        *p = vtoupper(*p);
    return s;
}

int viswalnum(wchar_t c)
{
    if (c >= 0 && c < 128)
        return ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ? 1 : 0;
    return std::iswalnum(static_cast<wint_t>(c)) ? 1 : 0;
}

} // namespace Vesk
