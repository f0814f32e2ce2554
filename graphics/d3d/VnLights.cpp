// Light handles: the engine's own table of lights, handed to the device in
// type order (directional, spot, point) whenever the set has changed and a
// draw asks for lighting.
#include "graphics/VnGraphicsInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// Handle layout: kind 9 in bits 27 to 30, an 11-bit check in bits 16 to 26 and the slot in bits 0
// to 15; slot 3 with check 5 gives (9 << 27) | (5 << 16) | 3, a positive int.
const int32_t LIGHT_HANDLE_KIND = 9 << 27;
const int32_t CHECK_LIMIT = 2048;

LightTable &Table() { return g_DrawSettings.Lights.Table; }

LightRecord *LookupLight(int handle)
{
    // The check must match the record's, so a handle kept after its slot was freed and given out
    // again fails, unless the check counter has wrapped round to the same value.
    if (handle < 0 || (handle & (0xF << 27)) != LIGHT_HANDLE_KIND)
        return nullptr;
    const int slot = handle & 0xFFFF;
    if (slot >= LIGHT_SLOT_COUNT)
        return nullptr;
    LightRecord *record = Table().Records[slot];
    if (record == nullptr || record->Check != ((handle >> 16) & 0x7FF))
        return nullptr;
    return record;
}

int FirstFreeSlot()
{
    for (int slot = 0; slot < LIGHT_SLOT_COUNT; ++slot)
        if (Table().Records[slot] == nullptr)
            return slot;
    return -1;
}

D3DCOLORVALUE Grey(float value) { return {value, value, value, value}; }

} // namespace

int AllocateLightSlot()
{
    LightTable &t = Table();
    // While the used range can still grow, the slot at its end is taken; only once UsedLength
    // reaches LIGHT_SLOT_COUNT is the table scanned for a hole.
    const int slot = t.UsedLength < LIGHT_SLOT_COUNT ? t.UsedLength : FirstFreeSlot();
    // A full table has no slot to give.
    if (slot < 0)
        return -1;
    // A failed allocation aborts. Enabled is still unset on the new record, so the EnableLightSlot
    // call at the end switches it on and marks the set changed.
    LightRecord *record = (LightRecord *)TrackedAllocZero((int)sizeof(LightRecord), __FILE__, __LINE__);
    if (record == nullptr)
        AbortWithLog("ライト用のメモリの確保に失敗しました");
    D3DLIGHT9 &l = record->Light;
    l.Diffuse = Grey(1.0f);
    l.Specular = Grey(1.0f);
    l.Ambient = Grey(0.33f);
    l.Range = 2000.0f;
    l.Falloff = 1.0f;
    l.Attenuation0 = 0.1f;
    l.Theta = l.Phi = 2.0f;
    record->DeviceIndex = -1;
    record->Check = t.CheckCounter;
    // The counter wraps at 2048, so each check fits the 11 bits that LookupLight compares.
    t.CheckCounter = (t.CheckCounter + 1) % CHECK_LIMIT;
    record->Handle = slot | LIGHT_HANDLE_KIND | (record->Check << 16);
    t.Records[slot] = record;
    ++t.LiveCount;
    if (slot == t.UsedLength)
        ++t.UsedLength;
    EnableLightSlot(record->Handle, 1);
    return record->Handle;
}

int AddDirectionalLight(float x, float y, float z)
{
    const int handle = AllocateLightSlot();
    // On a full table AllocateLightSlot returns -1, which LookupLight rejects, so the call returns
    // -1 here.
    LightRecord *record = LookupLight(handle);
    if (record == nullptr)
        return -1;
    const float length = SqrtFloat(x * x + y * y + z * z);
    record->Light.Type = D3DLIGHT_DIRECTIONAL;
    // The direction is stored at unit length; (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    record->Light.Direction = D3DVECTOR{x / length, y / length, z / length};
    return handle;
}

int RemoveLight(int light)
{
    LightTable &t = Table();
    LightRecord *record = LookupLight(light);
    if (record == nullptr)
        return -1;
    if (record->DeviceIndex >= 0)
        t.LightsChanged = 1;
    --t.LiveCount;
    const int slot = light & 0xFFFF;
    t.Records[slot] = nullptr;
    // Removing the last used slot also drops any holes before it: with records only in slots 0 and
    // 4, removing slot 4 leaves UsedLength at 1.
    if (slot == t.UsedLength - 1) {
        int length = slot;
        while (length > 0 && t.Records[length - 1] == nullptr)
            --length;
        t.UsedLength = length;
    }
    TrackedFree(record);
    t.LightsChanged = 1;
    return 0;
}

int RemoveAllLightsButDefault()
{
    LightTable &t = Table();
    for (int slot = 0; slot < t.UsedLength; ++slot) {
        const LightRecord *record = t.Records[slot];
        // RemoveLight can only lower UsedLength when it removes the last used slot, and that ends
        // this loop with every slot already visited.
        if (record != nullptr && record->Handle != t.DefaultLight)
            RemoveLight(record->Handle);
    }
    return 0;
}

int EnableLightSlot(int light, int flag)
{
    LightRecord *record = LookupLight(light);
    if (record == nullptr)
        return -1;
    if (record->Enabled == flag)
        return 0;
    record->Enabled = flag;
    // A disabled light gives up its device index, so it is sent to the device again if it is
    // enabled later.
    if (!flag)
        record->DeviceIndex = -1;
    record->Changed = 1;
    Table().LightsChanged = 1;
    return 0;
}

int SyncLightsToDevice()
{
    LightTable &t = Table();
    // The lighting switch is set on every call, even when no light has changed.
    SetDeviceLighting(g_DrawSettings.Lights.LightingOff == 0 ? 1 : 0);
    if (!t.LightsChanged && !t.DeviceRebuilt)
        return 0;
    // oldEnd keeps the highest device index used last time, so indices that are no longer filled
    // can be switched off after the loop.
    const int oldEnd = t.LastDeviceIndex;
    t.DeviceLightCount = 0;
    t.LastDeviceIndex = -1;
    static const D3DLIGHTTYPE ORDER[3] = {D3DLIGHT_DIRECTIONAL, D3DLIGHT_SPOT, D3DLIGHT_POINT};
    for (D3DLIGHTTYPE type : ORDER) {
        for (int slot = 0; slot < t.UsedLength; ++slot) {
            LightRecord *record = t.Records[slot];
            if (record == nullptr || !record->Enabled || record->Light.Type != type)
                continue;
            const int index = t.DeviceLightCount;
            // A light is sent only when its device index has moved, its data has changed, or the
            // device was rebuilt; any other light keeps its slot on the device as it is.
            if (record->DeviceIndex != index || record->Changed || t.DeviceRebuilt) {
                record->DeviceIndex = index;
                record->Changed = 0;
                SetDeviceLightSlot(index, 1, &record->Light);
            }
            t.LastDeviceIndex = index;
            ++t.DeviceLightCount;
        }
    }
    // If five lights used indices 0 to 4 last time and three are placed now, indices 3 and 4 are
    // disabled.
    for (int index = t.LastDeviceIndex + 1; index <= oldEnd; ++index)
        SetDeviceLightSlot(index, 0, nullptr);
    t.LightsChanged = 0;
    t.DeviceRebuilt = 0;
    return 0;
}

} // namespace Vornel
