// Media asset reader on FFmpeg: the engine's only view of a file's audio.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemra::decode {

// One channel description of a channel layout record (label, flags, three coordinates).
struct ChannelDescription {
  uint32_t label = 0;
  uint32_t flags = 0;
  float coordinates[3] = {0, 0, 0};
};

// A channel layout record in the engine's layout format: a tag, a bitmap and, for tag 0,
// per-channel descriptions. Labels: 1 L, 2 R, 3 C, 4 LFE, 5 Ls (side), 6 Rs (side),
// 33 Lrs (rear), 34 Rrs (rear), 12 Vhl, 13 Vhr, ... (see channel_layouts.h).
struct ChannelLayout {
  uint32_t tag = 0;
  uint32_t bitmap = 0;
  std::vector<ChannelDescription> descriptions;
};

// One format description of the first audio track.
struct FormatDescription {
  std::string format_id;  // four-character code: "lpcm", "ec-3", "ac-3", "aac ", ".mp3", "alac", "flac"
  bool is_lpcm = false;
  double sample_rate = 0;
  uint32_t channels = 0;       // channels per frame of the stream
  uint32_t bits = 0;           // bits per decoded sample (0 when the codec has none)
  bool is_float = false;
  std::optional<ChannelLayout> layout;
};

struct TrackInfo {
  std::vector<FormatDescription> formats;  // of the first audio track
  double duration = 0;                     // seconds; 0 when unknown
};

// What the caller wants delivered: interleaved float32 at `sample_rate`.
struct ReadRequest {
  double sample_rate = 48000;
  std::optional<uint32_t> channels;        // absent: the decoder's native channel count
  std::optional<ChannelLayout> layout;     // tag 0xC0000C = 7.1.4 in engine order; 0x930000|n = discrete in order
  int64_t start_frame = 0;                 // at sample_rate; decoding starts exactly there
};

// How a read ended, or that it delivered frames.
enum class ReadResult {
  kFrames,     // a block of at least one frame
  kEnd,        // every frame of the track (or up to its trim point) has been delivered
  kError,      // the file could not be read or decoded further; error() says why
  kCancelled,  // cancel() was called
};

struct ReadBlock {
  ReadResult result = ReadResult::kEnd;
  const float* data = nullptr;  // interleaved float32, valid until the next call
  size_t frames = 0;
  uint32_t channels = 0;
};

class AssetReader {
 public:
  // nullptr and a reason in *error when the file cannot be opened or has no audio track.
  static std::unique_ptr<AssetReader> open(const std::string& path, std::string* error = nullptr);
  virtual ~AssetReader() = default;

  virtual const TrackInfo& track() const = 0;

  // Configures and starts reading. False when the request cannot be honoured.
  virtual bool start(const ReadRequest& request) = 0;

  // The next block of frames, or why there is none. After kEnd, kError or kCancelled every
  // later call answers the same.
  virtual ReadBlock next() = 0;

  // The reason of a kError result (empty before one).
  virtual std::string error() const = 0;

  // Thread-safe: makes a blocked or later next() answer kCancelled.
  virtual void cancel() = 0;
};

// Standard layout queries (our own table, FFmpeg channel order).
std::optional<std::vector<ChannelDescription>> layout_for_tag(uint32_t tag);
std::optional<std::vector<ChannelDescription>> layout_for_bitmap(uint32_t bitmap);

}  // namespace vemra::decode
