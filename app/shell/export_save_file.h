// Writes bytes the page hands over as Base64 to a file the user chose.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vemra::app {

// Standard alphabet, padded. Returns the bytes, or puts the reason in `error`.
std::optional<std::string> decode_base64_strict(std::string_view text, std::string& error);

// Decodes first, so bad Base64 leaves the file untouched; then creates or truncates `path`.
// Throws CommandError with "base64 decode failed: ..." or "failed to write {path}: ...".
void export_save_file(const std::string& path, const std::string& data_base64);

}  // namespace vemra::app
