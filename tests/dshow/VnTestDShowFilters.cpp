// The engine's filters one call at a time: the grabber's type rules and
// error results, the memory stream at its bounds, the asynchronous reader's
// requests and flush, and the WAV writer's checks.
#include "VnDShowTestKit.h"

#include "sound/VnMp3DirectShow.h"
#include "sound/VnWavDestFilter.h"

#include <process.h>
#include <string.h>

using namespace VornelTest;
using namespace Vornel;

namespace {

// Fills only the three GUIDs and leaves every other field of V_CMediaType at its default, so the
// cases below differ from one another only in major type, subtype and format type.
V_CMediaType MakeType(const GUID &major, const GUID &sub, const GUID &format)
{
    V_CMediaType type;
    type.majortype = major;
    type.subtype = sub;
    type.formattype = format;
    return type;
}

} // namespace

// Adds nothing to DShowTest, so each grabber test runs in its own apartment and ends with the
// tracked-block leak check.
class DShowGrabber : public DShowTest {};

TEST_F(DShowGrabber, CheckInputTypeFollowsTheAcceptedFields)
{
    // Kept as a raw HRESULT so each refusal is compared with the exact code CheckInputType
    // returns, not just with FAILED.
    const HRESULT refused = (HRESULT)0x80040248;
    // As the cases show, a GUID_NULL field in the accepted type ends the comparison at that field.
    // A null accepted major lets video/RGB24/VideoInfo through even though PCM and WaveFormatEx
    // are named. A null accepted subtype lets an audio type with a VideoInfo format through.
    struct Case {
        const char *what;
        GUID acceptMajor, acceptSub, acceptFormat;
        GUID major, sub, format;
        HRESULT expected;
    } cases[] = {
        {"video against audio/PCM", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, MEDIATYPE_Video,
         MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, refused},
        {"16-bit PCM audio", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, MEDIATYPE_Audio, MEDIASUBTYPE_PCM,
         FORMAT_WaveFormatEx, S_OK},
        {"other audio subtype", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, MEDIATYPE_Audio,
         MEDIASUBTYPE_MPEG1AudioPayload, FORMAT_WaveFormatEx, refused},
        {"no accepted major: anything", GUID_NULL, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, MEDIATYPE_Video,
         MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, S_OK},
        {"no accepted subtype: any audio", MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx, MEDIATYPE_Audio,
         MEDIASUBTYPE_MPEG1AudioPayload, FORMAT_VideoInfo, S_OK},
        {"format must match", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, MEDIATYPE_Audio,
         MEDIASUBTYPE_PCM, FORMAT_VideoInfo, refused},
        {"format matches", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, MEDIATYPE_Audio,
         MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, S_OK},
    };
    // Held adds one reference for the test's scope and releases it when the test ends.
    Held<V_CSampleGrabber> grabber(NewSampleGrabber(nullptr, nullptr));
    ASSERT_TRUE(grabber.get());
    for (const Case &c : cases) {
        V_CMediaType accepted = MakeType(c.acceptMajor, c.acceptSub, c.acceptFormat);
        // The accepted type is replaced on each pass, so no case depends on the one before it.
        ASSERT_EQ(grabber->SetAcceptedMediaType(&accepted), S_OK);
        V_CMediaType offered = MakeType(c.major, c.sub, c.format);
        EXPECT_EQ(grabber->CheckInputType(&offered), c.expected) << c.what;
        // The pin answers the same through QueryAccept.
        EXPECT_EQ(grabber->GetPin(0)->QueryAccept(&offered), c.expected == S_OK ? S_OK : S_FALSE) << c.what;
    }
    // A null offer is refused with E_POINTER.
    EXPECT_EQ(grabber->CheckInputType(nullptr), E_POINTER);
    ASSERT_EQ(grabber->SetAcceptedMediaType(nullptr), S_OK); // back to accepting everything
    V_CMediaType video = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    // A video type passes again, which shows that the null reset cleared the audio/PCM rule of the
    // last case.
    EXPECT_EQ(grabber->CheckInputType(&video), S_OK);
}

TEST_F(DShowGrabber, InputPinMediaTypesAndErrors)
{
    Held<V_CSampleGrabber> grabber(NewSampleGrabber(nullptr, nullptr));
    V_CSampleGrabberInPin *pin = static_cast<V_CSampleGrabberInPin *>(grabber->GetPin(0));
    V_CMediaType accepted = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL);
    grabber->SetAcceptedMediaType(&accepted);
    V_CMediaType type;
    // E_POINTER is returned for a null output even at the valid index 0. A negative index is an
    // error, but index 1 gives VFW_S_NO_MORE_ITEMS, a success code, because the pin offers only
    // one type.
    EXPECT_EQ(pin->GetMediaType(0, nullptr), E_POINTER);
    EXPECT_EQ(pin->GetMediaType(-1, &type), E_INVALIDARG);
    EXPECT_EQ(pin->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(pin->GetMediaType(0, &type), S_OK);
    EXPECT_TRUE(type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM);

    // Unconnected, the pin enumerates its own (accepted) type.
    IEnumMediaTypes *types = nullptr;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE *got[2] = {};
    ULONG fetched = 0;
    // Asking for two types when only one exists follows the COM enumerator rule: S_FALSE with
    // fetched set to 1, and got[1] stays null.
    EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(got[0]->subtype == MEDIASUBTYPE_PCM);
    // The enumerator hands the type to the caller, so the caller must delete it.
    V_DeleteMediaType(got[0]);
    types->Release();
    EXPECT_EQ(pin->EnumMediaTypes(nullptr), E_POINTER);

    AM_MEDIA_TYPE connected;
    // Before a connection the grabber reports VFW_E_NOT_CONNECTED and does not fall back to its
    // accepted type.
    EXPECT_EQ(grabber->GetConnectedMediaType(&connected), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(grabber->GetConnectedMediaType(nullptr), E_POINTER);

    BYTE buffer[64];
    // Fields are cBuffers, cbBuffer, cbAlign, cbPrefix. Two buffers are refused and a null buffer
    // gives E_POINTER; a later valid call with 32 bytes succeeds over the first.
    EXPECT_EQ(grabber->SetDeliveryBuffer({2, 64, 1, 0}, buffer), E_INVALIDARG);
    EXPECT_EQ(grabber->SetDeliveryBuffer({1, 64, 1, 0}, nullptr), E_POINTER);
    EXPECT_EQ(grabber->SetDeliveryBuffer({1, 64, 1, 0}, buffer), S_OK);
    EXPECT_EQ(grabber->SetDeliveryBuffer({1, 32, 1, 0}, buffer), S_OK); // replaces the first

    // The grabber's own interface, and the pin ids.
    V_IGrabberSample *sampleInterface = nullptr;
    ASSERT_EQ(grabber->QueryInterface(IID_V_IGrabberSample, (void **)&sampleInterface), S_OK);
    // The non-delegating query checks its output pointer before looking at the interface id.
    EXPECT_EQ(grabber->NonDelegatingQueryInterface(IID_V_IGrabberSample, nullptr), E_POINTER);
    sampleInterface->Release();
    IPin *found = nullptr;
    // FindPin returns the same object as GetPin(0), with a reference the test must release.
    ASSERT_EQ(grabber->FindPin(L"Input", &found), S_OK);
    EXPECT_EQ(found, static_cast<IPin *>(pin));
    found->Release();
    // Direction 0 is PINDIR_INPUT and 1 is PINDIR_OUTPUT. Each pin found comes back with a
    // reference, hence the Release calls, and a null filter yields null.
    IPin *input = FindPinByDirection(grabber.get(), 0);
    IPin *output = FindPinByDirection(grabber.get(), 1);
    EXPECT_EQ(input, static_cast<IPin *>(pin));
    EXPECT_EQ(output, static_cast<IPin *>(grabber->GetPin(1)));
    input->Release();
    output->Release();
    EXPECT_EQ(FindPinByDirection(nullptr, 0), nullptr);
}

TEST_F(DShowGrabber, AggregatedGrabberAnswersThroughItsOwner)
{
    // A stand-in outer object: its QueryInterface goes to the inner unknown.
    struct Outer : IUnknown {
        // This stays null until after creation, because the grabber needs the outer pointer when
        // it is made and the outer needs the inner unknown the grabber returns.
        IUnknown *inner = nullptr;
        // Starts at 1 as the stack object's own count; Release only decrements, since nothing here
        // is heap-allocated.
        LONG refs = 1;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
        {
            // IUnknown is answered by the outer itself so the owner is the identity; every other
            // interface is forwarded to the inner unknown.
            if (iid == IID_IUnknown) {
                *out = this;
                AddRef();
                return S_OK;
            }
            return inner->QueryInterface(iid, out);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs; }
        ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--refs; }
    } outer;
    HRESULT hr = E_FAIL;
    // Passing &outer makes the grabber aggregated, so its public QueryInterface, AddRef and
    // Release act on the owner.
    V_CSampleGrabber *grabber = NewSampleGrabber(&outer, &hr);
    ASSERT_EQ(hr, S_OK);
    // GetInner gives the non-delegating unknown. The AddRef is the outer's single hold on it,
    // dropped by the Release at the end.
    outer.inner = grabber->GetInner();
    outer.inner->AddRef();
    IBaseFilter *filter = nullptr;
    // The query delegates to outer, which forwards to inner, and the reference lands on the owner:
    // refs goes from 1 to 2.
    ASSERT_EQ(grabber->QueryInterface(IID_IBaseFilter, (void **)&filter), S_OK);
    EXPECT_EQ(outer.refs, 2); // counted on the owner
    IUnknown *identity = nullptr;
    // Asking the filter for IUnknown also goes through the owner and returns &outer, the
    // aggregate's identity.
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, (void **)&identity), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    filter->Release();
    EXPECT_EQ(outer.inner->Release(), 0u); // the inner count ends the object
}

class DShowMemStream : public DShowTest {};

TEST_F(DShowMemStream, PointerReadAndSizeAtTheBounds)
{
    std::vector<BYTE> data = PatternBytes(100, 9);
    // With MEMSTREAM_NO_RATE_LIMIT the whole buffer counts as available at once, which the Size
    // check below relies on.
    V_CMemStream *stream = NewMemStream(data.data(), 100, MEMSTREAM_NO_RATE_LIMIT);
    ASSERT_TRUE(stream);
    struct PointerCase {
        LONGLONG position;
        HRESULT expected;
    } pointers[] = {{-1, S_FALSE}, {0, S_OK}, {100, S_OK}, {101, S_FALSE}, {50, S_OK}};
    for (const PointerCase &c : pointers)
        EXPECT_EQ(stream->SetPointer(c.position), c.expected) << c.position;

    struct ReadCase {
        LONGLONG position;
        DWORD asked, got;
    } reads[] = {{0, 10, 10}, {95, 10, 5}, {100, 10, 0}, {0, 100, 100}, {99, 1, 1}, {40, 0, 0}};
    for (const ReadCase &c : reads) {
        BYTE buffer[128];
        // The 0xEE fill shows whether Read wrote past the count it reported.
        memset(buffer, 0xEE, sizeof(buffer));
        ASSERT_EQ(stream->SetPointer(c.position), S_OK);
        // Starting from 12345 proves that Read sets the count even when it is zero.
        DWORD read = 12345;
        EXPECT_EQ(stream->Read(buffer, c.asked, FALSE, &read), S_OK);
        EXPECT_EQ(read, c.got) << c.position;
        EXPECT_EQ(memcmp(buffer, data.data() + c.position, c.got), 0);
        EXPECT_EQ(buffer[c.got], 0xEE); // nothing beyond the count
        // The position moved by the count: the rest follows on.
        DWORD more = 0;
        stream->Read(buffer, 1, FALSE, &more);
        // Worked case {95,10,5}: the position ends at 100, so the follow-on 1-byte read gets 0.
        // For {0,10,10} it ends at 10 and gets 1.
        EXPECT_EQ(more, c.position + c.got < 100 ? 1u : 0u);
    }
    LONGLONG available = -1;
    // Size returns the total length and puts what is readable now into available; with no limit
    // both are 100.
    EXPECT_EQ(stream->Size(&available), 100);
    EXPECT_EQ(available, 100);
    EXPECT_EQ(stream->Alignment(), 1u);
    DeleteMemStream(stream);
    // Deleting a null stream is accepted.
    DeleteMemStream(nullptr);

    // With a rate limit only what the time allows is available at first.
    V_CMemStream *slow = NewMemStream(data.data(), 100, 1);
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->Size(&available), 100);
    EXPECT_LT(available, 100);
    DeleteMemStream(slow);
}

class DShowAsyncReader : public DShowTest {};

namespace {

// Holds a 1000-byte stream behind a reader filter, its pin's IAsyncReader, and a committed
// allocator of four 256-byte buffers so SampleFor can take buffers. The destructor decommits,
// releases the interfaces and the reader, and deletes the stream last, after everything that reads
// from it.
struct ReaderSetup {
    std::vector<BYTE> data = PatternBytes(1000, 11);
    V_CMemStream *stream = nullptr;
    V_CMemReader *reader = nullptr;
    IAsyncReader *async = nullptr;
    IMemAllocator *allocator = nullptr;

    ReaderSetup()
    {
        stream = NewMemStream(data.data(), (LONGLONG)data.size(), MEMSTREAM_NO_RATE_LIMIT);
        V_CMediaType type = MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio, GUID_NULL);
        HRESULT hr;
        reader = NewMemReader(stream, &type, &hr);
        // Balanced by the Release in the destructor, which keeps the reader alive for the whole
        // test.
        reader->AddRef();
        reader->GetPin(0)->QueryInterface(IID_IAsyncReader, (void **)&async);
        ALLOCATOR_PROPERTIES props = {4, 256, 1, 0};
        // With no preferred allocator the reader supplies one; the requested properties size it.
        async->RequestAllocator(nullptr, &props, &allocator);
        allocator->Commit();
    }
    ~ReaderSetup()
    {
        allocator->Decommit();
        allocator->Release();
        async->Release();
        reader->Release();
        DeleteMemStream(stream);
    }
    IMediaSample *SampleFor(LONGLONG from, LONGLONG to)
    {
        IMediaSample *sample = nullptr;
        allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        // The reader takes sample times as byte positions scaled by 10,000,000. SampleFor(900,
        // 1100) asks for bytes 900 to 1100, and the test below gets 100 bytes from offset 900.
        REFERENCE_TIME start = from * 10000000, stop = to * 10000000;
        sample->SetTime(&start, &stop);
        return sample;
    }
};

// Blocks on WaitForNext without a timeout and returns its HRESULT as the thread exit code, so the
// test can read it.
unsigned __stdcall WaitForever(void *arg)
{
    IAsyncReader *async = static_cast<IAsyncReader *>(arg);
    IMediaSample *sample = nullptr;
    DWORD_PTR user = 0;
    return (unsigned)async->WaitForNext(INFINITE, &sample, &user);
}

} // namespace

TEST_F(DShowAsyncReader, RequestsCompleteAndComeBackInOrder)
{
    ReaderSetup r;
    IMediaSample *first = r.SampleFor(0, 256);
    IMediaSample *tail = r.SampleFor(900, 1100); // past the end: a short read
    EXPECT_EQ(r.async->Request(first, 1), S_OK);
    EXPECT_EQ(r.async->Request(tail, 2), S_OK);
    IMediaSample *done = nullptr;
    DWORD_PTR user = 0;
    // Requests come back in the order they were made, each carrying its user value.
    EXPECT_EQ(r.async->WaitForNext(0, &done, &user), S_OK);
    EXPECT_EQ(done, first);
    EXPECT_EQ(user, 1u);
    BYTE *p = nullptr;
    first->GetPointer(&p);
    EXPECT_EQ(first->GetActualDataLength(), 256);
    EXPECT_EQ(memcmp(p, r.data.data(), 256), 0);
    // The tail returns S_FALSE because only 100 of the 200 bytes asked for exist (900 to 1000).
    EXPECT_EQ(r.async->WaitForNext(0, &done, &user), S_FALSE);
    EXPECT_EQ(done, tail);
    EXPECT_EQ(tail->GetActualDataLength(), 100);
    tail->GetPointer(&p);
    EXPECT_EQ(memcmp(p, r.data.data() + 900, 100), 0);
    // With nothing pending the wait times out and the sample is set to null.
    EXPECT_EQ(r.async->WaitForNext(10, &done, &user), VFW_E_TIMEOUT);
    EXPECT_EQ(done, nullptr);
    first->Release();
    tail->Release();

    BYTE buffer[300];
    EXPECT_EQ(r.async->SyncRead(10, 300, buffer), S_OK);
    EXPECT_EQ(memcmp(buffer, r.data.data() + 10, 300), 0);
    // From 800, only 200 of the 300 bytes exist, so the short read reports S_FALSE.
    EXPECT_EQ(r.async->SyncRead(800, 300, buffer), S_FALSE);
    LONGLONG total = 0, available = 0;
    EXPECT_EQ(r.async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(available, 1000);
}

TEST_F(DShowAsyncReader, FlushWakesAWaiterAndRefusesRequests)
{
    ReaderSetup r;
    HANDLE waiter = (HANDLE)_beginthreadex(nullptr, 0, WaitForever, r.async, 0, nullptr);
    ASSERT_TRUE(waiter);
    // The 50 ms time-out shows the thread is still blocked before the flush.
    EXPECT_EQ(WaitForSingleObject(waiter, 50), (DWORD)WAIT_TIMEOUT); // still waiting
    // BeginFlush wakes the waiter, which then returns VFW_E_WRONG_STATE.
    EXPECT_EQ(r.async->BeginFlush(), S_OK);
    ASSERT_EQ(WaitForSingleObject(waiter, 10000), (DWORD)WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(waiter, &code);
    CloseHandle(waiter);
    EXPECT_EQ((HRESULT)code, VFW_E_WRONG_STATE);
    IMediaSample *sample = r.SampleFor(0, 10);
    // Requests are refused while flushing and accepted again once EndFlush is called.
    EXPECT_EQ(r.async->Request(sample, 0), VFW_E_WRONG_STATE);
    EXPECT_EQ(r.async->EndFlush(), S_OK);
    EXPECT_EQ(r.async->Request(sample, 0), S_OK);
    IMediaSample *done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(r.async->WaitForNext(0, &done, &user), S_OK);
    sample->Release();
    // The pin's own flush calls are the output pin's: refused.
    EXPECT_EQ(r.reader->GetPin(0)->BeginFlush(), E_UNEXPECTED);
}

class DShowWavWriter : public DShowTest {};

TEST_F(DShowWavWriter, TypeChecksAndBufferDecision)
{
    HRESULT hr = E_FAIL;
    Held<V_CWavDestFilter> writer(NewWavDestFilter(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    V_CMediaType wave = PcmMediaType(2, 44100, 16);
    V_CMediaType video = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    V_CMediaType noFormat = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL);
    // Only a wave format passes. Video, and audio/PCM without a format, get S_FALSE rather than an
    // error code.
    EXPECT_EQ(writer->CheckInputType(&wave), S_OK);
    EXPECT_EQ(writer->CheckInputType(&video), S_FALSE);
    EXPECT_EQ(writer->CheckInputType(&noFormat), S_FALSE);
    // S_FALSE refuses: the input pin takes only exact acceptance.
    EXPECT_EQ(writer->GetPin(0)->QueryAccept(&noFormat), S_FALSE);
    EXPECT_EQ(writer->GetPin(0)->QueryAccept(&wave), S_OK);

    V_CMediaType type;
    EXPECT_EQ(writer->GetMediaType(0, nullptr), E_POINTER);
    // The writer offers one output type, Stream/WAVE.
    EXPECT_EQ(writer->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(writer->GetMediaType(0, &type), S_OK);
    EXPECT_TRUE(type.majortype == MEDIATYPE_Stream && type.subtype == MEDIASUBTYPE_WAVE);

    V_CWavDestOutputPin *out = static_cast<V_CWavDestOutputPin *>(writer->GetPin(1));
    V_CMediaType otherStream = MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio, GUID_NULL);
    // The output pin takes only that type; another stream subtype gets S_FALSE and null gets
    // E_POINTER.
    EXPECT_EQ(out->CheckMediaType(&type), S_OK);
    EXPECT_EQ(out->CheckMediaType(&otherStream), S_FALSE);
    EXPECT_EQ(out->CheckMediaType(nullptr), E_POINTER);

    ALLOCATOR_PROPERTIES props = {};
    HRESULT created;
    V_CMemAllocator *allocator = V_CMemAllocator::Create(&created);
    EXPECT_EQ(writer->DecideBufferSize(allocator, &props), E_UNEXPECTED); // input not connected
    allocator->Release();

    int count = 0;
    const V_FactoryTemplate *table = SoundFilterTemplates(&count);
    // The table holds a single entry, so the grabber's CLSID is unknown to it: null with
    // CLASS_E_CLASSNOTAVAILABLE.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(wcscmp(table[0].name, L"WAV Dest"), 0);
    V_CUnknown *made = V_CreateFromFactory(table, count, CLSID_VnWavDest, nullptr, &hr);
    ASSERT_TRUE(made);
    EXPECT_EQ(hr, S_OK);
    IBaseFilter *filter = nullptr;
    // made is only a V_CUnknown, so IBaseFilter comes from the non-delegating query, and the
    // reference is released after the class check.
    ASSERT_EQ(made->NonDelegatingQueryInterface(IID_IBaseFilter, (void **)&filter), S_OK);
    CLSID clsid;
    filter->GetClassID(&clsid);
    EXPECT_TRUE(clsid == CLSID_VnWavDest);
    filter->Release();
    EXPECT_EQ(V_CreateFromFactory(table, count, CLSID_VnSampleGrabber, nullptr, &hr), nullptr);
    EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
}

// Positions past 4 GB cannot be written: the sample is refused and nothing
// counts as written.
TEST_F(DShowWavWriter, TransformStampsByteOffsetsAndRefusesOverflow)
{
    Held<V_CWavDestFilter> writer(NewWavDestFilter(nullptr, nullptr));
    HRESULT hr;
    V_CMemAllocator *allocator = V_CMemAllocator::Create(&hr);
    // Two 100-byte buffers: one for the input sample and one for the output sample.
    ALLOCATOR_PROPERTIES props = {2, 100, 1, 0}, actual;
    allocator->SetProperties(&props, &actual);
    allocator->Commit();
    IMediaSample *in = nullptr, *out = nullptr;
    allocator->GetBuffer(&in, nullptr, nullptr, 0);
    allocator->GetBuffer(&out, nullptr, nullptr, 0);
    in->SetActualDataLength(100);

    // Start is header plus bytes written, and stop is start plus 100. Written 0xFFFFFFFF-146 gives
    // start 0xFFFFFFFF-100 and stop exactly 0xFFFFFFFF, which is accepted. One byte more pushes
    // stop past 0xFFFFFFFF and is refused.
    struct Case {
        DWORD written, header;
        HRESULT expected;
        REFERENCE_TIME start;
    } cases[] = {
        {0, 46, S_OK, 46},
        {1000, 46, S_OK, 1046},
        {0xFFFFFFFFu - 146, 46, S_OK, 0xFFFFFFFFll - 100},
        {0xFFFFFFFFu - 145, 46, E_FAIL, 0},
        {0xFFFFFFF0u, 46, E_FAIL, 0},
    };
    for (const Case &c : cases) {
        // Setting the fields directly places the writer anywhere without writing gigabytes first.
        writer->m_bytesWritten = c.written;
        writer->m_headerSize = c.header;
        EXPECT_EQ(writer->Transform(in, out), c.expected) << c.written;
        if (c.expected == S_OK) {
            REFERENCE_TIME start = 0, stop = 0;
            EXPECT_EQ(out->GetTime(&start, &stop), S_OK);
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(stop, c.start + 100);
            EXPECT_EQ(writer->m_bytesWritten, c.written + 100);
        } else {
            EXPECT_EQ(writer->m_bytesWritten, c.written);
        }
    }
    // A null source sample is refused with E_POINTER.
    EXPECT_EQ(writer->CopySample(nullptr, out), E_POINTER);
    in->Release();
    out->Release();
    // Decommitted only after both samples have been released.
    allocator->Decommit();
    allocator->Release();
}
