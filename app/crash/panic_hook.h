// Records the last fatal failure of this process in a file before the usual ending happens:
// an uncaught C++ exception (std::terminate) or a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT).
#pragma once
#include <filesystem>
#include <string>

namespace vemra::app {

// Installs the hooks once for the life of the process; a later call only changes the file.
// The signal path uses only async-signal-safe calls, then lets the previous action happen.
void install_panic_hook(const std::filesystem::path& panic_file);

// "VEMRA Zivada Vud panic at {timestamp}\n{description}\n"
std::string panic_text(const std::string& timestamp, const std::string& description);

}  // namespace vemra::app
