// The two-channel analysis ring: the callback pushes engine channels 0 and 1; on request the
// last 4096 frames give the stereo correlation and a 31-band spectrum of the mid signal.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "native/engine/frame_ring.h"

namespace vemra::engine {

inline constexpr uint32_t kAnalysisCapacity = 8192;
inline constexpr uint32_t kAnalysisFftSize = 4096;
inline constexpr uint32_t kAnalysisBands = 31;

struct FftState;  // FFTW plan and its aligned buffers

struct analysis_ring {
  analysis_ring();
  ~analysis_ring();
  analysis_ring(const analysis_ring&) = delete;
  analysis_ring& operator=(const analysis_ring&) = delete;

  FrameRing ring;  // interleaved left/right
  uint32_t sample_rate = 0;
  std::unique_ptr<FftState> fft;
  std::vector<float> window;               // normalised Hann, 4096 points
  std::vector<float> latest;               // last 4096 frames, interleaved L/R
  std::vector<float> power;                // 2048 bins
  uint32_t band_lo[kAnalysisBands] = {};
  uint32_t band_hi[kAnalysisBands] = {};

  // Callback side: pushes channels 0 and 1 of `frames` `stride`-wide frames (stride ≥ 2).
  void push(const float* frames_data, uint32_t frames, uint32_t stride) {
    ring.write_overwriting(frames_data, frames, stride);
  }
};

// Allocates buffers, FFT set-up, window and (for a rate above 0) the band table.
bool analysis_ring_alloc(analysis_ring& a, uint32_t sample_rate);
void analysis_ring_free(analysis_ring& a);
// Newly allocated (malloc) JSON text, never null unless memory is exhausted.
char* analysis_ring_build_json(analysis_ring& a);
// The fixed text for "nothing to analyse".
char* analysis_unavailable_json();

}  // namespace vemra::engine
