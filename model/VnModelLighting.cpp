// Per-vertex lighting on the processor for one triangle list, from the
// same lights and constants the model shaders read: toon materials get the
// summed light colour and an intensity coordinate; the others a hue as the
// vertex colour and an intensity that indexes the toon ramp.
#include "model/VnModelInternal.h"

#include "graphics/VnGraphicsInternal.h"

#include <string.h>

namespace Vornel {

namespace {

struct Rgb {
    float c[3]; // red, green, blue
};

// Below this, a channel sum or a channel spread counts as zero and FullValueHue leaves its result
// white, so near-black or grey light keeps the base colour unchanged.
const float HUE_EPSILON = 0.00001f;

float Dot3(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Row vector times the matrix; with translation for points.
void TransformRow(float *out, const float *v, const Matrix4 &m, bool point)
{
    // The result goes to r first so that out may be the same array as v, as
    // LightVerticesInSoftware passes p and n in place.
    float r[3];
    for (int k = 0; k < 3; ++k) {
        // m.m is read row-major: component k sums v[i] times row i, column k, and a point adds row
        // 3 (m[12..14]) as the translation.
        r[k] = v[0] * m.m[k] + v[1] * m.m[4 + k] + v[2] * m.m[8 + k];
        if (point)
            r[k] += m.m[12 + k];
    }
    memcpy(out, r, sizeof r);
}

void Normalise3(float *v)
{
    const float inverse = 1.0f / SqrtFloat(Dot3(v, v));
    for (int k = 0; k < 3; ++k)
        v[k] *= inverse;
}

uint8_t ClampedByte(float value)
{
    // The clamp comes after the conversion, so 1.2 x 255 = 306 gives 255 and any negative gives 0.
    const int32_t v = FloatToInt(value);
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Byte k (0 red, 1 green, 2 blue, 3 alpha) of a B, G, R, A colour word.
uint8_t ChannelOf(uint32_t colour, int k)
{
    // Red sits in bits 16-23, green 8-15, blue 0-7 and alpha 24-31; for 0x80FF4020, red is 0xFF,
    // green 0x40, blue 0x20 and alpha 0x80.
    static const int SHIFT[4] = {16, 8, 0, 24};
    return (uint8_t)(colour >> SHIFT[k]);
}
uint32_t ColourOf(const uint8_t *rgba)
{
    // Packs the bytes with the same shifts ChannelOf reads, so unpacking all four channels and
    // packing them again gives back the word.
    return (uint32_t)rgba[3] << 24 | (uint32_t)rgba[0] << 16 | (uint32_t)rgba[1] << 8 | rgba[2];
}

// The negated test also sends NaN to 0; the top bound keeps the product just under 255.
float Clamp254(float v) { return !(v >= 0.0f) ? 0.0f : v > 254.9999f ? 254.9999f : v; }

// One per device light, built once per triangle list so the cone cosines are not recomputed for
// every vertex.
struct LightSetUp {
    const D3DLIGHT9 *light;
    // AddLight reads these as floats: diffuse at offsets 8-10, specular at 12-14, ambient at 16-18
    // and the three attenuation terms at 22-24.
    const float *regs; // the seven registers of the light
    float cosHalfPhi, cosHalfTheta;
};

// Zeroed for each vertex and summed over all lights; ambient and intensity are only added to by
// directional lights on a toon material.
struct VertexSums {
    Rgb total, weighted, specular, ambient;
    float intensity;
};

// The cone factor c of a spot light; 1 for other lights.
float ConeFactor(const LightSetUp &l, const float *towards)
{
    // rho compares the spot direction with the light-to-vertex direction; between the two cosines
    // the factor rises linearly, so with cosHalfPhi 0.5, cosHalfTheta 0.9 and rho 0.7 it is (0.7 -
    // 0.5) / 0.4 = 0.5.
    if (l.light->Type != D3DLIGHT_SPOT)
        return 1.0f;
    const float rho = Dot3(towards, &l.light->Direction.x);
    if (rho < l.cosHalfPhi)
        return 0.0f;
    if (rho > l.cosHalfTheta)
        return 1.0f;
    return (rho - l.cosHalfPhi) / (l.cosHalfTheta - l.cosHalfPhi);
}

void AddLight(VertexSums &s, const LightSetUp &l, const float *p, const float *n, bool toon, float power)
{
    const float *ld = l.regs + 8, *ls = l.regs + 12, *la = l.regs + 16;
    float towards[3];
    float atten = 1.0f, cone = 1.0f;
    const bool directional = l.light->Type == D3DLIGHT_DIRECTIONAL;
    if (directional) {
        // A directional light's direction is taken as stored, without normalising.
        memcpy(towards, &l.light->Direction.x, 12);
    } else {
        // towards becomes the unit vector from the light to the vertex, the same sense as a
        // directional light's direction.
        float d[3] = {l.light->Position.x - p[0], l.light->Position.y - p[1], l.light->Position.z - p[2]};
        const float distance = SqrtFloat(Dot3(d, d));
        for (int k = 0; k < 3; ++k)
            towards[k] = -d[k] / distance;
        const float a0 = l.regs[22], a1 = l.regs[23], a2 = l.regs[24];
        // With a0 = 1, a1 = 0, a2 = 0.25 and distance 2, atten = 1 / (1 + 0 + 1) = 0.5.
        atten = 1.0f / (a0 + a1 * distance + a2 * distance * distance);
        cone = ConeFactor(l, towards);
    }
    // towards points from the light onto the surface, so a lit face has a negative dot; negating
    // it and clamping at zero leaves faces turned away unlit.
    const float dot = -Dot3(towards, n);
    const float lit = dot > 0.0f ? dot : 0.0f;
    for (int k = 0; k < 3; ++k) {
        // Toon directional lights add their full diffuse and ambient without the N.L term, which
        // goes into intensity instead.
        if (directional && toon) {
            s.total.c[k] += ld[k];
            s.ambient.c[k] += la[k];
        } else if (directional) {
            s.weighted.c[k] += lit * ld[k];
            s.total.c[k] += lit * ld[k] + la[k];
        } else {
            s.weighted.c[k] += lit * atten * cone * ld[k];
            // For point and spot lights the ambient term is attenuated and coned along with the
            // diffuse.
            s.total.c[k] += cone * (atten * (lit * ld[k] + la[k]));
        }
    }
    if (directional && toon)
        s.intensity += lit;
    // Blinn half vector in view space.
    const Matrix4 &view = g_DrawSettings.Transforms.View;
    float pv[3], nv[3], lv[3], h[3];
    TransformRow(pv, p, view, true);
    TransformRow(nv, n, view, false);
    TransformRow(lv, towards, view, false);
    // The eye is at the view-space origin, so v points from the vertex to the eye; subtracting the
    // light's travel direction adds the direction towards the light.
    float v[3] = {-pv[0], -pv[1], -pv[2]};
    Normalise3(v);
    for (int k = 0; k < 3; ++k)
        h[k] = v[k] - lv[k];
    Normalise3(h);
    float spec = PowFloat(Dot3(nv, h), power);
    // A negative dot raised to a fractional power gives NaN; this test sends NaN and negative
    // results to zero.
    if (!(spec >= 0.0f))
        spec = 0.0f;
    if (!directional)
        spec *= atten * cone;
    for (int k = 0; k < 3; ++k)
        s.specular.c[k] += spec * ls[k];
}

} // namespace

// The result equals rgb divided by its largest channel: (0.8, 0.4, 0.2) gives s = 0.75, f = 1/3
// and out (1, 0.5, 0.25).
void FullValueHue(const float *rgb, float *out)
{
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    out[0] = out[1] = out[2] = 1.0f;
    if (r + g + b < HUE_EPSILON)
        return;
    int max, mid, min;
    // Ties go to the later channel in each comparison; the chosen max is always a largest channel.
    if (r > g) {
        if (r > b) {
            max = 0;
            mid = g > b ? 1 : 2;
            min = g > b ? 2 : 1;
        } else {
            max = 2, mid = 0, min = 1;
        }
    } else if (g > b) {
        max = 1;
        mid = r > b ? 0 : 2;
        min = r > b ? 2 : 0;
    } else {
        max = 2, mid = 1, min = 0;
    }
    const float span = rgb[max] - rgb[min];
    if (span < HUE_EPSILON)
        return;
    const float s = span / rgb[max];
    const float f = (rgb[mid] - rgb[min]) / span;
    out[max] = 1.0f;
    out[min] = 1.0f - s;
    out[mid] = 1.0f - (1.0f - f) * s;
}

void LightVerticesInSoftware(ModelTriangleList *list, uint8_t normalise, const Matrix4 *transform)
{
    const ModelMesh *mesh = list->mesh;
    // Read from the cached constants: register 1 as emissive, 11 material diffuse, 12 material
    // specular, 13.x specular power, lights from 14.
    const float(*regs)[4] = g_DeviceStateCache.VertexConstants;
    uint8_t materialDiffuse[4], materialSpecular[4];
    for (int k = 0; k < 4; ++k) {
        // Scaled to bytes and clamped, to match vertex colours when a mesh does not use its own.
        materialDiffuse[k] = ClampedByte(regs[11][k] * 255.0f);
        materialSpecular[k] = ClampedByte(regs[12][k] * 255.0f);
    }
    const float power = regs[13][0];
    int32_t lightCount = g_DrawSettings.Lights.Table.DeviceLightCount;
    // Each light reads seven mirror registers from 14 + 7j.
    const int32_t mirrorLights = (SHADER_CONSTANT_COUNT - 14) / 7;
    if (lightCount > mirrorLights)
        lightCount = mirrorLights;
    if (lightCount < 0)
        lightCount = 0;
    // Sized for the largest count the cap allows, so no allocation is needed.
    LightSetUp lights[(SHADER_CONSTANT_COUNT - 14) / 7];
    for (int32_t j = 0; j < lightCount; ++j) {
        lights[j].light = &g_DeviceStateCache.Lights[j];
        lights[j].regs = regs[14 + 7 * j];
        float sine;
        // Only the cosines are kept; Phi bounds the outer cone and Theta the inner one in
        // ConeFactor.
        SinCosFloat(lights[j].light->Phi / 2.0f, &sine, &lights[j].cosHalfPhi);
        SinCosFloat(lights[j].light->Theta / 2.0f, &sine, &lights[j].cosHalfTheta);
    }
    // A material of kind 2 takes the toon path; a mesh with no material takes the other.
    const bool toon = mesh->material != nullptr && mesh->material->kind == 2;
    for (int32_t i = 0; i < list->vertexCount; ++i) {
        // Each block holds position at byte 0, normal at 12, diffuse word at 24, specular word at
        // 28 and the written floats at 48, 52 and, off the toon path, 64 and 68.
        uint8_t *block = (uint8_t *)list->attributeArray + (size_t)list->attributeBlockSize * (size_t)i;
        float p[3], n[3];
        memcpy(p, block, 12);
        memcpy(n, block + 12, 12);
        // The normal is transformed without translation; normalising, when asked, comes after so a
        // scaling transform is undone.
        if (transform != nullptr) {
            TransformRow(p, p, *transform, true);
            TransformRow(n, n, *transform, false);
        }
        if (normalise)
            Normalise3(n);
        VertexSums s = {};
        for (int32_t j = 0; j < lightCount; ++j)
            AddLight(s, lights[j], p, n, toon, power);
        ModelMeshVertexHead head;
        // vertexRefs[i] picks the mesh vertex this block came from; VertexRefsInMesh is the check
        // that keeps it in range, and memcpy reads the head at any alignment.
        memcpy(&head, mesh->vertices + (size_t)mesh->vertexStride * (size_t)list->vertexRefs[i], sizeof head);
        uint8_t baseDiffuse[4], baseSpecular[4], outDiffuse[4], outSpecular[4];
        for (int k = 0; k < 4; ++k) {
            // Each base colour comes from the vertex or from the material, chosen separately for
            // diffuse and specular.
            baseDiffuse[k] = mesh->useVertexDiffuse ? ChannelOf(head.diffuse, k) : materialDiffuse[k];
            baseSpecular[k] = mesh->useVertexSpecular ? ChannelOf(head.specular, k) : materialSpecular[k];
        }
        outDiffuse[3] = baseDiffuse[3];
        outSpecular[3] = baseSpecular[3];
        float first;
        if (toon) { // the second pair is not written
            for (int k = 0; k < 3; ++k) {
                const float emissive = regs[1][k] + s.ambient.c[k];
                // With total 0.5, base 200 and emissive 0.1, the channel is 0.5 x 200 + 0.1 x 255
                // = 125.5 before conversion.
                outDiffuse[k] = (uint8_t)FloatToInt(Clamp254(s.total.c[k] * (float)baseDiffuse[k] + emissive * 255.0f));
                // A specular sum above 1 would pass 255: the byte saturates.
                float product = Clamp254(s.specular.c[k]) * (float)baseSpecular[k];
                product = product > 255.0f ? 255.0f : product;
                outSpecular[k] = (uint8_t)FloatToInt(product);
            }
            // Only directional lights add to intensity, so a toon vertex lit by point or spot
            // lights alone gets 0.
            first = s.intensity;
            memcpy(block + 48, &first, 4);
            memcpy(block + 52, &first, 4);
        } else {
            float hue[3], specHue[3];
            for (int k = 0; k < 3; ++k)
                s.total.c[k] += regs[1][k];
            FullValueHue(s.weighted.c, hue);
            FullValueHue(s.specular.c, specHue);
            for (int k = 0; k < 3; ++k) {
                // Base 200 under a hue of 0.5 gives 100; a white hue leaves the base byte as it
                // is.
                outDiffuse[k] = (uint8_t)FloatToInt((float)baseDiffuse[k] * hue[k]);
                outSpecular[k] = (uint8_t)FloatToInt((float)baseSpecular[k] * specHue[k]);
            }
            // first is the largest channel of the summed light and second the largest of the
            // summed specular; each is stored twice.
            first = s.total.c[0] > s.total.c[1] ? s.total.c[0] : s.total.c[1];
            first = first > s.total.c[2] ? first : s.total.c[2];
            float second = s.specular.c[0] > s.specular.c[1] ? s.specular.c[0] : s.specular.c[1];
            second = second > s.specular.c[2] ? second : s.specular.c[2];
            memcpy(block + 48, &first, 4);
            memcpy(block + 52, &first, 4);
            memcpy(block + 64, &second, 4);
            memcpy(block + 68, &second, 4);
        }
        const uint32_t diffuse = ColourOf(outDiffuse), specular = ColourOf(outSpecular);
        memcpy(block + 24, &diffuse, 4);
        memcpy(block + 28, &specular, 4);
    }
}

} // namespace Vornel
