// The model system's start and stop, the releases of base data and
// instances by reference count, and the hooks that carry model buffers and
// textures across a lost device.
#include "model/VnModelInternal.h"

#include "graphics/VnGraphicsInternal.h"

namespace Vornel {

// ---- Start and stop ----

void FillModelSineTable(float *table)
{
    // Fills each of the MODEL_SINE_TABLE_SIZE entries with the sine of an angle that grows by the
    // same step per index; SinCosFloat also yields a cosine, which is thrown away.
    for (int32_t i = 0; i < MODEL_SINE_TABLE_SIZE; ++i) {
        // Each product rounded to float, as the table has always been made.
        float angle = (float)i * 3.1415927f;
        angle = angle * 2.0f;
        angle = angle * 0.0000152587890625f;
        float cosine;
        // The sine goes straight into table[i]; the local cosine is only a scratch output.
        SinCosFloat(angle, &table[i], &cosine);
    }
}

// Only the flag changes, normalised to 0 or 1; the lists are neither reset nor freed, so raising
// it by hand skips the resets StartModelSystem does.
void SetModelSystemStarted(int started) { g_ModelLists.started = started ? 1 : 0; }

// Returns 0 in every case, including an already started system and the software path, so callers
// must read g_ModelLists.started to know whether a start happened.
int StartModelSystem()
{
    ModelLists &m = g_ModelLists;
    if (m.started || !g_ScreenSettings.Direct3DInUse)
        return 0; // the software path never starts
    // The table is rebuilt on each real start, before any list is touched.
    FillModelSineTable(m.sineTable);
    // Whatever the lists held was released at the last stop.
    m.baseLive = m.baseCount = m.baseCapacity = 0;
    // Pointers are nulled, not freed; the started check above keeps a second start from dropping
    // arrays that are still allocated.
    m.baseArray = nullptr;
    m.instanceLive = m.instanceListCount = m.instanceCapacity = m.instanceCheck = 0;
    m.instanceArray = nullptr;
    m.defaultSmoothingAngle = 1.5620697f;
    // Set last, once every field above is ready.
    m.started = 1;
    return 0;
}

// Frees only the array of pointers, not the objects it points to, so callers release the entries
// first; count and capacity go to 0 so a later start grows the array from empty.
template <class T> static void FreeListArray(T ***array, int32_t *count, int32_t *capacity)
{
    TrackedFree(*array);
    *array = nullptr;
    *count = *capacity = 0;
}

int StopModelSystem()
{
    ModelLists &m = g_ModelLists;
    // A stop without a start, or a second stop, does nothing and still returns 0.
    if (!m.started)
        return 0;
    // Instances first: each gives its base data's reference back.
    for (int32_t i = 0; i < m.instanceListCount; ++i) {
        ModelInstance *instance = m.instanceArray[i];
        // A reserved slot holds a marker, not an instance, so it is only cleared and counted off.
        if (instance == MODEL_SLOT_RESERVED) {
            m.instanceArray[i] = nullptr;
            m.instanceLive--;
        } else if (instance != nullptr) {
            // The handle is rebuilt from slot index and stored check so the lookup accepts it;
            // destroying the instance also drops one reference on its base data, which is why this
            // loop runs before the base loop.
            DestroyModelInstance(MakeModelInstanceHandle(i, instance->check));
        }
    }
    // Each base still listed is dropped once; DropModelBaseData also clears reserved base slots.
    for (int32_t i = 0; i < m.baseCount; ++i)
        if (m.baseArray[i] != nullptr)
            DropModelBaseData(MakeModelBaseHandle(i));
    // The pointer arrays go only after every entry above was released through its own handle.
    FreeListArray(&m.baseArray, &m.baseCount, &m.baseCapacity);
    FreeListArray(&m.textureListArray, &m.textureListCount, &m.textureListCapacity);
    FreeListArray(&m.instanceArray, &m.instanceListCount, &m.instanceCapacity);
    m.started = 0;
    return 0;
}

// ---- Base data ----

static void FreeIfOwned(int32_t owned, void *block)
{
    // A zero flag marks a block this record does not own, so it is left for its owner.
    if (owned)
        TrackedFree(block);
}

static void FreeBaseTextures(ModelBaseData *base)
{
    // Names and paths are freed by their flags, while the kept colour and alpha file bytes are
    // always tracked blocks and are freed unconditionally.
    for (int32_t t = 0; t < base->textureCount; ++t) {
        ModelTexture *texture = &base->textures[t];
        FreeIfOwned(texture->nameOwned, texture->name);
        FreeIfOwned(texture->alphaPathOwned, texture->alphaPath);
        FreeIfOwned(texture->colourPathOwned, texture->colourPath);
        // The image handle is deleted and set to 0 so the texture no longer names it.
        DeleteImage(texture->image, 0);
        texture->image = 0;
        TrackedFree(texture->colourFileData);
        TrackedFree(texture->alphaFileData);
        texture->colourFileData = texture->alphaFileData = nullptr;
    }
    // The texture array itself follows the same ownership rule as the strings inside it.
    FreeIfOwned(base->texturesOwned, base->textures);
}

static void FreeBaseRecord(ModelBaseData *base)
{
    // The work buffer is freed and the fixed work words zeroed before the owned arrays are walked.
    TrackedFree(base->workBuffer);
    base->workBuffer = nullptr;
    FillBytes(base->workWords, 0, (int)sizeof base->workWords);
    FreeBaseTextures(base);
    for (int32_t b = 0; b < base->boneRefCount; ++b)
        FreeIfOwned(base->boneRefs[b].owned, base->boneRefs[b].data);
    for (int32_t f = 0; f < base->frameCount; ++f) {
        ModelFrame *frame = &base->frames[f];
        FreeIfOwned(frame->normalsOwned, frame->normals);
        // frame->shapes is held untyped and read as an array of ModelShape; each shape's entries
        // may own their own vertex blocks.
        ModelShape *shapes = (ModelShape *)frame->shapes;
        for (int32_t sh = 0; sh < frame->shapeCount; ++sh)
            for (int32_t e = 0; e < shapes[sh].entryCount; ++e)
                FreeIfOwned(shapes[sh].entries[e].verticesOwned, shapes[sh].entries[e].vertices);
    }
    for (int32_t i = 0; i < base->meshCount; ++i)
        FreeIfOwned(base->meshes[i].verticesOwned, base->meshes[i].vertices);
    for (int32_t l = 0; l < base->triangleListCount; ++l) {
        ModelTriangleList *list = &base->triangleLists[l];
        TrackedFree(list->attributeArray);
        TrackedFree(list->offsetPositions);
        FreeIfOwned(list->vertexRefsOwned, list->vertexRefs);
        FreeIfOwned(list->sourceVerticesOwned, list->sourceVertices);
    }
    // The block chain and then the record go last, since every loop above reads counts and arrays
    // from the record.
    FreeModelBlockChain(&base->blocks);
    TrackedFree(base);
}

// Returns -1 when the handle does not resolve, otherwise 0 whether or not the record was freed.
int DropModelBaseData(ModelBaseHandle handle)
{
    ModelBaseData *base = LookupModelBase(handle);
    if (base == nullptr)
        return -1;
    // A reserved slot has no record, so only the slot is cleared below.
    if (base != MODEL_SLOT_RESERVED) {
        // With refCount 2 the first call leaves 1 and returns with the slot still filled; the
        // second reaches 0 and frees everything.
        if (--base->refCount != 0)
            return 0;
        // Vertex buffers are released through the handle before the record goes, while the slot
        // still points at it.
        FreeBaseVertexBuffers(handle);
        FreeBaseRecord(base);
    }
    // The masked handle gives the slot index; clearing it makes later lookups of this handle fail.
    g_ModelLists.baseArray[handle & MODEL_BASE_SLOT_MASK] = nullptr;
    g_ModelLists.baseLive--;
    return 0;
}

// ---- Instances ----

static ModelInstance *RealInstance(ModelInstanceHandle handle)
{
    // Reserved slots count as no instance, so the callers below answer -1 for them.
    ModelInstance *instance = LookupModelInstance(handle);
    return instance == MODEL_SLOT_RESERVED ? nullptr : instance;
}

// The frame index is -1 (the whole model) or one of the base data's frames.
static bool FrameIndexValid(const ModelInstance *instance, int32_t frame)
{
    return frame == -1 || (frame >= 0 && frame < instance->base->frameCount);
}

int UnbindInstanceAnimation(ModelInstanceHandle handle, int32_t slot)
{
    // Unlike the other instance frees, this one refuses to act while the system is stopped.
    if (!g_ModelLists.started)
        return -1;
    ModelInstance *instance = RealInstance(handle);
    // The slot must lie in 0..animationSlotCount-1.
    if (instance == nullptr || slot < 0 || slot >= instance->animationSlotCount)
        return -1;
    AnimationSlot *s = &instance->animationSlots[slot];
    // An unused slot skips the frees but still clears the evaluated flags below.
    if (s->inUse) {
        TrackedFree(s->cursor);
        s->cursor = nullptr;
        s->inUse = 0;
        for (int32_t f = 0; instance->animationLinks != nullptr && f < instance->base->frameCount; ++f) {
            // Links are stored frame by frame: with 4 slots, frame 2 and slot 1 use entry 2*4+1 =
            // 9.
            FrameAnimationLink *link = &instance->animationLinks[f * instance->animationSlotCount + slot];
            link->active = 0;
            link->pose = nullptr;
        }
        // Only a slot that was in use lowers the attached count, so repeated unbinds keep it
        // exact.
        instance->attachedAnimationCount--;
    }
    // The next update evaluates poses and matrices anew.
    instance->posesEvaluated = 0;
    instance->matricesCurrent = 0;
    return 0;
}

int FreeInstanceCollision(ModelInstanceHandle handle, int32_t frame)
{
    ModelInstance *instance = RealInstance(handle);
    if (instance == nullptr || !FrameIndexValid(instance, frame))
        return -1;
    // A reference to the chosen pointer, so one assignment clears either the instance-wide or the
    // frame's collision.
    void *&slot = frame == -1 ? instance->collision : instance->frameStates[frame].collision;
    ModelCollision *collision = (ModelCollision *)slot;
    // The pointer is cleared before anything is freed, so the instance holds nothing freed even
    // when the collision was already null.
    slot = nullptr;
    if (collision == nullptr)
        return 0;
    // The chain is walked from the link after head, reading next before each block is freed.
    ModelCollisionLink *block = collision->head != nullptr ? collision->head->next : nullptr;
    while (block != nullptr) {
        ModelCollisionLink *next = block->next;
        TrackedFree(block);
        block = next;
    }
    TrackedFree(collision);
    return 0;
}

int FreeInstanceRefPolygons(ModelInstanceHandle handle, int32_t frame, int32_t kind)
{
    ModelInstance *instance = RealInstance(handle);
    if (instance == nullptr || !FrameIndexValid(instance, frame))
        return -1;
    RefPolygonList **pair = frame == -1 ? instance->refPolygons : instance->frameStates[frame].refPolygons;
    // A non-zero kind picks pair[0] and zero picks pair[1]; frame -1 uses the instance-wide pair.
    RefPolygonList *&pointer = pair[kind != 0 ? 0 : 1];
    TrackedFree(pointer);
    pointer = nullptr;
    return 0;
}

static void FreeOverrides(ModelInstance *instance)
{
    // One override per base texture; a null override array skips the loop and entries not in use
    // are passed over.
    for (int32_t t = 0; instance->textureOverrides != nullptr && t < instance->base->textureCount; ++t) {
        TextureOverride *o = &instance->textureOverrides[t];
        if (!o->inUse)
            continue;
        for (void *owned : {(void *)o->alphaPath, o->alphaSpare, o->alphaFileData, (void *)o->colourPath,
                            o->colourSpare, o->colourFileData})
            TrackedFree(owned);
        o->alphaPath = o->colourPath = nullptr;
        o->alphaSpare = o->alphaFileData = o->colourSpare = o->colourFileData = nullptr;
        DeleteImage(o->image, 0);
        // -1 marks an override with no image, while base textures use 0.
        o->image = -1;
        o->inUse = 0;
    }
    // The array itself is freed only when this instance owns it.
    FreeIfOwned(instance->overridesOwned, instance->textureOverrides);
}

static void UnlinkInstance(ModelInstance *instance)
{
    ModelBaseData *base = instance->base;
    // Neighbours are joined around the instance, and the base's first or last pointer moves when
    // the instance sat at an end; the instance's own next and prev are left as they were.
    if (instance->next != nullptr)
        instance->next->prev = instance->prev;
    if (instance->prev != nullptr)
        instance->prev->next = instance->next;
    if (base->firstInstance == instance)
        base->firstInstance = instance->next;
    if (base->lastInstance == instance)
        base->lastInstance = instance->prev;
    base->instanceCount--;
}

int DestroyModelInstance(ModelInstanceHandle handle)
{
    // Returns -1 for a handle that does not resolve.
    ModelInstance *instance = LookupModelInstance(handle);
    if (instance == nullptr)
        return -1;
    if (instance != MODEL_SLOT_RESERVED) {
        // Animations, buffers, polygons and collisions are freed through the handle, so the slot
        // must still hold the instance until the very end.
        for (int32_t s = 0; s < instance->animationSlotCount; ++s)
            UnbindInstanceAnimation(handle, s);
        FreeInstanceVertexBuffers(handle);
        TrackedFree(instance->animationSlots);
        instance->animationSlots = nullptr;
        // The frame count is read while the base is still held, before the drop below can free it.
        const int32_t frames = instance->base->frameCount;
        // f starts at -1 so the instance-wide sets are freed along with every frame's, and both
        // kinds of polygon list go.
        for (int32_t f = -1; f < frames; ++f) {
            FreeInstanceRefPolygons(handle, f, 0);
            FreeInstanceRefPolygons(handle, f, 1);
        }
        for (int32_t f = -1; f < frames; ++f)
            FreeInstanceCollision(handle, f);
        FreeOverrides(instance);
        // Unlinking comes before the drop, since the drop may free the base whose list this
        // updates.
        UnlinkInstance(instance);
        DropModelBaseData(instance->baseHandle);
        TrackedFree(instance);
    }
    // The slot is cleared last, after every call that looked the handle up.
    g_ModelLists.instanceArray[HandleSlotOf(handle)] = nullptr;
    g_ModelLists.instanceLive--;
    return 0;
}

// ---- Device hooks ----

int FreeAllModelVertexBuffers()
{
    const ModelLists &m = g_ModelLists;
    // Frees the buffers of every real base and instance; empty and reserved slots are skipped.
    for (int32_t i = 0; i < m.baseCount; ++i)
        if (m.baseArray[i] != nullptr && m.baseArray[i] != MODEL_SLOT_RESERVED)
            FreeBaseVertexBuffers(MakeModelBaseHandle(i));
    for (int32_t i = 0; i < m.instanceListCount; ++i) {
        const ModelInstance *instance = m.instanceArray[i];
        if (instance != nullptr && instance != MODEL_SLOT_RESERVED)
            FreeInstanceVertexBuffers(MakeModelInstanceHandle(i, instance->check));
    }
    return 0;
}

int MakeAllBaseVertexBuffers()
{
    const ModelLists &m = g_ModelLists;
    // Only base data buffers are made again here; the instance buffers freed by
    // FreeAllModelVertexBuffers are not remade by this function.
    for (int32_t i = 0; i < m.baseCount; ++i)
        if (m.baseArray[i] != nullptr && m.baseArray[i] != MODEL_SLOT_RESERVED)
            MakeBaseVertexBuffers(MakeModelBaseHandle(i), 1);
    return 0;
}

// The pictures decoded again from the kept file bytes into the handle the
// rebuild left empty; nothing when they cannot be prepared.
static void RefillTexture(int32_t image, const void *colourData, int32_t colourSize, const void *alphaData,
                          int32_t alphaSize, int bumpToNormal, float bumpScale)
{
    BASEIMAGE colour, alpha;
    if (PrepareTextureImage(&colour, &alpha, colourData, colourSize, alphaData, alphaSize, bumpToNormal, bumpScale,
                            0) != 0)
        return;
    // The alpha picture is passed only when alpha bytes were kept; both pixel buffers are released
    // once the image has been refilled.
    RemakeImageFromPixels(&colour, alphaData != nullptr ? &alpha : nullptr, image, 1, 0, 1);
    ReleaseBaseImagePixels(&colour);
    ReleaseBaseImagePixels(&alpha);
}

static void RefillDefaultTextures()
{
    ModelLists &m = g_ModelLists;
    // Turning the colour-to-alpha conversion off must not outlast the remakes, so the saved value
    // is written back at the end.
    const int32_t suppressed = g_DrawSettings.Transparency.TransparentToAlphaSuppressed;
    AllowTransparentToAlpha(0);
    // Mostly never made: skip the decode the image layer would refuse.
    if (IsValidImage(m.defaultWhiteTexture))
        RemakeImageFromMemoryFiles(MODEL_WHITE_TGA, (int)sizeof MODEL_WHITE_TGA, m.defaultWhiteTexture, nullptr, 0,
                                   1, 0);
    if (IsValidImage(m.defaultToonTexture))
        RemakeImageFromMemoryFiles(MODEL_TOON_TGA, (int)sizeof MODEL_TOON_TGA, m.defaultToonTexture, nullptr, 0, 1,
                                   0);
    if (IsValidImage(m.defaultRampTexture))
        RemakeToonRampTexture(m.defaultRampTexture);
    g_DrawSettings.Transparency.TransparentToAlphaSuppressed = suppressed;
}

int ReloadModelTextures()
{
    // Defaults first, then each base texture, then each override in use; each is refilled into its
    // existing handle, so anything holding a handle keeps a valid one.
    RefillDefaultTextures();
    const ModelLists &m = g_ModelLists;
    for (int32_t i = 0; i < m.baseCount; ++i) {
        const ModelBaseData *base = m.baseArray[i];
        if (base == nullptr || base == MODEL_SLOT_RESERVED)
            continue;
        for (int32_t t = 0; t < base->textureCount; ++t) {
            const ModelTexture *x = &base->textures[t];
            // A texture with neither colour nor alpha bytes kept makes PrepareTextureImage fail,
            // and its image stays as the rebuild left it.
            RefillTexture(x->image, x->colourFileData, x->colourFileSize, x->alphaFileData, x->alphaFileSize,
                          x->bumpToNormal, x->bumpScale);
        }
    }
    for (int32_t i = 0; i < m.instanceListCount; ++i) {
        const ModelInstance *instance = m.instanceArray[i];
        // Instances without an override array have nothing to refill.
        if (instance == nullptr || instance == MODEL_SLOT_RESERVED || instance->textureOverrides == nullptr)
            continue;
        for (int32_t t = 0; t < instance->base->textureCount; ++t) {
            const TextureOverride *o = &instance->textureOverrides[t];
            if (o->inUse)
                RefillTexture(o->image, o->colourFileData, o->colourFileSize, o->alphaFileData, o->alphaFileSize,
                              o->bumpToNormal, o->bumpScale);
        }
    }
    return 0;
}

} // namespace Vornel
