// The process entry: builds the shell and serves until the user quits.
#pragma once

namespace vemra::app {

// Returns the exit status: 0 after a normal quit or SIGINT/SIGTERM, 2 on a bad command line,
// 1 when the page cannot be served.
int run(int argc, char** argv);

}  // namespace vemra::app
