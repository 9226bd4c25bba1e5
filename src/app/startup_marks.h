#pragma once
// Marks of the start-up's stages for measuring it: with QBC_STARTUP_TRACE set, each mark writes
// one line "Start-up mark <stage>: <ms> ms" to the log, counted from the process's creation
// (so the loader and the libraries' own set-up before main() show too). Without it a mark costs
// one check of a flag.

namespace app::startup {

// Reads the environment once; call first thing in main().
void beginMarks();
void mark(const char* stage);

}  // namespace app::startup
