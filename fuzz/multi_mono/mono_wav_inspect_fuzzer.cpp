// Strict mono WAV inspection on arbitrary bytes: must return info or an error, never crash,
// and every accepted file must describe a data range inside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/multi_mono/wav_inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An in-memory file, reached by path through /proc: nothing is left on disk.
  static const int fd = memfd_create("vemra-fuzz-mono-wav", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  auto r = vemra::multi_mono::inspect_wav_file(path);
  if (const auto* info = std::get_if<vemra::multi_mono::MonoWavInfo>(&r)) {
    if (info->data_offset > size || info->data_size > size - info->data_offset) std::abort();
    if (info->bytes_per_sample == 0 || info->frames * info->bytes_per_sample != info->data_size) std::abort();
  } else {
    (void)std::get<vemra::multi_mono::MultiMonoError>(r).to_json().dump();
  }
  return 0;
}
