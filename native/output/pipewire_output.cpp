// Output to a PipeWire sink through one pw_stream, with its own pw_thread_loop.
//
// The stream is F32 planar with an explicit position array (PipeWire has no 7.1.4 macro and
// its 7.1 order differs from ours), stream.dont-remix so a 12-channel stream is never folded
// into a smaller sink, and RT_PROCESS so the render callback runs on the data thread.
//
// Deactivating a stream does not say when the data thread has left its process call, so the
// render callback sits behind a gate: stop() closes it and returns once a call in progress has
// returned; the data thread then only queues silence until start() opens it again.
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/raw.h>
#include <spa/pod/builder.h>
#include <pipewire/pipewire.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "native/output/backends.h"
#include "native/output/pipewire_common.h"
#include "native/rt/callback_epoch.h"

namespace vemra::output {
namespace {

constexpr uint32_t kMaxChannels = SPA_AUDIO_MAX_CHANNELS;

// Speaker positions of the engine's slots: L R C LFE Ls(side) Rs(side) Lrs(rear) Rrs(rear)
// Ltf Rtf Ltr Rtr.
constexpr uint32_t kEnginePositions[12] = {
    SPA_AUDIO_CHANNEL_FL,  SPA_AUDIO_CHANNEL_FR,  SPA_AUDIO_CHANNEL_FC,  SPA_AUDIO_CHANNEL_LFE,
    SPA_AUDIO_CHANNEL_SL,  SPA_AUDIO_CHANNEL_SR,  SPA_AUDIO_CHANNEL_RL,  SPA_AUDIO_CHANNEL_RR,
    SPA_AUDIO_CHANNEL_TFL, SPA_AUDIO_CHANNEL_TFR, SPA_AUDIO_CHANNEL_TRL, SPA_AUDIO_CHANNEL_TRR};

void fill_positions(uint32_t channels, uint32_t* position) {
  if (channels == 1) {
    position[0] = SPA_AUDIO_CHANNEL_MONO;
  } else if (channels <= 12) {
    for (uint32_t c = 0; c < channels; ++c) position[c] = kEnginePositions[c];
  } else {
    for (uint32_t c = 0; c < channels; ++c) position[c] = SPA_AUDIO_CHANNEL_AUX0 + c;
  }
}

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class PipeWireOutput final : public OutputUnit {
 public:
  explicit PipeWireOutput(std::string node_name) : target_(std::move(node_name)) {}
  ~PipeWireOutput() override {
    uninitialize();
    if (loop_) {
      pw_thread_loop_stop(loop_);
      if (core_) pw_core_disconnect(core_);
      if (context_) pw_context_destroy(context_);
      pw_thread_loop_destroy(loop_);
    }
  }

  int set_device(const std::string& uid) override {
    if (stream_) return -2;
    if (!uid.empty()) target_ = uid;
    return 0;
  }
  int set_stream_format(const StreamFormat& format) override {
    if (stream_) return -2;
    if (!(format.sample_rate >= 1 && format.sample_rate <= 768000) || format.channels == 0 ||
        format.channels > kMaxChannels)
      return -1;
    format_ = format;
    return 0;
  }
  void set_render_callback(RenderCallback callback, void* user) override {
    if (running_) return;
    callback_ = callback;
    user_ = user;
  }

  int initialize() override {
    if (stream_) return 0;
    if (!connect()) return -1;
    const uint32_t rate = uint32_t(format_.sample_rate + 0.5);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, "Vemra Zivada Vud", PW_KEY_NODE_NAME, "vemra-player",
        PW_KEY_STREAM_DONT_REMIX, "true", nullptr);
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "1024/%u", rate);
    if (rate != 48000) pw_properties_setf(props, PW_KEY_NODE_RATE, "1/%u", rate);
    if (!target_.empty()) pw_properties_set(props, PW_KEY_TARGET_OBJECT, target_.c_str());

    pw_thread_loop_lock(loop_);
    stream_ = pw_stream_new(core_, "Vemra Zivada Vud", props);  // takes props
    int result = -1;
    if (stream_) {
      static const pw_stream_events kEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &PipeWireOutput::on_process;
        return e;
      }();
      pw_stream_add_listener(stream_, &stream_listener_, &kEvents, this);
      uint8_t pod_buffer[1024];
      spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_buffer, sizeof pod_buffer);
      spa_audio_info_raw info{};
      info.format = SPA_AUDIO_FORMAT_F32P;
      info.rate = rate;
      info.channels = format_.channels;
      fill_positions(format_.channels, info.position);
      const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
      const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                         PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
      result = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
      if (result < 0) {
        spa_hook_remove(&stream_listener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
      }
    }
    pw_thread_loop_unlock(loop_);
    if (result < 0) log_line("[atmos2] PipeWire stream to '%s' failed: %d", target_.c_str(), result);
    return result < 0 ? -1 : 0;
  }

  void uninitialize() override {
    stop();
    if (!stream_) return;
    pw_thread_loop_lock(loop_);
    spa_hook_remove(&stream_listener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
    pw_thread_loop_unlock(loop_);
  }

  int start() override {
    if (!stream_) return -2;
    gate_.open();
    pw_thread_loop_lock(loop_);
    int r = pw_stream_set_active(stream_, true);
    pw_thread_loop_unlock(loop_);
    if (r < 0) {
      gate_.close();
      return -1;
    }
    running_ = true;
    return 0;
  }
  void stop() override {
    gate_.close();  // the barrier: no render callback runs once this returns
    if (!stream_ || !running_) return;
    pw_thread_loop_lock(loop_);
    pw_stream_set_active(stream_, false);
    pw_thread_loop_unlock(loop_);
    running_ = false;
  }
  bool running() const override { return running_; }

 private:
  bool connect() {
    if (core_) return true;
    ensure_pipewire_initialised();
    if (!loop_) loop_ = pw_thread_loop_new("vemra-output", nullptr);
    if (!loop_) return false;
    if (!context_) context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) return false;
    if (pw_thread_loop_start(loop_) < 0) return false;
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    pw_thread_loop_unlock(loop_);
    if (!core_) log_line("[atmos2] PipeWire is not reachable");
    return core_ != nullptr;
  }

  // Data thread: no locks, no allocation.
  static void on_process(void* self_ptr) {
    auto* self = static_cast<PipeWireOutput*>(self_ptr);
    pw_buffer* b = pw_stream_dequeue_buffer(self->stream_);
    if (!b) return;
    spa_buffer* buf = b->buffer;
    const uint32_t planes = std::min<uint32_t>(buf->n_datas, kMaxChannels);
    uint32_t frames = UINT32_MAX;
    for (uint32_t i = 0; i < planes; ++i) {
      if (!buf->datas[i].data) {
        frames = 0;
        break;
      }
      frames = std::min(frames, buf->datas[i].maxsize / uint32_t(sizeof(float)));
    }
    if (planes == 0) frames = 0;
    if (b->requested > 0) frames = std::min<uint64_t>(frames, b->requested);
    for (uint32_t i = 0; i < planes; ++i) {
      self->planes_[i] = static_cast<float*>(buf->datas[i].data);
      if (frames) std::memset(self->planes_[i], 0, frames * sizeof(float));
    }
    if (frames > 0) {
      self->gate_.run([&] {
        if (!self->callback_) return;
        BufferList list{planes, frames, self->planes_.data()};
        self->callback_(self->user_, uint64_t(monotonic_ns()), list);
      });
    }
    for (uint32_t i = 0; i < planes; ++i) {
      buf->datas[i].chunk->offset = 0;
      buf->datas[i].chunk->stride = sizeof(float);
      buf->datas[i].chunk->size = frames * sizeof(float);
    }
    pw_stream_queue_buffer(self->stream_, b);
  }

  std::string target_;
  StreamFormat format_;
  RenderCallback callback_ = nullptr;
  void* user_ = nullptr;
  std::atomic<bool> running_{false};
  rt::CallbackGate gate_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook stream_listener_{};
  std::array<float*, kMaxChannels> planes_{};
};

}  // namespace

std::unique_ptr<OutputUnit> make_pipewire_output(const std::string& node_name) {
  return std::make_unique<PipeWireOutput>(node_name);
}

}  // namespace vemra::output
