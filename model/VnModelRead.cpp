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

namespace {

// A key set is in two lists at once: the read data's and its node's. Both
// owners have firstKeySet, lastKeySet and keySetCount; the links differ.
typedef ReadKeySet *ReadKeySet::*KeySetLink;

template <class Owner> void LinkLast(Owner *owner, ReadKeySet *set, KeySetLink prev, KeySetLink next)
{
    set->*prev = owner->lastKeySet;
    (owner->lastKeySet != nullptr ? owner->lastKeySet->*next : owner->firstKeySet) = set;
    owner->lastKeySet = set;
    ++owner->keySetCount;
}

template <class Owner> void Unlink(Owner *owner, ReadKeySet *set, KeySetLink prev, KeySetLink next)
{
    (set->*prev != nullptr ? (set->*prev)->*next : owner->firstKeySet) = set->*next;
    (set->*next != nullptr ? (set->*next)->*prev : owner->lastKeySet) = set->*prev;
    set->*prev = set->*next = nullptr;
    --owner->keySetCount;
}

} // namespace

ReadKeySet *AppendReadKeySet(ModelReadData *data, ReadAnimNode *node)
{
    ReadKeySet *set = (ReadKeySet *)AllocModelReadBlock((int32_t)sizeof(ReadKeySet), &data->blocks);
    if (set == nullptr)
        return nullptr;
    set->index = data->keySetCount; // before the count grows
    LinkLast(data, set, &ReadKeySet::prevInData, &ReadKeySet::nextInData);
    LinkLast(node, set, &ReadKeySet::prevInNode, &ReadKeySet::nextInNode);
    set->timeKind = 1;
    return set;
}

void RemoveReadKeySet(ModelReadData *data, ReadAnimNode *node, ReadKeySet *set)
{
    Unlink(data, set, &ReadKeySet::prevInData, &ReadKeySet::nextInData);
    Unlink(node, set, &ReadKeySet::prevInNode, &ReadKeySet::nextInNode);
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
