#pragma once

// Hooks of the shared benchmark main, defined once by each benchmark program.

namespace ombrex::bench {

// Runs after logging is configured and before any benchmark; false ends the program with
// status 1 (the reason already printed).
bool setUp();
// Runs after the last benchmark.
void tearDown();

}  // namespace ombrex::bench
