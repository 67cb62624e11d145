// BLAKE3 digests as the 64 lower-case hex digits the checksum sidecars hold.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "app/datafolder/result.h"

namespace vemra::app {

std::string blake3_hex(std::string_view bytes);
// Streams the file; fails with the system's error text.
Result<std::string> blake3_hex_of_file(const std::filesystem::path& path);

}  // namespace vemra::app
