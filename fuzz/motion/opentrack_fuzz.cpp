// Head-tracker datagrams arrive from any local process: parsing must accept only well-formed ones.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "native/motion/opentrack_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto pose = vemra::motion::parse_opentrack(data, size);
  if (pose && (size != 48 || !std::isfinite(pose->yaw) || !std::isfinite(pose->pitch) || !std::isfinite(pose->roll)))
    std::abort();
  return 0;
}
