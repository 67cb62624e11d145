#include "native/compare/compare_track.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "native/compare/align.h"
#include "native/decode/asset_reader.h"

namespace vemra::compare {
namespace {

constexpr uint32_t kDiscreteInOrder = 0x930000;
constexpr auto kRingPoll = std::chrono::milliseconds(2);

uint32_t ring_capacity(double rate) {
  return std::max<uint32_t>(uint32_t(3.0 * rate), 8192);
}

}  // namespace

std::string plan_refused_message(uint32_t engine_channels) {
  char text[160];
  std::snprintf(text, sizeof text,
                "compare render plan refused: B renders the 12ch bed but this context outputs %u channels; "
                "B stays pass-through",
                engine_channels);
  return text;
}

CompareTrack::~CompareTrack() {
  std::lock_guard<std::mutex> lock(lifecycle_);
  stop_thread();
}

HeadAlignment align_heads(const std::string& a_path, const std::string& b_path, double rate) {
  HeadAlignment out;
  out.a_path = a_path;
  out.b_path = b_path;
  out.rate = rate;
  out.b_format = engine2_probe_path_format(b_path);
  const double head_rate = std::trunc(rate);
  const auto head_a = engine2_read_mono_head(a_path, head_rate);
  const auto head_b = engine2_read_mono_head(b_path, head_rate);
  if (!head_a.empty() && !head_b.empty())
    out.offset = engine2_align_offset(head_a.data(), head_a.size(), head_b.data(), head_b.size(), kDefaultAlignRange,
                                      &out.confidence);
  return out;
}

int CompareTrack::load(const std::string& b_path, const ProgrammeInfo& a, int64_t* out_offset,
                       const HeadAlignment* aligned) {
  if (out_offset) *out_offset = 0;
  if (b_path.empty() || a.path.empty() || !(a.sample_rate > 0) || a.ring_channels == 0) return -1;
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (loaded_.load()) return -5;
  if (a.next_track_armed) return -3;

  // A B probed beforehand (with the alignment) is not opened again here.
  const bool prepared =
      aligned && aligned->b_path == b_path && aligned->a_path == a.path && aligned->rate == a.sample_rate;
  const auto probed = prepared ? aligned->b_format : engine2_probe_path_format(b_path);
  if (!probed) return -4;
  // Channel counts are compared as the streams state them: two 5.1 masters are comparable
  // even though both are widened to the bed.
  const uint32_t a_channels = a.probed_channels ? a.probed_channels : a.ring_channels;
  if (std::fabs(probed->sample_rate - a.sample_rate) > 0.5 || probed->channels != a_channels) return -2;
  if (b_path == a.path) return -4;

  int64_t offset = 0;
  double confidence = 0;
  if (locked_) {
    offset = locked_offset_;
    confidence = locked_confidence_;
  } else if (prepared) {
    offset = aligned->offset;
    confidence = aligned->confidence;
  } else {
    const HeadAlignment found = align_heads(a.path, b_path, a.sample_rate);
    offset = found.offset;
    confidence = found.confidence;
  }

  try {
    path_ = b_path;
    scratch_.assign(size_t(a.ring_channels) * kCompareScratchFrames, 0.0f);
  } catch (const std::bad_alloc&) {
    release();
    return -4;
  }
  if (!ring_.allocate(ring_capacity(a.sample_rate), a.ring_channels)) {
    release();
    return -4;
  }
  probed_ = *probed;
  rate_ = a.sample_rate;
  scratch_frames_ = kCompareScratchFrames;
  offset_.store(offset);
  confidence_.store(confidence);
  active_source_.store(0);
  ready_.store(false);
  plan_owner_.reset();
  plan_.store(nullptr, std::memory_order_seq_cst);

  const int64_t a_file_frame =
      int64_t(a.position_frames >= a.seam_offset ? a.position_frames - a.seam_offset : 0);
  uint64_t start_frame = 0;
  anchor_at(a.position_frames, a_file_frame, &start_frame);
  loaded_.store(true, std::memory_order_seq_cst);
  if (!start_thread(start_frame)) {
    loaded_.store(false, std::memory_order_seq_cst);
    release();
    return -4;
  }
  if (out_offset) *out_offset = offset;
  return 0;
}

// B's frame for A's file frame f is f + offset. When that is negative B has not begun yet:
// B starts at its frame 0 and the ring starts playing that many frames later.
void CompareTrack::anchor_at(uint64_t a_position, int64_t a_file_frame, uint64_t* start_frame) {
  const int64_t b_frame = a_file_frame + offset_.load();
  *start_frame = uint64_t(std::max<int64_t>(0, b_frame));
  anchor_.store(int64_t(a_position) + std::max<int64_t>(0, -b_frame), std::memory_order_release);
}

int CompareTrack::clear() {
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (!loaded_.load()) return 0;
  stop_thread();
  active_source_.store(0);
  ready_.store(false);
  loaded_.store(false, std::memory_order_seq_cst);
  release();
  return 0;
}

void CompareTrack::release() {
  plan_.store(nullptr, std::memory_order_seq_cst);
  epoch_.synchronize();  // no callback still reads the ring, the scratch or the plan
  plan_owner_.reset();
  offset_.store(0);
  confidence_.store(0);
  ring_.release();
  std::vector<float>().swap(scratch_);
  scratch_frames_ = 0;
  path_.clear();
  probed_ = {};
}

int CompareTrack::restart(uint64_t a_position, int64_t a_file_frame) {
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (!loaded_.load()) return 0;
  stop_thread();
  // Keep the callback out while the ring restarts at frame 0.
  loaded_.store(false, std::memory_order_seq_cst);
  epoch_.synchronize();
  ring_.reset();
  ready_.store(false);
  uint64_t start_frame = 0;
  anchor_at(a_position, a_file_frame, &start_frame);
  loaded_.store(true, std::memory_order_seq_cst);
  if (!start_thread(start_frame)) {
    active_source_.store(0);
    loaded_.store(false, std::memory_order_seq_cst);
    release();
    return -4;
  }
  return 0;
}

int CompareTrack::nudge(int64_t delta, int64_t* out_offset) {
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (!loaded_.load()) return -1;
  // Repeated large nudges saturate instead of wrapping round to the other side.
  int64_t offset = 0;
  if (__builtin_add_overflow(offset_.load(), delta, &offset)) offset = delta > 0 ? INT64_MAX : INT64_MIN;
  offset_.store(offset);
  if (out_offset) *out_offset = offset;
  return 0;
}

int CompareTrack::alignment(int64_t* offset, double* confidence) const {
  if (!offset || !confidence) return -1;
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (!loaded_.load()) return -1;
  *offset = offset_.load();
  *confidence = confidence_.load();
  return 0;
}

int CompareTrack::set_alignment_locked(int32_t locked) {
  if (locked != 0 && locked != 1) return -1;
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (locked == 0) {
    locked_ = false;
    return 0;
  }
  if (!loaded_.load()) return -2;
  locked_offset_ = offset_.load();
  locked_confidence_ = confidence_.load();
  locked_ = true;
  return 0;
}

int CompareTrack::alignment_locked() const {
  std::lock_guard<std::mutex> lock(lifecycle_);
  return locked_ ? 1 : 0;
}

void CompareTrack::clear_alignment_lock() {
  std::lock_guard<std::mutex> lock(lifecycle_);
  locked_ = false;
}

int CompareTrack::set_active_source(uint32_t source, uint32_t decode_ring_width, uint32_t max_slice_frames) {
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (source > 1 || !loaded_.load()) return -1;
  if (source == 1) {
    if (!ready_.load()) return -2;
    const uint32_t slice = std::min(max_slice_frames, kCompareScratchFrames);
    if (scratch_frames_ < slice || ring_.width() != decode_ring_width) return -3;
  }
  active_source_.store(source, std::memory_order_release);
  return 0;
}

int CompareTrack::active_source() const {
  if (!loaded_.load()) return -1;
  return int(active_source_.load());
}

int CompareTrack::is_ready() const {
  if (!loaded_.load()) return -1;
  return ready_.load() ? 1 : 0;
}

int CompareTrack::set_render_plan(const PlanArrays& arrays, bool a_renders_bed) {
  if (int rc = validate_plan_arrays(arrays)) return rc;
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (!loaded_.load()) return -2;
  if (arrays.channels != ring_.width()) return -3;
  std::unique_ptr<PlanRecord> copy;
  if (int rc = copy_plan_record(arrays, &copy)) return rc;
  if (plan_owner_) return -5;
  if (!a_renders_bed) return -6;
  plan_owner_ = std::move(copy);
  plan_.store(plan_owner_.get(), std::memory_order_seq_cst);
  return 0;
}

int CompareTrack::replace_render_plan(const PlanArrays& arrays) {
  if (int rc = validate_plan_arrays(arrays)) return rc;
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (!loaded_.load()) return -2;
  if (arrays.channels != ring_.width()) return -3;
  if (!plan_owner_) return -6;
  std::unique_ptr<PlanRecord> copy;
  if (int rc = copy_plan_record(arrays, &copy)) return rc;
  plan_.store(copy.get(), std::memory_order_seq_cst);
  epoch_.synchronize();
  plan_owner_ = std::move(copy);  // frees the old plan: no callback can still hold it
  return 0;
}

std::string CompareTrack::path() const {
  std::lock_guard<std::mutex> lock(lifecycle_);
  return path_;
}

ProbedFormat CompareTrack::probed() const {
  std::lock_guard<std::mutex> lock(lifecycle_);
  return probed_;
}

const float* CompareTrack::read_slice(uint64_t a_position, uint32_t taken, uint32_t n, uint32_t width) {
  // Inside the callback's epoch scope: the load pairs with the control side's store and
  // epoch read (see callback_epoch.h), so it must stay sequentially consistent.
  if (!loaded_.load(std::memory_order_seq_cst)) return nullptr;
  if (n > scratch_frames_ || taken > n || ring_.width() != width) return nullptr;
  float* dst = scratch_.data();
  // Frames of this slice that come before B's first frame are silent.
  const int64_t first = int64_t(a_position) - anchor_.load(std::memory_order_acquire);
  uint32_t lead = 0;
  if (first < 0) {
    lead = uint32_t(std::min<int64_t>(-first, taken));
    std::fill(dst, dst + size_t(lead) * width, 0.0f);
  } else {
    // Frames A consumed without a read (none in steady state) are skipped, so B stays on A's timeline.
    ring_.skip_to(uint64_t(first));
  }
  ring_.read_sync(dst + size_t(lead) * width, taken - lead);
  std::fill(dst + size_t(taken) * width, dst + size_t(n) * width, 0.0f);
  return dst;
}

bool CompareTrack::start_thread(uint64_t start_frame) {
  stop_.store(false);
  exited_.store(false);
  try {
    thread_ = std::thread(&CompareTrack::decode_main, this, start_frame);
  } catch (const std::system_error&) {
    return false;
  }
  created_ = true;
  return true;
}

void CompareTrack::stop_thread() {
  if (!created_) return;
  stop_.store(true);
  // A reader blocked inside the decoder is unblocked by cancelling it.
  for (int i = 0; i < 25 && !exited_.load(); ++i) std::this_thread::sleep_for(kRingPoll);
  if (!exited_.load()) {
    std::lock_guard<std::mutex> lock(reader_lock_);
    if (current_reader_) current_reader_->cancel();
  }
  thread_.join();
  created_ = false;
}

void CompareTrack::decode_main(uint64_t start_frame) {
  active_.store(true);
  const uint32_t width = ring_.width();
  const uint32_t channels = probed_.channels ? std::min(probed_.channels, kMaxPlanChannels) : 2;

  decode::ReadRequest request;
  request.sample_rate = rate_ > 0 ? rate_ : 48000;
  request.start_frame = int64_t(start_frame);
  request.channels = channels;
  if (channels > 2) request.layout = decode::ChannelLayout{kDiscreteInOrder | channels, 0, {}};
  auto reader = decode::AssetReader::open(path_);
  if (reader && !reader->start(request)) {
    request.channels.reset();
    request.layout.reset();
    reader = decode::AssetReader::open(path_);
    if (reader && !reader->start(request)) reader.reset();
  }
  if (reader) {
    {
      std::lock_guard<std::mutex> lock(reader_lock_);
      current_reader_ = reader.get();
    }
    std::vector<float> repacked;
    uint64_t written = 0;
    while (!stop_.load()) {
      const decode::ReadBlock block = reader->next();
      if (block.result == decode::ReadResult::kError)
        std::fprintf(stderr, "[atmos2] compare track could not be read to its end: %s\n", reader->error().c_str());
      if (block.result != decode::ReadResult::kFrames) break;
      const float* data = block.data;
      const size_t frames = block.frames;
      const uint32_t got = block.channels ? block.channels : width;
      const float* src = data;
      if (got != width) {
        repacked.assign(frames * width, 0.0f);
        const uint32_t copy = std::min(got, width);
        for (size_t f = 0; f < frames; ++f)
          std::copy_n(data + f * got, copy, repacked.data() + f * width);
        src = repacked.data();
      }
      for (size_t done = 0; done < frames && !stop_.load();) {
        const uint32_t n = ring_.write(src + done * width, uint32_t(std::min<size_t>(frames - done, UINT32_MAX)));
        if (n == 0) {
          std::this_thread::sleep_for(kRingPoll);
          continue;
        }
        done += n;
        written += n;
        if (written >= kReadyFrames) ready_.store(true, std::memory_order_release);
      }
    }
    std::lock_guard<std::mutex> lock(reader_lock_);
    current_reader_ = nullptr;
    reader->cancel();
  }
  active_.store(false);
  exited_.store(true);
}

}  // namespace vemra::compare
