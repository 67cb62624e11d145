// Writes bytes the page hands over as Base64 to a file the user chose.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vemra::app {

// Standard alphabet, padded. Returns the bytes, or puts the reason in `error`.
std::optional<std::string> decode_base64_strict(std::string_view text, std::string& error);

// Decodes first, so bad Base64 leaves the file untouched; then writes a temporary file beside
// `path`, flushes it to disk and renames it over `path`, so a failed write leaves the previous
// file as it was. A replaced file keeps its permissions; a symbolic link keeps pointing where it
// did and its target is replaced.
// Throws CommandError with "base64 decode failed: ..." or "failed to write {path}: ...".
void export_save_file(const std::string& path, const std::string& data_base64);

}  // namespace vemra::app
