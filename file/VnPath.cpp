// Path helpers: absolute paths (byte and UTF-16), relative paths, splitting.
#include "file/VnFileInternal.h"

#include <windows.h>

#include <type_traits>

namespace Vornel {

namespace {

// Both slashes are accepted on input; built paths always use a backslash.
inline bool IsSep(unsigned c) { return c == '\\' || c == '/'; }

// Character traits: how long the character at p is (1 or 2 units).
struct ByteChars {
    typedef char C;
    // The double-byte character set that CharWidthAt uses to tell whether a byte starts a two-byte
    // character.
    int charSet;
    int Width(const char *p) const { return CharWidthAt(p, charSet); }
};
struct WideChars {
    typedef wchar_t C;
    // A lead surrogate counts as 2 units only when a nonzero unit follows, so an unpaired lead at
    // the end never reads past the terminator.
    int Width(const wchar_t *p) const { return (IsUtf16LeadSurrogate((uint16_t)p[0]) && p[1]) ? 2 : 1; }
};

template <typename C> size_t Length(const C *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

// Appends into a fixed buffer that stays terminated after each Put. Once a Put cannot fit together
// with its terminator, overflow stays set and all later Puts are ignored, so callers check it once
// at the end.
template <typename Chars> struct Builder {
    typedef typename Chars::C C;
    const Chars &chars;
    C *out;
    size_t size, len = 0;
    bool overflow = false;
    Builder(const Chars &c, C *o, size_t s) : chars(c), out(o), size(s) {}

    void Put(const C *s, size_t n)
    {
        if (overflow || len + n + 1 > size) {
            overflow = true;
            return;
        }
        memcpy(out + len, s, n * sizeof(C));
        len += n;
        out[len] = 0;
    }
    // ".." climbs one element: found by a forward scan over whole characters,
    // so a trail byte equal to '\' is never taken for a separator.
    void Up()
    {
        // Cuts at the last single-width separator or colon. "C:\A\B" becomes "C:\A", and "C:\A"
        // becomes "C:", since a colon is kept. With no separator or colon the text stays as it is,
        // so ".." never climbs above a drive.
        size_t i = 0, cut = (size_t)-1;
        bool colon = false;
        while (i < len) {
            unsigned c = (unsigned)(typename std::make_unsigned<C>::type)out[i];
            int w = chars.Width(out + i);
            if (w == 1 && (IsSep(c) || c == ':')) {
                cut = i;
                colon = c == ':';
            }
            i += (size_t)w;
        }
        if (cut == (size_t)-1)
            return;
        len = colon ? cut + 1 : cut;
        out[len] = 0;
    }
};

template <typename C> bool IsDot(const C *e, size_t n) { return n == 1 && e[0] == '.'; }
template <typename C> bool IsDotDot(const C *e, size_t n) { return n == 2 && e[0] == '.' && e[1] == '.'; }

inline char UpperByte(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 0x20) : c; }

// The shared full-path walk. upper: a-z become A-Z outside double-byte characters.
template <typename Chars>
int BuildFullPath(const Chars &chars, const typename Chars::C *path, const typename Chars::C *base,
                  typename Chars::C *out, size_t outSize, bool upper)
{
    typedef typename Chars::C C;
    // A zero size returns -1 without touching out.
    if (outSize == 0)
        return -1;
    out[0] = 0;
    Builder<Chars> b(chars, out, outSize);
    size_t baseLen = Length(base);
    // A null path yields base alone.
    if (!path) {
        b.Put(base, baseLen);
        return b.overflow ? -1 : 0;
    }
    size_t i = 0;
    // Two leading separators give one backslash here, and the first element adds the second:
    // "\\srv\x" builds "\", then "\srv", then "\x".
    if (IsSep((unsigned)path[0]) && IsSep((unsigned)path[1])) {
        const C sep = '\\';
        b.Put(&sep, 1);
        i = 2;
    } else if (IsSep((unsigned)path[0])) {
        // A single leading separator is rooted at base's first two units: base "C:\Work" with
        // "\Data" gives "C:\Data".
        b.Put(base, baseLen < 2 ? baseLen : 2);
        i = 1;
    } else if (path[0] && chars.Width(path) == 1 && path[1] == ':') {
        C head[2] = {path[0], ':'};
        if (upper && head[0] >= 'a' && head[0] <= 'z')
            head[0] = (C)(head[0] - 0x20);
        b.Put(head, 2);
        i = 2;
        if (IsSep((unsigned)path[2]))
            i = 3;
    } else {
        // One trailing separator of base is dropped because each element adds its own: base
        // "C:\Work\" with "a" gives "C:\Work\a".
        size_t n = baseLen;
        if (n > 0 && IsSep((unsigned)base[n - 1]) && chars.Width(base + n - 1) == 1)
            n--;
        b.Put(base, n);
    }

    // An element may hold up to 1039 units; a longer one fails the whole call with -1.
    C element[FILE_PATH_SIZE * 4];
    for (;;) {
        size_t n = 0;
        bool tooLong = false;
        while (path[i] && !IsSep((unsigned)path[i])) {
            int w = chars.Width(path + i);
            for (int k = 0; k < w; k++) {
                C c = path[i + k];
                // Only single-width units are raised to upper case, so a trail byte in the a-z
                // range stays as it is.
                if (upper && w == 1 && c >= 'a' && c <= 'z')
                    c = (C)(c - 0x20);
                if (n + 1 < sizeof element / sizeof element[0])
                    element[n++] = c;
                else
                    tooLong = true;
            }
            i += (size_t)w;
        }
        if (tooLong)
            return -1;
        const C sep = '\\';
        if (path[i]) { // a separator follows
            // Empty elements from doubled separators and "." elements add nothing, and ".."
            // removes the last element built so far.
            if (n > 0 && !IsDot(element, n)) {
                if (IsDotDot(element, n)) {
                    b.Up();
                } else {
                    b.Put(&sep, 1);
                    b.Put(element, n);
                }
            }
            i++;
            continue;
        }
        if (n > 0) {
            b.Put(&sep, 1);
            b.Put(element, n);
        }
        break;
    }
    // On overflow out is emptied, so a caller never sees a cut-off path.
    if (b.overflow) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

} // namespace

int MakeFullPath(const char *path, char *out, size_t outSize, const char *base)
{
    char current[FILE_PATH_SIZE + 4];
    // Under the archive table the installed table's folder is the layer's working folder, not
    // necessarily the process's.
    if (!base) {
        // Both tables leave the buffer empty when the folder cannot be read.
        current[0] = 0;
        GetDataCurrentDir(current);
        if (!current[0]) {
            if (outSize)
                out[0] = 0;
            return -1;
        }
        base = current;
    }
    ByteChars chars{EngineCharSet()};
    return BuildFullPath(chars, path, base, out, outSize, false);
}

int MakeUpperFullPath(const char *path, char *out, size_t outSize)
{
    char current[FILE_PATH_SIZE];
    // Reads the operating system's folder directly, ignoring the installed table. A buffer that is
    // too small makes the call return the size it needs, so n >= 260 means the folder did not fit.
    DWORD n = GetCurrentDirectoryA(FILE_PATH_SIZE, current);
    if (n == 0 || n >= FILE_PATH_SIZE) {
        // A current folder too long to hold cannot anchor a relative path.
        if (out && outSize)
            out[0] = 0;
        return -1;
    }
    UpperCaseAsciiMultiByte(current);
    ByteChars chars{EngineCharSet()};
    return BuildFullPath(chars, path, current, out, outSize, true);
}

int MakeFullPathWide(const wchar_t *path, wchar_t *out, const wchar_t *base)
{
    wchar_t current[FILE_PATH_SIZE];
    if (!base) {
        char bytes[FILE_PATH_SIZE + 4] = "";
        GetDataCurrentDir(bytes);
        // Uses the system record's code page, or the ANSI code page when that is 0; a failed
        // conversion leaves out empty and returns -1.
        UINT cp = g_System.CodePage ? (UINT)g_System.CodePage : CP_ACP;
        if (!bytes[0] || !MultiByteToWideChar(cp, 0, bytes, -1, current, FILE_PATH_SIZE)) {
            out[0] = 0;
            return -1;
        }
        base = current;
    }
    WideChars chars;
    // out is taken to hold 260 units.
    return BuildFullPath(chars, path, base, out, FILE_PATH_SIZE, false);
}

int SplitPathWide(const wchar_t *path, wchar_t *name, wchar_t *folder)
{
    WideChars chars;
    // Splits at the last single-width separator or colon: "C:\A\b.txt" gives folder "C:\A" and
    // name "b.txt". With no split point the whole path is the name and the folder is empty; the
    // folder is cut to 259 units.
    size_t i = 0, split = (size_t)-1;
    while (path[i]) {
        int w = chars.Width(path + i);
        if (w == 1 && (IsSep(path[i]) || path[i] == ':'))
            split = i;
        i += (size_t)w;
    }
    if (split == (size_t)-1) {
        if (name)
            CopyWideStringBounded(name, FILE_PATH_SIZE, path);
        if (folder)
            folder[0] = 0;
        return 0;
    }
    if (name)
        CopyWideStringBounded(name, FILE_PATH_SIZE, path + split + 1);
    if (folder) {
        size_t n = split < FILE_PATH_SIZE - 1 ? split : FILE_PATH_SIZE - 1;
        memcpy(folder, path, n * sizeof(wchar_t));
        folder[n] = 0;
    }
    return 0;
}

// The head form keeps a leading separator and whatever unit follows it, so "\\srv\x" gives
// "\\srv". The result counts units both written and consumed, which lets callers use it to advance
// through path.
static int CopyElementWide(const wchar_t *path, wchar_t *out, bool head)
{
    WideChars chars;
    int i = 0, n = 0;
    if (head && IsSep(path[0])) {
        out[n++] = path[0];
        i = 1;
        if (path[1]) {
            out[n++] = path[1];
            i = 2;
        }
    }
    while (path[i] && !IsSep(path[i])) {
        int w = chars.Width(path + i);
        if (n + w >= FILE_PATH_SIZE)
            break;
        for (int k = 0; k < w; k++)
            out[n++] = path[i + k];
        i += w;
    }
    out[n] = 0;
    return n;
}

int CopyFirstPathElementWide(const wchar_t *path, wchar_t *out) { return CopyElementWide(path, out, true); }
int CopyPathElementWide(const wchar_t *path, wchar_t *out) { return CopyElementWide(path, out, false); }

int MakeRelativePathWide(const wchar_t *filePath, const wchar_t *base, wchar_t *out)
{
    wchar_t full[FILE_PATH_SIZE], folder[FILE_PATH_SIZE], name[FILE_PATH_SIZE], fullBase[FILE_PATH_SIZE];
    wchar_t a[FILE_PATH_SIZE], b[FILE_PATH_SIZE];
    out[0] = 0;
    if (MakeFullPathWide(filePath, full, nullptr) != 0 || MakeFullPathWide(base, fullBase, nullptr) != 0)
        return -1;
    SplitPathWide(full, name, folder);
    size_t bl = Length(fullBase);
    if (bl > 0 && IsSep(fullBase[bl - 1]))
        fullBase[bl - 1] = 0;

    // Different first elements (drive or network head) share nothing, so the absolute path is
    // returned instead.
    int fi = CopyFirstPathElementWide(folder, a);
    int bi = CopyFirstPathElementWide(fullBase, b);
    if (WideStringsDiffer(a, b))
        return CopyWideStringBounded(out, FILE_PATH_SIZE, full) == 0 ? 0 : -1;
    // Skips the leading elements the two paths share. Example: file "C:\A\B\f.txt" with base
    // "C:\A\C" stops at "B" against "C" and builds "..\B\f.txt".
    for (;;) {
        while (IsSep(folder[fi]))
            fi++;
        while (IsSep(fullBase[bi]))
            bi++;
        if (!folder[fi] || !fullBase[bi])
            break;
        int fn = CopyPathElementWide(folder + fi, a);
        int bn = CopyPathElementWide(fullBase + bi, b);
        if (WideStringsDiffer(a, b))
            break;
        fi += fn;
        bi += bn;
    }
    // Collects the failures of every append: any overflow gives -1, with the appends that fit left
    // in out.
    int r = 0;
    for (;;) {
        while (IsSep(fullBase[bi]))
            bi++;
        if (!fullBase[bi])
            break;
        bi += CopyPathElementWide(fullBase + bi, b);
        r |= AppendWideStringBounded(out, FILE_PATH_SIZE, L"..\\");
    }
    while (IsSep(folder[fi]))
        fi++;
    if (folder[fi]) {
        r |= AppendWideStringBounded(out, FILE_PATH_SIZE, folder + fi);
        r |= AppendWideStringBounded(out, FILE_PATH_SIZE, L"\\");
    }
    r |= AppendWideStringBounded(out, FILE_PATH_SIZE, name);
    return r ? -1 : 0;
}

} // namespace Vornel
