// A multiplexed Ogg file (a movie with its sound track) seen as its first
// Vorbis stream alone: the pages of that stream back to back, read from the
// file where they lie.
//
// vorbisfile cannot be given the file itself: when a page of another stream
// lies between the Vorbis headers and the first audio page, and that page is
// also the stream's last (a track shorter than one page), vorbisfile takes it
// for a last page that is not a first one and drops every packet on it, so
// the sound decodes to nothing. In the view the audio follows the headers.
#include "sound/VnSoundInternal.h"

namespace Vornel {

namespace {

const int OGG_HEADER_BYTES = 27;
const uint8_t VORBIS_ID[7] = {1, 'v', 'o', 'r', 'b', 'i', 's'};

struct PageHeader {
    uint32_t size; // header, segment table and body
    uint32_t serial;
    bool firstPage;
    bool vorbisId; // a first page opening with the Vorbis id header
};

bool ReadExactly(const StreamSource &s, void *buffer, int bytes)
{
    return s.functions.Read(buffer, 1, (unsigned)bytes, s.stream) == bytes;
}

// The page at `offset`; false at the end of the file or where no whole page
// starts (the view ends there).
bool ReadPageHeader(const StreamSource &s, int64_t offset, int64_t fileSize, PageHeader *page)
{
    uint8_t h[OGG_HEADER_BYTES + 255];
    if (offset + OGG_HEADER_BYTES > fileSize || s.functions.Seek(s.stream, (int)offset, 0) != 0 ||
        !ReadExactly(s, h, OGG_HEADER_BYTES) || memcmp(h, "OggS", 4) != 0 || h[4] != 0)
        return false;
    const int segments = h[26];
    if (!ReadExactly(s, h + OGG_HEADER_BYTES, segments))
        return false;
    uint32_t body = 0;
    for (int i = 0; i < segments; i++)
        body += h[OGG_HEADER_BYTES + i];
    page->size = (uint32_t)(OGG_HEADER_BYTES + segments) + body;
    if (offset + page->size > fileSize)
        return false;
    page->serial = ReadSoundLe32(h + 14);
    page->firstPage = (h[5] & 2) != 0;
    uint8_t id[sizeof VORBIS_ID];
    page->vorbisId = page->firstPage && body >= sizeof id && ReadExactly(s, id, sizeof id) &&
                     memcmp(id, VORBIS_ID, sizeof id) == 0;
    return true;
}

// The serial of the first Vorbis stream when the file carries more than one
// stream; false for a file of one stream (read as it is) or without Vorbis.
// An Ogg file opens with the first pages of all its streams.
bool FindMultiplexedVorbis(const StreamSource &s, int64_t fileSize, uint32_t *serial)
{
    int streams = 0;
    bool found = false;
    PageHeader page;
    for (int64_t offset = 0; ReadPageHeader(s, offset, fileSize, &page) && page.firstPage; offset += page.size) {
        streams++;
        if (page.vorbisId && !found) {
            *serial = page.serial;
            found = true;
        }
    }
    return streams > 1 && found;
}

// Walks the stream's pages, merging neighbours into runs; fills `runs` when
// given. Returns the run count and the view's size.
int WalkRuns(const StreamSource &s, int64_t fileSize, uint32_t serial, OggPageRun *runs, uint32_t *viewSize)
{
    int count = 0;
    uint32_t size = 0;
    int64_t runEnd = -1;
    PageHeader page;
    for (int64_t offset = 0; ReadPageHeader(s, offset, fileSize, &page); offset += page.size) {
        if (page.serial != serial)
            continue;
        if (offset != runEnd) {
            if (runs)
                runs[count] = {(uint32_t)offset, size, 0};
            count++;
        }
        if (runs)
            runs[count - 1].size += page.size;
        size += page.size;
        runEnd = offset + page.size;
    }
    *viewSize = size;
    return count;
}

OggPageView *ViewOf(uintptr_t stream) { return (OggPageView *)stream; }

int ViewTell(uintptr_t stream) { return (int)ViewOf(stream)->position; }

// Like a memory stream, a seek stops at either end.
int ViewSeek(uintptr_t stream, int offset, int origin)
{
    OggPageView *v = ViewOf(stream);
    int64_t target = (int64_t)offset + (origin == 1 ? v->position : origin == 2 ? v->size : 0);
    v->position = target < 0 ? 0 : target > v->size ? v->size : (uint32_t)target;
    return 0;
}

// The run holding the view offset (offset below the view's size).
const OggPageRun *RunAt(const OggPageView *v, uint32_t offset)
{
    int low = 0, high = v->runCount - 1;
    while (low < high) {
        int middle = (low + high + 1) / 2;
        if (v->runs[middle].viewOffset <= offset)
            low = middle;
        else
            high = middle - 1;
    }
    return &v->runs[low];
}

// Whole items, as a file read gives them; a short read of the file ends it.
int ViewRead(void *buffer, unsigned itemSize, unsigned itemCount, uintptr_t stream)
{
    OggPageView *v = ViewOf(stream);
    if (itemSize == 0)
        return 0;
    const uint64_t left = v->size - v->position;
    const uint64_t items = (uint64_t)itemCount < left / itemSize ? itemCount : left / itemSize;
    const uint32_t want = (uint32_t)(items * itemSize);
    uint32_t done = 0;
    while (done < want) {
        const OggPageRun *run = RunAt(v, v->position);
        const uint32_t into = v->position - run->viewOffset;
        const uint32_t n = run->size - into < want - done ? run->size - into : want - done;
        const StreamSource &file = v->file;
        if (file.functions.Seek(file.stream, (int)(run->fileOffset + into), 0) != 0)
            break;
        const int got = file.functions.Read((uint8_t *)buffer + done, 1, n, file.stream);
        if (got > 0) {
            done += (uint32_t)got;
            v->position += (uint32_t)got;
        }
        if (got != (int)n)
            break;
    }
    return (int)(done / itemSize);
}

int ViewIsEof(uintptr_t stream) { return ViewOf(stream)->position >= ViewOf(stream)->size; }

int ViewIsIdle(uintptr_t) { return 1; }

int ViewClose(uintptr_t) { return 0; } // the file belongs to the decoder's owner

const StreamFunctions kViewFunctions = {ViewTell, ViewSeek, ViewRead, ViewIsEof, ViewIsIdle, ViewClose};

int64_t FileSizeOf(const StreamSource &s)
{
    if (s.functions.Seek(s.stream, 0, 2) != 0)
        return -1;
    return s.functions.Tell(s.stream);
}

} // namespace

OggPageView *OpenOggPageView(const StreamSource *file)
{
    const int64_t fileSize = FileSizeOf(*file);
    uint32_t serial = 0;
    OggPageView *v = nullptr;
    uint32_t size = 0;
    if (fileSize > 0 && FindMultiplexedVorbis(*file, fileSize, &serial)) {
        const int count = WalkRuns(*file, fileSize, serial, nullptr, &size);
        v = (OggPageView *)TrackedAllocZero((int)sizeof(OggPageView), "", 0);
        if (v && (int64_t)count * (int64_t)sizeof(OggPageRun) <= INT32_MAX)
            v->runs = (OggPageRun *)TrackedAlloc(count * (int)sizeof(OggPageRun), "", 0);
        if (v && v->runs) {
            v->runCount = WalkRuns(*file, fileSize, serial, v->runs, &v->size);
            v->file = *file;
            v->source = {kViewFunctions, (uintptr_t)v};
        } else {
            // Without memory for the view vorbisfile reads the file itself.
            TrackedFree(v);
            v = nullptr;
        }
    }
    file->functions.Seek(file->stream, 0, 0);
    return v;
}

void CloseOggPageView(OggPageView *view)
{
    if (view)
        TrackedFree(view->runs);
    TrackedFree(view);
}

} // namespace Vornel
