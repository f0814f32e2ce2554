// MP3 from memory through the system's decoder: the reader's output is
// rendered through the grabber already in the graph, the renderer is swapped
// for the null renderer, and the run completes with the whole PCM grabbed.
// Without a sound device (the silent run) Render fails.
#include "VnDShowTestKit.h"

#include "sound/VnMp3DirectShow.h"

using namespace VornelTest;
using namespace Vornel;

namespace {

// Totals shared by the streaming callback and the test; lock guards them.
struct PcmCount {
    V_CCritSec lock;
    int64_t bytes = 0;
    int samples = 0;
};

// Adds each sample's length and counts the calls; it always returns S_OK.
HRESULT CountPcm(IMediaSample *sample, REFERENCE_TIME *, REFERENCE_TIME *, BOOL, void *user)
{
    PcmCount *count = static_cast<PcmCount *>(user);
    V_CAutoLock lock(&count->lock);
    count->bytes += sample->GetActualDataLength();
    count->samples++;
    return S_OK;
}

// The graph of one conversion, its parts held until the end of the test.
struct Mp3Graph {
    // The memory stream reads file.data(), so file is declared first and lives as long as the
    // stream.
    std::vector<BYTE> file;
    V_CMemStream *stream = nullptr;
    V_CMemReader *reader = nullptr;
    V_CSampleGrabber *grabber = nullptr;
    IBaseFilter *nullRenderer = nullptr;
    TestGraph graph;
    PcmCount pcm;

    explicit Mp3Graph(std::vector<BYTE> bytes) : file(std::move(bytes))
    {
        stream = NewMemStream(file.data(), (LONGLONG)file.size(), MEMSTREAM_NO_RATE_LIMIT);
        V_CMediaType type;
        type.majortype = MEDIATYPE_Stream;
        type.subtype = MEDIASUBTYPE_MPEG1Audio;
        reader = NewMemReader(stream, &type, nullptr);
        // The extra references keep reader and grabber alive after the graph releases them in the
        // destructor.
        reader->AddRef();
        grabber = NewSampleGrabber(nullptr, nullptr);
        grabber->AddRef();
        V_CMediaType accepted;
        accepted.majortype = MEDIATYPE_Audio;
        accepted.subtype = MEDIASUBTYPE_PCM;
        grabber->SetAcceptedMediaType(&accepted);
        grabber->SetCallback(CountPcm, &pcm);
        // The result is not checked here; the test asserts nullRenderer before using it.
        CoCreateInstance(CLSID_VnNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         (void **)&nullRenderer);
    }
    // The graph goes first, then the filters, and the stream the reader reads from is deleted
    // last.
    ~Mp3Graph()
    {
        graph.Release();
        if (nullRenderer)
            nullRenderer->Release();
        grabber->Release();
        reader->Release();
        DeleteMemStream(stream);
    }
    // The grabber is in the graph before Render, so Render can route the reader's output through
    // it; each step runs only if the one before succeeded.
    HRESULT Render()
    {
        HRESULT hr = graph.Add(grabber, L"SampleGrabber");
        if (SUCCEEDED(hr))
            hr = graph.Add(reader, L"MemFile");
        if (SUCCEEDED(hr))
            hr = graph.graph->Render(reader->GetPin(0));
        return hr;
    }
};

struct Mp3Case {
    const char *file;
    int rate;
};

} // namespace

class DShowMp3Graph : public DShowTest {};

TEST_F(DShowMp3Graph, RenderGoesThroughTheGrabberAndCompletesOnTheNullRenderer)
{
    const Mp3Case cases[] = {{"cbr44.mp3", 44100}, {"mpeg2_22k.mp3", 22050}};
    for (const Mp3Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<BYTE> bytes = ReadWholeFile(FixturePath(c.file));
        ASSERT_FALSE(bytes.empty()) << "fixture missing";
        Mp3Graph g(std::move(bytes));
        ASSERT_TRUE(g.nullRenderer);
        HRESULT hr = g.Render();
        // With the silent sound setup Render is expected to fail, and the rest of the case is
        // skipped.
        if (SilentSoundConfig()) {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        IPin *grabberIn = g.grabber->GetPin(0), *grabberOut = g.grabber->GetPin(1);
        EXPECT_TRUE(IsPinConnected(grabberIn));
        EXPECT_TRUE(IsPinConnected(grabberOut));

        AM_MEDIA_TYPE connected;
        ASSERT_EQ(g.grabber->GetConnectedMediaType(&connected), S_OK);
        ASSERT_TRUE(connected.formattype == FORMAT_WaveFormatEx);
        const WAVEFORMATEX *format = (const WAVEFORMATEX *)connected.pbFormat;
        EXPECT_EQ(format->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format->wBitsPerSample, 16);
        EXPECT_EQ(format->nChannels, 2);
        EXPECT_EQ((int)format->nSamplesPerSec, c.rate);
        const int blockAlign = format->nBlockAlign;
        V_FreeMediaTypeContents(&connected);

        // The renderer Render chose: the grabber's downstream peer.
        IPin *rendererIn = nullptr;
        // ConnectedTo adds a reference to rendererIn, released after the swap.
        ASSERT_EQ(grabberOut->ConnectedTo(&rendererIn), S_OK);
        ASSERT_EQ(g.graph.Add(g.nullRenderer, L"File Renderer"), S_OK);
        ASSERT_EQ(ReplaceRendererWithNull(g.graph.graph, g.nullRenderer), 0);
        EXPECT_FALSE(IsPinConnected(rendererIn));
        rendererIn->Release();
        IPin *nullIn = FindPinByDirection(g.nullRenderer, 0);
        IPin *peer = nullptr;
        ASSERT_EQ(nullIn->ConnectedTo(&peer), S_OK);
        // The null renderer now takes the grabber's output directly.
        EXPECT_EQ(peer, grabberOut);
        peer->Release();
        nullIn->Release();

        EXPECT_EQ(g.graph.RunToCompletion(), EC_COMPLETE);
        // Two seconds of stereo 16-bit PCM, give or take the decoder's padding.
        const int64_t expected = (int64_t)c.rate * 2 * blockAlign;
        EXPECT_GT(g.pcm.bytes, expected * 95 / 100);
        EXPECT_LT(g.pcm.bytes, expected * 110 / 100);
        // The decoder delivers whole stereo frames only.
        EXPECT_EQ(g.pcm.bytes % blockAlign, 0);
    }
}
