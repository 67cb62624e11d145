// Locations of the reference renderer's conformance data and small helpers to read it.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace vemra::bs2127::test {

inline std::filesystem::path conformance_dir() {
  return std::filesystem::path(VEMRA_TESTDATA_DIR) / "ebu-adm-renderer" / "bs2127";
}

inline nlohmann::json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// EAR's comparison: |actual - expected| <= atol + 1e-7 * |expected|.
inline bool close(double actual, double expected, double atol) {
  return std::abs(actual - expected) <= atol + 1e-7 * std::abs(expected);
}

}  // namespace vemra::bs2127::test
