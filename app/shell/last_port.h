// Browser mode keeps its address across launches: the page's settings belong to its origin.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vemra::app {

inline constexpr const char* kLastPortFile = "browser-port";

// The port stored in `folder`, or nothing when there is none or it is not a port number.
std::optional<uint16_t> read_last_port(const std::filesystem::path& folder);

// Replaces the stored port atomically; a failure only costs the next launch its old address.
bool remember_port(const std::filesystem::path& folder, uint16_t port);

}  // namespace vemra::app
