// The picture shown over the window while it is inactive, and its painting.
#include "app/VnApp.h"
#include "graphics/VnGraphics.h"
#include "image/VnImage.h"

#include <string.h>

namespace Vornel {

namespace {

// The picture shown over the window while it is inactive.
struct InactivePicture {
    // Present is set to 1 only by a successful SetInactivePicture and cleared with the whole
    // record by DisposeInactivePicture; while it is 0 the other fields carry nothing.
    int32_t Present;
    BASEIMAGE Image, Alpha;
    // Set only when a file load returned 0, and only then is Alpha handed to the image maker and
    // released on dispose.
    int32_t HasAlpha;
    // Negative when making the image failed; PaintInactivePicture makes it again from the kept
    // pixels whenever it is no longer a valid image.
    int32_t Handle;
};
InactivePicture g_Inactive;

int32_t MakeInactiveImage()
{
    // The pixels stay in g_Inactive after the image is made from them, so the image can be made
    // again at any later paint.
    return MakeImageFromPixels(&g_Inactive.Image, g_Inactive.HasAlpha ? &g_Inactive.Alpha : nullptr, 0, 0, 0);
}

} // namespace

int HasInactivePicture() { return g_Inactive.Present; }

int SetInactivePicture(const char *fileName, const void *memory, int size)
{
    // With neither a file nor memory, nothing changes and 0 is returned.
    if (fileName == nullptr && memory == nullptr)
        return 0;
    BASEIMAGE image, alpha;
    memset(&image, 0, sizeof(image));
    memset(&alpha, 0, sizeof(alpha));
    // A file is loaded with a separate alpha picture; memory is loaded as one image with no alpha.
    int loaded = fileName != nullptr
                     ? LoadImageWithAlpha(fileName, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0)
                     : LoadImageToBaseImage(nullptr, memory, size, 1, &image, 0);
    // A failed load keeps the current picture as it was.
    if (loaded < 0)
        return -1;
    // The old picture is released only once the new one has loaded.
    DisposeInactivePicture();
    g_Inactive.Image = image;
    g_Inactive.Alpha = alpha;
    g_Inactive.HasAlpha = loaded == 0 && fileName != nullptr;
    g_Inactive.Handle = MakeInactiveImage();
    g_Inactive.Present = 1;
    return 0;
}

void DisposeInactivePicture()
{
    if (!g_Inactive.Present)
        return;
    ReleaseBaseImagePixels(&g_Inactive.Image);
    if (g_Inactive.HasAlpha)
        ReleaseBaseImagePixels(&g_Inactive.Alpha);
    if (g_Inactive.Handle >= 0)
        DeleteImage(g_Inactive.Handle, 0);
    memset(&g_Inactive, 0, sizeof(g_Inactive));
}

int PaintInactivePicture(HDC dc)
{
    (void)dc;
    // During shut-down (EndState 1) nothing is drawn and 0 is returned, even with no picture set.
    if (g_System.EndState == 1)
        return 0;
    if (!g_Inactive.Present)
        return -1;
    int oldRunWhileInactive = g_System.RunWhileInactive;
    g_System.RunWhileInactive = 1; // the draws below must not wait
    if (!IsValidImage(g_Inactive.Handle)) {
        g_Inactive.Handle = MakeInactiveImage();
        if (g_Inactive.Handle < 0) {
            g_System.RunWhileInactive = oldRunWhileInactive;
            return -1;
        }
    }
    int target = GetDrawTarget(), filter = GetFilterMode(), vblank = IsVBlankWaitEnabled();
    // The back buffer gets its old pixels back below: its frame stays as
    // presented (or not) as it was.
    const int32_t unpresented = g_ScreenSettings.FrameUnpresented;
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    SetFilterMode(1);
    EnableVBlankWait(0);

    int screenW = 0, screenH = 0;
    GetTargetSize(DRAWTARGET_BACK_BUFFER, &screenW, &screenH);
    // The back buffer is copied to a temporary image, the picture is drawn over it and shown on
    // the front buffer, then the copy is drawn back, so the frame being built comes through
    // untouched.
    int saved = CreateBlankImage(screenW, screenH, 0);
    CopyTargetToImage(0, 0, screenW, screenH, saved);
    // A picture of the back buffer's exact size is drawn pixel for pixel; any other size is
    // stretched over it with filter mode 1.
    if (g_Inactive.Image.width == screenW && g_Inactive.Image.height == screenH)
        DrawImageAt(0, 0, g_Inactive.Handle, 0);
    else
        DrawImageStretched(0, 0, screenW, screenH, g_Inactive.Handle, 0);
    PresentFrontBuffer();
    DrawImageAt(0, 0, saved, 0);
    DeleteImage(saved, 0);

    // Target, filter mode and vertical-blank wait go back to what they were before the paint.
    SelectDrawTarget(target);
    SetFilterMode(filter);
    EnableVBlankWait(vblank);
    g_ScreenSettings.FrameUnpresented = unpresented;
    g_System.RunWhileInactive = oldRunWhileInactive;
    return 0;
}

} // namespace Vornel
