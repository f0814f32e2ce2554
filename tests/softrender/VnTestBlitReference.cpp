/*
 * Computes, in plain per-channel integer arithmetic, the target pixels an unscaled blit should
 * produce, and moves pixel data between the model's arrays and engine images. RefBlitImage applies
 * the mode's parameter shortcuts, clips to the draw area and the blend image, and lets ChooseLoop
 * pick the loop the kernels would take. It then walks the rows: 16-bit add and subtract go two
 * pixels at a time, keyed copies test whole groups against the key pattern, and every other pixel
 * goes through DrawPixel. DrawPixel uses a special loop's own formula or GeneralForm, which blends
 * each channel, packs the result and, for modes 2 and 3, combines it with the target by a packed
 * add or subtract. The Setup functions, ReadBlitTarget and the seeded generators supply matching
 * engine images and test data.
 */
#include "VnTestBlitReference.h"

#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace VornelTest {

namespace {

// Floors for a positive divisor. C++ division truncates toward zero, so -7 / 2 would give -3; this
// gives -((7 + 1) / 2) = -4.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Bit position, largest value and bit count of each channel, indexed red, green, blue.
struct Layout {
    int shift[3], max[3], width[3]; // red, green, blue
};
const Layout LAYOUT16 = {{11, 5, 0}, {31, 63, 31}, {5, 6, 5}};
const Layout LAYOUT32 = {{16, 8, 0}, {255, 255, 255}, {8, 8, 8}};

// Kind 0 is 5-6-5; any other kind is read as 8-8-8 in the low three bytes.
const Layout &LayoutOf(int kind) { return kind == 0 ? LAYOUT16 : LAYOUT32; }
int Chan(int kind, uint32_t v, int c) { return (int)((v >> LayoutOf(kind).shift[c]) & LayoutOf(kind).max[c]); }

uint32_t Pack(int kind, const int ch[3])
{
    uint32_t v = 0;
    for (int c = 0; c < 3; c++)
        v |= (uint32_t)ch[c] << LayoutOf(kind).shift[c];
    return v;
}

// Brightness holds red in bits 16-23, green in 8-15 and blue in 0-7, so channel c sits at 16 - 8c.
int BrightByte(uint32_t bright, int c) { return (int)((bright >> (16 - 8 * c)) & 0xFF); }
bool White(uint32_t bright) { return (bright & 0xFFFFFF) == 0xFFFFFF; }
// White leaves the value as it is; otherwise it is scaled by byte/255 with truncation, e.g. byte
// 128 on blue 31 gives 128 * 31 / 255 = 15.
int Bright(uint32_t bright, int c, int v) { return White(bright) ? v : (int)(BrightByte(bright, c) * v / 255); }

// Packed add and subtract exactly as defined for each kind.
uint32_t PackedAdd(int kind, uint32_t u, uint32_t d, bool orStep)
{
    if (kind == 0) {
        // Bits 5 and 11, the lowest bits of green and red, are cleared first so that they, and bit
        // 16, catch the carry out of the channel below. c - (c >> 5) turns each carry into that
        // channel's all-ones mask, e.g. blue 31 + 1 sets bit 5 and 0x20 - 0x1 = 0x1F. orStep puts
        // the cleared bits back from either input.
        const uint32_t x = (u & 0xF7DF) + (d & 0xF7DF), c = x & 0x10820;
        return (x | (c - (c >> 5)) | (orStep ? ((u | d) & 0x0820) : 0)) & 0xFFFF;
    }
    // The same on bytes: bits 8 and 16 are cleared, bits 8, 16 and 24 catch carries, and c - (c >>
    // 8) fills a carried byte with 0xFF.
    const uint32_t x = (u & 0xFEFEFF) + (d & 0xFEFEFF), c = x & 0x1010100;
    return x | (c - (c >> 8)) | (orStep ? ((u | d) & 0x10100) : 0);
}

// Computes d - u per channel with floor 0. Guard bits set in d absorb each channel's borrow; a
// guard that survives marks a channel that stayed non-negative, and b - (b >> 5) keeps only those
// channels. For example, blue 3 - 5 gives 0x23 - 5 = 0x1E, whose bit 5 is clear, so blue becomes
// 0.
uint32_t PackedSubtract(int kind, uint32_t u, uint32_t d)
{
    if (kind == 0) {
        const uint32_t y = (d | 0x10820) - (u & 0xF7DF), b = y & 0x10820;
        return y & (b - (b >> 5)) & 0xFFFF;
    }
    const uint32_t y = (d | 0x1010100) - (u & 0xFEFEFF), b = y & 0x1010100;
    return y & (b - (b >> 8));
}

// Adds two 5-6-5 pixels packed in one word, the first in the low half, with per-channel
// saturation. Bit 16 is masked out of the high pixel's blue so it catches the low pixel's red
// carry. The high red's carry lands in bit 32 as k, and k << 27 makes c - e wrap to the fill 2^32
// - 2^27, i.e. bits 27-31.
uint32_t PairAdd(uint32_t p, uint32_t q)
{
    const uint64_t x64 = (uint64_t)(p & 0xF7DEF7DF) + (uint64_t)(q & 0xF7DEF7DF);
    const uint32_t k = (uint32_t)(x64 >> 32), x = (uint32_t)x64;
    const uint32_t c = x & 0x08210820, e = (c >> 5) | (k << 27);
    return x | (c - e);
}

uint32_t PairSubtract(uint32_t p, uint32_t q)
{
    // The high pixel's red has no guard bit inside 32 bits. A borrow out of the whole word shows
    // it went negative, and its mask 0xF8000000 is kept only when no borrow occurred.
    const uint64_t y64 = (uint64_t)(q | 0x08210820) - (uint64_t)(p & 0xF7DEF7DF);
    const bool borrow = (y64 >> 32) != 0;
    const uint32_t y = (uint32_t)y64, b = y & 0x08210820;
    return y & ((b - (b >> 5)) | (borrow ? 0 : 0xF8000000u));
}

// Treats all four bytes, the top byte included: add gives min(255, s + d), subtract gives max(0, d
// - s).
uint32_t SaturateBytes(uint32_t s, uint32_t d, bool add)
{
    uint32_t r = 0;
    for (int i = 0; i < 4; i++) {
        const int a = (int)((s >> (8 * i)) & 0xFF), b = (int)((d >> (8 * i)) & 0xFF);
        const int v = add ? std::min(255, a + b) : std::max(0, b - a);
        r |= (uint32_t)v << (8 * i);
    }
    return r;
}

// Mode 1 and its relatives over a weight of `factors` 8-bit factors (t, A)
// plus p: d + floor((x - d) * w * p / 2^(8 * (factors + 1))); without
// factors each kind has its own rounding.
int AlphaBlendChannel(int kind, int x, int d, int p, int64_t w, int factors)
{
    // Without weights the 16-bit form truncates toward zero while the 32-bit form floors. For x =
    // 0, d = 10, p = 128 both give 5: 10 + (-1280 / 255) and floor((-1280 + 2560) / 256).
    if (factors == 0)
        return kind == 0 ? d + p * (x - d) / 255 : (int)FloorDiv((int64_t)(x - d) * p + 256 * d, 256);
    // E.g. factors 1, x = 200, d = 100, w = 128, p = 255: floor(100 * 128 * 255 / 65536) = 49, so
    // 149.
    return d + (int)FloorDiv((int64_t)(x - d) * w * p, (int64_t)1 << (8 * (factors + 1)));
}

// One pixel by the general forms. a < 0: the opaque form; t < 0: no blend image.
uint32_t GeneralForm(int kind, int mode, int p, uint32_t bright, uint32_t s, uint32_t d, int a, int t)
{
    const bool alpha = a >= 0, blend = t >= 0;
    // factors counts the weights present and sets the power of 256 to divide by. w is their
    // product, taking 1 for an absent weight.
    const int factors = (int)alpha + (int)blend;
    const int64_t w = (alpha ? a : 1) * (int64_t)(blend ? t : 1);
    const Layout &lay = LayoutOf(kind);
    // A 32-bit target's top byte is kept for every mode except 2 and 3, which return early.
    const uint32_t extra = kind == 1 ? (d & 0xFF000000u) : 0;
    // The plain copy returns the source word unchanged, including a 32-bit source's fourth byte.
    if (mode == 0 && !alpha && !blend && White(bright))
        return kind == 0 ? (s & 0xFFFF) : s;
    int out[3];
    for (int c = 0; c < 3; c++) {
        const int sc = Chan(kind, s, c), dc = Chan(kind, d, c), max = lay.max[c], wd = lay.width[c];
        // Mode 10 inverts the source channel, e.g. 5-bit blue 7 becomes 24, before brightness is
        // applied.
        const int sb = Bright(bright, c, mode == 10 ? max - sc : sc);
        switch (mode) {
        case 0:
            out[c] = factors == 0 ? sb : dc + (int)FloorDiv((int64_t)(sb - dc) * w, (int64_t)1 << (8 * factors));
            break;
        case 1:
        case 10:
            out[c] = AlphaBlendChannel(kind, sb, dc, p, w, factors);
            break;
        case 11:
            if (kind == 0 && alpha && !blend && White(bright) && c == 1) {
                // For 16-bit green under alpha alone, the product sc * dc / 64 is kept 32 times
                // finer. The blend then divides by 2^21 = 32 * 2^16, so the value is floored once
                // rather than after the product.
                const int fine = (32 * sc) * (32 * dc) / 2048;
                out[c] = (int)FloorDiv((int64_t)2097152 * dc + (int64_t)(fine - 32 * dc) * a * p, 2097152);
            } else {
                // Any other mode-11 case multiplies source and target channel and shifts out the
                // channel width before blending toward d.
                out[c] = AlphaBlendChannel(kind, (sb * dc) / (1 << wd), dc, p, w, factors);
            }
            break;
        case 4:
            // Mode 4 ignores p: source times weights times target, all divided in one step.
            out[c] = (int)(((int64_t)sb * w * dc) / ((int64_t)1 << (wd + 8 * factors)));
            break;
        default: { // 2, 3: the source term
            int u;
            // The source term for add and subtract. 16-bit alpha-only applies alpha before
            // brightness, and 16-bit with a blend image divides by the weights before applying p /
            // 255; each branch truncates at a different point.
            if (kind == 0 && alpha && !blend)
                u = p * Bright(bright, c, sc * a / 256) / 255;
            else if (kind == 0 && blend)
                u = p * (int)((int64_t)sb * w / ((int64_t)1 << (8 * factors))) / 255;
            else if (factors == 0)
                u = p * sb / 255;
            else
                u = (int)((int64_t)sb * w * p / ((int64_t)1 << (8 * (factors + 1))));
            out[c] = u;
        }
        }
    }
    const uint32_t packed = Pack(kind, out);
    // Modes 2 and 3 return without the kept top byte.
    if (mode == 2)
        return PackedAdd(kind, packed, d, true);
    if (mode == 3)
        return PackedSubtract(kind, packed, d);
    return packed | extra;
}

// One entry per kind of kernel loop; GENERAL means the per-channel forms.
enum Loop { GENERAL, COPY, HALVE, LERP, PAIR_ADD, PAIR_SUB, ADD_NO_OR, SAT_ADD, SAT_SUB, SUB_PLAIN };

struct Ctx {
    const BlitRefSource &src;
    const BlitRefState &st;
    int mode, p;
    // Nonzero when the colour key is in use.
    int key;
    const BlitRefBlend *blend;
    // Null when no blend image is drawn with.
    bool runPath;
    Loop loop;
    bool patternKey; // compare with the low bits of the key pattern
    // The key repeated across 32 bits, as the group and pattern tests compare it.
    uint32_t pattern;
};

// Palette sources map the low byte through the palette; 16-bit words drop the alpha held in bits
// 16-23.
uint32_t ColourOf(const BlitRefSource &s, uint32_t raw)
{
    if (s.palette)
        return s.pal[raw & 0xFF];
    if (s.kind == 0)
        return raw & 0xFFFF;
    return raw;
}

int AlphaOf(const BlitRefSource &s, uint32_t raw) { return s.kind == 0 ? (int)((raw >> 16) & 0xFF) : (int)(raw >> 24); }

// Alpha sources are never keyed. The plain compare uses the whole key, so a 16-bit key of 0x1ABCD
// matches no pixel, while the pattern compare uses its low word 0xABCD.
bool Keyed(const Ctx &c, uint32_t raw)
{
    if (!c.key || c.src.alpha)
        return false;
    const uint32_t unit = c.src.palette ? raw & 0xFF : c.src.kind == 0 ? raw & 0xFFFF : raw;
    if (!c.patternKey)
        return unit == c.src.key;
    const uint32_t low = c.src.palette ? c.pattern & 0xFF : c.src.kind == 0 ? c.pattern & 0xFFFF : c.pattern;
    return unit == low;
}

// One pixel of a loop that is not a pair loop; returns false when left out.
bool DrawPixel(const Ctx &c, uint32_t raw, uint32_t &d, int t)
{
    const BlitRefSource &s = c.src;
    const uint32_t colour = ColourOf(s, raw);
    const int a = s.alpha ? AlphaOf(s, raw) : 255;
    // Modes 4 and 11 still draw alpha-0 pixels, since they compute with a = 0.
    const bool skipsZero = c.mode != 4 && c.mode != 11;
    if (c.runPath) {
        // The run path decides by pixel class whether or not the colour key is on: alpha 0, or a
        // unit equal to the key.
        const bool transparent = s.alpha ? a == 0 : (s.palette ? raw & 0xFF : colour) == s.key;
        if (transparent)
            return false;
        d = GeneralForm(s.kind, c.mode, c.p, c.st.bright, colour, d, (s.alpha && a != 255) ? a : -1, t);
        return true;
    }
    switch (c.loop) {
    case COPY:
        if (Keyed(c, raw))
            return false;
        d = colour;
        return true;
    case HALVE:
        if (Keyed(c, raw))
            return false;
        // Halves each channel with a shift; the masks drop the bit shifted in from the next
        // channel. Both halves are floored, so the sum never overflows a channel.
        d = s.kind == 0 ? ((colour >> 1) & 0x7BEF) + ((d >> 1) & 0x7BEF)
                        : ((colour >> 1) & 0x7F7F7F) + ((d >> 1) & 0x7F7F7F);
        return true;
    case LERP: {
        if (Keyed(c, raw))
            return false;
        // LERP is reached only for 16-bit sources. i runs from 0 to 63; p = 160 gives i = 40, so
        // blue 31 over 0 becomes 40 * 31 / 63 = 19.
        const int i = c.p >> 2;
        int out[3];
        for (int ch = 0; ch < 3; ch++)
            out[ch] = (i * Chan(0, colour, ch) + (63 - i) * Chan(0, d, ch)) / 63;
        d = Pack(0, out);
        return true;
    }
    case ADD_NO_OR:
        if (Keyed(c, raw))
            return false;
        d = PackedAdd(s.kind, colour, d, false);
        return true;
    case SAT_ADD:
    case SAT_SUB:
        if (Keyed(c, raw))
            return false;
        d = SaturateBytes(colour, d, c.loop == SAT_ADD);
        return true;
    case SUB_PLAIN:
        if (Keyed(c, raw))
            return false;
        d = PackedSubtract(s.kind, colour, d);
        return true;
    default:
        break;
    }
    if (!s.alpha) {
        if (Keyed(c, raw))
            return false;
        d = GeneralForm(s.kind, c.mode, c.p, c.st.bright, colour, d, -1, t);
        return true;
    }
    int form = a; // -1: opaque
    // With the key on, alpha 0 is skipped and alpha 255 takes the opaque form. Without it, the
    // alpha weights every pixel, 0 and 255 included, except for a plain mode-0 copy.
    if (c.key) {
        if (a == 0 && skipsZero)
            return false;
        if (a == 255)
            form = -1;
    } else if (c.mode == 0 && !c.blend && White(c.st.bright)) {
        form = -1;
    }
    d = GeneralForm(s.kind, c.mode, c.p, c.st.bright, colour, d, form, t);
    return true;
}

Loop ChooseLoop(const Ctx &c, bool &patternKey)
{
    const BlitRefSource &s = c.src;
    // Special loops need no blend image, white brightness and a palette or non-alpha source; the
    // run path always uses the general forms.
    const bool plain = !c.blend && White(c.st.bright) && (s.palette || !s.alpha);
    patternKey = false;
    if (c.runPath || !plain)
        return GENERAL;
    // 16-bit special loops and 32-bit palette special loops use the pattern.
    patternKey = s.kind == 0 || s.palette;
    switch (c.mode) {
    case 0:
        return COPY;
    case 1:
        if (c.p == 128)
            return HALVE;
        if (s.kind == 0)
            return LERP;
        break;
    case 2:
        if (c.p == 255)
            return s.kind == 0 ? PAIR_ADD : c.st.mmx ? SAT_ADD : ADD_NO_OR;
        break;
    case 3:
        if (c.p == 255)
            return s.kind == 0 ? PAIR_SUB : c.st.mmx ? SAT_SUB : SUB_PLAIN;
        break;
    default:
        break;
    }
    // Modes and parameters without a special loop fall back to the general forms and the plain key
    // compare.
    patternKey = false;
    return GENERAL;
}

} // namespace

uint32_t RefPixelForm(int kind, int mode, int p, uint32_t bright, uint32_t s, uint32_t d, int a, int t)
{
    return GeneralForm(kind, mode, p, bright, s, d, a, t);
}

// Nothing is drawn when source and target kinds differ.
void RefBlitImage(BlitRefTarget &target, const BlitRefSource &source, int x, int y, int useColourKey,
                  const BlitRefBlend *blend, const BlitRefState &st, bool runPath)
{
    if (source.kind != target.kind)
        return;
    int mode = st.mode;
    const int p = st.param;
    // Mode 1 at full strength draws as a copy; modes 1 and 2 at zero, and mode 3 at zero for a
    // direct source, draw nothing; modes 5-9 and those outside 0-11 are ignored.
    if (mode == 1 && p == 255)
        mode = 0;
    if ((mode == 1 || mode == 2) && p == 0)
        return;
    if (mode == 3 && p == 0 && !source.palette)
        return;
    if (mode < 0 || (mode > 4 && mode < 10) || mode > 11)
        return;
    int w = source.width, h = source.height;
    if (blend) {
        w = std::min(w, blend->width);
        h = std::min(h, blend->height);
    }
    // E.g. x = -2, width 5, draw area 0 to 10: L = 0, R = 3, and columns start at source column 2.
    const int L = std::max(x, st.left), R = std::min(x + w, st.right);
    const int T = std::max(y, st.top), B = std::min(y + h, st.bottom);
    if (L >= R || T >= B)
        return;

    Ctx c{source, st, mode, p, useColourKey, blend, runPath, GENERAL, false, 0};
    const uint32_t k = source.key;
    // A palette key k fills four bytes, a 16-bit key two halves, so a group of key-coloured units
    // equals the pattern.
    c.pattern = source.palette ? (k | k << 8 | k << 16 | k << 24) : source.kind == 0 ? (k | k << 16) : k;
    c.loop = ChooseLoop(c, c.patternKey);
    // Groups of four indices or two words are skipped whole when they
    // equal the key pattern.
    const int group = (c.loop == COPY && c.key && (source.palette || source.kind == 0)) ? (source.palette ? 4 : 2) : 1;

    for (int ty = T; ty < B; ty++) {
        const int sy = ty - y;
        auto raw = [&](int tx) { return source.At(tx - x, sy); };
        // Blend weights are read at source coordinates through the tone table; -1 marks no blend
        // image.
        auto tone = [&](int tx) { return blend ? (int)blend->tone[blend->v[(size_t)sy * blend->width + (tx - x)]] : -1; };
        int tx = L;
        if (c.loop == PAIR_ADD || c.loop == PAIR_SUB) {
            const bool add = c.loop == PAIR_ADD;
            // Pairs start at L. The first pixel of each pair goes in the low half-word, as PairAdd
            // and PairSubtract expect.
            for (; tx + 1 < R; tx += 2) {
                const bool k1 = Keyed(c, raw(tx)), k2 = Keyed(c, raw(tx + 1));
                const uint32_t s1 = ColourOf(source, raw(tx)), s2 = ColourOf(source, raw(tx + 1));
                uint32_t &d1 = target.At(tx, ty), &d2 = target.At(tx + 1, ty);
                if (!k1 && !k2) {
                    const uint32_t r = add ? PairAdd(s1 | s2 << 16, d1 | d2 << 16) : PairSubtract(s1 | s2 << 16, d1 | d2 << 16);
                    d1 = r & 0xFFFF;
                    d2 = r >> 16;
                } else if (!k1) {
                    // With one pixel of a pair keyed, the other is combined alone, without the
                    // or-step.
                    d1 = add ? PackedAdd(0, s1, d1, false) : PackedSubtract(0, s1, d1);
                } else if (!k2) {
                    d2 = add ? PackedAdd(0, s2, d2, false) : PackedSubtract(0, s2, d2);
                }
            }
            // An odd width leaves one last pixel, handled alone.
            if (tx < R && !Keyed(c, raw(tx))) {
                uint32_t &d1 = target.At(tx, ty);
                const uint32_t s1 = ColourOf(source, raw(tx));
                d1 = add ? PackedAdd(0, s1, d1, false) : PackedSubtract(0, s1, d1);
            }
            continue;
        }
        for (; group > 1 && tx + group <= R; tx += group) {
            // Groups are aligned to L, not to the source. Pixel g goes in bits g * 32 / group,
            // i.e. bytes 0-3 or halves 0-1. A group that is not all key is still drawn per pixel,
            // and Keyed skips its keyed units.
            uint32_t packed = 0;
            for (int g = 0; g < group; g++)
                packed |= (raw(tx + g) & (source.palette ? 0xFFu : 0xFFFFu)) << (g * 32 / group);
            if (packed == c.pattern)
                continue;
            for (int g = 0; g < group; g++)
                DrawPixel(c, raw(tx + g), target.At(tx + g, ty), tone(tx + g));
        }
        // Pixels after the last whole group, or all of them when groups are not used.
        for (; tx < R; tx++)
            DrawPixel(c, raw(tx), target.At(tx, ty), tone(tx));
    }
}

} // namespace VornelTest

namespace VornelTest {

namespace {

// Class 0 is transparent (alpha 0 or the key), 1 is opaque (alpha 255 or not the key), and 2 is
// partial alpha.
int ClassOf(const BlitRefSource &s, uint32_t raw)
{
    if (s.alpha) {
        const int a = AlphaOf(s, raw);
        return a == 0 ? 0 : a == 255 ? 1 : 2;
    }
    const uint32_t unit = s.palette ? raw & 0xFF : s.kind == 0 ? raw & 0xFFFF : raw;
    return unit == s.key ? 0 : 1;
}

// A 16-bit alpha source keeps its alpha in a third byte, so it takes four bytes like a 32-bit
// pixel.
int SourceBytes(const BlitRefSource &s) { return s.palette ? 1 : (s.kind == 1 || s.alpha) ? 4 : 2; }

} // namespace

std::vector<uint8_t> BuildRunCodes(const BlitRefSource &source)
{
    std::vector<uint8_t> codes;
    for (int y = 0; y < source.height; y++) {
        for (int x = 0; x < source.width;) {
            const int cls = ClassOf(source, source.At(x, y));
            int n = 1;
            while (x + n < source.width && n < 64 && ClassOf(source, source.At(x + n, y)) == cls)
                n++;
            // Each code holds the class in the top two bits and the run length minus one in the
            // low six. Seventy opaque pixels give 127, then 69.
            codes.push_back((uint8_t)(cls * 64 + n - 1));
            x += n;
        }
        // 192 ends each row; a run code never reaches it, since class 2 runs end at 191.
        codes.push_back(192);
    }
    return codes;
}

// ASSERT_ failures return from this function early, leaving the image partly set up.
void SetupBlitSource(Vornel::MEMIMG &img, const BlitRefSource &source, bool withRuns)
{
    img = Vornel::MEMIMG{};
    ASSERT_EQ(0, Vornel::SetupMemImage(&img, source.width, source.height, -1, source.key, source.kind,
                                       source.palette, source.alpha, withRuns, nullptr));
    Vornel::MemImageBody *body = img.Body;
    const int bytes = SourceBytes(source);
    ASSERT_EQ(bytes, body->Format->bytesPerPixel);
    for (int y = 0; y < source.height; y++)
        for (int x = 0; x < source.width; x++) {
            const uint32_t v = source.At(x, y);
            // Copies the first bytesPerPixel bytes of each model word, row by row, at the body's
            // pitch.
            memcpy(img.Pixels + (ptrdiff_t)y * body->Pitch + (ptrdiff_t)x * bytes, &v, bytes);
        }
    if (source.palette) {
        const int entry = source.kind == 0 ? 2 : 4;
        for (int i = 0; i < 256; i++)
            memcpy(body->PaletteBlock + i * entry, &source.pal[i], entry);
        body->PaletteCount = 256;
    }
    if (withRuns) {
        const std::vector<uint8_t> codes = BuildRunCodes(source);
        // Each row takes at most width codes plus its end mark, so this checks the codes fit the
        // table's width + 5 bytes per row.
        ASSERT_LE(codes.size(), (size_t)(source.width + 5) * source.height);
        memcpy(body->RunTable, codes.data(), codes.size());
        body->RunTableValid = 1;
    }
}

// The target is set up with no key, palette, alpha or run table.
void SetupBlitTarget(Vornel::MEMIMG &img, const BlitRefTarget &target)
{
    img = Vornel::MEMIMG{};
    ASSERT_EQ(0, Vornel::SetupMemImage(&img, target.width, target.height, -1, 0, target.kind, 0, 0, 0, nullptr));
    const int bytes = target.kind == 0 ? 2 : 4;
    for (int y = 0; y < target.height; y++)
        for (int x = 0; x < target.width; x++)
            memcpy(img.Pixels + (ptrdiff_t)y * img.Body->Pitch + (ptrdiff_t)x * bytes,
                   &target.px[(size_t)y * target.width + x], bytes);
}

// One weight byte per pixel, rows laid out at the image's pitch.
void SetupBlitBlend(Vornel::MEMIMG &img, const BlitRefBlend &blend)
{
    img = Vornel::MEMIMG{};
    ASSERT_EQ(0, Vornel::SetupMemImage(&img, blend.width, blend.height, -1, 0, Vornel::MEMIMG_KIND_ALPHA8, 0, 0, 0,
                                       nullptr));
    for (int y = 0; y < blend.height; y++)
        memcpy(img.Pixels + (ptrdiff_t)y * img.Body->Pitch, &blend.v[(size_t)y * blend.width], blend.width);
}

// Reverses SetupBlitTarget; a 16-bit pixel's upper half reads as zero.
BlitRefTarget ReadBlitTarget(const Vornel::MEMIMG &img)
{
    const int kind = img.Body->Kind, bytes = kind == 0 ? 2 : 4;
    BlitRefTarget t{kind, img.Width, img.Height, std::vector<uint32_t>((size_t)img.Width * img.Height)};
    for (int y = 0; y < img.Height; y++)
        for (int x = 0; x < img.Width; x++) {
            uint32_t v = 0;
            memcpy(&v, img.Pixels + (ptrdiff_t)y * img.Body->Pitch + (ptrdiff_t)x * bytes, bytes);
            t.At(x, y) = v;
        }
    return t;
}

namespace {

// A linear congruential step with an xor-shift of 15, so its sequence differs from TestRng's shift
// of 16.
struct Rng {
    uint32_t s;
    uint32_t Next()
    {
        s = s * 1664525u + 1013904223u;
        return s ^ (s >> 15);
    }
};

} // namespace

BlitRefSource MakeRandomBlitSource(int kind, bool palette, bool alpha, uint32_t seed, int w, int h)
{
    Rng rng{seed};
    BlitRefSource s{kind, palette, alpha, w, h, {}, {}, 0};
    const uint32_t colourMask = kind == 0 ? 0xFFFF : 0xFFFFFFFF;
    if (s.palette) {
        for (int i = 0; i < 256; i++)
            s.pal.push_back(kind == 0 ? rng.Next() & 0xFFFF : rng.Next() & 0x00FFFFFF);
        s.key = rng.Next() & 0xFF;
    } else {
        s.key = rng.Next() & colourMask;
    }
    for (int i = 0; i < w * h; i++) {
        // pick 0 uses the key or alpha 0 and pick 1 alpha 255, about a quarter each. For 32-bit
        // direct sources, pick 1 differs from the key in byte 3 only, which checks that key
        // compares include that byte.
        const uint32_t r = rng.Next(), pick = rng.Next() % 4;
        uint32_t v;
        if (s.palette)
            v = pick == 0 ? s.key : r & 0xFF;
        else if (!s.alpha)
            v = pick == 0 ? s.key : (kind == 1 && pick == 1) ? (s.key ^ 0x01000000) : r & colourMask;
        else if (kind == 0)
            v = (r & 0xFF00FFFF) | (uint32_t)(pick == 0 ? 0 : pick == 1 ? 255 : (rng.Next() & 0xFF)) << 16;
        else
            v = (r & 0x00FFFFFF) | (uint32_t)(pick == 0 ? 0 : pick == 1 ? 255 : (rng.Next() & 0xFF)) << 24;
        s.raw.push_back(v);
    }
    return s;
}

BlitRefTarget MakeRandomBlitTarget(int kind, int w, int h, uint32_t seed)
{
    Rng rng{seed};
    BlitRefTarget t{kind, w, h, {}};
    for (int i = 0; i < w * h; i++)
        t.px.push_back(kind == 0 ? rng.Next() & 0xFFFF : rng.Next());
    return t;
}

BlitRefBlend MakeRandomBlitBlend(uint32_t seed, int w, int h)
{
    Rng rng{seed};
    BlitRefBlend b{w, h, {}, Vornel::BlendImageToneTable};
    for (int i = 0; i < w * h; i++)
        b.v.push_back((uint8_t)rng.Next());
    return b;
}

BlitRefSource MakeSweepSource(int kind, bool palette, bool alpha, uint32_t seed, int width, int height)
{
    BlitRefSource s = MakeRandomBlitSource(kind, palette, alpha, seed, width, height);
    if (alpha) {
        // The seed is altered so the alpha draws do not repeat the colour stream.
        TestRng rng{seed ^ 0x5A5A};
        const uint32_t picks[] = {0, 1, 128, 254, 255};
        for (uint32_t &raw : s.raw) {
            // Each listed alpha comes up one time in six; the remaining sixth is random.
            const uint32_t r = rng.Next() % 6, a = r < 5 ? picks[r] : rng.Next() & 0xFF;
            raw = kind == 0 ? (raw & 0xFF00FFFF) | a << 16 : (raw & 0x00FFFFFF) | a << 24;
        }
    }
    return s;
}

} // namespace VornelTest
