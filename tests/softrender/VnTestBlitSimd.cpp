// The SSE2 loops of the unscaled blit: the integer identities they rest on,
// each over its whole input range, the inline copy at every short length,
// and the loops against the reference model with the SSE2 flag forced off
// and on, at every width from 1 to 67 and around the longest inline row
// copy, at odd addresses of source and target, per pixel and by runs.
#include <algorithm>
#include <string>
#include <vector>

#include "VnSoftRenderTestUtil.h"
#include "VnTestBlitReference.h"
#include "softrender/VnBlitSimd.h"

using namespace Vornel;
using namespace VornelTest;

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Runs op over the values from..to, 8 lanes at a time, and compares each
// lane's 16 bits with the expected value (negative values as their bits).
template <class Op, class Want> void CheckLanes(int from, int to, Op op, Want want, const char *what)
{
    alignas(16) uint16_t in[8], out[8];
    int value[8];
    for (int base = from; base <= to; base += 8) {
        for (int i = 0; i < 8; i++) {
            value[i] = base + i <= to ? base + i : to;
            in[i] = (uint16_t)value[i];
        }
        _mm_store_si128((__m128i *)out, op(_mm_load_si128((const __m128i *)in)));
        for (int i = 0; i < 8; i++)
            if (out[i] != (uint16_t)want(value[i])) {
                ADD_FAILURE() << what << " at " << value[i] << ": " << out[i] << ", expected " << want(value[i]);
                return;
            }
    }
}

TEST(BlitSimdIdentities, LerpByteIsTheFlooredBlend)
{
    for (int w = 0; w <= 256; w++)
        for (int s = 0; s <= 255; s++)
            CheckLanes(0, 255,
                       [&](__m128i d) { return Simd::LerpByte(_mm_set1_epi16((short)s), d, _mm_set1_epi16((short)(2 * w))); },
                       [&](int d) { return d + (int)FloorDiv((int64_t)(s - d) * w, 256); }, "lerp");
}

TEST(BlitSimdIdentities, ScaleHighIsTheFlooredProduct)
{
    for (int q = 0; q <= 65535; q++)
        CheckLanes(-255, 255, [&](__m128i x) { return Simd::ScaleHigh(x, _mm_set1_epi16((short)q)); },
                   [&](int x) { return (int)FloorDiv((int64_t)x * q, 65536); }, "scale");
}

TEST(BlitSimdIdentities, DivisionsByConstants)
{
    CheckLanes(0, 65279, [](__m128i x) { return Simd::DivideBy255(x); }, [](int x) { return x / 255; }, "x / 255");
    CheckLanes(0, 3969, [](__m128i x) { return Simd::DivideBy63(x); }, [](int x) { return x / 63; }, "x / 63");
    CheckLanes(-16065, 16065, [](__m128i x) { return Simd::TruncDivideBy255(x); }, [](int x) { return x / 255; },
               "trunc x / 255");
}

// Every length the copies meet, from every source and target alignment:
// exactly the n bytes are written, nothing before or after them.
TEST(BlitSimdCopies, CopyBytesWritesExactlyTheRange)
{
    std::vector<uint8_t> from(600), to(600), want(600);
    for (size_t i = 0; i < from.size(); i++)
        from[i] = (uint8_t)(i * 7 + 1);
    for (size_t n = 0; n <= 300; n++)
        for (int s = 0; s < 16; s++)
            for (int d = 0; d < 16; d++) {
                std::fill(to.begin(), to.end(), 0xEE);
                want = to;
                memcpy(want.data() + 32 + d, from.data() + s, n);
                Simd::CopyBytes(from.data() + s, to.data() + 32 + d, n);
                if (to != want) {
                    ADD_FAILURE() << "length " << n << " source offset " << s << " target offset " << d;
                    return;
                }
            }
}

// ---- Blits against the model ---------------------------------------------------------

enum Family { DIRECT, ALPHA };

struct Rng {
    uint32_t s;
    uint32_t Next()
    {
        s = s * 1664525u + 1013904223u;
        return s ^ (s >> 15);
    }
};

// Stretches of keyed, opaque, transparent and mixed pixels, so whole
// groups of each kind occur as well as mixed ones.
BlitRefSource MakeSource(int kind, Family family, int w, int h, uint32_t seed)
{
    Rng rng{seed};
    BlitRefSource s{kind, false, family == ALPHA, w, h, {}, {}, 0};
    const uint32_t colourMask = kind == 0 ? 0xFFFF : 0xFFFFFFFF;
    s.key = rng.Next() & colourMask;
    int stretch = 0, cls = 0;
    for (int i = 0; i < w * h; i++) {
        if (stretch-- <= 0) {
            stretch = (int)(rng.Next() % 12);
            cls = (int)(rng.Next() % 4);
        }
        const uint32_t r = rng.Next();
        const int pick = cls == 3 ? (int)(rng.Next() % 3) : cls;
        uint32_t v;
        if (family == DIRECT) {
            v = pick == 0 ? s.key : (kind == 1 && pick == 1) ? (s.key ^ 0x01000000) : r & colourMask;
        } else {
            const uint32_t a = pick == 0 ? 0 : pick == 1 ? 255 : (rng.Next() & 0xFF);
            v = kind == 0 ? (r & 0xFF00FFFF) | a << 16 : (r & 0x00FFFFFF) | a << 24;
        }
        s.raw.push_back(v);
    }
    return s;
}

BlitRefSource Crop(const BlitRefSource &s, int x, int w)
{
    BlitRefSource c = s;
    c.width = w;
    c.raw.clear();
    for (int y = 0; y < s.height; y++)
        for (int i = 0; i < w; i++)
            c.raw.push_back(s.At(x + i, y));
    return c;
}

// A copy of an image whose pixels start `offset` bytes into `store`, with
// an odd pitch, so that rows start at every alignment.
void ShiftedCopy(const MEMIMG &img, int offset, std::vector<uint8_t> &store, MEMIMG &out)
{
    const MemImageBody *b = img.Body;
    const int rowBytes = img.Width * b->Format->bytesPerPixel, pitch = rowBytes + 5;
    store.assign((size_t)offset + (size_t)pitch * img.Height + 16, 0xCD);
    out = MEMIMG{};
    ASSERT_EQ(0, SetupMemImage(&out, img.Width, img.Height, pitch, b->ColorKey, b->Kind, b->PaletteFlag, b->AlphaFlag,
                               b->RunTable != nullptr, store.data() + offset));
    for (int y = 0; y < img.Height; y++)
        memcpy(out.Pixels + (ptrdiff_t)y * pitch, img.Pixels + (ptrdiff_t)y * b->Pitch, (size_t)rowBytes);
    if (b->RunTable) {
        memcpy(out.Body->RunTable, b->RunTable, ((size_t)img.Width + 5) * img.Height);
        out.Body->RunTableValid = b->RunTableValid;
    }
}

struct SimdCase {
    int mode, param;
};
// Every SSE2 loop is reached by one of these with the right source, key and MMX flag.
const SimdCase CASES[] = {{0, 0},   {1, 1},  {1, 128}, {1, 160}, {1, 254}, {2, 255},  {3, 255},
                          {2, 200}, {2, 1},  {3, 77},  {3, 1},   {4, 0},   {4, 200},  {10, 0},
                          {10, 160}, {10, 255}, {11, 0}, {11, 1}, {11, 160}, {11, 255}};

class BlitSimd : public SoftRenderTest {
protected:
    void SetUp() override
    {
        SoftRenderTest::SetUp();
        m_mmx = g_System.MmxAvailable;
        m_sse2 = g_System.Sse2Available;
    }
    void TearDown() override
    {
        g_System.MmxAvailable = m_mmx;
        g_System.Sse2Available = m_sse2;
        SoftRenderTest::TearDown();
    }

    // Draws source (whose model is `model`) at (x, 0) onto a fresh shifted
    // target and compares every target pixel with the model.
    bool Check(const BlitRefSource &model, const MEMIMG &source, int x, int key, const SimdCase &c, int mmx,
               int sse2, bool runs, const std::string &what)
    {
        const int tw = model.width + 3, th = model.height;
        Rng rng{(uint32_t)(model.width * 977 + c.mode * 31 + c.param)};
        BlitRefTarget expected{model.kind, tw, th, {}};
        for (int i = 0; i < tw * th; i++)
            expected.px.push_back(model.kind == 0 ? rng.Next() & 0xFFFF : rng.Next());
        MEMIMG plain, target;
        std::vector<uint8_t> store;
        SetupBlitTarget(plain, expected);
        ShiftedCopy(plain, 3, store, target);
        FreeMemImage(&plain);
        SetDrawArea(0, 0, tw, th);
        SetBlend(c.mode, c.param, 0xFFFFFF);
        g_System.MmxAvailable = mmx;
        g_System.Sse2Available = sse2;
        RasterBlitImage(&target, &source, x, 0, key, nullptr);
        const BlitRefState st{c.mode, c.param, 0xFFFFFF, 0, 0, tw, th, mmx == 1};
        RefBlitImage(expected, model, x, 0, key, nullptr, st, runs);
        const BlitRefTarget got = ReadBlitTarget(target);
        FreeMemImage(&target);
        for (size_t i = 0; i < got.px.size(); i++)
            if (got.px[i] != expected.px[i]) {
                ADD_FAILURE() << what << ": pixel " << i % tw << "," << i / tw << " is " << std::hex << got.px[i]
                              << ", expected " << expected.px[i];
                return false;
            }
        return true;
    }

private:
    int32_t m_mmx = 0, m_sse2 = 0;
};

std::string Describe(int kind, Family family, const SimdCase &c, int key, int mmx, int sse2, int width, int column)
{
    char text[160];
    snprintf(text, sizeof text, "kind %d family %d mode %d p %d key %d mmx %d sse2 %d width %d column %d", kind,
             (int)family, c.mode, c.param, key, mmx, sse2, width, column);
    return text;
}

// Views of a shifted body from columns 0 to 3 give every source alignment
// and group phase; the target sits at an odd address and x varies too.
TEST_F(BlitSimd, PerPixelLoopsMatchTheModelAtEveryWidth)
{
    const int maxWidth = 67, h = 3;
    for (int kind = 0; kind <= 1; kind++)
        for (Family family : {DIRECT, ALPHA}) {
            const BlitRefSource model = MakeSource(kind, family, maxWidth + 3, h, 500u + kind * 7 + family);
            MEMIMG plain, body;
            std::vector<uint8_t> store;
            SetupBlitSource(plain, model, false);
            ShiftedCopy(plain, 1, store, body);
            FreeMemImage(&plain);
            bool ok = true;
            for (const SimdCase &c : CASES)
                for (int key = 0; ok && key <= 1; key++)
                    for (int mmx = 0; ok && mmx <= 1; mmx++)
                        for (int sse2 = 0; ok && sse2 <= 1; sse2++)
                            for (int w = 1; ok && w <= maxWidth; w++) {
                                const int column = w % 4, x = (w / 4) % 3;
                                MEMIMG view = {};
                                ShareMemImageRegion(&view, &body, column, 0, w, h);
                                ok = Check(Crop(model, column, w), view, x, key, c, mmx, sse2, false,
                                           Describe(kind, family, c, key, mmx, sse2, w, column));
                                FreeMemImage(&view);
                            }
            FreeMemImage(&body);
        }
}

// The copy of mode 0 without key takes the inline moves up to a row length
// and memcpy beyond it: rows on both sides of the limit, at odd places.
TEST_F(BlitSimd, CopiesAroundTheShortRowLimit)
{
    const SimdCase copy{0, 0};
    for (int kind = 0; kind <= 1; kind++)
        for (Family family : {DIRECT, ALPHA}) {
            const int bytes = family == ALPHA ? 4 : kind == 0 ? 2 : 4;
            const int limit = Simd::SHORT_ROW_BYTES / bytes;
            for (int w : {limit - 1, limit, limit + 1}) {
                const BlitRefSource model = MakeSource(kind, family, w, 2, 77u + (uint32_t)w + kind * 3 + family);
                MEMIMG plain, source;
                std::vector<uint8_t> store;
                SetupBlitSource(plain, model, false);
                ShiftedCopy(plain, 1 + w % 3, store, source);
                FreeMemImage(&plain);
                for (int sse2 = 0; sse2 <= 1; sse2++)
                    Check(model, source, 1 + w % 2, 0, copy, 1, sse2, false, Describe(kind, family, copy, 0, 1, sse2, w, 0));
                FreeMemImage(&source);
            }
        }
}

// The general forms compare the whole key: on 16 bits a key with upper
// bits set leaves in the pixels equal to its low bits.
TEST_F(BlitSimd, SixteenBitKeyAboveTheWordMatchesNothing)
{
    BlitRefSource model = MakeSource(0, DIRECT, 19, 3, 4242);
    model.key |= 0x10000;
    MEMIMG source;
    SetupBlitSource(source, model, false);
    for (const SimdCase &c : {SimdCase{2, 200}, SimdCase{3, 77}, SimdCase{1, 160}, SimdCase{4, 0}, SimdCase{10, 99},
                              SimdCase{11, 99}})
        for (int sse2 = 0; sse2 <= 1; sse2++)
            Check(model, source, 1, 1, c, 1, sse2, false, Describe(0, DIRECT, c, 1, 1, sse2, 19, 0));
    FreeMemImage(&source);
}

// Whole bodies with run codes: opaque runs copied or blended, partial runs
// through the alpha loops, at every width.
TEST_F(BlitSimd, RunPathMatchesTheModelAtEveryWidth)
{
    const SimdCase runCases[] = {{0, 0},   {1, 160}, {1, 128}, {1, 1},    {2, 255},
                                 {2, 200}, {3, 255}, {3, 77},  {4, 0},    {10, 160}, {11, 160}};
    for (int kind = 0; kind <= 1; kind++)
        for (Family family : {DIRECT, ALPHA})
            for (int w = 1; w <= 67; w++) {
                const BlitRefSource model = MakeSource(kind, family, w, 3, 900u + (uint32_t)w * 5 + kind + family);
                MEMIMG plain, body;
                std::vector<uint8_t> store;
                SetupBlitSource(plain, model, true);
                ShiftedCopy(plain, 1 + w % 3, store, body);
                FreeMemImage(&plain);
                bool ok = true;
                for (const SimdCase &c : runCases)
                    for (int sse2 = 0; ok && sse2 <= 1; sse2++)
                        ok = Check(model, body, w % 2, 1, c, 1, sse2, true,
                                   "runs " + Describe(kind, family, c, 1, 1, sse2, w, 0));
                FreeMemImage(&body);
                if (!ok)
                    return;
            }
}

} // namespace
