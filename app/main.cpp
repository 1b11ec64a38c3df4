/*
 * Passes the command line to app_run and returns its result as exit status.
 */
#include "src/startup/app_run.hpp"

int main(int argc, char** argv) { return novra::app::startup::app_run(argc, argv); }
