// The stop request of a console program: SIGINT and SIGTERM on POSIX;
// Ctrl+C, Ctrl+Break, closing the console, log-off and shutdown on Windows.
// The handler only raises a flag; the program shuts down in its own order.
#pragma once

namespace plat {

// Installs the handlers; false when the system refused them.
bool InstallStopHandler();
// True once a stop was asked for.
bool StopRequested();

}  // namespace plat
