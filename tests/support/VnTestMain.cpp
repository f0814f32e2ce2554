#include <gtest/gtest.h>

// Test executables run under Wine with no console of their own: keep
// GoogleTest's output unbuffered so a crash or a time-out still shows
// what ran last.
int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
