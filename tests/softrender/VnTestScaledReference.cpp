/*
 * Reference software model of a scaled image blit. RefBlitScaled rejects unusable requests and
 * maps each clipped target pixel back to a source pixel through a 16.16 ratio. It then blends that
 * pixel into the target with a per-channel kernel, either Pixel16 for 5-6-5 pixels or Pixel32 for
 * 8-bit channels. Same-size, unmirrored requests go to RefBlitImage instead. DrawnMode first folds
 * parameter shortcuts into the mode. Weights then carries the optional tone factor (from the blend
 * map) and alpha factor into the kernels, which combine them with p and the bright colour.
 */
#include "VnTestScaledReference.h"

#include <algorithm>

namespace VornelTest {

namespace {

// Rounds toward negative infinity for positive b: FloorDiv(-3, 2) = -(4 / 2) = -2, where plain
// division gives -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Scales b by a out of 255 with truncation, e.g. PT(128, 200) = 25600 / 255 = 100.
int PT(int a, int b) { return a * b / 255; }
int SPT(int p, int x) { return p * x / 255; } // toward zero

// Only the low 24 bits count; the top byte is ignored.
bool White(uint32_t bright) { return (bright & 0xFFFFFF) == 0xFFFFFF; }
int BrightByte(uint32_t bright, int c) { return (int)((bright >> (16 - 8 * c)) & 0xFF); } // 0 red, 1 green, 2 blue

// Which weights take part in one drawn pixel.
struct Weights {
    // Each weight that is present acts as one factor out of 256, so two present weights mean a
    // 16-bit shift in the kernels.
    bool tone, alpha;
    int t, a;
};

// ---- 16-bit kernels ----

const int SHIFT16[3] = {11, 5, 0}, WIDTH16[3] = {5, 6, 5}, MAX16[3] = {31, 63, 31};

int Ch16(uint32_t v, int c) { return (int)((v >> SHIFT16[c]) & MAX16[c]); }

uint32_t SaturatedAdd565(uint32_t q, uint32_t d)
{
    // Per-field saturating add: the carry bits collected in carries are spread into a fill mask by
    // subtracting their shifted copy, and OR-ing that mask forces overflowing fields to all ones.
    const uint32_t sum = (q & 0xF7DF) + (d & 0xF7DF), carries = sum & 0x10820;
    const uint32_t fill = (carries - (carries >> 5)) & 0xFFFF;
    return (fill | sum | ((d | q) & 0x0820)) & 0xFFFF;
}

uint32_t SaturatedSubtract565(uint32_t q, uint32_t d)
{
    // Guard bits are set above each field of d; guards that survive the subtraction keep their
    // field in the mask, while borrowed guards clear an underflowing field to zero.
    const uint32_t diff = (d | 0x10820) - (q & 0xF7DF), guards = diff & 0x10820;
    return diff & ((guards - (guards >> 5)) & 0xFFFF);
}

uint32_t Pixel16(int mode, int p, uint32_t bright, uint32_t s, uint32_t e, const Weights &w)
{
    // Scales a channel by the matching bright byte unless bright is white, in which case the
    // channel passes unchanged.
    auto beta = [&](int c, int x) { return White(bright) ? x : PT(BrightByte(bright, c), x); };
    // With both weights, weight = t * a and k = 16; with none, weight = 1 and k = 0.
    const int64_t weight = (int64_t)(w.tone ? w.t : 1) * (w.alpha ? w.a : 1);
    const int k = 8 * ((int)w.tone + (int)w.alpha);
    const bool weighted = w.tone || w.alpha;
    uint32_t packed = 0;
    for (int c = 0; c < 3; c++) {
        const int S = Ch16(s, c), E = Ch16(e, c), n = WIDTH16[c];
        int64_t r = 0;
        switch (mode) {
        case 0:
            // Tone-only example: t = 128, S = 31, E = 0 gives (31 * 128) >> 8 = 15.
            r = ((int64_t)beta(c, S) * weight + (int64_t)E * ((1 << k) - weight)) >> k;
            break;
        case 1:
        case 10:
        case 11: {
            // The target value x is the lit source for mode 1, the lit inverted source for mode
            // 10, and the lit source times the destination normalised by the channel width for
            // mode 11.
            int64_t x = mode == 1 ? beta(c, S) : mode == 10 ? beta(c, MAX16[c] - S) : (beta(c, S) * E) >> n;
            // With no weights, p alone moves E toward x; SPT truncates toward zero, so negative
            // steps round up.
            if (!weighted)
                r = E + SPT(p, (int)x - E);
            else if (mode == 11 && c == 1 && White(bright) && w.alpha && !w.tone)
                r = (((int64_t)(S * E) >> 1) * w.a * p + 32 * (int64_t)E * (65536 - w.a * p)) >> 21;
            else
                r = (x * weight * p + (int64_t)E * (((int64_t)1 << (k + 8)) - weight * p)) >> (k + 8);
            break;
        }
        case 4:
            // Modulates the destination by the weighted lit source, shifting out both the weights
            // and the channel width.
            r = ((int64_t)beta(c, S) * weight * E) >> (k + n);
            break;
        // These modes only compute an amount here; it is then saturating-added to or subtracted
        // from the destination after the loop.
        default: // 2, 3: the amount Q
            if (w.tone && w.alpha)
                r = PT(p, (int)(((int64_t)beta(c, S) * w.t * w.a) >> 16));
            else if (w.tone)
                r = PT(p, (beta(c, S) * w.t) >> 8);
            else if (w.alpha)
                r = PT(p, beta(c, (S * w.a) >> 8));
            else
                r = PT(p, beta(c, S));
            break;
        }
        packed |= (uint32_t)r << SHIFT16[c];
    }
    if (mode == 2)
        return SaturatedAdd565(packed, e);
    if (mode == 3)
        return SaturatedSubtract565(packed, e);
    return packed;
}

// ---- 32-bit kernels ----

int Ch32(uint32_t v, int c) { return (int)((v >> (16 - 8 * c)) & 0xFF); } // 0 red, 1 green, 2 blue

uint32_t PackedAdd32(uint32_t t, uint32_t d)
{
    const uint32_t u = (t & 0x00FEFEFF) + (d & 0x00FEFEFF), c = u & 0x01010100, m = c - (c >> 8);
    return u | m | ((d | t) & 0x00010100);
}

uint32_t PackedSubtract32(uint32_t t, uint32_t d)
{
    const uint32_t u = (d | 0x01010100) - (t & 0x00FEFEFF), c = u & 0x01010100, m = c - (c >> 8);
    return u & m;
}

uint32_t ByteSubtract(uint32_t s, uint32_t d)
{
    uint32_t r = 0;
    for (int b = 0; b < 32; b += 8)
        r |= (uint32_t)std::max((int)((d >> b) & 0xFF) - (int)((s >> b) & 0xFF), 0) << b;
    return r;
}

uint32_t Pixel32(int mode, int p, uint32_t bright, uint32_t s, uint32_t d, const Weights &w)
{
    // An unweighted, unlit mode 0 pixel is a plain copy, including its top byte.
    if (mode == 0 && !w.tone && !w.alpha && White(bright))
        return s;
    // p is one more factor out of 256 in K for every mode except 0 and 4.
    const bool withP = mode != 0 && mode != 4;
    int64_t K = 1;
    int factors = 0;
    if (withP) {
        K *= p;
        factors++;
    }
    if (w.tone) {
        K *= w.t;
        factors++;
    }
    if (w.alpha) {
        K *= w.a;
        factors++;
    }
    const int N = 8 * factors;
    const bool onlyP = withP && !w.tone && !w.alpha;
    uint32_t packed = 0;
    for (int c = 0; c < 3; c++) {
        const int sc = Ch32(s, c), dc = Ch32(d, c);
        const int lit = White(bright) ? (mode == 10 ? 255 - sc : sc) : PT(BrightByte(bright, c), mode == 10 ? 255 - sc : sc);
        int64_t r;
        switch (mode) {
        case 0:
        case 1:
        case 10:
            // Mode 1 example with p = 128: K = 128, N = 8, lit = 200, dc = 100 gives 100 +
            // floor(12800 / 256) = 150.
            r = dc + FloorDiv((int64_t)(lit - dc) * K, (int64_t)1 << N);
            break;
        case 11: {
            // The product is divided by 256 here, not 255.
            const int m = lit * dc / 256;
            r = dc + FloorDiv((int64_t)(m - dc) * K, (int64_t)1 << N);
            break;
        }
        case 4:
            r = (int64_t)lit * dc * K >> (N + 8);
            break;
        default: // 2, 3: the amount t
            // With p as the only factor, the amount uses PT (divide by 255) rather than a shift.
            r = onlyP ? PT(p, lit) : ((int64_t)lit * K) >> N;
            break;
        }
        packed |= (uint32_t)r << (16 - 8 * c);
    }
    if (mode == 2)
        return PackedAdd32(packed, d);
    if (mode == 3)
        return PackedSubtract32(packed, d);
    // The destination's top byte is kept as it was.
    return packed | (d & 0xFF000000u);
}

// ---- Selection ----

// The mode drawn after the parameter shortcuts, or -1.
int DrawnMode(int mode, int p, bool palette)
{
    // Full strength in mode 1 is drawn as mode 0, and p = 0 makes modes 1 and 2 draw nothing; a
    // palette source still draws mode 3 at p = 0.
    if (mode == 1 && p == 255)
        return 0;
    if ((mode == 1 || mode == 2) && p == 0)
        return -1;
    if (mode == 3 && p == 0 && !palette)
        return -1;
    if (mode < 0 || (mode > 4 && mode < 10) || mode > 11)
        return -1;
    return mode;
}

// 16.16 size ratio, e.g. Ratio(200, 100) = 131072.
int64_t Ratio(int size, int sourceSize) { return ((int64_t)size * 65536) / sourceSize; }

struct Axis {
    int start, end;
    bool mirrored;
};

// Swaps reversed corners and records that the axis is mirrored.
Axis Order(int a, int b) { return b < a ? Axis{b, a, true} : Axis{a, b, false}; }

} // namespace

int ScaledSourceIndex(int j, int size, int sourceSize, bool mirrored)
{
    const int64_t ratio = Ratio(size, sourceSize);
    if (ratio == 0)
        return -1;
    // Example: j = 5 with ratio 131072 maps to i = 2; mirrored over 100 source pixels, this
    // becomes 97.
    const int64_t i = (int64_t)j * 65536 / ratio;
    if (i >= sourceSize)
        return -1;
    return mirrored ? sourceSize - 1 - (int)i : (int)i;
}

void RefBlitScaled(BlitRefTarget &target, const BlitRefSource &source, const int rect[4], int useColourKey,
                   const BlitRefBlend *blend, const BlitRefState &st)
{
    const Axis ax = Order(rect[0], rect[2]), ay = Order(rect[1], rect[3]);
    const int W = ax.end - ax.start, H = ay.end - ay.start;
    if (W == 0 || H == 0)
        return;
    // Same-size, unmirrored blits are passed to RefBlitImage unchanged.
    if (W == source.width && H == source.height && !ax.mirrored && !ay.mirrored)
        return RefBlitImage(target, source, ax.start, ay.start, useColourKey, blend, st, false);
    if (W >= 32768 || H >= 32768 || source.kind != target.kind || (source.kind != 0 && source.kind != 1))
        return;
    if (blend && (blend->width < source.width || blend->height < source.height))
        return;
    // Rejects a zero ratio and sizes whose last target column or row would map outside the source.
    if (ScaledSourceIndex(W - 1, W, source.width, false) < 0 || ScaledSourceIndex(H - 1, H, source.height, false) < 0)
        return;
    const int mode = DrawnMode(st.mode, st.param, source.palette);
    if (mode < 0)
        return;
    const int p = st.param;
    // This path replaces blending with a clamped per-byte subtraction of the source from the
    // destination, top byte included.
    const bool mmxFull = source.kind == 1 && mode == 3 && p == 255 && !blend && White(st.bright) &&
                         (source.palette || !source.alpha) && st.mmx;

    // Clips to the ordered rectangle, the state's clip bounds and the target.
    const int left = std::max({ax.start, st.left, 0}), right = std::min({ax.end, st.right, target.width});
    const int top = std::max({ay.start, st.top, 0}), bottom = std::min({ay.end, st.bottom, target.height});
    for (int ty = top; ty < bottom; ty++) {
        const int sy = ScaledSourceIndex(ty - ay.start, H, source.height, ay.mirrored);
        for (int tx = left; tx < right; tx++) {
            const int sx = ScaledSourceIndex(tx - ax.start, W, source.width, ax.mirrored);
            const uint32_t raw = source.At(sx, sy);
            Weights w{blend != nullptr, false, 0, 0};
            if (blend)
                w.t = blend->tone[blend->v[(size_t)sy * blend->width + sx]];
            uint32_t colour;
            if (source.palette) {
                colour = source.pal[raw & 0xFF];
                if (useColourKey && (raw & 0xFF) == source.key)
                    continue;
            } else if (!source.alpha) {
                colour = source.kind == 0 ? raw & 0xFFFF : raw;
                if (useColourKey && colour == source.key)
                    continue;
            } else {
                colour = source.kind == 0 ? raw & 0xFFFF : raw;
                // 16-bit alpha sources keep alpha in bits 16 to 23 of the raw value.
                const int a = source.kind == 0 ? (int)((raw >> 16) & 0xFF) : (int)(raw >> 24);
                if (useColourKey && a == 0)
                    continue;
                // With keying, fully opaque pixels are drawn without any alpha weight.
                w.alpha = !useColourKey || a != 255;
                w.a = a;
            }
            uint32_t &d = target.At(tx, ty);
            if (mmxFull)
                d = ByteSubtract(colour, d);
            else if (source.kind == 0)
                d = Pixel16(mode, p, st.bright, colour, d, w);
            else
                d = Pixel32(mode, p, st.bright, colour, d, w);
        }
    }
}

} // namespace VornelTest
