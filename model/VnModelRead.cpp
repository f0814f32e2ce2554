// Model-read data: key-set lists, the string area and 64-bit sized blocks.
#include "model/VnModelInternal.h"

namespace Vornel {

void *AllocReadBlock(uint64_t bytes, ModelReadData *data)
{
    // A negative size is how the chain is asked to refuse (and log) it.
    return AllocModelReadBlock(bytes <= (uint64_t)INT32_MAX ? (int32_t)bytes : -1, &data->blocks);
}

void *TrackedAllocChecked(uint64_t bytes)
{
    return bytes <= (uint64_t)INT32_MAX ? TrackedAlloc((int)bytes, nullptr, 0) : nullptr;
}

ReadKeySet *AppendReadKeySet(ModelReadData *data, ReadAnimNode *node)
{
    ReadKeySet *set = (ReadKeySet *)AllocModelReadBlock((int32_t)sizeof(ReadKeySet), &data->blocks);
    if (set == nullptr)
        return nullptr;
    set->prevInData = data->lastKeySet;
    if (data->lastKeySet != nullptr)
        data->lastKeySet->nextInData = set;
    else
        data->firstKeySet = set;
    data->lastKeySet = set;
    set->index = data->keySetCount++;

    set->prevInNode = node->lastKeySet;
    if (node->lastKeySet != nullptr)
        node->lastKeySet->nextInNode = set;
    else
        node->firstKeySet = set;
    node->lastKeySet = set;
    ++node->keySetCount;

    set->timeKind = 1;
    return set;
}

void RemoveReadKeySet(ModelReadData *data, ReadAnimNode *node, ReadKeySet *set)
{
    (set->prevInData != nullptr ? set->prevInData->nextInData : data->firstKeySet) = set->nextInData;
    (set->nextInData != nullptr ? set->nextInData->prevInData : data->lastKeySet) = set->prevInData;
    --data->keySetCount;
    (set->prevInNode != nullptr ? set->prevInNode->nextInNode : node->firstKeySet) = set->nextInNode;
    (set->nextInNode != nullptr ? set->nextInNode->prevInNode : node->lastKeySet) = set->prevInNode;
    --node->keySetCount;
    set->prevInData = set->nextInData = set->prevInNode = set->nextInNode = nullptr;
}

char *AddReadString(ReadStringArea *strings, const char *text)
{
    int64_t length = 0;
    while (text[length] != 0)
        ++length;
    const int64_t advance = (length + 4) & ~(int64_t)3;
    if (strings->used < 0 || strings->area == nullptr || strings->used + advance > (int64_t)strings->capacity)
        return nullptr;
    char *copy = strings->area + strings->used;
    CopyBytes(copy, text, (int32_t)length + 1);
    strings->used += (int32_t)advance;
    return copy;
}

} // namespace Vornel
