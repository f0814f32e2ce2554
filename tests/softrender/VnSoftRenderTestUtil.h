// Fixture and helpers shared by the software renderer tests.
#pragma once

#include <gtest/gtest.h>

#include "VnRasterReference.h"
#include "graphics/VnGraphics.h"
#include "softrender/VnSoftRender.h"
#include "system/VnSystemInternal.h"

namespace VornelTest {

// Every test starts from the draw defaults and built tables, and ends with
// no tracked block left behind.
class SoftRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_blocksBefore = Vornel::GetTrackedBlockCount();
        Vornel::BuildMemImageTables();
        Vornel::g_DrawSettings = Vornel::DRAW_SETTINGS_DEFAULTS;
    }
    void TearDown() override
    {
        Vornel::g_DrawSettings = Vornel::DRAW_SETTINGS_DEFAULTS;
        EXPECT_EQ(Vornel::GetTrackedBlockCount(), m_blocksBefore) << "tracked blocks leaked";
    }
    static void SetDrawArea(int left, int top, int right, int bottom)
    {
        Vornel::g_DrawSettings.DrawArea = RECT{left, top, right, bottom};
    }
    static void SetBlend(int mode, int param, uint32_t bright = 0x00FFFFFF)
    {
        Vornel::g_DrawSettings.BlendMode = mode;
        Vornel::g_DrawSettings.BlendParam = param;
        Vornel::g_DrawSettings.BrightColor = bright;
    }

private:
    int32_t m_blocksBefore = 0;
};

// Blit tests change the system's MMX flag and the blend-image tone table;
// both are put back afterwards.
class BlitStateTest : public SoftRenderTest {
protected:
    void SetUp() override
    {
        SoftRenderTest::SetUp();
        m_mmxBefore = Vornel::g_System.MmxAvailable;
    }
    void TearDown() override
    {
        Vornel::g_System.MmxAvailable = m_mmxBefore;
        Vornel::BuildBlendImageToneTable(Vornel::DRAW_SETTINGS_DEFAULTS.BlendBorderParam,
                                         Vornel::DRAW_SETTINGS_DEFAULTS.BlendBorderRange);
        SoftRenderTest::TearDown();
    }

private:
    int32_t m_mmxBefore = 0;
};

// The tone table is the identity here, so a blend byte is its tone.
class ToneIdentityTest : public BlitStateTest {
protected:
    void SetUp() override
    {
        BlitStateTest::SetUp();
        for (int i = 0; i < 256; i++)
            Vornel::BlendImageToneTable[i] = (uint8_t)i;
    }
};

// A memory image that frees itself.
struct ScopedMemImage {
    Vornel::MEMIMG img = {};
    ScopedMemImage(int width, int height, int kind, int palette = 0, int alpha = 0)
    {
        EXPECT_EQ(0, Vornel::SetupMemImage(&img, width, height, -1, 0, kind, palette, alpha, 0, nullptr));
    }
    ~ScopedMemImage() { Vornel::FreeMemImage(&img); }
    ScopedMemImage(const ScopedMemImage &) = delete;
    ScopedMemImage &operator=(const ScopedMemImage &) = delete;
};

inline uint32_t ReadPixel(const Vornel::MEMIMG &img, int x, int y)
{
    const uint8_t *at = img.Pixels + (ptrdiff_t)y * img.Body->Pitch;
    const int bytes = img.Body->Format->bytesPerPixel;
    uint32_t v = 0;
    memcpy(&v, at + (ptrdiff_t)x * bytes, bytes);
    return v;
}

inline void WritePixel(Vornel::MEMIMG &img, int x, int y, uint32_t v)
{
    uint8_t *at = img.Pixels + (ptrdiff_t)y * img.Body->Pitch;
    const int bytes = img.Body->Format->bytesPerPixel;
    memcpy(at + (ptrdiff_t)x * bytes, &v, bytes);
}

inline void FillImage(Vornel::MEMIMG &img, uint32_t v)
{
    for (int y = 0; y < img.Height; y++)
        for (int x = 0; x < img.Width; x++)
            WritePixel(img, x, y, v);
}

// Leftmost and rightmost x holding `value` on row y, or {1, 0} when none;
// `contiguous` tells whether every pixel between them holds it too.
struct RowExtent {
    int first, last;
    bool contiguous;
};

inline RowExtent ExtentOfRow(const Vornel::MEMIMG &img, int y, uint32_t value)
{
    RowExtent e{1, 0, true};
    for (int x = 0; x < img.Width; x++) {
        if (ReadPixel(img, x, y) != value)
            continue;
        if (e.first > e.last)
            e.first = x;
        else if (x != e.last + 1)
            e.contiguous = false;
        e.last = x;
    }
    return e;
}

} // namespace VornelTest
