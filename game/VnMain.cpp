// The game's entry. Until the drawing and input parts exist it opens the
// engine's window, keeps it alive for a few frames (or until the user
// closes it) and ends the engine cleanly.
#include "system/VnSystem.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    using namespace Vornel;
    SetWindowCaption("ポロンタ");
    SetLogFileEnabled(0);
    ChangeWindowMode(1);
    if (StartEngine() == -1)
        return -1;
    const int frames = 120;
    for (int i = 0; i < frames && PumpWindowMessages() == 0; ++i)
        Sleep(16);
    ShutdownEngine();
    return 0;
}
