// Crash reporting: the opt-in flag, the last-panic file and the metrics folder, all kept in
// "diagnostics" inside the data folder. Nothing is sent anywhere.
#pragma once
#include <filesystem>

#include "app/datafolder/result.h"

namespace vemra::app {

inline constexpr const char* kDiagnosticsFolderName = "diagnostics";
inline constexpr const char* kCrashFlagName = "crash-reporting.flag";
inline constexpr const char* kLastPanicName = "last-panic.txt";

// Opted in only when the flag file reads exactly "1" after trimming white space.
bool crash_reporting_opted_in(const std::filesystem::path& data_dir);

// Start-up: remembers the diagnostics folder, applies the opt-in state, installs the panic hook.
void init_crash_reporting(const std::filesystem::path& data_dir);

// The commands, given the data folder as resolved now (or why it could not be).
bool crash_reporting_get(const Result<std::filesystem::path>& data_dir);
Result<> crash_reporting_set(const Result<std::filesystem::path>& data_dir, bool enabled);

}  // namespace vemra::app
