// Vornel core services: log file, tracked memory, fatal stop, console,
// string and number helpers, random numbers, maths, ring buffer and lists.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Vornel {

// ---- Handles shared by every subsystem -------------------------------------
// A HandleId is bit 31 clear, the kind in bits 27-30, an 11-bit check number
// in bits 16-26 and the slot in bits 0-15; -1 means no handle or failure.
typedef int32_t HandleId;

enum HandleKind {
    HANDLEKIND_IMAGE = 1, // model data shares this kind
    HANDLEKIND_SOUND = 2,
    HANDLEKIND_MOVIE = 3,
    HANDLEKIND_FONT = 4,
    HANDLEKIND_MASK = 5,
    HANDLEKIND_NETWORK = 6,
    HANDLEKIND_TEXTENTRY = 7,
    HANDLEKIND_MIDI = 8,
    HANDLEKIND_LIGHT = 9,
    HANDLEKIND_MODEL = 10,
    HANDLEKIND_SOFTIMAGE = 11,
    HANDLEKIND_SHADER = 12,
    HANDLEKIND_SOFTSOUND = 13,
};

inline HandleId MakeHandleId(int kind, int check, int slot)
{
    return (HandleId)(((uint32_t)(kind & 0xF) << 27) | ((uint32_t)(check & 0x7FF) << 16) |
                      (uint32_t)(slot & 0xFFFF));
}
inline int HandleKindOf(HandleId h) { return (int)(((uint32_t)h >> 27) & 0xF); }
inline int HandleCheckOf(HandleId h) { return (int)(((uint32_t)h >> 16) & 0x7FF); }
inline int HandleSlotOf(HandleId h) { return (int)((uint32_t)h & 0xFFFF); }

// ---- String, number, random, ring buffer, list and maths helpers -----------
// (section owned by the core-helpers work)

// Double-byte tests. CharSetCode: 1 Shift-JIS, 2 Hangul, 3 Big5, 4 GB.
int IsLeadByteForCharSet(const char *byte, int32_t charSet);
// Bytes in the character at text, 1 or 2: a lead byte right before the
// terminator counts alone, so walks never step over the NUL.
int CharWidthAt(const char *text, int32_t charSet);
int ClassifyByteAt(const char *text, int32_t index, int32_t charSet);
int ClassifyPathByteAt(const char *text, int32_t index, int32_t charSet);
int IsUtf16LeadSurrogate(uint16_t unit);
int ClassifyWideUnitAt(const wchar_t *text, int32_t index);

// String helpers. The plain forms check nothing: callers pass destinations
// large enough. Paths, archive names and file data go through the Bounded
// forms, which take the destination size in units (terminator included),
// always terminate (size > 0) and return 0, or -1 when the text was cut.
const char *CopyString(char *dst, const char *src);          // -> src's NUL
const wchar_t *CopyWideString(wchar_t *dst, const wchar_t *src);
char *CopyStringN(char *dst, const char *src, int32_t count); // writes <= count + 1
wchar_t *CopyWideStringN(wchar_t *dst, const wchar_t *src, int32_t count);
const wchar_t *AppendWideString(wchar_t *dst, const wchar_t *src);
int32_t WideStringLength(const wchar_t *text);
int CopyStringBounded(char *dst, int32_t dstSize, const char *src);
int CopyWideStringBounded(wchar_t *dst, int32_t dstSize, const wchar_t *src);
int AppendStringBounded(char *dst, int32_t dstSize, const char *src);
int AppendWideStringBounded(wchar_t *dst, int32_t dstSize, const wchar_t *src);

// Compares tell equal (0) from different (1) only.
int StringsDiffer(const char *a, const char *b);
int WideStringsDiffer(const wchar_t *a, const wchar_t *b);
int PrefixDiffers(const char *a, const char *b, int32_t count);

// Double-byte aware scans over the engine's character set.
const char *FindCharMultiByte(const char *text, int ch);
inline char *FindCharMultiByte(char *text, int ch)
{
    return const_cast<char *>(FindCharMultiByte(static_cast<const char *>(text), ch));
}
char *UpperCaseAsciiMultiByte(char *text); // -> text's NUL

// printf-style formatting. The wide forms follow the Windows convention:
// %s takes a wide string there, %hs a narrow one (%ls is wide in both).
#ifdef __MINGW_PRINTF_FORMAT
#define VN_PRINTF_LIKE(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#else
#define VN_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#endif
int FormatText(char *buffer, const char *format, ...) VN_PRINTF_LIKE(2, 3);
int FormatTextV(char *buffer, const char *format, __builtin_va_list args);
int FormatWideText(wchar_t *buffer, const wchar_t *format, ...);
int FormatWideTextV(wchar_t *buffer, const wchar_t *format, __builtin_va_list args);
// Bounded forms: the count written, or -1 when the text was cut (the buffer
// then holds the terminated start of it).
int FormatTextBounded(char *buffer, int32_t size, const char *format, ...) VN_PRINTF_LIKE(3, 4);
int FormatTextBoundedV(char *buffer, int32_t size, const char *format, __builtin_va_list args);
int FormatWideTextBounded(wchar_t *buffer, int32_t size, const wchar_t *format, ...);
int FormatWideTextBoundedV(wchar_t *buffer, int32_t size, const wchar_t *format,
                           __builtin_va_list args);
char *IntToText(int32_t value, char *buffer, int32_t base); // base 2..36
int IsHighSurrogate(uint16_t unit);

// A local date and time of day, as the clock, file times and the log use it.
struct DateTimeRecord {
    int year, month, day, hour, minute, second;
};

// Memory blocks (counts >= 0). CopyBytes also handles a destination below
// the source; any other overlap needs MoveBytes.
void FillBytes(void *dst, int32_t value, int32_t count);
uint32_t FillDwords(void *dst, uint32_t value, int32_t count);
int BytesDiffer(const void *a, const void *b, int32_t count);
void *CopyBytes(void *dst, const void *src, int32_t count);
void *MoveBytes(void *dst, const void *src, int32_t count);

// Numbers. The int conversions truncate whatever the rounding mode; NaN and
// values outside the 32-bit range give INT32_MIN.
int32_t AbsInt(int32_t value);
float AbsFloat(float value);
int32_t FloatToInt(float value);
int32_t DoubleToInt(double value);
float SqrtFloat(float value);
void SinCosFloat(float angle, float *outSin, float *outCos);
float PowFloat(float x, float y);
float Atan2Float(float y, float x);
float AcosClamped(float x);
// The x87 control word. The maths helpers above run the C library at 53-bit
// precision whatever the caller's word, and give it back unchanged.
uint16_t ReadX87ControlWord();
void WriteX87ControlWord(uint16_t word);
// 64-bit values as uint64_t, 128-bit values as four 32-bit words, lowest
// first. A zero divisor gives 0.
void MultiplyU64To128(const uint64_t *a, const uint64_t *b, uint32_t *out128);
void DivideU128ByU64(const uint32_t *numerator128, const uint64_t *divisor, uint64_t *out);

// The process heap under the tracked allocator.
void *ProcessHeapAlloc(size_t size);
// Large blocks come as fresh pages the system has cleared: no pass over them.
void *ProcessHeapAllocZero(size_t size);
void *ProcessHeapReAllocZero(void *block, size_t size);
int ProcessHeapFree(void *block);

// Random numbers: one process-wide Mersenne Twister, not thread-safe. A draw
// before any seeding seeds with 4357 first.
void SeedRandom32(uint32_t seed);
uint32_t NextRandom32();
int32_t RandomUpTo(int32_t n); // 0..n inclusive, n >= 0
int CpuHasMmx();
void RefillRandom32();    // takes the MMX path when the seeding chose it
void RefillRandom32Mmx(); // same results as the plain path

// Growable byte ring. An all-zero record is an empty ring. Owners write by
// ReserveRingBuffer, then copying at writePos (wrapping at capacity) and
// adding to held; WriteRingBuffer does exactly that.
struct RingBuffer {
    uint8_t *storage; // tracked allocation, null until the first growth
    int32_t readPos;
    int32_t writePos;
    int32_t held;
    int32_t capacity;
};
int ResetRingBuffer(RingBuffer *ring);
int ReleaseRingBuffer(RingBuffer *ring);
int ReadRingBuffer(RingBuffer *ring, void *dst, int32_t count, int peek);
int ReserveRingBuffer(RingBuffer *ring, int32_t count);
int WriteRingBuffer(RingBuffer *ring, const void *src, int32_t count);

// Doubly linked list between two sentinels (value -1). Walk from head.next
// until a node whose next is null.
struct LinkNode {
    int32_t value;
    void *record;
    LinkNode *previous;
    LinkNode *next;
};
int InitLinkList(LinkNode *head, LinkNode *tail);
int InsertLinkNode(LinkNode *after, LinkNode *node, int32_t value, void *record);
int RemoveLinkNode(LinkNode *node);

// Vectors and 4x4 matrices, row vectors on the left: element 4r + c, the
// translation in elements 12-14 (Direct3D 9's order). Destinations come
// first and may alias an input.
struct Vector3 {
    float x, y, z;
};
struct Matrix4 {
    float m[16];
};
extern const Matrix4 Mat4Identity;
int Mat4SetIdentity(Matrix4 *out);
int Mat4Multiply(Matrix4 *out, const Matrix4 *a, const Matrix4 *b); // null out: nothing
Matrix4 *Mat4MultiplyValues(Matrix4 *out, Matrix4 a, Matrix4 b);
int Mat4Transpose(Matrix4 *out, const Matrix4 *m);
int Mat4Invert(Matrix4 *out, const Matrix4 *m); // -1: |determinant| < 1e-7
int Mat4LookAt(Matrix4 *out, const Vector3 *eye, const Vector3 *target, const Vector3 *up);
// aspect is height / width; below 0 takes the screen size setting. -1 on
// degenerate input, out untouched.
// The screen size setting comes from the graphics layer through this hook;
// unset, the screen counts as 640 x 480. The window below graphics reads it too.
struct ScreenSizeHooks {
    int (*ScreenSizeSetting)(int *width, int *height);
};
extern ScreenSizeHooks g_ScreenSizeHooks;
void ReadScreenSizeSetting(int *width, int *height);
int Mat4PerspectiveFov(Matrix4 *out, float fov, float nearZ, float farZ, float aspect);
int Mat4Orthographic(Matrix4 *out, float size, float nearZ, float farZ, float aspect);
int Mat4Viewport(Matrix4 *out, float centreX, float centreY, float width, float height);
int Mat4Scaling(Matrix4 *out, float sx, float sy, float sz);
int Mat4Translation(Matrix4 *out, float tx, float ty, float tz);
int Mat4RotationXYZ(Matrix4 *out, float angleX, float angleY, float angleZ);
Matrix4 Mat4RotationZ(float angle);
Matrix4 Mat4FromRows3x4(float e0, float e1, float e2, float e3, float e4, float e5, float e6,
                        float e7, float e8, float e9, float e10, float e11);
int Vec3Add(Vector3 *out, const Vector3 *a, const Vector3 *b);
int Vec3Sub(Vector3 *out, const Vector3 *a, const Vector3 *b);
int Vec3Cross(Vector3 *out, const Vector3 *a, const Vector3 *b);
float Vec3Dot(const Vector3 *a, const Vector3 *b);
int Vec3Normalize(Vector3 *out, const Vector3 *v); // no zero-length test
Vector3 Vec3NormalizeOf(float x, float y, float z);
float Vec3Length(float x, float y, float z); // 0 when the square is below 1e-7
int Vec3TransformPoint(Vector3 *out, const Vector3 *v, const Matrix4 *m);

// Integer rectangle, right and bottom exclusive (the RECT layout). The clip
// is applied edge by edge; the caller tests the result for emptiness.
struct V_RECT {
    int32_t left, top, right, bottom;
};
int IntersectRectInPlace(V_RECT *rect, const V_RECT *clip);
// Any rectangle record with the same four fields (RECT among them).
template <class R> inline int IntersectRectInPlace(R *rect, const R *clip)
{
    V_RECT r = {(int32_t)rect->left, (int32_t)rect->top, (int32_t)rect->right, (int32_t)rect->bottom};
    const V_RECT c = {(int32_t)clip->left, (int32_t)clip->top, (int32_t)clip->right,
                      (int32_t)clip->bottom};
    IntersectRectInPlace(&r, &c);
    rect->left = r.left;
    rect->top = r.top;
    rect->right = r.right;
    rect->bottom = r.bottom;
    return 0;
}

// ---- Log file, tracked memory, fatal stop, console --------------------------
// (section owned by the core-spine work)

// On-screen console's record (font/ draws it): 80 lines of 255 bytes drawn
// over the frame while shown.
enum { CONSOLE_LINE_COUNT = 80, CONSOLE_LINE_BYTES = 255 };
struct ConsoleRecord {
    int32_t Started;
    HandleId Font;         // -1 when none
    int32_t FontGone;      // 1: make the font (again) on the next use
    int32_t Column;        // bytes used in the current line
    int32_t CurrentLine;   // 0..79
    char Lines[CONSOLE_LINE_COUNT][CONSOLE_LINE_BYTES];
    int32_t Shown;
    int32_t LineHeight;    // pixels, also the font size
    int32_t TabWidth;      // blanks per tab
    int32_t LinePixelWidth;
};

// Log file "Log.txt" in the start-up folder. Every writer returns -1 so that
// failure paths can return the writer's result as their own.
int CreateLogFile();
int EndLogFile();
int AppendLog(const char *text);
int AppendLogText(const char *text);
int AppendLogFormat(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
int AppendLogTextFormat(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
int AppendLogWide(const wchar_t *text);
int AppendLogFormatWide(const wchar_t *format, ...);
int IndentLog();
int UnindentLog();
int SetLogFileEnabled(int enabled);

// Header in front of every tracked block: the field block, then its shadow
// copy (compared by CheckAllocations), padded to a multiple of 16 bytes.
struct AllocHeader {
    char Name[16];      // last 15 characters of the source name
    uint16_t Id;        // running allocation number
    uint16_t Line;      // source line, 65535 for -1
    int32_t Size;       // size the caller asked for
    AllocHeader *Next;  // next older block, or the end node
    AllocHeader *Prev;  // next newer block, null for the newest
    unsigned char Shadow[24 + 2 * sizeof(void *)];
};
enum { ALLOC_FIELD_BYTES = 24 + 2 * sizeof(void *) };
static_assert(sizeof(AllocHeader) == 2 * ALLOC_FIELD_BYTES && sizeof(AllocHeader) % 16 == 0,
              "tracked blocks keep 16-byte alignment on both builds");

void *TrackedAlloc(int size, const char *sourceName, int line);
void *TrackedAllocZero(int size, const char *sourceName, int line);
void *TrackedRealloc(void *memory, int size, const char *sourceName, int line);
void TrackedFree(void *memory);
void DumpAllocations();
int CheckAllocations();
int LogAllocRecord(const AllocHeader *header);
int LogAllocTotals();

// Fatal stop: logs the reason, runs the shut-down sequence, ends the process
// with exit code -1.
[[noreturn]] void AbortWithLog(const char *text);
[[noreturn]] void AbortWithLogFormat(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));

} // namespace Vornel
