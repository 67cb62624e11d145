#include "vemra-engine/src/adm/wav_extent.h"

#include <algorithm>
#include <cstring>

namespace vemra::adm {
namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
bool id_is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

}  // namespace

std::optional<WavExtent> wav_data_extent(ByteSource& source) {
  uint8_t header[12];
  if (source.read_exact(0, header, 12)) return std::nullopt;
  const bool riff = id_is(header, "RIFF");
  if (!(riff || id_is(header, "RF64") || id_is(header, "BW64")) || !id_is(header + 8, "WAVE")) return std::nullopt;
  auto len = source.length();
  if (!std::holds_alternative<uint64_t>(len)) return std::nullopt;
  const uint64_t file_length = std::get<uint64_t>(len);

  std::optional<uint64_t> ds64_data_size;
  std::optional<uint16_t> block_align;
  std::optional<uint64_t> data_offset, data_size;
  uint64_t offset = 12;
  // Chunks up to the data chunk, and past it only while fmt is still missing.
  while (offset + 8 <= file_length && !(data_offset && block_align)) {
    uint8_t h[8];
    if (source.read_exact(offset, h, 8)) break;
    uint64_t size = le32(h + 4);
    if (id_is(h, "ds64") && size >= 16) {
      uint8_t body[16];
      if (source.read_exact(offset + 8, body, 16)) break;
      ds64_data_size = le64(body + 8);
    } else if (id_is(h, "fmt ") && size >= 14) {
      uint8_t body[14];
      if (source.read_exact(offset + 8, body, 14)) break;
      block_align = le16(body + 12);
    } else if (id_is(h, "data") && !data_offset) {
      if (size == 0xFFFFFFFFu) {
        if (riff || !ds64_data_size) return std::nullopt;  // length left open by the writer
        size = *ds64_data_size;
      }
      data_offset = offset + 8;
      data_size = size;
    }
    if (size > file_length) break;  // nothing can follow a chunk that runs past the end
    offset += 8 + size + (size & 1);
  }
  if (!data_offset || !block_align || *block_align == 0) return std::nullopt;
  const uint64_t present = *data_offset >= file_length ? 0 : file_length - *data_offset;
  return WavExtent{*data_size / *block_align, std::min(*data_size, present) / *block_align};
}

std::optional<WavExtent> wav_data_extent(const std::string& path) {
  auto opened = FileSource::open(path);
  if (auto* f = std::get_if<FileSource>(&opened)) return wav_data_extent(*f);
  return std::nullopt;
}

}  // namespace vemra::adm
