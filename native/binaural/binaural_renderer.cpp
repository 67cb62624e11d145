#include "native/binaural/binaural_renderer.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <vector>

#include "native/binaural/hrir_grid.h"

namespace vemra::binaural {
namespace {

// Virtual speakers: azimuth (negative to the left) and elevation of every slot
// but the LFE; the ear ring at 0 degrees, the height ring at 45.
struct Speaker {
  int slot;
  double azimuth;
  double elevation;
};
constexpr Speaker kSpeakers[] = {
    {0, -30, 0},  {1, 30, 0},   {2, 0, 0},    {4, -100, 0}, {5, 100, 0},  {6, -145, 0},
    {7, 145, 0},  {8, -45, 45}, {9, 45, 45},  {10, -135, 45}, {11, 135, 45},
};
constexpr int kSpeakerCount = static_cast<int>(std::size(kSpeakers));
constexpr uint32_t kMaxBlock = 256;
constexpr uint32_t kMinBlock = 16;

// FFTW's planner is not thread-safe by itself; other modules plan too.
void make_planner_thread_safe() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
template <typename T>
using FftwArray = std::unique_ptr<T[], FftwFree>;

template <typename T>
FftwArray<T> fftw_array(size_t n) {
  T* p = static_cast<T*>(fftwf_malloc(sizeof(T) * std::max<size_t>(n, 1)));
  if (!p) return nullptr;
  std::memset(static_cast<void*>(p), 0, sizeof(T) * std::max<size_t>(n, 1));
  return FftwArray<T>(p);
}

struct PlanDeleter {
  void operator()(fftwf_plan_s* p) const { fftwf_destroy_plan(p); }
};
using Plan = std::unique_ptr<fftwf_plan_s, PlanDeleter>;

// Pose packed into one atomic word: 21 bits per angle, zero exact.
constexpr uint64_t kPoseSteps = (1u << 21) - 2;
uint64_t quantise(float v, float limit) {
  return static_cast<uint64_t>(std::llround((static_cast<double>(v) + limit) / (2.0 * limit) * kPoseSteps));
}
float dequantise(uint64_t q, float limit) {
  return static_cast<float>(static_cast<double>(q) / kPoseSteps * (2.0 * limit) - limit);
}
uint64_t pack_pose(HeadPose p) {
  p = clamp_pose(p);
  return quantise(p.yaw, 180.f) | (quantise(p.pitch, 90.f) << 21) | (quantise(p.roll, 180.f) << 42);
}
HeadPose unpack_pose(uint64_t bits) {
  constexpr uint64_t mask = (1u << 21) - 1;
  return {dequantise(bits & mask, 180.f), dequantise((bits >> 21) & mask, 90.f), dequantise((bits >> 42) & mask, 180.f)};
}

uint32_t block_size_for(uint32_t max_block_frames) {
  uint32_t p = kMinBlock;
  while (p * 2 <= std::min(max_block_frames, kMaxBlock)) p *= 2;
  return p;
}

}  // namespace

std::string default_sofa_path() {
  const char* env = std::getenv(kSofaPathEnv);
  return env && *env ? std::string(env) : std::string(kDefaultSofaPath);
}

// Uniformly partitioned overlap-save convolution. Each input block of P frames
// is transformed once (2P-point FFT) into a frequency-domain delay line of K
// spectra per speaker; each ear's output is the sum over speakers and
// partitions of delayed spectrum times response partition, one inverse FFT per
// ear. Response partitions for every grid direction are transformed up front.
struct BinauralRenderer::State {
  double rate = 0;
  uint32_t P = 0;        // block frames
  uint32_t bins = 0;     // P + 1
  uint32_t stride = 0;   // bins rounded up so every spectrum keeps FFTW's alignment
  uint32_t K = 0;        // partitions
  uint32_t taps = 0;
  DirectionGrid grid;

  FftwArray<fftwf_complex> responses;  // [point][ear][K][bins]
  FftwArray<float> window;             // 2P: previous block, current block
  FftwArray<float> inputs;             // [speaker][P] frames of the block being filled
  FftwArray<float> previous;           // [speaker][P] frames of the last block
  FftwArray<fftwf_complex> delay_line; // [speaker][K][bins]
  FftwArray<fftwf_complex> sum;        // [2 sets][2 ears][bins]
  FftwArray<float> time_out;           // 2P
  FftwArray<float> output;             // [2 ears][P] finished block being handed out
  std::vector<float> fade_in;          // P: crossfade weight of the new responses
  Plan forward;
  Plan inverse;

  uint32_t fill = 0;     // frames of the current block already taken
  uint32_t newest = 0;   // delay-line slot of the latest spectrum
  uint32_t current[kSpeakerCount] = {};
  uint32_t next[kSpeakerCount] = {};
  uint64_t applied_pose = ~uint64_t{0};

  fftwf_complex* response(uint32_t point, int ear, uint32_t k) {
    return responses.get() + ((size_t(point) * 2 + ear) * K + k) * stride;
  }
  fftwf_complex* spectrum(int speaker, uint32_t k) { return delay_line.get() + (size_t(speaker) * K + k) * stride; }

  void select(uint64_t pose_bits, uint32_t* points) const {
    const Mat3 world_to_head = transpose(pose_to_matrix(unpack_pose(pose_bits)));
    for (int s = 0; s < kSpeakerCount; ++s)
      points[s] = grid.nearest(rotate(world_to_head, direction(kSpeakers[s].azimuth, kSpeakers[s].elevation)));
  }

  void accumulate(const uint32_t* points, fftwf_complex* ears) {
    std::memset(ears, 0, sizeof(fftwf_complex) * 2 * stride);
    for (int ear = 0; ear < 2; ++ear) {
      float* __restrict y = reinterpret_cast<float*>(ears + size_t(ear) * stride);
      for (int s = 0; s < kSpeakerCount; ++s) {
        for (uint32_t k = 0; k < K; ++k) {
          const float* __restrict x = reinterpret_cast<const float*>(spectrum(s, (newest + K - k) % K));
          const float* __restrict h = reinterpret_cast<const float*>(response(points[s], ear, k));
          for (uint32_t b = 0; b < 2 * bins; b += 2) {
            y[b] += x[b] * h[b] - x[b + 1] * h[b + 1];
            y[b + 1] += x[b] * h[b + 1] + x[b + 1] * h[b];
          }
        }
      }
    }
  }

  void to_time(fftwf_complex* ear_spectrum, float* dst, float gain) {
    fftwf_execute_dft_c2r(inverse.get(), ear_spectrum, time_out.get());
    for (uint32_t i = 0; i < P; ++i) dst[i] = time_out[P + i] * gain;
  }

  void render_block(uint64_t pose_bits) {
    newest = (newest + 1) % K;
    for (int s = 0; s < kSpeakerCount; ++s) {
      float* prev = previous.get() + size_t(s) * P;
      float* cur = inputs.get() + size_t(s) * P;
      std::memcpy(window.get(), prev, sizeof(float) * P);
      std::memcpy(window.get() + P, cur, sizeof(float) * P);
      fftwf_execute_dft_r2c(forward.get(), window.get(), spectrum(s, newest));
      std::memcpy(prev, cur, sizeof(float) * P);
    }

    bool crossfade = false;
    if (pose_bits != applied_pose) {
      select(pose_bits, next);
      crossfade = !std::equal(next, next + kSpeakerCount, current);
      if (!crossfade) applied_pose = pose_bits;
    }
    const float gain = 1.0f / static_cast<float>(2 * P);
    accumulate(current, sum.get());
    to_time(sum.get(), output.get(), gain);
    to_time(sum.get() + stride, output.get() + P, gain);
    if (crossfade) {
      // Same history through the new responses, blended in over this block.
      accumulate(next, sum.get() + 2 * stride);
      float* faded = time_out.get();  // reuse: to_time writes time_out first
      for (int ear = 0; ear < 2; ++ear) {
        fftwf_execute_dft_c2r(inverse.get(), sum.get() + (2 + ear) * stride, faded);
        float* out = output.get() + size_t(ear) * P;
        for (uint32_t i = 0; i < P; ++i) out[i] += fade_in[i] * (faded[P + i] * gain - out[i]);
      }
      std::copy(next, next + kSpeakerCount, current);
      applied_pose = pose_bits;
    }
  }

  void clear_history() {
    std::memset(inputs.get(), 0, sizeof(float) * kSpeakerCount * P);
    std::memset(previous.get(), 0, sizeof(float) * kSpeakerCount * P);
    std::memset(delay_line.get(), 0, sizeof(fftwf_complex) * kSpeakerCount * K * stride);
    std::memset(output.get(), 0, sizeof(float) * 2 * P);
    fill = 0;
  }
};

BinauralRenderer::BinauralRenderer() : pose_bits_(pack_pose({})) {}
BinauralRenderer::~BinauralRenderer() = default;

bool BinauralRenderer::prepare(double sample_rate, uint32_t max_block_frames, const std::string& sofa_path) {
  state_.reset();
  error_.clear();
  if (max_block_frames == 0) {
    error_ = "Block size must be positive";
    return false;
  }
  auto st = std::make_unique<State>();
  const auto loaded = cached_hrir_set(sofa_path.empty() ? default_sofa_path() : sofa_path, sample_rate, error_);
  if (!loaded) return false;
  const HrirSet& hrirs = *loaded;

  st->rate = sample_rate;
  st->P = block_size_for(max_block_frames);
  st->bins = st->P + 1;
  st->stride = (st->bins + 3) & ~3u;
  st->taps = hrirs.length;
  st->K = (hrirs.length + st->P - 1) / st->P;
  const uint32_t P = st->P, K = st->K, stride = st->stride;
  const size_t points = st->grid.size();

  st->responses = fftw_array<fftwf_complex>(points * 2 * K * stride);
  st->window = fftw_array<float>(2 * P);
  st->inputs = fftw_array<float>(kSpeakerCount * P);
  st->previous = fftw_array<float>(kSpeakerCount * P);
  st->delay_line = fftw_array<fftwf_complex>(size_t(kSpeakerCount) * K * stride);
  st->sum = fftw_array<fftwf_complex>(4 * stride);
  st->time_out = fftw_array<float>(2 * P);
  st->output = fftw_array<float>(2 * P);
  if (!st->responses || !st->window || !st->inputs || !st->previous || !st->delay_line || !st->sum ||
      !st->time_out || !st->output) {
    error_ = "Out of memory for the binaural renderer";
    return false;
  }

  make_planner_thread_safe();
  st->forward.reset(fftwf_plan_dft_r2c_1d(static_cast<int>(2 * P), st->window.get(), st->sum.get(), FFTW_ESTIMATE));
  st->inverse.reset(fftwf_plan_dft_c2r_1d(static_cast<int>(2 * P), st->sum.get(), st->time_out.get(), FFTW_ESTIMATE));
  if (!st->forward || !st->inverse) {
    error_ = "Cannot plan the binaural FFTs";
    return false;
  }

  // Partition k of a response: taps [kP, kP + P) followed by P zeros.
  for (uint32_t g = 0; g < points; ++g) {
    for (int ear = 0; ear < 2; ++ear) {
      const float* taps = hrirs.response(g, ear);
      for (uint32_t k = 0; k < K; ++k) {
        std::fill_n(st->window.get(), 2 * P, 0.0f);
        const uint32_t n = std::min(P, hrirs.length - k * P);
        std::copy_n(taps + size_t(k) * P, n, st->window.get());
        fftwf_execute_dft_r2c(st->forward.get(), st->window.get(), st->response(g, ear, k));
      }
    }
  }

  st->fade_in.resize(P);
  for (uint32_t i = 0; i < P; ++i) {
    const double s = std::sin(0.5 * std::numbers::pi * (i + 0.5) / P);
    st->fade_in[i] = static_cast<float>(s * s);
  }
  st->clear_history();
  st->applied_pose = pose_bits_.load(std::memory_order_acquire);
  st->select(st->applied_pose, st->current);
  state_ = std::move(st);
  return true;
}

void BinauralRenderer::reset() {
  if (state_) state_->clear_history();
}

template <typename Gather>
void BinauralRenderer::run(uint32_t frames, float* left, float* right, Gather gather) {
  State* st = state_.get();
  if (!st) {
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
    return;
  }
  const uint32_t P = st->P;
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t n = std::min(P - st->fill, frames - done);
    for (int s = 0; s < kSpeakerCount; ++s) gather(kSpeakers[s].slot, done, n, st->inputs.get() + size_t(s) * P + st->fill);
    std::copy_n(st->output.get() + st->fill, n, left + done);
    std::copy_n(st->output.get() + P + st->fill, n, right + done);
    st->fill += n;
    done += n;
    if (st->fill == P) {
      st->render_block(pose_bits_.load(std::memory_order_acquire));
      st->fill = 0;
    }
  }
}

void BinauralRenderer::process(const float* const* in12, uint32_t frames, float* left, float* right) {
  run(frames, left, right, [in12](int slot, uint32_t from, uint32_t n, float* dst) {
    const float* src = in12 ? in12[slot] : nullptr;
    if (src)
      std::copy_n(src + from, n, dst);
    else
      std::fill_n(dst, n, 0.0f);
  });
}

void BinauralRenderer::process_interleaved(const float* in, uint32_t frames, float* left, float* right) {
  run(frames, left, right, [in](int slot, uint32_t from, uint32_t n, float* dst) {
    if (!in) {
      std::fill_n(dst, n, 0.0f);
      return;
    }
    const float* src = in + size_t(from) * kSlots + slot;
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[size_t(i) * kSlots];
  });
}

void BinauralRenderer::set_head_pose(float yaw, float pitch, float roll) {
  pose_bits_.store(pack_pose({yaw, pitch, roll}), std::memory_order_release);
}

HeadPose BinauralRenderer::head_pose() const { return unpack_pose(pose_bits_.load(std::memory_order_acquire)); }

uint32_t BinauralRenderer::block_frames() const { return state_ ? state_->P : 0; }
uint32_t BinauralRenderer::hrir_length() const { return state_ ? state_->taps : 0; }
double BinauralRenderer::sample_rate() const { return state_ ? state_->rate : 0.0; }

}  // namespace vemra::binaural
