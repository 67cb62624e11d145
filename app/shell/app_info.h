// Product name and version as the program shows them.
#pragma once

namespace vemra::app {

inline constexpr const char* kProductName = "VEMRA Zivada Vud";
inline constexpr const char* kVersion = VEMRA_VERSION;
inline constexpr const char* kAppIconName = "com.corvane.vemra.player.pro";

}  // namespace vemra::app
