// The kit's filters in real filter graphs: a PCM source, the WAV writer or
// the sample grabber, and a sink, connected, run to EC_COMPLETE, flushed,
// stopped and disconnected.
#include "VnDShowTestKit.h"

#include "sound/VnMp3DirectShow.h"
#include "sound/VnWavDestFilter.h"

#include <string.h>

using namespace VornelTest;
using namespace Vornel;

namespace {

// Appends the value as four little-endian bytes, low byte first: 0x00012345 becomes 45 23 01 00,
// the byte order RIFF size fields use.
void PutLe32(std::vector<BYTE> &out, DWORD value)
{
    for (int i = 0; i < 4; i++)
        out.push_back((BYTE)(value >> (8 * i)));
}

// Appends exactly the tag's first four characters and no terminator, so every tag passed must have
// at least four.
void PutTag(std::vector<BYTE> &out, const char *tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// The file the writer must produce for the format block and audio bytes.
std::vector<BYTE> ExpectedRiff(const V_CMediaType &type, const std::vector<BYTE> &pcm)
{
    std::vector<BYTE> file;
    PutTag(file, "RIFF");
    // The RIFF size counts everything after its own 8-byte header: 12 bytes of RIFF/size/WAVE, 8
    // of fmt header, 8 of data header, then the format block and PCM, minus 8. With an 18-byte
    // block and 40000 bytes of PCM that is 40000 + 18 + 20 = 40038.
    PutLe32(file, (DWORD)(pcm.size() + type.cbFormat + 28 - 8));
    PutTag(file, "WAVE");
    PutTag(file, "fmt ");
    // The fmt chunk is the media type's format block copied byte for byte, so its size is cbFormat
    // and nothing pads it.
    PutLe32(file, type.cbFormat);
    file.insert(file.end(), type.pbFormat, type.pbFormat + type.cbFormat);
    PutTag(file, "data");
    PutLe32(file, (DWORD)pcm.size());
    file.insert(file.end(), pcm.begin(), pcm.end());
    return file;
}

// A PCM source, the filter under test and a sink, in one graph.
template <class Middle> struct Chain {
    // Members are built in declaration order and source is made from pcm, so pcm must stay
    // declared ahead of source.
    std::vector<BYTE> pcm;
    // A copy of the connection format, kept for ExpectedRiff to rebuild the fmt chunk from.
    V_CMediaType type;
    Held<PcmSource> source;
    Held<Middle> middle;
    Held<StreamSink> sink;
    // Declared last, the graph is destroyed before the three held filters above it.
    TestGraph graph;

    // The pattern bytes are made with seed 7; made becomes middle's, and chunk sets how many bytes
    // the source puts in each sample.
    Chain(Middle *made, const V_CMediaType &format, size_t bytes, LONG chunk, REFGUID sinkMajor, bool fileMode)
        : pcm(PatternBytes(bytes, 7)), type(format), source(new PcmSource(format, pcm, chunk)), middle(made),
          sink(new StreamSink(sinkMajor, fileMode))
    {
    }
    // Pin 0 is taken as the filter's input and pin 1 as its output; Build connects them on that
    // basis.
    IPin *MiddleIn() { return middle->GetPin(0); }
    IPin *MiddleOut() { return middle->GetPin(1); }
    // An ASSERT failing here ends Build, not the calling test, so the caller's next step still
    // runs.
    void Build()
    {
        ASSERT_TRUE(graph.graph);
        ASSERT_EQ(graph.Add(source.get(), L"Source"), S_OK);
        ASSERT_EQ(graph.Add(middle.get(), L"Middle"), S_OK);
        ASSERT_EQ(graph.Add(sink.get(), L"Sink"), S_OK);
        ASSERT_EQ(graph.Connect(source->Pin(), MiddleIn()), S_OK);
        ASSERT_EQ(graph.Connect(MiddleOut(), sink->Pin()), S_OK);
    }
};

// The writer's output goes to a sink taking MEDIATYPE_Stream, in its file mode.
struct WavGraph : Chain<V_CWavDestFilter> {
    WavGraph(const V_CMediaType &format, size_t bytes, LONG chunk)
        : Chain(NewWavDestFilter(nullptr, nullptr), format, bytes, chunk, MEDIATYPE_Stream, true)
    {
    }
    V_CWavDestFilter *writer() { return middle.get(); }
};

} // namespace

class DShowWavWriterGraph : public DShowTest {};

TEST_F(DShowWavWriterGraph, RunWritesRiffLayoutAndPcmThenDisconnects)
{
    struct Case {
        int channels, rate, bits;
        size_t bytes;
        LONG chunk;
    } cases[] = {{2, 44100, 16, 40000, 4096}, {1, 22050, 8, 1001, 256}, {2, 48000, 16, 4096, 4096}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        WavGraph w(PcmMediaType(c.channels, c.rate, c.bits), c.bytes, c.chunk);
        w.Build();
        AM_MEDIA_TYPE out;
        // ConnectionMediaType fills a caller-owned structure whose format block must be freed with
        // V_FreeMediaTypeContents below.
        ASSERT_EQ(w.MiddleOut()->ConnectionMediaType(&out), S_OK);
        EXPECT_TRUE(out.majortype == MEDIATYPE_Stream && out.subtype == MEDIASUBTYPE_WAVE);
        V_FreeMediaTypeContents(&out);

        // RunToCompletion hands back the event code the run ended with.
        EXPECT_EQ(w.graph.RunToCompletion(), EC_COMPLETE);
        // Connections are kept while the graph runs.
        EXPECT_EQ(w.MiddleIn()->Disconnect(), VFW_E_NOT_STOPPED);
        // The sink's bytes can be compared with ExpectedRiff only after this Stop, not after
        // completion.
        ASSERT_EQ(w.graph.control->Stop(), S_OK); // the header goes out here
        // The writer passes the end of stream downstream exactly once.
        EXPECT_EQ(w.sink->m_endOfStreams, 1);
        EXPECT_EQ(w.sink->m_bytes, ExpectedRiff(w.type, w.pcm));

        // Each side is disconnected through the graph; afterwards a second Disconnect on the
        // writer's input reports S_FALSE, nothing left to drop.
        EXPECT_EQ(w.graph.graph->Disconnect(w.source->Pin()), S_OK);
        EXPECT_EQ(w.graph.graph->Disconnect(w.MiddleIn()), S_OK);
        EXPECT_FALSE(IsPinConnected(w.MiddleIn()));
        EXPECT_EQ(w.MiddleIn()->Disconnect(), S_FALSE);
    }
}

// (Wine's graph keeps reporting the first run's completion, so the second run
// is awaited at the sink.)
TEST_F(DShowWavWriterGraph, SecondRunStartsAFreshFile)
{
    // 12000 bytes in 1000-byte chunks make 12 samples a run, so two runs give the 24 checked
    // below.
    WavGraph w(PcmMediaType(2, 44100, 16), 12000, 1000);
    w.Build();
    EXPECT_EQ(w.graph.RunToCompletion(), EC_COMPLETE);
    ASSERT_EQ(w.graph.control->Stop(), S_OK);
    // Copied before clearing, so the second file can be compared with the first.
    std::vector<BYTE> first = w.sink->m_bytes;
    w.sink->m_bytes.clear();
    // Without this reset the wait below could return at once on the first run's end of stream.
    ResetEvent(w.sink->m_endOfStreamEvent); // the first run's
    ASSERT_TRUE(SUCCEEDED(w.graph.control->Run()));
    // Waits at most 20 seconds for the second run's end of stream.
    ASSERT_EQ(WaitForSingleObject(w.sink->m_endOfStreamEvent, 20000), (DWORD)WAIT_OBJECT_0);
    ASSERT_EQ(w.graph.control->Stop(), S_OK);
    EXPECT_EQ(w.sink->m_samples, 24); // 12 a run
    // An identical second file means the writer starts over on the new run instead of appending to
    // the first file.
    EXPECT_EQ(w.sink->m_bytes, first);
    EXPECT_EQ(w.sink->m_bytes, ExpectedRiff(w.type, w.pcm));
}

// Flushes pass downstream; samples are refused while stopped or flushing, and
// a refused delivery does not count as written.
TEST_F(DShowWavWriterGraph, FlushAndRefusedSamples)
{
    WavGraph w(PcmMediaType(2, 44100, 16), 4000, 1000);
    w.Build();
    HRESULT hr;
    // A separate allocator supplies a sample to hand straight to the writer's input, outside any
    // streaming.
    V_CMemAllocator *allocator = V_CMemAllocator::Create(&hr);
    ASSERT_TRUE(allocator);
    // One 64-byte buffer, alignment 1, no prefix.
    ALLOCATOR_PROPERTIES props = {1, 64, 1, 0}, actual;
    ASSERT_EQ(allocator->SetProperties(&props, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample *sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    sample->SetActualDataLength(64);
    IMemInputPin *input = nullptr;
    ASSERT_EQ(w.MiddleIn()->QueryInterface(IID_IMemInputPin, (void **)&input), S_OK);

    // The writer itself is still stopped here, so it refuses the sample.
    EXPECT_EQ(input->Receive(sample), VFW_E_WRONG_STATE);
    ASSERT_EQ(w.writer()->Pause(), S_OK); // the writer alone: the sink stays stopped
    EXPECT_EQ(w.MiddleIn()->BeginFlush(), S_OK);
    EXPECT_EQ(w.sink->m_beginFlushes, 1);
    // While flushing, the sample is dropped with S_FALSE and not passed on.
    EXPECT_EQ(input->Receive(sample), S_FALSE);
    EXPECT_EQ(w.MiddleIn()->EndFlush(), S_OK);
    EXPECT_EQ(w.sink->m_endFlushes, 1);
    // The stopped sink refuses the delivery: nothing counts as written.
    EXPECT_EQ(input->Receive(sample), VFW_E_WRONG_STATE);
    // Neither the flushed nor the refused sample counted towards the written bytes.
    EXPECT_EQ(w.writer()->m_bytesWritten, 0u);
    EXPECT_EQ(w.writer()->Stop(), S_OK);

    // The sample goes back before the allocator is decommitted and released.
    input->Release();
    sample->Release();
    allocator->Decommit();
    allocator->Release();
}

class DShowGrabberGraph : public DShowTest {};

namespace {

// Shared by the grabber's callback, on the streaming thread, and the test; lock guards the other
// three members.
struct Grabbed {
    V_CCritSec lock;
    std::vector<BYTE> bytes;
    std::vector<BYTE *> pointers;
    int typeChanges = 0;
};

// Appends the sample's bytes and buffer address and counts type changes; it always returns S_OK.
HRESULT CollectSample(IMediaSample *sample, REFERENCE_TIME *, REFERENCE_TIME *, BOOL typeChanged, void *user)
{
    Grabbed *grabbed = static_cast<Grabbed *>(user);
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    V_CAutoLock lock(&grabbed->lock);
    grabbed->bytes.insert(grabbed->bytes.end(), data, data + sample->GetActualDataLength());
    grabbed->pointers.push_back(data);
    grabbed->typeChanges += typeChanged ? 1 : 0;
    return S_OK;
}

// Only the major and sub type are set; the type carries no format block.
V_CMediaType AudioPcmType()
{
    V_CMediaType type;
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    return type;
}

} // namespace

// In place when the sink takes the upstream allocator (the very buffers pass
// on); a copy into the sink's own buffers when it refuses it.
TEST_F(DShowGrabberGraph, PassesSamplesInPlaceOrCopiedToTheRenderer)
{
    // When the sink takes the upstream allocator the samples pass in place; when it refuses, the
    // grabber copies into the sink's buffers.
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "sink refuses the upstream allocator" : "shared allocator");
        Chain<V_CSampleGrabber> g(NewSampleGrabber(nullptr, nullptr), PcmMediaType(2, 44100, 16), 30000, 2048,
                                  MEDIATYPE_Audio, false);
        // Set before Build, since the allocator is agreed while the pins connect.
        g.sink->m_refuseForeignAllocator = refuse;
        V_CMediaType accepted = AudioPcmType();
        ASSERT_EQ(g.middle->SetAcceptedMediaType(&accepted), S_OK);
        Grabbed grabbed;
        ASSERT_EQ(g.middle->SetCallback(CollectSample, &grabbed), S_OK);
        g.Build();
        AM_MEDIA_TYPE connected;
        ASSERT_EQ(g.middle->GetConnectedMediaType(&connected), S_OK);
        EXPECT_TRUE(g.type.Equals(connected));
        V_FreeMediaTypeContents(&connected);
        // Different allocators are reported exactly when the sink refused the upstream one.
        EXPECT_EQ(g.middle->UsingDifferentAllocators(), refuse);

        EXPECT_EQ(g.graph.RunToCompletion(), EC_COMPLETE);
        g.graph.Release();
        EXPECT_EQ(grabbed.bytes, g.pcm);
        EXPECT_EQ(g.sink->m_bytes, g.pcm);
        EXPECT_EQ(grabbed.typeChanges, 1); // the connection's type, once
        // Both sides see as many samples in either mode, so comparing the pointer lists below is
        // meaningful.
        ASSERT_EQ(g.sink->m_pointers.size(), g.source->m_pointers.size());
        // The lists match only when the same buffers reached the sink, that is, without refusal.
        EXPECT_EQ(g.sink->m_pointers == g.source->m_pointers, !refuse);
    }
}

// With a delivery buffer the upstream filter writes straight into the
// caller's memory, one sample after its prefix.
TEST_F(DShowGrabberGraph, DeliveryBufferReceivesEverySample)
{
    struct Case {
        LONG align, prefix;
    } cases[] = {{1, 0}, {16, 16}, {4, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        // 4096 bytes for the one sample plus spare room for the largest prefix tried, 16.
        std::vector<BYTE> buffer(4096 + 64);
        Chain<V_CSampleGrabber> g(NewSampleGrabber(nullptr, nullptr), PcmMediaType(2, 44100, 16), 9000, 1024,
                                  MEDIATYPE_Audio, false);
        // One 4096-byte buffer with the case's alignment and prefix; every sample must land at
        // buffer.data() + prefix.
        ALLOCATOR_PROPERTIES delivery = {1, 4096, c.align, c.prefix};
        ASSERT_EQ(g.middle->SetDeliveryBuffer(delivery, buffer.data()), S_OK);
        Grabbed grabbed;
        g.middle->SetCallback(CollectSample, &grabbed);
        g.Build();
        // Once connected, the delivery buffer can no longer be changed.
        EXPECT_EQ(g.middle->SetDeliveryBuffer(delivery, buffer.data()), E_INVALIDARG);

        EXPECT_EQ(g.graph.RunToCompletion(), EC_COMPLETE);
        g.graph.Release();
        EXPECT_EQ(grabbed.bytes, g.pcm);
        ASSERT_FALSE(grabbed.pointers.empty());
        for (BYTE *p : grabbed.pointers)
            EXPECT_EQ(p, buffer.data() + c.prefix);
    }
}

// The private allocator keeps to the delivery properties.
TEST_F(DShowGrabberGraph, DeliveryAllocatorRefusesOtherProperties)
{
    std::vector<BYTE> buffer(8192);
    Held<V_CSampleGrabber> grabber(NewSampleGrabber(nullptr, nullptr));
    // One buffer of 4096 bytes, alignment 4, prefix 8, at the start of the 8192-byte vector.
    ASSERT_EQ(grabber->SetDeliveryBuffer({1, 4096, 4, 8}, buffer.data()), S_OK);
    IMemInputPin *input = nullptr;
    ASSERT_EQ(grabber->GetPin(0)->QueryInterface(IID_IMemInputPin, (void **)&input), S_OK);
    ALLOCATOR_PROPERTIES needs;
    // The input pin asks upstream for exactly the delivery shape: one buffer of 4096 bytes.
    ASSERT_EQ(input->GetAllocatorRequirements(&needs), S_OK);
    EXPECT_EQ(needs.cBuffers, 1);
    EXPECT_EQ(needs.cbBuffer, 4096);
    IMemAllocator *allocator = nullptr;
    ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
    struct Case {
        ALLOCATOR_PROPERTIES request;
        HRESULT expected;
    } cases[] = {
        {{1, 4096, 4, 8}, S_OK},  {{1, 100, 4, 8}, S_OK},  {{1, 4096, 8, 8}, VFW_E_BADALIGN},
        {{1, 4096, 4, 0}, E_FAIL}, {{1, 4097, 4, 8}, E_FAIL}, {{2, 4096, 4, 8}, E_FAIL},
        {{1, 4096, 3, 8}, VFW_E_BADALIGN}, // the base's own refusal first
    };
    // A smaller buffer is accepted and raised to 4096; a different alignment gives VFW_E_BADALIGN;
    // a missing prefix, a larger buffer or a second buffer give E_FAIL; alignment 3 fails before
    // the delivery check.
    for (const Case &c : cases) {
        ALLOCATOR_PROPERTIES request = c.request, actual = {};
        EXPECT_EQ(allocator->SetProperties(&request, &actual), c.expected)
            << request.cBuffers << " " << request.cbBuffer << " " << request.cbAlign << " " << request.cbPrefix;
        if (c.expected == S_OK) {
            EXPECT_EQ(actual.cbBuffer, 4096);
            EXPECT_EQ(actual.cbPrefix, 8);
        }
    }
    HRESULT hr;
    V_CMemAllocator *other = V_CMemAllocator::Create(&hr);
    // Only the grabber's own allocator is accepted, not another one.
    EXPECT_EQ(input->NotifyAllocator(other, FALSE), E_FAIL);
    EXPECT_EQ(input->NotifyAllocator(allocator, FALSE), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample *sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    // The sample's data starts after the 8-byte prefix inside the caller's buffer.
    EXPECT_EQ(data, buffer.data() + 8);
    EXPECT_EQ(sample->GetSize(), 4096);
    IMediaSample *second = nullptr;
    // With the only buffer still held, a no-wait request times out instead of blocking.
    EXPECT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    sample->Release();
    allocator->Decommit();
    other->Release();
    allocator->Release();
    input->Release();
}
