// Movies as images: a movie file opened as an image handle, and the frame
// handler that copies each new frame into the image's textures or memory
// image. The image layer reaches these through its movie-image hooks.
#include "movie/VnMovie.h"
#include "graphics/VnGraphicsInternal.h"
#include "file/VnFile.h"

namespace Vornel {

namespace {

int Min(int a, int b) { return a < b ? a : b; }

// The options a movie image is made with, and the caller's to restore.
struct SavedOptions {
    int32_t BitDepth, SpareFlag, WriteOnly, AlphaTest, Drawable;
    uint32_t TilingOff;
};

SavedOptions SaveOptions()
{
    const ImageCreateOptions &o = g_DrawSettings.Options;
    return {o.BitDepth, o.SpareFlag, o.WriteOnly, o.AlphaTest, o.Drawable,
            g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_TILING_OFF]};
}

void RestoreOptions(const SavedOptions &s)
{
    ImageCreateOptions &o = g_DrawSettings.Options;
    o.BitDepth = s.BitDepth;
    o.SpareFlag = s.SpareFlag;
    o.WriteOnly = s.WriteOnly;
    o.AlphaTest = s.AlphaTest;
    o.Drawable = s.Drawable;
    g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_TILING_OFF] = s.TilingOff;
}

int OpenMovieImage(const char *path, int movieMode)
{
    FileHandle file = OpenDataFile(path, 0, 1, 0);
    if (file == 0)
        return AppendLogFormat("グラフィックファイル %s がありません", path);
    CloseDataFile(file);
    const SavedOptions saved = SaveOptions();
    int width = 0, height = 0;
    const int movie = OpenMovie(path, &width, &height, movieMode);
    char line[1400];
    if (movie < 0) {
        FormatTextBounded(line, sizeof line, "右記のグラフィックファイルのロードに失敗しました：%s \n", path);
        return AppendLog(line);
    }
    ImageCreateOptions &o = g_DrawSettings.Options;
    o.BitDepth = GetScreenColorBits();
    o.SpareFlag = 1;
    AllowTextureTiling(0);
    o.AlphaTest = 0;
    o.WriteOnly = 1;
    o.Drawable = 1;
    const int image = AllocImageHandle();
    const int made = SetupSharedImageData(image, width, height, 0, 0, 0, 0, -1);
    if (made < 0)
        AppendLogFormat("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s", path);
    RestoreOptions(saved);
    if (made < 0) {
        DeleteMovieHandle(movie); // nothing else would ever close it
        return -1;
    }
    LookupImageRecord(image)->Movie = movie;
    SetMovieFrameHandler(movie, CopyMovieFrameToImage, image);
    return image;
}

// The frame as the pictures of a transfer: with the frame layout setting the
// left half is the colour and the right half its alpha.
BASEIMAGE *FramePictures(const MovieRecord *movie, BASEIMAGE *color, BASEIMAGE *alpha)
{
    *color = *movie->CurrentFrame;
    if (!movie->FrameLayout)
        return nullptr;
    color->width /= 2;
    *alpha = *color;
    alpha->pixels = (uint8_t *)color->pixels + (INT_PTR)color->width * color->format.bytesPerPixel;
    return alpha;
}

void CopyFrameToMemImage(MovieRecord *movie, ImageRecord *record)
{
    if (movie->TheoraFlag && FetchTheoraFrame(movie->Theora, 1, 0) == 0)
        return;
    const BASEIMAGE *frame = movie->CurrentFrame;
    MEMIMG *view = &record->View;
    if (frame == nullptr || frame->pixels == nullptr || !IsMemImageValid(view))
        return;
    if (record->Shared->Flags.ColorBits != frame->format.depth || movie->FrameLayout) {
        BASEIMAGE color, alpha;
        BASEIMAGE *alphaOrNull = FramePictures(movie, &color, &alpha);
        FillMemImageFromBaseImage(&color, alphaOrNull, view, 0, 0, Min(record->Width, color.width),
                                  Min(record->Height, color.height), 0, 0, 0);
        return;
    }
    // Same depth: the rows as they are, each side at its own pitch.
    const int bytesPerPixel = GetScreenColorBits() / 8;
    const int width = Min(Min(movie->Width, view->Width), frame->width);
    const int rows = Min(Min(movie->Height, view->Height), frame->height);
    for (int y = 0; y < rows; ++y)
        CopyBytes(view->Pixels + (INT_PTR)y * view->Body->Pitch,
                  (const uint8_t *)frame->pixels + (INT_PTR)y * frame->pitch, width * bytesPerPixel);
}

// A YUV surface goes to the image's tiles on the device, each tile taking
// its own part of the picture; false when the movie has none (or the fetch
// let go of it), so the picture goes up as RGB.
bool StretchOverlaySurface(TheoraMovie *theora, ImageRecord *record)
{
    if (GetTheoraOverlaySurface(theora) == nullptr)
        return false;
    const int fetched = FetchTheoraFrame(theora, 0, 1);
    // The fetch makes a new surface when a lock fails, and drops one that
    // cannot hold the picture.
    IDirect3DSurface9 *surface = GetTheoraOverlaySurface(theora);
    if (surface == nullptr)
        return false;
    if (fetched == 0 || g_GraphicsDevice.Device == nullptr)
        return true;
    const ImageTextureTile *tiles = SharedImageTiles(record->Shared);
    for (int i = 0; i < record->Shared->TileCount; ++i) {
        const ImageTextureTile &tile = tiles[i];
        if (tile.Surface == nullptr)
            continue;
        const RECT from = {tile.X, tile.Y, tile.X + tile.PartWidth, tile.Y + tile.PartHeight};
        const RECT to = {0, 0, tile.PartWidth, tile.PartHeight};
        g_GraphicsDevice.Device->StretchRect(surface, &from, tile.Surface, &to, D3DTEXF_NONE);
    }
    return true;
}

void CopyFrameToTextures(MovieRecord *movie, ImageRecord *record, int image)
{
    if (movie->TheoraFlag) {
        if (StretchOverlaySurface(movie->Theora, record))
            return;
        if (FetchTheoraFrame(movie->Theora, 1, 0) == 0)
            return;
    }
    if (movie->CurrentFrame == nullptr || movie->CurrentFrame->pixels == nullptr)
        return;
    BASEIMAGE color, alpha;
    BASEIMAGE *alphaOrNull = FramePictures(movie, &color, &alpha);
    const int32_t src[4] = {record->RegionX, record->RegionY, record->RegionX + record->Width,
                            record->RegionY + record->Height};
    UploadPixelsToImageTextures(nullptr, nullptr, nullptr, src, 0, 0, image, 0, &color, alphaOrNull, 0, 0, 0);
}

} // namespace

void CopyMovieFrameToImage(MovieRecord *movie, int image)
{
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr || record->Shared == nullptr)
        return;
    if (record->Shared->Flags.Texture)
        CopyFrameToTextures(movie, record, image);
    else
        CopyFrameToMemImage(movie, record);
}

void InstallMovieImageHooks()
{
    g_MovieImageHooks.OpenImage = OpenMovieImage;
    g_MovieImageHooks.CloseMovie = DeleteMovieHandle;
    g_MovieImageHooks.StepMovie = StepMovieFrame;
}

} // namespace Vornel
