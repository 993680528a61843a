// The stop request of a console program: SIGINT and SIGTERM on POSIX,
// Ctrl+C, Ctrl+Break and closing the console on Windows. The handler only
// raises a flag; the program looks at it and shuts down in its own order.
#pragma once

namespace plat {

// Installs the handlers; false when the system refused them.
bool InstallStopHandler();
// True once a stop was asked for.
bool StopRequested();

}  // namespace plat
