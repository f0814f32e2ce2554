// The kit's COM plumbing: tracked object memory, media types, the
// aggregatable unknown and the factory table lookup.
#include "dshow/VnDShowKit.h"

#include "core/VnCore.h"

#include <string.h>

namespace Vornel {

// Tag passed with every kit object allocation to TrackedAlloc.
extern const char V_KIT_TAG[] = "VnUseCStrmBaseFilter";

void *V_CKitObject::operator new(size_t size) noexcept
{
    // Returns whatever TrackedAlloc returns, including null, since this operator new is noexcept;
    // the kit's callers check new results for null. __LINE__ records this line, not the caller's.
    return TrackedAlloc((int)size, V_KIT_TAG, __LINE__);
}

void V_CKitObject::operator delete(void *memory)
{
    if (memory)
        TrackedFree(memory);
}

// ---- Media types ----------------------------------------------------------------

void V_FreeMediaTypeContents(AM_MEDIA_TYPE *type)
{
    // Frees the format block and drops the pUnk reference. Both fields are cleared afterwards, so
    // a second call does nothing.
    if (!type)
        return;
    if (type->pbFormat)
        CoTaskMemFree(type->pbFormat);
    type->pbFormat = nullptr;
    type->cbFormat = 0;
    if (type->pUnk)
        type->pUnk->Release();
    type->pUnk = nullptr;
}

void V_DeleteMediaType(AM_MEDIA_TYPE *type)
{
    if (!type)
        return;
    V_FreeMediaTypeContents(type);
    // The structure itself must have come from CoTaskMemAlloc, as in V_NewMediaTypeCopy.
    CoTaskMemFree(type);
}

// Makes a deep copy. The struct is first copied field by field, then given its own format block
// and its own reference on pUnk.
HRESULT V_CopyMediaType(AM_MEDIA_TYPE *dst, const AM_MEDIA_TYPE *src)
{
    *dst = *src;
    dst->pbFormat = nullptr;
    dst->cbFormat = 0;
    // A format block is copied only when both the size and the pointer are set; otherwise dst ends
    // up with no format.
    if (src->cbFormat && src->pbFormat) {
        dst->pbFormat = (BYTE *)CoTaskMemAlloc(src->cbFormat);
        if (!dst->pbFormat) {
            // On failure pUnk is cleared, so freeing dst later does not release a reference that
            // was never taken.
            dst->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
        dst->cbFormat = src->cbFormat;
    }
    if (dst->pUnk)
        dst->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE *V_NewMediaTypeCopy(const AM_MEDIA_TYPE *src)
{
    AM_MEDIA_TYPE *type = (AM_MEDIA_TYPE *)CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
    if (!type)
        return nullptr;
    // The failed copy left nothing owned in the struct, so freeing the struct alone is enough.
    if (FAILED(V_CopyMediaType(type, src))) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

V_CMediaType::V_CMediaType()
{
    // Default state: all fields zeroed, then a sample size of 1 and fixed-size samples. Reset
    // restores this same state.
    memset(static_cast<AM_MEDIA_TYPE *>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

// Delegating to the default constructor gives Set a zeroed object, so Set can free the old
// contents without touching garbage.
V_CMediaType::V_CMediaType(const V_CMediaType &other) : V_CMediaType()
{
    Set(other);
}

V_CMediaType::V_CMediaType(const AM_MEDIA_TYPE &other) : V_CMediaType()
{
    Set(other);
}

V_CMediaType::~V_CMediaType()
{
    V_FreeMediaTypeContents(this);
}

V_CMediaType &V_CMediaType::operator=(const V_CMediaType &other)
{
    if (this != &other)
        Set(other);
    return *this;
}

HRESULT V_CMediaType::Set(const AM_MEDIA_TYPE &other)
{
    // Without this guard, the free below would destroy the source before it was copied.
    if (&other == static_cast<AM_MEDIA_TYPE *>(this))
        return S_OK;
    V_FreeMediaTypeContents(this);
    HRESULT hr = V_CopyMediaType(this, &other);
    if (FAILED(hr))
        Reset();
    return hr;
}

void V_CMediaType::Reset()
{
    V_FreeMediaTypeContents(this);
    memset(static_cast<AM_MEDIA_TYPE *>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

HRESULT V_CMediaType::SetFormat(const void *data, ULONG size)
{
    BYTE *block = nullptr;
    if (size) {
        // The new block is allocated before the old one is freed, so a failed allocation leaves
        // the previous format in place. Null data gives a zero-filled block; size 0 removes the
        // format.
        block = (BYTE *)CoTaskMemAlloc(size);
        if (!block)
            return E_OUTOFMEMORY;
        if (data)
            memcpy(block, data, size);
        else
            memset(block, 0, size);
    }
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = size;
    return S_OK;
}

bool V_CMediaType::Equals(const AM_MEDIA_TYPE &other) const
{
    // Only the three GUIDs and the format bytes are compared; sample size and the other fields are
    // ignored.
    if (majortype != other.majortype || subtype != other.subtype || formattype != other.formattype ||
        cbFormat != other.cbFormat)
        return false;
    return cbFormat == 0 || memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

// GUID_NULL fields on this side act as wildcards. A type with only a video major type set matches
// every video type. Format bytes are compared only when a format type and a nonzero size are set.
bool V_CMediaType::MatchesPartial(const AM_MEDIA_TYPE &other) const
{
    if (majortype != GUID_NULL && majortype != other.majortype)
        return false;
    if (subtype != GUID_NULL && subtype != other.subtype)
        return false;
    if (formattype != GUID_NULL) {
        if (formattype != other.formattype)
            return false;
        if (cbFormat && (cbFormat != other.cbFormat || memcmp(pbFormat, other.pbFormat, cbFormat)))
            return false;
    }
    return true;
}

// ---- Unknowns --------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE V_CInnerUnknown::QueryInterface(REFIID iid, void **out)
{
    // The inner unknown routes calls to the non-delegating methods. When the object is aggregated,
    // this is the IUnknown the outer object holds.
    return m_owner->NonDelegatingQueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE V_CInnerUnknown::AddRef()
{
    return m_owner->NonDelegatingAddRef();
}

ULONG STDMETHODCALLTYPE V_CInnerUnknown::Release()
{
    return m_owner->NonDelegatingRelease();
}

// m_owner is the outer unknown when the object is aggregated, and the object's own inner unknown
// otherwise.
V_CUnknown::V_CUnknown(const WCHAR *name, IUnknown *outer)
    : m_refCount(0), m_objectName(name), m_inner(this), m_owner(outer ? outer : &m_inner)
{
}

V_CUnknown::~V_CUnknown() {}

HRESULT STDMETHODCALLTYPE V_CUnknown::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown)
        return V_GetInterface(&m_inner, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE V_CUnknown::NonDelegatingAddRef()
{
    // The count starts at 0, so the first AddRef, normally from V_GetInterface, brings it to 1.
    return (ULONG)InterlockedIncrement(&m_refCount);
}

ULONG STDMETHODCALLTYPE V_CUnknown::NonDelegatingRelease()
{
    LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) {
        // A guard count while the destructor runs: releases of our own
        // interfaces inside it must not delete us twice.
        m_refCount = 1;
        delete this;
        return 0;
    }
    return (ULONG)count;
}

HRESULT V_GetInterface(IUnknown *unknown, void **out)
{
    if (!out)
        return E_POINTER;
    *out = unknown;
    // The reference is added through the exact pointer handed out, so the count belongs to that
    // interface's owner.
    unknown->AddRef();
    return S_OK;
}

// Searches the table in order and uses the first matching class ID. *result is set to S_OK before
// create runs, so a factory only needs to write it on failure. A local value is used when the
// caller passes no result pointer.
V_CUnknown *V_CreateFromFactory(const V_FactoryTemplate *table, int count, REFCLSID clsid,
                                IUnknown *outer, HRESULT *result)
{
    HRESULT scratch = S_OK;
    if (!result)
        result = &scratch;
    for (int i = 0; i < count; i++) {
        if (*table[i].clsid == clsid) {
            *result = S_OK;
            return table[i].create(outer, result);
        }
    }
    *result = CLASS_E_CLASSNOTAVAILABLE;
    return nullptr;
}

} // namespace Vornel
