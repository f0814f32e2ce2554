// Reach into the random generator for tests of both refill paths.
#pragma once

#include <stdint.h>

namespace Vornel {

void RefillRandom32Plain();
void SetRandomUseMmx(int32_t useMmx);
void ResetRandomState(); // back to the never-seeded state of process start

} // namespace Vornel
