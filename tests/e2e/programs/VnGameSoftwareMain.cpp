// The game with Direct3D forbidden before start-up, so that the end-to-end
// run covers the software path too (the game itself has no such setting).
#include "game/VnGame.h"
#include "graphics/VnGraphics.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Vornel::AllowDirect3D(0);
    return Vornel::RunDodgingGame();
}
