// The game's entry.
#include "game/VnGame.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return Vornel::RunDodgingGame(); }
