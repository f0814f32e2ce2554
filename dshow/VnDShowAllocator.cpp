// Media samples and the memory allocator of the kit.
#include "dshow/VnDShowKit.h"

#include "core/VnCore.h"

#include <limits.h>
#include <string.h>

namespace Vornel {

// Tag passed to TrackedAlloc for the block that holds every sample's data.
static const char kAllocTag[] = "VnUseCStrmBaseFilter";

// ---- Samples ------------------------------------------------------------------------

V_CMediaSample::V_CMediaSample(V_CMemAllocator *allocator, BYTE *buffer, LONG size)
    : m_next(nullptr), m_allocator(allocator), m_refCount(0), m_buffer(buffer), m_size(size)
{
    // Zeroing must come before ClearState, because ClearState deletes any pMediaType it finds and
    // would otherwise act on an indeterminate pointer.
    memset(&m_props, 0, sizeof(m_props));
    ClearState();
}

// The sample owns its media type copy and frees it here.
V_CMediaSample::~V_CMediaSample()
{
    if (m_props.pMediaType)
        V_DeleteMediaType(m_props.pMediaType);
}

// Turns the sample back into a blank one over the same buffer. The data length becomes the full
// size, the stream becomes media, and all flags, times and the type are dropped. The allocator
// calls this on return, so the next user sees none of the previous user's state.
void V_CMediaSample::ClearState()
{
    if (m_props.pMediaType)
        V_DeleteMediaType(m_props.pMediaType);
    memset(&m_props, 0, sizeof(m_props));
    m_props.cbData = sizeof(m_props);
    m_props.lActual = m_size;
    m_props.dwStreamId = AM_STREAM_MEDIA;
    m_props.pbBuffer = m_buffer;
    m_props.cbBuffer = m_size;
    m_mediaStart = m_mediaStop = 0;
    m_hasMediaTime = false;
}

// All three IIDs resolve to the same IMediaSample2 pointer.
HRESULT STDMETHODCALLTYPE V_CMediaSample::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaSample || iid == IID_IMediaSample2)
        return V_GetInterface(static_cast<IMediaSample2 *>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE V_CMediaSample::AddRef()
{
    return (ULONG)InterlockedIncrement(&m_refCount);
}

// The last release hands the sample back to its allocator; nothing of the
// sample is touched after that, since the allocator may delete it.
ULONG STDMETHODCALLTYPE V_CMediaSample::Release()
{
    LONG count = InterlockedDecrement(&m_refCount);
    // A sample on the free list has 0 references; GetBuffer raises the count to 1, and the drop
    // back to 0 returns the sample.
    if (count == 0)
        m_allocator->ReleaseBuffer(this);
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE V_CMediaSample::GetPointer(BYTE **buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = m_buffer;
    return S_OK;
}

LONG STDMETHODCALLTYPE V_CMediaSample::GetSize()
{
    return m_size;
}

// When only the start is valid, stop is reported as start+1 together with VFW_S_NO_STOP_TIME.
// Example: start 1000 gives stop 1001.
HRESULT STDMETHODCALLTYPE V_CMediaSample::GetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop)
{
    if (!start || !stop)
        return E_POINTER;
    if (!(m_props.dwSampleFlags & AM_SAMPLE_TIMEVALID))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_props.tStart;
    if (m_props.dwSampleFlags & AM_SAMPLE_STOPVALID) {
        *stop = m_props.tStop;
        return S_OK;
    }
    *stop = m_props.tStart + 1;
    return VFW_S_NO_STOP_TIME;
}

// A null start clears both times; a stop given without a start is ignored.
HRESULT STDMETHODCALLTYPE V_CMediaSample::SetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop)
{
    m_props.dwSampleFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    if (start) {
        m_props.tStart = *start;
        m_props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
        if (stop) {
            m_props.tStop = *stop;
            m_props.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
    }
    return S_OK;
}

// Maps a flag to S_OK when set and S_FALSE when clear, as the IMediaSample query methods report.
static HRESULT FlagResult(DWORD flags, DWORD flag)
{
    return (flags & flag) ? S_OK : S_FALSE;
}

static void SetFlag(DWORD *flags, DWORD flag, WINBOOL on)
{
    if (on)
        *flags |= flag;
    else
        *flags &= ~flag;
}

// AM_SAMPLE_SPLICEPOINT is the flag used for the sync point.
HRESULT STDMETHODCALLTYPE V_CMediaSample::IsSyncPoint()
{
    return FlagResult(m_props.dwSampleFlags, AM_SAMPLE_SPLICEPOINT);
}

HRESULT STDMETHODCALLTYPE V_CMediaSample::SetSyncPoint(WINBOOL sync)
{
    SetFlag(&m_props.dwSampleFlags, AM_SAMPLE_SPLICEPOINT, sync);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CMediaSample::IsPreroll()
{
    return FlagResult(m_props.dwSampleFlags, AM_SAMPLE_PREROLL);
}

HRESULT STDMETHODCALLTYPE V_CMediaSample::SetPreroll(WINBOOL preroll)
{
    SetFlag(&m_props.dwSampleFlags, AM_SAMPLE_PREROLL, preroll);
    return S_OK;
}

LONG STDMETHODCALLTYPE V_CMediaSample::GetActualDataLength()
{
    return m_props.lActual;
}

// Accepts lengths from 0 up to and including the buffer size.
HRESULT STDMETHODCALLTYPE V_CMediaSample::SetActualDataLength(LONG length)
{
    if (length < 0 || length > m_size)
        return VFW_E_BUFFER_OVERFLOW;
    m_props.lActual = length;
    return S_OK;
}

// The caller receives its own copy of the type. S_FALSE with a null result means no type change is
// flagged.
HRESULT STDMETHODCALLTYPE V_CMediaSample::GetMediaType(AM_MEDIA_TYPE **type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    if (!(m_props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) || !m_props.pMediaType)
        return S_FALSE;
    *type = V_NewMediaTypeCopy(m_props.pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

// Any old type is freed first. A null type, or a failed copy, leaves the sample with no type and
// the type-change flag clear.
HRESULT STDMETHODCALLTYPE V_CMediaSample::SetMediaType(AM_MEDIA_TYPE *type)
{
    if (m_props.pMediaType) {
        V_DeleteMediaType(m_props.pMediaType);
        m_props.pMediaType = nullptr;
    }
    m_props.dwSampleFlags &= ~AM_SAMPLE_TYPECHANGED;
    if (!type)
        return S_OK;
    m_props.pMediaType = V_NewMediaTypeCopy(type);
    if (!m_props.pMediaType)
        return E_OUTOFMEMORY;
    m_props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CMediaSample::IsDiscontinuity()
{
    return FlagResult(m_props.dwSampleFlags, AM_SAMPLE_DATADISCONTINUITY);
}

HRESULT STDMETHODCALLTYPE V_CMediaSample::SetDiscontinuity(WINBOOL discontinuity)
{
    SetFlag(&m_props.dwSampleFlags, AM_SAMPLE_DATADISCONTINUITY, discontinuity);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CMediaSample::GetMediaTime(LONGLONG *start, LONGLONG *stop)
{
    if (!start || !stop)
        return E_POINTER;
    if (!m_hasMediaTime)
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_mediaStart;
    *stop = m_mediaStop;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CMediaSample::SetMediaTime(LONGLONG *start, LONGLONG *stop)
{
    m_hasMediaTime = start && stop;
    if (m_hasMediaTime) {
        m_mediaStart = *start;
        m_mediaStop = *stop;
    }
    return S_OK;
}

// Copies the first size bytes and then writes size into cbData, so the caller learns how much was
// filled. A size smaller than a DWORD copies the raw bytes only.
HRESULT STDMETHODCALLTYPE V_CMediaSample::GetProperties(DWORD size, BYTE *properties)
{
    if (!properties)
        return E_POINTER;
    if (size > sizeof(m_props))
        return E_INVALIDARG;
    memcpy(properties, &m_props, size);
    if (size >= sizeof(DWORD))
        ((AM_SAMPLE2_PROPERTIES *)properties)->cbData = size;
    return S_OK;
}

// Takes the caller's part of the record (its first size bytes); the buffer
// fields cannot change.
HRESULT STDMETHODCALLTYPE V_CMediaSample::SetProperties(DWORD size, const BYTE *properties)
{
    if (!properties)
        return E_POINTER;
    if (size > sizeof(m_props))
        return E_INVALIDARG;
    // Starts from the current properties, so fields beyond the caller's size keep their present
    // values.
    AM_SAMPLE2_PROPERTIES in = m_props;
    memcpy(&in, properties, size);
    if (in.lActual < 0 || in.lActual > m_size)
        return VFW_E_BUFFER_OVERFLOW;
    // The copy is made before the old type is deleted, so running out of memory leaves the old
    // type in place. The same pointer keeps the existing copy untouched.
    if (in.pMediaType != m_props.pMediaType) {
        AM_MEDIA_TYPE *copy = nullptr;
        if (in.pMediaType && !(copy = V_NewMediaTypeCopy(in.pMediaType)))
            return E_OUTOFMEMORY;
        if (m_props.pMediaType)
            V_DeleteMediaType(m_props.pMediaType);
        in.pMediaType = copy;
    }
    in.cbData = sizeof(m_props);
    in.pbBuffer = m_buffer;
    in.cbBuffer = m_size;
    m_props = in;
    return S_OK;
}

// ---- Memory allocator -------------------------------------------------------------------

V_CMemAllocator::V_CMemAllocator(const WCHAR *name, IUnknown *outer, HRESULT *result)
    : V_CUnknown(name, outer), m_count(0), m_size(0), m_align(1), m_prefix(0), m_changed(false),
      m_committed(false), m_allocated(0), m_free(0), m_freeList(nullptr), m_buffer(nullptr),
      m_waiting(0)
{
    // The semaphore starts at 0 and is signalled only for GetBuffer callers counted in m_waiting.
    // A creation failure is reported only while *result still shows success.
    m_freeSemaphore = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    if (!m_freeSemaphore && result && SUCCEEDED(*result))
        *result = E_OUTOFMEMORY;
}

V_CMemAllocator::~V_CMemAllocator()
{
    DeleteFreeSamples();
    if (m_buffer)
        TrackedFree(m_buffer);
    if (m_freeSemaphore)
        CloseHandle(m_freeSemaphore);
}

// When V_NewObject gives an object, the caller holds one reference on it.
V_CMemAllocator *V_CMemAllocator::Create(HRESULT *result)
{
    V_CMemAllocator *allocator =
        V_NewObject<V_CMemAllocator>(result, L"MemAllocator", static_cast<IUnknown *>(nullptr));
    if (allocator)
        allocator->NonDelegatingAddRef();
    return allocator;
}

HRESULT STDMETHODCALLTYPE V_CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IMemAllocator)
        return V_GetInterface(static_cast<IMemAllocator *>(this), out);
    return V_CUnknown::NonDelegatingQueryInterface(iid, out);
}

// Refused while committed or while any sample is out (m_free below m_allocated). Alignment must be
// a power of two: 16 & 15 = 0 passes, 12 & 11 = 8 fails. The values are stored as given, and
// m_changed makes the next Commit rebuild the samples.
HRESULT STDMETHODCALLTYPE V_CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES *request,
                                                         ALLOCATOR_PROPERTIES *actual)
{
    if (!request || !actual)
        return E_POINTER;
    V_CAutoLock lock(&m_lock);
    if (m_committed)
        return VFW_E_ALREADY_COMMITTED;
    if (m_free != m_allocated)
        return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1)))
        return VFW_E_BADALIGN;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
        return E_INVALIDARG;
    m_count = request->cBuffers;
    m_size = request->cbBuffer;
    m_align = request->cbAlign;
    m_prefix = request->cbPrefix;
    m_changed = true;
    return GetProperties(actual);
}

HRESULT STDMETHODCALLTYPE V_CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES *props)
{
    if (!props)
        return E_POINTER;
    V_CAutoLock lock(&m_lock);
    props->cBuffers = m_count;
    props->cbBuffer = m_size;
    props->cbAlign = m_align;
    props->cbPrefix = m_prefix;
    return S_OK;
}

// A second Commit is a no-op; the first builds the samples through Alloc.
HRESULT STDMETHODCALLTYPE V_CMemAllocator::Commit()
{
    V_CAutoLock lock(&m_lock);
    if (m_committed)
        return S_OK;
    HRESULT hr = Alloc();
    if (FAILED(hr))
        return hr;
    m_committed = true;
    return S_OK;
}

// Samples still out are freed when the last of them comes back.
HRESULT STDMETHODCALLTYPE V_CMemAllocator::Decommit()
{
    V_CAutoLock lock(&m_lock);
    if (!m_committed)
        return S_OK;
    m_committed = false;
    // Wakes every blocked GetBuffer, so each one sees the uncommitted state and returns
    // VFW_E_NOT_COMMITTED.
    if (m_waiting) {
        ReleaseSemaphore(m_freeSemaphore, m_waiting, nullptr);
        m_waiting = 0;
    }
    // Frees now only if every sample is back; otherwise the last ReleaseBuffer does it.
    if (m_free == m_allocated)
        ReallyFree();
    return S_OK;
}

// The time hints are ignored. Each pass pops the free list under the lock; if the list is empty
// and waiting is allowed, the caller counts itself in m_waiting, then drops the lock so
// ReleaseBuffer can run, and waits.
HRESULT STDMETHODCALLTYPE V_CMemAllocator::GetBuffer(IMediaSample **sample, REFERENCE_TIME *,
                                                     REFERENCE_TIME *, DWORD flags)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    V_CMediaSample *taken = nullptr;
    for (;;) {
        {
            V_CAutoLock lock(&m_lock);
            if (!m_committed)
                return VFW_E_NOT_COMMITTED;
            if (m_freeList) {
                taken = m_freeList;
                m_freeList = taken->m_next;
                taken->m_next = nullptr;
                m_free--;
                break;
            }
            if (flags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            m_waiting++;
        }
        // A wake does not reserve a sample, because another caller may take it first, so the loop
        // tries again.
        WaitForSingleObject(m_freeSemaphore, INFINITE);
    }
    // An outstanding sample keeps its allocator alive.
    NonDelegatingAddRef();
    taken->AddRef();
    *sample = taken;
    return S_OK;
}

// Reached from a sample's last Release. The cast requires the sample to come from this allocator.
// The allocator reference taken by GetBuffer is dropped after the lock's scope ends, so the lock
// is not held while that reference goes.
HRESULT STDMETHODCALLTYPE V_CMemAllocator::ReleaseBuffer(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    {
        V_CAutoLock lock(&m_lock);
        V_CMediaSample *own = static_cast<V_CMediaSample *>(sample);
        own->ClearState();
        PushFree(own);
        if (m_waiting) {
            m_waiting--;
            ReleaseSemaphore(m_freeSemaphore, 1, nullptr);
        }
        if (!m_committed && m_free == m_allocated)
            ReallyFree();
    }
    NonDelegatingRelease();
    return S_OK;
}

// The free list is last-in, first-out. Only m_free changes here; callers adjust m_allocated
// themselves.
void V_CMemAllocator::PushFree(V_CMediaSample *sample)
{
    sample->m_next = m_freeList;
    m_freeList = sample;
    m_free++;
}

// Deletes only the samples on the free list and subtracts them from m_allocated, so samples still
// out stay counted.
void V_CMemAllocator::DeleteFreeSamples()
{
    while (m_freeList) {
        V_CMediaSample *sample = m_freeList;
        m_freeList = sample->m_next;
        delete sample;
    }
    m_allocated -= m_free;
    m_free = 0;
}

// Prefix plus size, rounded up to the alignment in 64 bits. Example: size 1001, prefix 8 and align
// 16 give 1009, which rounds to 1024. The result is -1 when it exceeds LONG.
LONG V_CMemAllocator::AlignedSampleSize() const
{
    int64_t size = (int64_t)m_size + m_prefix;
    size = (size + m_align - 1) / m_align * m_align;
    return size > LONG_MAX ? -1 : (LONG)size;
}

// S_FALSE means the existing samples still match the settings, so nothing needs rebuilding.
HRESULT V_CMemAllocator::CheckAlloc()
{
    if (m_count <= 0 || m_size <= 0)
        return VFW_E_SIZENOTSET;
    if (m_free != m_allocated)
        return VFW_E_BUFFERS_OUTSTANDING;
    if (!m_changed && m_allocated > 0)
        return S_FALSE;
    return S_OK;
}

HRESULT V_CMemAllocator::Alloc()
{
    V_CAutoLock lock(&m_lock);
    HRESULT hr = CheckAlloc();
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE)
        return S_OK;
    ReallyFree();
    return MakeSamples();
}

HRESULT V_CMemAllocator::MakeSamples()
{
    LONG aligned = AlignedSampleSize();
    // The extra m_align bytes leave room to round the start up inside the block. Example: 1024 × 4
    // + 16 = 4112 bytes.
    int64_t total = aligned < 0 ? -1 : (int64_t)aligned * m_count + m_align;
    if (total < 0 || total > INT_MAX)
        return E_OUTOFMEMORY;
    m_buffer = (BYTE *)TrackedAlloc((int)total, kAllocTag, __LINE__);
    if (!m_buffer)
        return E_OUTOFMEMORY;
    // The mask rounds the block start up to a multiple of m_align, which works because
    // SetProperties only accepts powers of two.
    return CutSamples((BYTE *)(((uintptr_t)m_buffer + m_align - 1) & ~(uintptr_t)(m_align - 1)));
}

HRESULT V_CMemAllocator::CutSamples(BYTE *memory)
{
    LONG aligned = AlignedSampleSize();
    if (!memory || aligned < 0)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < m_count; i++) {
        // Each sample's data starts m_prefix bytes into its aligned slot, so the prefix lies in
        // front of the pointer the sample hands out.
        V_CMediaSample *sample = new V_CMediaSample(this, memory + (size_t)i * aligned + m_prefix, m_size);
        if (!sample) {
            ReallyFree();
            return E_OUTOFMEMORY;
        }
        PushFree(sample);
        m_allocated++;
    }
    // Cleared so that CheckAlloc can answer S_FALSE while these samples exist.
    m_changed = false;
    return S_OK;
}

// Deletes the free samples and the data block, and sets the allocated count to zero.
void V_CMemAllocator::ReallyFree()
{
    DeleteFreeSamples();
    m_allocated = 0;
    if (m_buffer)
        TrackedFree(m_buffer);
    m_buffer = nullptr;
}

} // namespace Vornel
