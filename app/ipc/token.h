// The per-launch secret every request must carry.
#pragma once
#include <string>
#include <string_view>

namespace vemra::app {

// 256 random bits from the kernel, as 64 lowercase hex digits. Throws if the kernel refuses.
std::string make_token();

// Compares in time that depends only on the lengths, never on where the texts differ.
bool token_equals(std::string_view expected, std::string_view given);

}  // namespace vemra::app
