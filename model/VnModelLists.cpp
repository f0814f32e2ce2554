// The model lists and handles, the block chain, change marks and the small
// text and matrix routines the model code shares.
#include "model/VnModelInternal.h"

#include "system/VnSystem.h"

#include <windows.h>

namespace Vornel {

// Holds the base and instance slot arrays the lookups below index, and the sine table TableSinCos
// reads.
ModelLists g_ModelLists;

// ---- Handles ----

ModelBaseData *LookupModelBase(ModelBaseHandle handle)
{
    // Base handles carry the image kind and are not checked against a check number, unlike
    // instance handles.
    if (HandleKindOf(handle) != HANDLEKIND_IMAGE)
        return nullptr;
    const int32_t slot = handle & MODEL_BASE_SLOT_MASK;
    if (slot >= g_ModelLists.baseCount || g_ModelLists.baseArray == nullptr)
        return nullptr;
    return g_ModelLists.baseArray[slot];
}

ModelInstance *LookupModelInstance(ModelInstanceHandle handle)
{
    if (HandleKindOf(handle) != HANDLEKIND_MODEL)
        return nullptr;
    const int32_t slot = HandleSlotOf(handle);
    if (slot >= g_ModelLists.instanceListCount || g_ModelLists.instanceArray == nullptr)
        return nullptr;
    ModelInstance *instance = g_ModelLists.instanceArray[slot];
    // An empty slot returns null and a reserved slot MODEL_SLOT_RESERVED, so callers must test for
    // both before use.
    if (instance == nullptr || instance == MODEL_SLOT_RESERVED)
        return instance; // a reserved slot has no check number to compare
    // Only the low 11 bits are compared; a handle whose check differs from the slot's current
    // instance is refused.
    if ((instance->check & 0x7FF) != HandleCheckOf(handle))
        return nullptr;
    return instance;
}

// ---- Block chain ----

// The data starts at the first 16-byte boundary behind the header: the
// i686 heap only promises 8.
static uint8_t *BlockData(ModelBlockHeader *block)
{
    // With the header ending at 0x100C, the data starts at 0x1010.
    return (uint8_t *)(((uintptr_t)(block + 1) + 15) & ~(uintptr_t)15);
}

void *AllocModelReadBlock(int32_t size, ModelBlockChain *chain)
{
    // Room for the header and up to 15 bytes that BlockData may skip to reach the boundary.
    const int32_t extra = (int32_t)sizeof(ModelBlockHeader) + 15;
    // Negative sizes and sizes whose sum with extra would pass INT32_MAX are refused before
    // allocating.
    ModelBlockHeader *block =
        size >= 0 && size <= INT32_MAX - extra ? (ModelBlockHeader *)TrackedAllocZero(size + extra, nullptr, 0)
                                               : nullptr;
    if (block == nullptr) {
        AppendLog("メモリアドレス保存データ＋実際のデータを保存するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    block->data = BlockData(block);
    // The new block goes to the head; requesting 100 and then 40 bytes leaves running totals 100
    // and 140, so the newest block holds the chain's total.
    block->next = chain->newest;
    block->runningTotal = size + (chain->newest != nullptr ? chain->newest->runningTotal : 0);
    chain->newest = block;
    return block->data;
}

// Frees newest first and empties the chain, so a second call frees nothing; it always returns 0.
int FreeModelBlockChain(ModelBlockChain *chain)
{
    ModelBlockHeader *block = chain->newest;
    while (block != nullptr) {
        ModelBlockHeader *next = block->next;
        TrackedFree(block);
        block = next;
    }
    chain->newest = nullptr;
    return 0;
}

// ---- Change marks ----

int MarkFrameChanged(ChangeMark *mark)
{
    const ChangeMarkInfo *info = mark->info;
    // Only the own bit is tested, on the assumption that whoever set it also set the rest of the
    // subtree.
    if (*mark->words & info->ownMask)
        return 0; // the subtree is marked already
    if (info->maskWords == nullptr) {
        *mark->words |= info->ownMask;
        return 0;
    }
    for (int32_t i = 0; i < info->maskWordCount; ++i)
        mark->words[i] |= info->maskWords[i];
    return 0;
}

int ClearFrameChanged(ChangeMark *mark)
{
    const ChangeMarkInfo *info = mark->info;
    // Unlike marking, clearing has no early test and always clears every bit of the mask.
    if (info->maskWords == nullptr) {
        *mark->words &= ~info->ownMask;
        return 0;
    }
    for (int32_t i = 0; i < info->maskWordCount; ++i)
        mark->words[i] &= ~info->maskWords[i];
    return 0;
}

int AnyBitSet(const uint32_t *words, int32_t bitCount)
{
    // The 64-bit sum keeps a bitCount near INT32_MAX from overflowing; 40 bits span 2 words.
    const int32_t count = (int32_t)(((int64_t)bitCount + 31) / 32);
    for (int32_t i = 0; i < count; ++i) {
        if (words[i] == 0)
            continue;
        // Bits past bitCount in the last word are ignored: for 40 bits a last word of 0x100 is
        // masked with 0xFF and gives 0.
        if (i == count - 1 && bitCount % 32 != 0)
            return (words[i] & ((1u << (bitCount % 32)) - 1)) != 0 ? 1 : 0;
        return 1;
    }
    return 0;
}

// ---- Model data a program hands in ----

bool IndicesBelow(const uint16_t *indices, int32_t count, int32_t limit)
{
    // A null array passes when count is 0, since nothing is read.
    if (count > 0 && indices == nullptr)
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (indices[i] >= limit)
            return false;
    return true;
}

bool VertexRefsInMesh(const ModelTriangleList *list, const ModelMesh *mesh)
{
    for (int32_t i = 0; i < list->vertexCount; ++i)
        if (list->vertexRefs[i] < 0 || list->vertexRefs[i] >= mesh->vertexCount)
            return false;
    return true;
}

int RefuseModelData(const char *line)
{
    // Logged through %s so a percent sign in line is printed, not read as a format; the -1 lets
    // callers return the result directly.
    AppendLogFormat("%s", line);
    return -1;
}

// ---- Frame trees ----

bool IsInstanceFrameState(const ModelInstance *instance, const InstanceFrameState *state)
{
    // True only when state points at an element of this instance's array: with elements of 200
    // bytes, offset 400 is frame 2 and offset 410 is refused.
    const uintptr_t first = (uintptr_t)instance->frameStates, at = (uintptr_t)state;
    const int32_t count = instance->base->frameCount;
    if (instance->frameStates == nullptr || count <= 0 || at < first)
        return false;
    const uintptr_t offset = at - first;
    return offset / sizeof(InstanceFrameState) < (uintptr_t)count && offset % sizeof(InstanceFrameState) == 0;
}

int CheckFrameParents(const ModelInstance *instance)
{
    const InstanceFrameState *states = instance->frameStates;
    const int32_t count = instance->base->frameCount;
    // Every parent is checked to lie in the array first, so the chain walk below only follows
    // valid pointers.
    for (int32_t f = 0; f < count; ++f)
        if (states[f].parent != nullptr && !IsInstanceFrameState(instance, states[f].parent))
            return -1;
    // Every loop holds a frame whose parent does not come before it, so only
    // those chains are followed: a tree in parents-first order costs one pass.
    for (int32_t f = 0; f < count; ++f) {
        if (states[f].parent == nullptr || states[f].parent < &states[f])
            continue;
        int32_t steps = 0;
        // A chain with more steps than there are frames must visit some frame twice, which means a
        // loop.
        for (const InstanceFrameState *s = &states[f]; s != nullptr; s = s->parent)
            if (++steps > count)
                return -1;
    }
    return 0;
}

// ---- Text ----

uint32_t ModelCodePage() { return (uint32_t)g_System.CodePage; }

int32_t NarrowToWideCut(uint32_t codePage, const char *text, wchar_t *out, int32_t outUnits)
{
    int32_t bytes = 0, units = 0;
    bool cut = false;
    while (text[bytes] != 0) {
        // A lead byte followed by the terminator counts as one byte, so the walk never steps past
        // the end.
        const int width = IsDBCSLeadByteEx(codePage, (BYTE)text[bytes]) && text[bytes + 1] != 0 ? 2 : 1;
        // Measuring one character at a time puts any cut between characters, never inside a
        // double-byte pair.
        const int n = MultiByteToWideChar(codePage, 0, text + bytes, width, nullptr, 0);
        // One unit is kept for the terminator: with outUnits 4, at most three units are converted.
        if (units + n > outUnits - 1) {
            cut = true;
            break;
        }
        units += n;
        bytes += width;
    }
    // Only the measured prefix is converted, so out always ends in a terminator even when -1
    // reports a cut or a count mismatch.
    const int written = bytes > 0 ? MultiByteToWideChar(codePage, 0, text, bytes, out, outUnits - 1) : 0;
    out[written] = 0;
    return cut || written != units ? -1 : written;
}

int32_t WideToNarrowCut(uint32_t codePage, const wchar_t *text, char *out, int32_t outBytes)
{
    int32_t units = 0, bytes = 0;
    bool cut = false;
    while (text[units] != 0) {
        // A lead surrogate is measured with its trail so a pair is never split, unless the trail
        // is the terminator.
        const int width = IsUtf16LeadSurrogate((uint16_t)text[units]) && text[units + 1] != 0 ? 2 : 1;
        const int n = WideCharToMultiByte(codePage, 0, text + units, width, nullptr, 0, nullptr, nullptr);
        if (bytes + n > outBytes - 1) {
            cut = true;
            break;
        }
        bytes += n;
        units += width;
    }
    const int written =
        units > 0 ? WideCharToMultiByte(codePage, 0, text, units, out, outBytes - 1, nullptr, nullptr) : 0;
    out[written] = 0;
    return cut || written != bytes ? -1 : written;
}

// The four copies differ only in direction and in where the bytes go.
template <class From, class To> static int32_t ConvertCut(const From *text, To *out);
template <> int32_t ConvertCut(const char *text, wchar_t *out)
{
    return NarrowToWideCut(ModelCodePage(), text, out, MODEL_TEXT_UNITS);
}
template <> int32_t ConvertCut(const wchar_t *text, char *out)
{
    return WideToNarrowCut(ModelCodePage(), text, out, MODEL_TEXT_UNITS);
}

template <class From, class To>
static int CopyConverted(ModelBaseData *base, const From *text, To **out, const char *failure)
{
    // MODEL_TEXT_UNITS units on the stack bound every converted text.
    To converted[MODEL_TEXT_UNITS];
    ConvertCut(text, converted); // a long text is kept cut
    int32_t length = 0;
    while (converted[length] != 0)
        ++length;
    // Includes the terminator: five wide characters take (5 + 1) x 2 = 12 bytes.
    const int32_t bytes = (length + 1) * (int32_t)sizeof(To);
    // With a base the copy lives in its block chain and goes when the chain is freed; without one
    // it is a tracked heap block for the caller to free.
    To *copy = base != nullptr ? (To *)AllocModelReadBlock(bytes, &base->blocks)
                               : (To *)TrackedAlloc(bytes, nullptr, 0);
    if (copy == nullptr) {
        AppendLogFormat("%s", failure);
        // Returns 0 on failure with *out left as it was, and 1 on success.
        return 0;
    }
    CopyBytes(copy, converted, bytes);
    *out = copy;
    return 1;
}

int CopyToBlockWide(ModelBaseData *base, const char *text, wchar_t **out)
{
    return CopyConverted(base, text, out, "ワイド文字保存用のメモリ領域の確保に失敗しました(１)");
}

int CopyToBlockNarrow(ModelBaseData *base, const wchar_t *text, char **out)
{
    return CopyConverted(base, text, out, "マルチバイト文字保存用のメモリ領域の確保に失敗しました(１)");
}

int CopyToHeapWide(const char *text, wchar_t **out)
{
    return CopyConverted(nullptr, text, out, "ワイド文字保存用のメモリ領域の確保に失敗しました(２)");
}

int CopyToHeapNarrow(const wchar_t *text, char **out)
{
    return CopyConverted(nullptr, text, out, "マルチバイト文字保存用のメモリ領域の確保に失敗しました(２)");
}

const char *MakeSafeNodeName(const char *text)
{
    // One static buffer is shared by every call, so each result is overwritten by the next; "Left
    // Arm:1" becomes "Left_Arm_1", cut at 511 characters.
    static char buffer[512];
    int32_t i = 0;
    for (; i < 511 && text[i] != 0; ++i)
        buffer[i] = text[i] == ' ' || text[i] == ':' ? '_' : text[i];
    buffer[i] = 0;
    return buffer;
}

// The tabs go out as plain text: a format would read arguments nobody passed.
int WriteIndentTabs(FILE *stream, int count)
{
    char tabs[512];
    // Counts are clamped to 0 through 511 so the buffer and its terminator always fit.
    const int n = count < 0 ? 0 : count > 511 ? 511 : count;
    FillBytes(tabs, '\t', n);
    tabs[n] = 0;
    fputs(tabs, stream);
    return 0;
}

float *TransposeMat4To3x4(float *out, const Matrix4 *matrix)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            out[r * 4 + c] = matrix->m[c * 4 + r];
    return out;
}

} // namespace Vornel
