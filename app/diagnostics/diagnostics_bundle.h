// One plain-text file a user can read and send to support: who made it, the last panic and the
// stored metrics payloads.
#pragma once
#include <filesystem>
#include <string>

#include "app/datafolder/result.h"

namespace vemra::app {

inline constexpr const char* kAppVersion = "0.1.0";

// The bundle text for the given diagnostics folder (which may not exist).
std::string build_diagnostics_bundle(const std::filesystem::path& diagnostics_dir, const std::string& timestamp);

// Writes the bundle to `out_path` (parents are not created) and answers that path.
Result<std::string> export_diagnostics_bundle(const Result<std::filesystem::path>& data_dir,
                                              const std::string& out_path);

// The processor architecture as the kernel names it (x86_64, aarch64, …).
std::string machine_arch();

}  // namespace vemra::app
