#include <gtest/gtest.h>

#include "sound/VnSound.h"

// Test executables run under Wine with no console of their own: keep
// GoogleTest's output unbuffered so a crash or a time-out still shows
// what ran last.
int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // A failed start-up leaves the sound system up on purpose, and Wine
    // now and then crashes the sound server's timer thread of a stream
    // still open when the process ends: the program died by SIGSEGV
    // (status 139) after its tests had passed. Streams end here instead.
    Vornel::EndSoundSystem();
    return result;
}
