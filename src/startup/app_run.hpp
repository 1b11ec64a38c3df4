#pragma once
// The whole start of the program: configuration, the wipe mode or the
// normal start (logging, single instance, local data, managed state, the
// command table, the shell and its main window), then the event loop.
namespace novra::app::startup {

// The event loop's exit code, or the wipe mode's, once everything the
// program started has been stopped, joined and destroyed.
int app_run(int argc, char** argv);

}  // namespace novra::app::startup
