// The smallest program on the engine: a window, a picture that moves across
// it, a sound each time the picture starts again from the left, and Esc to
// end. Run it from the repository folder: it loads the game's files from data\.
#include "graphics/VnGraphics.h"
#include "input/VnInput.h"
#include "sound/VnSound.h"
#include "system/VnSystem.h"

#include <windows.h>
#include <dinput.h> // DIK_ESCAPE: IsKeyDown takes DirectInput scan codes

using namespace Vornel;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // Settings made before start-up: without ChangeWindowMode(1) the engine
    // takes the whole screen.
    SetWindowCaption("こんにちは");
    ChangeWindowMode(1);
    if (StartEngine() == -1)
        return 1;

    int picture = LoadImageFile("data\\kiddy.bmp", 0);
    HandleId blip = LoadSoundFile("data\\pon.wav", 3, -1);
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);

    int x = 0;
    while (IsKeyDown(DIK_ESCAPE) == 0 && IsQuitFlagSet() == 0) {
        if (x == 0)
            StartSoundPlayback(blip, SOUNDPLAY_BACKGROUND, 1);
        ClearDrawTarget();
        DrawImageAt(x, 215, picture, 1);
        PresentFrame(); // waits for the display's next frame
        x = (x + 4) % 640;
    }

    ShutdownEngine();
    return 0;
}
