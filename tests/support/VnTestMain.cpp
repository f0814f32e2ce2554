#include <gtest/gtest.h>

#include <windows.h>

#include "app/VnApp.h"
#include "sound/VnSound.h"

// Test executables run under Wine with no console of their own: keep
// GoogleTest's output unbuffered so a crash or a time-out still shows
// what ran last.
int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    // Tests that never start the engine still call through its hooks.
    Vornel::InstallEngineHooks();
    int result = RUN_ALL_TESTS();
    // A failed start-up leaves the sound system up on purpose, and when a
    // process ends with a stream open, Wine now and then crashes its
    // PulseAudio driver's timer thread for that stream: the program died by
    // SIGSEGV (status 139) after its tests had passed. Streams end here.
    Vornel::EndSoundSystem();
    return result;
}
