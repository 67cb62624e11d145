// Binaural rendering of the twelve-channel 7.1.4 bed for headphones.
//
// Every bed slot except the LFE is a virtual speaker convolved with the
// head-related impulse responses of its direction relative to the head. The
// LFE (slot 3) is not rendered here: the render callback adds it to both ears.
//
// prepare() does every allocation and FFT plan. process() is real-time safe:
// no locks, no allocation, no system calls. set_head_pose() may be called from
// any thread at any time; the next block re-selects the responses and
// crossfades from the old ones over that block.
//
// Latency is block_frames() frames, the largest power of two not above
// min(max_block_frames, 256): at most one callback period when
// max_block_frames is the period.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "native/binaural/head_pose.h"

namespace vemra::binaural {

inline constexpr const char* kDefaultSofaPath = "/usr/share/libmysofa/default.sofa";
inline constexpr const char* kSofaPathEnv = "VEMRA_HRTF_SOFA";

// The file prepare() reads when given no path: $VEMRA_HRTF_SOFA, else the default set.
std::string default_sofa_path();

class BinauralRenderer {
 public:
  static constexpr int kSlots = 12;
  static constexpr int kLfeSlot = 3;

  BinauralRenderer();
  ~BinauralRenderer();
  BinauralRenderer(const BinauralRenderer&) = delete;
  BinauralRenderer& operator=(const BinauralRenderer&) = delete;

  // Loads the HRTF set (empty path: default_sofa_path()) and builds the
  // convolution state. Not concurrent with process(). On failure the renderer
  // is left unprepared and error() says why.
  bool prepare(double sample_rate, uint32_t max_block_frames, const std::string& sofa_path = {});
  bool prepared() const { return state_ != nullptr; }
  const std::string& error() const { return error_; }

  // Forgets the signal history (after a seek). Not concurrent with process().
  void reset();

  // in12: twelve channel pointers in engine order (a null pointer is silence).
  // Writes `frames` samples to left and right; zeros while unprepared.
  void process(const float* const* in12, uint32_t frames, float* left, float* right);
  // The same for a twelve-wide interleaved block.
  void process_interleaved(const float* in, uint32_t frames, float* left, float* right);

  // Degrees; clamped as clamp_pose() says.
  void set_head_pose(float yaw, float pitch, float roll);
  HeadPose head_pose() const;

  uint32_t block_frames() const;
  uint32_t latency_frames() const { return block_frames(); }
  uint32_t hrir_length() const;
  double sample_rate() const;

 private:
  struct State;
  template <typename Gather>
  void run(uint32_t frames, float* left, float* right, Gather gather);

  std::unique_ptr<State> state_;
  std::string error_;
  std::atomic<uint64_t> pose_bits_;
};

}  // namespace vemra::binaural
