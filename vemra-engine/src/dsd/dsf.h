// DSF (DSD stream file) reader and DSD-over-PCM packing.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vemra::dsd {

// A parsed DSF file: one byte stream per channel, bits in file order (least significant first).
struct DsfFile {
  std::vector<std::vector<uint8_t>> channel_data;
  uint64_t sample_count = 0;  // one-bit samples per channel
  uint32_t sample_rate = 0;   // Hz
  uint32_t block_size = 0;    // bytes per channel per block
  uint16_t channels = 0;
};

// One variant per way a DSF file can be malformed; `text()` is what the user reads.
struct DsfError {
  enum class Kind {
    TooShort,
    BadMagic,
    BadDsdChunkSize,
    BadFmtMagic,
    BadFmtChunkSize,
    BadVersion,
    BadFormatId,
    UnlistedChannelType,
    ChannelMismatch,
    BadBitsPerSample,
    ZeroBlockSize,
    ByteCountOverflow,
    BlockSizeNotMultipleOf8,
    BadDataMagic,
    DataChunkTooSmall,
    UnexpectedEof,
  };
  Kind kind;
  uint64_t a = 0;  // first value named by the text
  uint64_t b = 0;  // second value named by the text
  std::string text() const;
};

using DsfResult = std::variant<DsfFile, DsfError>;

DsfResult parse_dsf(std::span<const uint8_t> bytes);

// Little-endian u64 at `offset`; the caller guarantees the eight bytes exist.
uint64_t read_u64_le(std::span<const uint8_t> bytes, size_t offset);

inline constexpr uint8_t kDopMarkerEven = 0x05;
inline constexpr uint8_t kDopMarkerOdd = 0xFA;

// Packs equal-length channel streams into DoP words (marker << 16 | earlier byte << 8 | later
// byte), frame by frame, channels interleaved. The marker sequence restarts at 0x05 on every
// call. Preconditions: at least one stream, all of the same length.
std::vector<uint32_t> dop_pack(std::span<const std::span<const uint8_t>> streams, bool bit_reverse);

// Same, into a caller-provided buffer of at least ceil(len / 2) * streams words; returns the
// word count. For callers that must not allocate per chunk.
size_t dop_pack_into(std::span<const std::span<const uint8_t>> streams, bool bit_reverse, uint32_t* out);

}  // namespace vemra::dsd
