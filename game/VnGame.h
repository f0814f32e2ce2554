// The dodging game: one function over the engine's public calls, so a test
// can link the same function against a recording stand-in of the engine.
#pragma once

namespace Vornel {

// Sets the engine up, plays title, play and result screens and shuts the
// engine down: 0, or -1 when the engine does not start.
int RunDodgingGame();

} // namespace Vornel
