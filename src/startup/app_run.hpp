#pragma once
// The whole start of the program: configuration, the wipe mode or the
// normal start (logging, single instance, local data, managed state, the
// command table, the shell and its main window), then the event loop.
namespace novra::app::startup {

// Does not return: ends the process with the event loop's exit code, or with
// the wipe mode's.
[[noreturn]] void app_run(int argc, char** argv);

}  // namespace novra::app::startup
