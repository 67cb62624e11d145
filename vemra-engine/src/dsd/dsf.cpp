#include "vemra-engine/src/dsd/dsf.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <limits>

namespace vemra::dsd {

namespace {

constexpr size_t kDataStart = 92;

uint32_t read_u32_le(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool has_magic(std::span<const uint8_t> b, size_t at, const char (&magic)[5]) {
  return std::memcmp(b.data() + at, magic, 4) == 0;
}

template <typename... T>
std::string cat(const T&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

DsfError err(DsfError::Kind kind, uint64_t a = 0, uint64_t b = 0) { return DsfError{kind, a, b}; }

// Channel count the DSF format assigns to channel types 1..7 (index 0 unused).
constexpr uint16_t kChannelsForType[8] = {0, 1, 2, 3, 4, 4, 5, 6};

uint8_t reverse_bits(uint8_t v) {
  v = static_cast<uint8_t>((v & 0xF0) >> 4 | (v & 0x0F) << 4);
  v = static_cast<uint8_t>((v & 0xCC) >> 2 | (v & 0x33) << 2);
  v = static_cast<uint8_t>((v & 0xAA) >> 1 | (v & 0x55) << 1);
  return v;
}

}  // namespace

std::string DsfError::text() const {
  switch (kind) {
    case Kind::TooShort:
      return cat("DSF too short: need ", a, " bytes for the DSD chunk header, got ", b);
    case Kind::BadMagic:
      return "DSF: first 4 bytes are not \"DSD \"";
    case Kind::BadDsdChunkSize:
      return cat("DSF: DSD chunk size field is ", a, ", expected 28");
    case Kind::BadFmtMagic:
      return "DSF: fmt chunk magic is not \"fmt \"";
    case Kind::BadFmtChunkSize:
      return cat("DSF: fmt chunk size field is ", a, ", expected 52");
    case Kind::BadVersion:
      return cat("DSF: format version ", a, " is not 1");
    case Kind::BadFormatId:
      return cat("DSF: format id ", a, " is not 0 (raw DSD)");
    case Kind::UnlistedChannelType:
      return cat("DSF: channel type ", a, " is outside the recognised layout table");
    case Kind::ChannelMismatch:
      return cat("DSF: channel type ", a, " disagrees with channel num ", b);
    case Kind::BadBitsPerSample:
      return cat("DSF: bits per sample ", a, " is neither 1 nor 8");
    case Kind::ZeroBlockSize:
      return "DSF: block size per channel is 0";
    case Kind::ByteCountOverflow:
      return cat("DSF: sample_count ", a, " / 8 * channels ", b, " overflows u64");
    case Kind::BlockSizeNotMultipleOf8:
      return cat("DSF: block_size_per_channel ", a, " is not a multiple of 8");
    case Kind::BadDataMagic:
      return "DSF: data chunk magic is not \"data\"";
    case Kind::DataChunkTooSmall:
      return cat("DSF: data chunk is ", a, " bytes, need at least ", b, " for the declared sample count");
    case Kind::UnexpectedEof:
      return cat("DSF: unexpected EOF at offset ", a, ", need ", b, " more bytes");
  }
  return "DSF: unknown error";
}

uint64_t read_u64_le(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint64_t>(read_u32_le(b, at)) | static_cast<uint64_t>(read_u32_le(b, at + 4)) << 32;
}

DsfResult parse_dsf(std::span<const uint8_t> b) {
  using K = DsfError::Kind;
  const uint64_t len = b.size();
  if (len < 28) return err(K::TooShort, 28, len);
  if (!has_magic(b, 0, "DSD ")) return err(K::BadMagic);
  if (const uint64_t size = read_u64_le(b, 4); size != 28) return err(K::BadDsdChunkSize, size);

  if (len < 40) return err(K::TooShort, 40, len);
  if (!has_magic(b, 28, "fmt ")) return err(K::BadFmtMagic);
  if (const uint64_t size = read_u64_le(b, 32); size != 52) return err(K::BadFmtChunkSize, size);

  if (len < 80) return err(K::TooShort, 80, len);
  if (const uint32_t version = read_u32_le(b, 40); version != 1) return err(K::BadVersion, version);
  if (const uint32_t id = read_u32_le(b, 44); id != 0) return err(K::BadFormatId, id);

  const uint32_t channel_type = read_u32_le(b, 48);
  const uint16_t channels = static_cast<uint16_t>(read_u32_le(b, 52) & 0xFFFF);
  if (channel_type >= 1 && channel_type <= 7) {
    if (kChannelsForType[channel_type] != channels) return err(K::ChannelMismatch, channel_type, channels);
  } else if (channels == 0) {
    return err(K::UnlistedChannelType, channel_type);
  }

  const uint32_t sample_rate = read_u32_le(b, 56);
  if (const uint32_t bits = read_u32_le(b, 60); bits != 1 && bits != 8) return err(K::BadBitsPerSample, bits);
  const uint64_t sample_count = read_u64_le(b, 64);
  const uint32_t block_size = read_u32_le(b, 72);
  if (block_size == 0) return err(K::ZeroBlockSize);
  if (block_size % 8 != 0) return err(K::BlockSizeNotMultipleOf8, block_size);

  if (len < kDataStart) return err(K::TooShort, kDataStart, len);
  if (!has_magic(b, 80, "data")) return err(K::BadDataMagic);

  const uint64_t per_channel = sample_count / 8;
  if (per_channel > std::numeric_limits<uint64_t>::max() / channels)
    return err(K::ByteCountOverflow, sample_count, channels);
  const uint64_t payload = per_channel * channels;
  if (const uint64_t size = read_u64_le(b, 84); size < payload) return err(K::DataChunkTooSmall, size, payload);
  if (len - kDataStart < payload) return err(K::UnexpectedEof, kDataStart, payload);

  DsfFile file;
  file.sample_count = sample_count;
  file.sample_rate = sample_rate;
  file.block_size = block_size;
  file.channels = channels;

  const uint64_t full = per_channel / block_size;
  const uint64_t tail = per_channel - full * block_size;
  const uint64_t last_group = kDataStart + full * block_size * channels;
  if (tail != 0) {
    const uint64_t need = tail + static_cast<uint64_t>(block_size) * (channels - 1);
    if (last_group > len || len - last_group < need) return err(K::UnexpectedEof, last_group, need);
  }

  file.channel_data.assign(channels, std::vector<uint8_t>(per_channel));
  for (uint64_t j = 0; j < full; ++j) {
    for (uint16_t c = 0; c < channels; ++c) {
      const uint64_t from = kDataStart + (j * channels + c) * block_size;
      std::memcpy(file.channel_data[c].data() + j * block_size, b.data() + from, block_size);
    }
  }
  if (tail != 0) {
    for (uint16_t c = 0; c < channels; ++c) {
      std::memcpy(file.channel_data[c].data() + full * block_size,
                  b.data() + last_group + static_cast<uint64_t>(c) * block_size, tail);
    }
  }
  return file;
}

size_t dop_pack_into(std::span<const std::span<const uint8_t>> streams, bool bit_reverse, uint32_t* out) {
  if (streams.empty()) return 0;
  const size_t len = streams[0].size();
  const size_t frames = (len + 1) / 2;
  size_t w = 0;
  for (size_t k = 0; k < frames; ++k) {
    const uint32_t marker = (k % 2 == 0) ? kDopMarkerEven : kDopMarkerOdd;
    for (const auto& s : streams) {
      uint8_t b0 = s[2 * k];
      uint8_t b1 = 2 * k + 1 < len ? s[2 * k + 1] : 0;
      if (bit_reverse) {
        b0 = reverse_bits(b0);
        b1 = reverse_bits(b1);
      }
      out[w++] = marker << 16 | static_cast<uint32_t>(b0) << 8 | b1;
    }
  }
  return w;
}

std::vector<uint32_t> dop_pack(std::span<const std::span<const uint8_t>> streams, bool bit_reverse) {
  if (streams.empty()) return {};
  std::vector<uint32_t> words((streams[0].size() + 1) / 2 * streams.size());
  dop_pack_into(streams, bit_reverse, words.data());
  return words;
}

}  // namespace vemra::dsd
