// Transparent-run kernels: the run codes of a whole source body decide
// which pixels are drawn, so drawn runs need no key or alpha test. Only
// the general form of each mode exists here.
#include "softrender/VnBlitInternal.h"

namespace Vornel {

namespace {

// The top two bits of a code byte give the kind. Kind 2 is the partial run, which is drawn with
// alpha weighting when the source has alpha.
enum { RUN_KIND_TRANSPARENT = 0, RUN_KIND_OPAQUE = 1, RUN_KIND_END = 3 };

template <class TF, class Src, bool BLEND, class Rule> void RunWalk(const BlitSetup &b, const Rule &ruleArg)
{
    typedef typename TF::Word Word;
    const Rule rule = ruleArg;
    const uint8_t *const palette = b.palette;
    const uint8_t *code = b.runCodes;
    const uint8_t *src = b.src;
    uint8_t *dst = b.dst;
    const uint8_t *bl = b.blend;
    // Only end codes count a row down, so the codes must hold one end code for each of the
    // b.height rows.
    for (int row = b.height; row > 0;) {
        const int c = *code++;
        const int kind = c >> 6;
        // The end code moves every pointer over the gap between rows of the source, the target and
        // the blend image.
        if (kind == RUN_KIND_END) {
            src += b.srcSkip;
            dst += b.dstSkip;
            if constexpr (BLEND)
                bl += b.blendSkip;
            row--;
            continue;
        }
        // The low six bits hold the count minus one. For example, code 0x45 is kind 1 with six
        // pixels, so a run spans 1 to 64 pixels.
        const int count = (c & 63) + 1;
        if (kind == RUN_KIND_TRANSPARENT) {
            src += (ptrdiff_t)count * Src::BYTES;
            dst += (ptrdiff_t)count * TF::BYTES;
            if constexpr (BLEND)
                bl += count;
            continue;
        }
        // Opaque runs take the opaque form whatever their alpha bytes hold.
        const bool opaque = !Src::HAS_ALPHA || kind == RUN_KIND_OPAQUE;
        for (int i = 0; i < count; i++) {
            int t = 0;
            if constexpr (BLEND)
                t = BlendImageToneTable[*bl++];
            const uint32_t sv = Src::Colour(src, palette), dv = LoadPixel<Word>(dst);
            uint32_t out;
            if constexpr (Src::HAS_ALPHA)
                out = opaque ? rule.Opaque(sv, dv, t) : rule.Alpha(sv, dv, Src::Alpha(src), t);
            else
                out = rule.Opaque(sv, dv, t);
            StorePixel<Word>(dst, (Word)out);
            src += Src::BYTES;
            dst += TF::BYTES;
        }
    }
}

template <class TF, int MODE, bool BLEND, bool WHITE> void RunRule(const BlitSetup &b)
{
    const BlitRule<TF, MODE, BLEND, WHITE> rule(b);
    // Only the reader's type is used, as Src. The rule is built once per call.
    WithSourceReader<TF>(b, [&](auto reader) { RunWalk<TF, decltype(reader), BLEND>(b, rule); });
}

template <class TF, int MODE> void RunMode(const BlitSetup &b)
{
    WithBlendAndBright(b, [&](auto blend, auto white) {
        // The two flags arrive as type constants, so each blend and white combination gets its own
        // compiled walk.
        RunRule<TF, MODE, decltype(blend)::value, decltype(white)::value>(b);
    });
}

template <class TF> void RunFamily(const BlitSetup &b)
{
    switch (ResolveBlitMode(b)) {
    case BLENDMODE_NONE:
        return RunMode<TF, BLENDMODE_NONE>(b);
    case BLENDMODE_ALPHA:
        return RunMode<TF, BLENDMODE_ALPHA>(b);
    case BLENDMODE_ADD:
        return RunMode<TF, BLENDMODE_ADD>(b);
    case BLENDMODE_SUB:
        return RunMode<TF, BLENDMODE_SUB>(b);
    case BLENDMODE_MUL:
        return RunMode<TF, BLENDMODE_MUL>(b);
    case BLENDMODE_INVSRC:
        return RunMode<TF, BLENDMODE_INVSRC>(b);
    case BLENDMODE_MUL_ALPHA:
        return RunMode<TF, BLENDMODE_MUL_ALPHA>(b);
    // Any other mode draws nothing.
    default:
        return;
    }
}

} // namespace

// These are the entry points for 5-6-5 and 32-bit targets. Both share the walk and differ only in
// pixel family.
void BlitRuns16(const BlitSetup &b) { RunFamily<Rgb565Pixel>(b); }
void BlitRuns32(const BlitSetup &b) { RunFamily<Xrgb32Pixel>(b); }

} // namespace Vornel
