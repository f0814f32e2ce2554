// The hooks through which the layers below reach the shell and the
// subsystems above them: the pump's per-pass steps, the fatal stop's
// shut-down, the device rebuild, movie images, the fonts, console and model
// buffers that the graphics system starts, draws and frees, the screen size
// that the maths reads, the screen depth of new memory images. The layers
// below only hold the pointers; the shell fills them in one place.
#include "app/VnApp.h"
#include "core/VnCoreInternal.h"
#include "system/VnSystemInternal.h"
#include "graphics/VnGraphicsInternal.h"
#include "font/VnFont.h"
#include "input/VnInput.h"
#include "model/VnModel.h"
#include "movie/VnMovie.h"
#include "network/VnNetwork.h"
#include "sound/VnSound.h"

namespace Vornel {

void InstallEngineHooks()
{
    InstallMovieImageHooks();
    g_ScreenSizeHooks.ScreenSizeSetting = GetScreenSizeSetting;

    GraphicsSubsystemHooks &graphics = g_GraphicsSubsystemHooks;
    graphics.SetupFonts = SetupFontSystem;
    graphics.ReleaseFonts = ReleaseAllFonts;
    graphics.GetDefaultFontSize = GetDefaultFontSize;
    graphics.SetDefaultFontSize = SetDefaultFontSizeAndThickness;
    graphics.IsConsoleShown = IsScreenConsoleShown;
    graphics.DrawConsole = DrawScreenConsole;
    graphics.FreeModelVertexBuffers = FreeAllModelVertexBuffers;
    g_SoftRenderHooks.ScreenColorBits = GetScreenColorBits;

    g_FatalStopHooks.RunShutdown = RunShutdownSequence;

    g_PumpHooks.PollMidi = PollMidiStatus;
    g_PumpHooks.RefreshKeys = RefreshKeyboardState;
    g_PumpHooks.TickPads = TickPadVibration;
    g_PumpHooks.PumpSockets = PumpSocketMessages;
    g_PumpHooks.ProcessTextEntry = ProcessTextEntryInput;
    g_PumpHooks.RefreshMovieOverlays = RefreshMovieOverlays;
    g_PumpHooks.InactiveWaitEnded = NoteInactiveWaitEnd;

    g_WindowHooks.Procedure = MainWindowProc;
    g_ScreenHooks.ChangeScreenMode = ChangeScreenMode;
    g_ScreenHooks.Direct3DInUse = IsDirect3DInUse;
    g_ScreenHooks.ReapplyDialogMode = [] { ReapplyDeviceDialogMode(IsDialogModeWanted()); };
    g_WindowHooks.ImeInUse = IsImeInUse;
    g_WindowHooks.EndTextEntries = DeleteAllTextEntries;
    g_WindowHooks.DisposeInactivePicture = DisposeInactivePicture;

    g_DeviceRebuildHooks.Rebuild = RebuildGraphicsDevice;
}

} // namespace Vornel
