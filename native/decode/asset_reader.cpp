// AssetReader on libavformat/libavcodec/libswresample.
//
// Two paths deliver frames: little-endian integer/float PCM at its own rate is converted straight
// from the demuxer's packets (no decoder, no resampler: as fast as reading the file); everything
// else goes through the codec and swresample. Both drop samples by timestamp after a seek, so
// the first frame delivered is exactly the requested one.
#include "native/decode/asset_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "native/decode/channel_layouts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vemra::decode {
namespace {

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrCloser {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct DictCloser {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using SwrPtr = std::unique_ptr<SwrContext, SwrCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;

// The file under the demuxer. Reads wait with poll() in short slices so that cancel() also
// unblocks a reader waiting on a pipe or a stalled mount, which a blocking read() would not.
class FileSource {
 public:
  FileSource(const std::atomic<bool>& cancelled) : cancelled_(cancelled) {}
  ~FileSource() {
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // 0 or a negative errno.
  int open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return -errno;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return -errno;
    if (S_ISDIR(st.st_mode)) return -EISDIR;
    regular_ = S_ISREG(st.st_mode);
    constexpr int kBufferSize = 256 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return -ENOMEM;
    io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &FileSource::read, nullptr,
                             regular_ ? &FileSource::seek : nullptr);
    if (!io_) {
      av_free(buffer);
      return -ENOMEM;
    }
    io_->seekable = regular_ ? AVIO_SEEKABLE_NORMAL : 0;
    return 0;
  }
  AVIOContext* io() const { return io_; }

 private:
  static int read(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<FileSource*>(opaque);
    for (;;) {
      if (self->cancelled_.load(std::memory_order_relaxed)) return AVERROR_EXIT;
      ssize_t n = ::read(self->fd_, buf, size_t(size));
      if (n > 0) return int(n);
      if (n == 0) return AVERROR_EOF;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return AVERROR(errno);
      pollfd p{self->fd_, POLLIN, 0};
      ::poll(&p, 1, 20);
    }
  }
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<FileSource*>(opaque);
    if (whence & AVSEEK_SIZE) {
      struct stat st {};
      return fstat(self->fd_, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    off_t r = ::lseek(self->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : int64_t(r);
  }

  const std::atomic<bool>& cancelled_;
  int fd_ = -1;
  bool regular_ = false;
  AVIOContext* io_ = nullptr;
};

// RAII for an AVChannelLayout value.
class Layout {
 public:
  Layout() = default;
  explicit Layout(const AVChannelLayout& src) { av_channel_layout_copy(&l_, &src); }
  Layout(const Layout& o) { av_channel_layout_copy(&l_, &o.l_); }
  Layout& operator=(const Layout& o) {
    if (this != &o) {
      av_channel_layout_uninit(&l_);
      av_channel_layout_copy(&l_, &o.l_);
    }
    return *this;
  }
  ~Layout() { av_channel_layout_uninit(&l_); }
  static Layout unspec(int channels) {
    Layout l;
    l.l_.order = AV_CHANNEL_ORDER_UNSPEC;
    l.l_.nb_channels = channels;
    return l;
  }
  static Layout from_mask(uint64_t mask) {
    Layout l;
    av_channel_layout_from_mask(&l.l_, mask);
    return l;
  }
  static Layout standard(int channels) {
    Layout l;
    av_channel_layout_default(&l.l_, channels);
    return l;
  }
  const AVChannelLayout* get() const { return &l_; }
  AVChannelLayout* get() { return &l_; }
  int channels() const { return l_.nb_channels; }
  bool native() const { return l_.order == AV_CHANNEL_ORDER_NATIVE; }

 private:
  AVChannelLayout l_{};
};

// A native-order equivalent of `in` (UNSPEC gets FFmpeg's default for its count; a CUSTOM
// layout whose channels happen to be in mask order is retyped). Not native when none exists.
Layout to_native(const AVChannelLayout& in) {
  if (in.order == AV_CHANNEL_ORDER_NATIVE) return Layout(in);
  if (in.order == AV_CHANNEL_ORDER_UNSPEC) return Layout::standard(in.nb_channels);
  if (in.order == AV_CHANNEL_ORDER_CUSTOM) {
    uint64_t mask = 0;
    for (int i = 0; i < in.nb_channels; ++i) {
      int ch = in.u.map[i].id;
      if (ch < 0 || ch >= 64 || (mask & (1ULL << ch)) || (mask >> ch) != 0) return Layout(in);
      mask |= 1ULL << ch;
    }
    return Layout::from_mask(mask);
  }
  return Layout(in);
}

bool is_lossy_with_padding(AVCodecID id) {
  return id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3;
}

// Bytes per sample of the PCM codecs converted without the decoder; 0 for the rest.
int direct_pcm_bytes(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_U8: return 1;
    case AV_CODEC_ID_PCM_S16LE: return 2;
    case AV_CODEC_ID_PCM_S24LE: return 3;
    case AV_CODEC_ID_PCM_S32LE: return 4;
    case AV_CODEC_ID_PCM_F32LE: return 4;
    case AV_CODEC_ID_PCM_F64LE: return 8;
    default: return 0;
  }
}

// One sample of each directly converted PCM format, scaled as swresample scales them.
template <AVCodecID kId>
inline float pcm_sample(const uint8_t* p) {
  if constexpr (kId == AV_CODEC_ID_PCM_U8) {
    return (int(p[0]) - 128) * (1.0f / 128.0f);
  } else if constexpr (kId == AV_CODEC_ID_PCM_S16LE) {
    return int16_t(uint16_t(p[0] | (p[1] << 8))) * (1.0f / 32768.0f);
  } else if constexpr (kId == AV_CODEC_ID_PCM_S24LE) {
    // One 4-byte load: packets carry AV_INPUT_BUFFER_PADDING_SIZE spare bytes at the end.
    uint32_t w;
    std::memcpy(&w, p, 4);
    return float(int32_t(w << 8) >> 8) * (1.0f / 8388608.0f);
  } else if constexpr (kId == AV_CODEC_ID_PCM_S32LE) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return float(v * (1.0 / 2147483648.0));
  } else if constexpr (kId == AV_CODEC_ID_PCM_F32LE) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    double v;
    std::memcpy(&v, p, 8);
    return float(v);
  }
}

// Converts `frames` interleaved frames of `in_channels` to `out_channels` (first channels kept,
// the rest zero).
template <AVCodecID kId, int kBytes>
void convert_pcm(const uint8_t* src, float* dst, int64_t frames, int in_channels, int out_channels) {
  const int copy = std::min(in_channels, out_channels);
  for (int64_t f = 0; f < frames; ++f, dst += out_channels) {
    for (int c = 0; c < copy; ++c, src += kBytes) dst[c] = pcm_sample<kId>(src);
    src += (in_channels - copy) * kBytes;
    for (int c = copy; c < out_channels; ++c) dst[c] = 0.0f;
  }
}

#if defined(__x86_64__)
// 24-bit samples eight at a time: each 32-bit lane takes a sample's three bytes as its top
// three, and the arithmetic shift sign-extends them, so every value is the scalar one exactly.
// Converts all but the last few samples (it never reads past the last sample); returns how many.
__attribute__((target("avx2"))) size_t s24_to_float_avx2(const uint8_t* src, float* dst, size_t count) {
  const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                          -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m256 scale = _mm256_set1_ps(1.0f / 8388608.0f);
  size_t i = 0;
  for (; i + 10 <= count; i += 8) {  // the upper load reads four bytes beyond the eighth sample
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i + 12));
    const __m256i v = _mm256_srai_epi32(_mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread), 8);
    _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
  }
  return i;
}

const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

void convert_pcm(AVCodecID id, const uint8_t* src, float* dst, int64_t frames, int in_channels,
                 int out_channels) {
#if defined(__x86_64__)
  if (id == AV_CODEC_ID_PCM_S24LE && in_channels == out_channels && kHaveAvx2 && frames > 0) {
    const size_t count = size_t(frames) * size_t(in_channels);
    const size_t done = s24_to_float_avx2(src, dst, count);
    for (size_t i = done; i < count; ++i) dst[i] = pcm_sample<AV_CODEC_ID_PCM_S24LE>(src + 3 * i);
    return;
  }
#endif
  switch (id) {
    case AV_CODEC_ID_PCM_U8:
      return convert_pcm<AV_CODEC_ID_PCM_U8, 1>(src, dst, frames, in_channels, out_channels);
    case AV_CODEC_ID_PCM_S16LE:
      return convert_pcm<AV_CODEC_ID_PCM_S16LE, 2>(src, dst, frames, in_channels, out_channels);
    case AV_CODEC_ID_PCM_S24LE:
      return convert_pcm<AV_CODEC_ID_PCM_S24LE, 3>(src, dst, frames, in_channels, out_channels);
    case AV_CODEC_ID_PCM_S32LE:
      return convert_pcm<AV_CODEC_ID_PCM_S32LE, 4>(src, dst, frames, in_channels, out_channels);
    case AV_CODEC_ID_PCM_F32LE:
      return convert_pcm<AV_CODEC_ID_PCM_F32LE, 4>(src, dst, frames, in_channels, out_channels);
    case AV_CODEC_ID_PCM_F64LE:
      return convert_pcm<AV_CODEC_ID_PCM_F64LE, 8>(src, dst, frames, in_channels, out_channels);
    default:
      std::fill(dst, dst + frames * out_channels, 0.0f);
  }
}

std::optional<ChannelLayout> describe_layout(const AVChannelLayout& in) {
  Layout l(in);
  if (in.order == AV_CHANNEL_ORDER_UNSPEC) {
    if (in.nb_channels > 2) return std::nullopt;  // nothing says where the channels are
    l = Layout::standard(in.nb_channels);
  }
  if (l.get()->order != AV_CHANNEL_ORDER_NATIVE && l.get()->order != AV_CHANNEL_ORDER_CUSTOM)
    return std::nullopt;
  ChannelLayout out;
  out.tag = tag::kUseChannelDescriptions;
  for (int i = 0; i < l.channels(); ++i) {
    int ch = av_channel_layout_channel_from_index(l.get(), i);
    out.descriptions.push_back(ChannelDescription{label_for_ffmpeg_channel(ch), 0, {0, 0, 0}});
  }
  return out;
}

// FFmpeg's own error lines go to the system log with the engine's diagnostics: what a caller
// needs reaches it as the reader's error, and standard error stays the program's own.
void log_to_syslog(void* avcl, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  char line[512];
  int print_prefix = 1;
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &print_prefix);
  syslog(LOG_USER | LOG_INFO, "[atmos2] ffmpeg: %s", line);
}

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// How decoded channels become delivered channels.
enum class Route {
  kDiscrete,  // the first N channels as they are (zero-filled when the stream has fewer)
  kBed,       // rematrixed onto the 12-slot bed in engine order
  kRemix,     // rematrixed to FFmpeg's standard layout of N channels
};

class FfmpegAssetReader final : public AssetReader {
 public:
  bool open_file(const std::string& path, std::string* error);
  const TrackInfo& track() const override { return track_; }
  bool start(const ReadRequest& request) override;
  ReadBlock next() override;
  std::string error() const override { return error_; }
  void cancel() override { cancelled_.store(true, std::memory_order_relaxed); }

 private:
  static int interrupted(void* self) {
    return static_cast<FfmpegAssetReader*>(self)->cancelled_.load(std::memory_order_relaxed);
  }
  bool seek_to(int64_t target);
  size_t next_direct(const float** data);
  size_t next_decoded(const float** data);
  // Source samples of a block at timestamp `pts` (stream time base) with `count` samples:
  // how many to skip before the target and how many to use before the end. False = drop all.
  bool place_block(int64_t pts, int64_t count, int64_t* skip, int64_t* use);
  bool ensure_resampler(const AVFrame& frame);
  size_t deliver_from_resampler(const uint8_t** in, int in_count, const float** data);
  size_t route_output(const float* src, int src_channels, size_t frames, const float** data);
  // Ends reading with `why` as the error (an interruption by cancel() is no error). Returns 0.
  size_t fail(const std::string& why);
  size_t fail(int av_error) { return fail(av_error_text(av_error)); }

  std::atomic<bool> cancelled_{false};
  FileSource source_{cancelled_};  // outlives fmt_, which reads through it
  FormatPtr fmt_;
  AVStream* stream_ = nullptr;
  TrackInfo track_;
  int src_rate_ = 0;
  int64_t start_pts_ = 0;
  int64_t end_sample_ = -1;  // trim point in source samples; -1 = none
  int64_t promised_end_ = -1;  // where the container's index says the audio ends; -1 = unknown
  bool short_packet_ = false;  // the demuxer could not read all of a packet

  // Set by start().
  bool started_ = false;
  Route route_ = Route::kDiscrete;
  uint32_t out_channels_ = 0;
  int out_rate_ = 0;
  bool direct_ = false;
  int direct_bytes_ = 0;
  CodecPtr codec_;
  SwrPtr swr_;
  Layout swr_in_layout_;
  int swr_in_format_ = -1;
  int swr_in_rate_ = 0;
  int swr_channels_ = 0;  // channels the resampler delivers
  bool bed_reorder_ = false;
  std::vector<const uint8_t*> planes_;
  FramePtr frame_{av_frame_alloc()};
  PacketPtr packet_{av_packet_alloc()};
  bool seeking_ = false;
  int64_t target_ = 0;    // first wanted source sample
  int64_t position_ = 0;  // source sample of the next delivered sample
  bool input_done_ = false;
  bool drained_ = false;
  bool read_any_ = false;
  std::string error_;
  std::vector<float> converted_;
  std::vector<float> out_;
};

bool FfmpegAssetReader::open_file(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (int e = source_.open(path); e < 0)
    return fail("cannot open '" + path + "': " + std::strerror(-e));
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return fail("out of memory");
  raw->interrupt_callback = AVIOInterruptCB{&FfmpegAssetReader::interrupted, this};
  raw->pb = source_.io();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "max_size", "262144", 0);  // WAV: big packets instead of 4 KB ones
  int err = avformat_open_input(&raw, path.c_str(), nullptr, &opts);
  std::unique_ptr<AVDictionary, DictCloser> left(opts);
  if (err < 0) return fail("cannot open '" + path + "': " + av_error_text(err));
  fmt_.reset(raw);
  // PCM headers with a length say everything; probing their packets would only read (and on
  // a pipe, wait for) seconds of audio. Other codecs need the probe to learn their parameters,
  // and a seekable file without a stated length gets it estimated there.
  bool header_complete = raw->nb_streams > 0;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVStream* st = raw->streams[i];
    const AVCodecParameters* p = st->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const bool known_length = st->duration != AV_NOPTS_VALUE && st->duration > 0;
    if (format_id_for_codec(p->codec_id) != "lpcm" || p->sample_rate <= 0 ||
        p->ch_layout.nb_channels <= 0 || (!known_length && raw->pb && raw->pb->seekable))
      header_complete = false;
  }
  if (!header_complete) {
    err = avformat_find_stream_info(raw, nullptr);
    if (err < 0) return fail("cannot read '" + path + "': " + av_error_text(err));
  }
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    if (!stream_ && raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      stream_ = raw->streams[i];
    else
      raw->streams[i]->discard = AVDISCARD_ALL;
  }
  if (!stream_) return fail("no audio track in '" + path + "'");
  const AVCodecParameters* par = stream_->codecpar;
  if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)
    return fail("audio track of '" + path + "' has no sample rate or channels");
  src_rate_ = par->sample_rate;
  start_pts_ = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;

  FormatDescription fd;
  fd.format_id = format_id_for_codec(par->codec_id);
  fd.is_lpcm = fd.format_id == "lpcm";
  fd.sample_rate = par->sample_rate;
  fd.channels = uint32_t(par->ch_layout.nb_channels);
  if (fd.is_lpcm) {
    fd.bits = par->bits_per_raw_sample > 0 ? uint32_t(par->bits_per_raw_sample)
                                           : uint32_t(av_get_bits_per_sample(par->codec_id));
    fd.is_float = par->codec_id == AV_CODEC_ID_PCM_F32LE || par->codec_id == AV_CODEC_ID_PCM_F32BE ||
                  par->codec_id == AV_CODEC_ID_PCM_F64LE || par->codec_id == AV_CODEC_ID_PCM_F64BE ||
                  par->codec_id == AV_CODEC_ID_PCM_F16LE || par->codec_id == AV_CODEC_ID_PCM_F24LE;
  } else if (par->codec_id == AV_CODEC_ID_FLAC || par->codec_id == AV_CODEC_ID_ALAC) {
    fd.bits = par->bits_per_raw_sample > 0 ? uint32_t(par->bits_per_raw_sample) : 0;
  }
  fd.layout = describe_layout(par->ch_layout);
  track_.formats.push_back(std::move(fd));

  double seconds = 0;
  if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0)
    seconds = stream_->duration * av_q2d(stream_->time_base);
  else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0)
    seconds = double(raw->duration) / AV_TIME_BASE;
  track_.duration = std::isfinite(seconds) && seconds > 0 ? seconds : 0;

  // Lossy codecs pad the last frame; the container's duration says where the audio ends.
  // A duration guessed from the bit rate (raw streams) is not trusted for that.
  if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0 &&
      raw->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
    promised_end_ = av_rescale_q(stream_->duration, stream_->time_base, AVRational{1, src_rate_});
  if (is_lossy_with_padding(par->codec_id) && stream_->duration != AV_NOPTS_VALUE &&
      stream_->duration > 0 && raw->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
    end_sample_ = av_rescale_q(stream_->duration, stream_->time_base, AVRational{1, src_rate_});
  return true;
}

bool FfmpegAssetReader::start(const ReadRequest& request) {
  if (!std::isfinite(request.sample_rate) || request.sample_rate < 1 ||
      request.sample_rate > 1536000 || request.start_frame < 0)
    return false;
  const int native = stream_->codecpar->ch_layout.nb_channels;
  if (request.channels && (*request.channels == 0 || *request.channels > 1024)) return false;
  if (request.layout) {
    const uint32_t t = request.layout->tag;
    if (t == tag::kAtmos7_1_4) {
      if (request.channels && *request.channels != 12) return false;
      route_ = Route::kBed;
      out_channels_ = 12;
    } else if (tag::is_discrete_in_order(t) && tag::channel_count(t) > 0) {
      if (request.channels && *request.channels != tag::channel_count(t)) return false;
      route_ = Route::kDiscrete;
      out_channels_ = tag::channel_count(t);
    } else {
      return false;
    }
  } else if (request.channels && int(*request.channels) != native) {
    route_ = Route::kRemix;
    out_channels_ = *request.channels;
    Layout in = to_native(stream_->codecpar->ch_layout);
    Layout out = Layout::standard(int(out_channels_));
    if (!in.native() || !out.native()) route_ = Route::kDiscrete;  // nothing to rematrix by
  } else {
    route_ = Route::kDiscrete;
    out_channels_ = uint32_t(native);
  }
  out_rate_ = int(std::lround(request.sample_rate));

  const AVCodecID id = stream_->codecpar->codec_id;
  direct_bytes_ = direct_pcm_bytes(id);
  direct_ = direct_bytes_ > 0 && out_rate_ == src_rate_ && route_ == Route::kDiscrete &&
            stream_->codecpar->block_align == direct_bytes_ * native;
  if (!direct_ && !codec_) {
    const AVCodec* dec = avcodec_find_decoder(id);
    if (!dec) return false;
    CodecPtr ctx(avcodec_alloc_context3(dec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), stream_->codecpar) < 0) return false;
    ctx->pkt_timebase = stream_->time_base;
    AVDictionary* opts = nullptr;
    if (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3)
      av_dict_set(&opts, "drc_scale", "0", 0);  // a checking player hears the master, not DRC
    int err = avcodec_open2(ctx.get(), dec, &opts);
    av_dict_free(&opts);
    if (err < 0) return false;
    codec_ = std::move(ctx);
  }

  const int64_t target =
      av_rescale_rnd(request.start_frame, src_rate_, out_rate_, AV_ROUND_NEAR_INF);
  if ((target > 0 || read_any_) && !seek_to(target)) return false;
  target_ = target;
  seeking_ = true;
  position_ = target;
  input_done_ = drained_ = false;
  short_packet_ = false;
  if (codec_) avcodec_flush_buffers(codec_.get());
  swr_.reset();
  swr_in_format_ = -1;
  started_ = true;
  return true;
}

bool FfmpegAssetReader::seek_to(int64_t target) {
  // Codecs with overlapping frames need the frame before the target decoded too; the pre-roll
  // may go below zero (priming samples carry negative timestamps).
  int64_t preroll = stream_->codecpar->seek_preroll;
  if (stream_->codecpar->codec_id == AV_CODEC_ID_AAC) preroll = std::max<int64_t>(preroll, 1024);
  const int64_t ts =
      start_pts_ + av_rescale_q(target - preroll, AVRational{1, src_rate_}, stream_->time_base);
  if (avformat_seek_file(fmt_.get(), stream_->index, INT64_MIN, ts, ts, 0) >= 0) return true;
  if (av_seek_frame(fmt_.get(), stream_->index, ts, AVSEEK_FLAG_BACKWARD) >= 0) return true;
  // Unseekable input: a fresh reader still gets there by decoding and dropping from the start.
  return !read_any_;
}

bool FfmpegAssetReader::place_block(int64_t pts, int64_t count, int64_t* skip, int64_t* use) {
  int64_t first = position_;
  if (seeking_) {
    if (pts != AV_NOPTS_VALUE)
      first = av_rescale_q(pts - start_pts_, stream_->time_base, AVRational{1, src_rate_});
    if (first + count <= target_) return false;  // entirely before the target
    seeking_ = false;
  }
  *skip = std::max<int64_t>(0, target_ - first);
  position_ = first + *skip;
  *use = count - *skip;
  if (end_sample_ >= 0) *use = std::min(*use, end_sample_ - position_);
  if (*use <= 0) {
    if (end_sample_ >= 0 && position_ >= end_sample_) input_done_ = true;
    return false;
  }
  position_ += *use;
  target_ = position_;  // later blocks never start before what was delivered
  return true;
}

size_t FfmpegAssetReader::route_output(const float* src, int src_channels, size_t frames,
                                       const float** data) {
  if (bed_reorder_) {
    out_.resize(frames * 12);
    for (size_t f = 0; f < frames; ++f)
      for (int s = 0; s < 12; ++s) out_[f * 12 + s] = src[f * 12 + kBedFromNative[s]];
    *data = out_.data();
    return frames;
  }
  if (uint32_t(src_channels) == out_channels_) {
    *data = src;
    return frames;
  }
  out_.assign(frames * out_channels_, 0.0f);
  const int copy = std::min<int>(src_channels, int(out_channels_));
  for (size_t f = 0; f < frames; ++f)
    std::memcpy(&out_[f * out_channels_], &src[f * src_channels], copy * sizeof(float));
  *data = out_.data();
  return frames;
}

size_t FfmpegAssetReader::next_direct(const float** data) {
  const AVCodecID id = stream_->codecpar->codec_id;
  const int channels = stream_->codecpar->ch_layout.nb_channels;
  const int frame_bytes = direct_bytes_ * channels;
  while (!cancelled_.load(std::memory_order_relaxed) && !input_done_) {
    av_packet_unref(packet_.get());
    if (const int err = av_read_frame(fmt_.get(), packet_.get()); err < 0) {
      input_done_ = true;
      if (err != AVERROR_EOF) return fail(err);
      break;
    }
    read_any_ = true;
    if (packet_->stream_index != stream_->index) continue;
    int64_t skip = 0, use = 0;
    if (!place_block(packet_->pts, packet_->size / frame_bytes, &skip, &use)) continue;
    const uint8_t* p = packet_->data + skip * frame_bytes;
    if (id == AV_CODEC_ID_PCM_F32LE && uint32_t(channels) == out_channels_ &&
        reinterpret_cast<uintptr_t>(p) % alignof(float) == 0) {
      *data = reinterpret_cast<const float*>(p);  // already what we deliver
      return size_t(use);
    }
    out_.resize(size_t(use) * out_channels_);
    convert_pcm(id, p, out_.data(), use, channels, int(out_channels_));
    *data = out_.data();
    return size_t(use);
  }
  return 0;
}

bool FfmpegAssetReader::ensure_resampler(const AVFrame& frame) {
  const int channels = frame.ch_layout.nb_channels;
  if (swr_ && frame.format == swr_in_format_ && frame.sample_rate == swr_in_rate_ &&
      av_channel_layout_compare(&frame.ch_layout, swr_in_layout_.get()) == 0)
    return true;
  Layout in, out;
  if (route_ == Route::kDiscrete) {
    in = out = Layout::unspec(channels);  // same layout on both sides: no rematrixing
  } else {
    in = to_native(frame.ch_layout);
    out = route_ == Route::kBed ? Layout::from_mask(kBedNativeMask)
                                : Layout::standard(int(out_channels_));
    if (!in.native() || !out.native()) in = out = Layout::unspec(channels);
  }
  SwrContext* raw = nullptr;
  if (swr_alloc_set_opts2(&raw, out.get(), AV_SAMPLE_FMT_FLT, out_rate_, in.get(),
                          AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr) < 0)
    return false;
  SwrPtr swr(raw);
  if (swr_init(raw) < 0) return false;
  swr_ = std::move(swr);
  swr_in_layout_ = Layout(frame.ch_layout);
  swr_in_format_ = frame.format;
  swr_in_rate_ = frame.sample_rate;
  swr_channels_ = out.channels();
  bed_reorder_ = route_ == Route::kBed && out.native();  // FFmpeg's mask order → engine order
  return true;
}

size_t FfmpegAssetReader::deliver_from_resampler(const uint8_t** in, int in_count,
                                                 const float** data) {
  const int cap = swr_get_out_samples(swr_.get(), in_count);
  if (cap <= 0) return 0;
  converted_.resize(size_t(cap) * swr_channels_);
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted_.data())};
  const int got = swr_convert(swr_.get(), out, cap, in, in_count);
  if (got < 0) return fail(got);
  if (got == 0) return 0;
  return route_output(converted_.data(), swr_channels_, size_t(got), data);
}

size_t FfmpegAssetReader::next_decoded(const float** data) {
  AVCodecContext* ctx = codec_.get();
  while (!cancelled_.load(std::memory_order_relaxed)) {
    if (input_done_) {
      if (drained_ || !swr_) return 0;
      drained_ = true;  // the resampler's tail
      if (size_t n = deliver_from_resampler(nullptr, 0, data)) return n;
      return 0;
    }
    int err = avcodec_receive_frame(ctx, frame_.get());
    if (err == 0) {
      AVFrame& f = *frame_;
      int64_t skip = 0, use = 0;
      const bool keep = place_block(f.best_effort_timestamp, f.nb_samples, &skip, &use);
      if (!keep) {
        av_frame_unref(&f);
        continue;
      }
      if (!ensure_resampler(f)) {
        input_done_ = drained_ = true;
        return fail("the decoded audio could not be converted");
      }
      const int channels = f.ch_layout.nb_channels;
      const int bytes = av_get_bytes_per_sample(AVSampleFormat(f.format));
      if (av_sample_fmt_is_planar(AVSampleFormat(f.format))) {
        planes_.resize(size_t(channels));
        for (int c = 0; c < channels; ++c) planes_[c] = f.extended_data[c] + skip * bytes;
      } else {
        planes_.assign(1, f.extended_data[0] + skip * bytes * channels);
      }
      size_t n = deliver_from_resampler(planes_.data(), int(use), data);
      av_frame_unref(&f);
      if (n > 0) return n;
      if (!error_.empty()) return 0;
      continue;
    }
    if (err == AVERROR_EOF) {
      input_done_ = true;
      continue;
    }
    if (err != AVERROR(EAGAIN)) {
      input_done_ = drained_ = true;
      return fail(err);
    }
    av_packet_unref(packet_.get());
    err = av_read_frame(fmt_.get(), packet_.get());
    if (err < 0) {
      // Only the end of the input flushes the decoder's last frames; anything else means the
      // rest of the file cannot be read.
      if (err != AVERROR_EOF) {
        input_done_ = drained_ = true;
        return fail(err);
      }
      // A packet the demuxer could not read whole, and the input ending well before the
      // length its index promises: the file was cut short, not played to its end.
      constexpr int64_t kSlack = 8192;
      if (short_packet_ && promised_end_ > 0 && position_ + kSlack < promised_end_) {
        input_done_ = drained_ = true;
        return fail("the file ends before the audio it declares (cut short or damaged)");
      }
      avcodec_send_packet(ctx, nullptr);
      continue;
    }
    read_any_ = true;
    if (packet_->stream_index != stream_->index) continue;
    if (packet_->flags & AV_PKT_FLAG_CORRUPT) short_packet_ = true;
    err = avcodec_send_packet(ctx, packet_.get());
    if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_INVALIDDATA) {
      input_done_ = drained_ = true;
      return fail(err);
    }
    // A damaged packet (INVALIDDATA) is skipped; decoding continues with the next one.
  }
  return 0;
}

size_t FfmpegAssetReader::fail(const std::string& why) {
  if (!cancelled_.load(std::memory_order_relaxed) && error_.empty()) error_ = why;
  return 0;
}

ReadBlock FfmpegAssetReader::next() {
  ReadBlock block;
  block.channels = out_channels_;
  if (!started_) {
    if (error_.empty()) error_ = "reading was not started";
    block.result = ReadResult::kError;
    return block;
  }
  size_t n = 0;
  if (!cancelled_.load(std::memory_order_relaxed) && error_.empty())
    n = direct_ ? next_direct(&block.data) : next_decoded(&block.data);
  if (n > 0) {
    block.result = ReadResult::kFrames;
    block.frames = n;
  } else if (cancelled_.load(std::memory_order_relaxed)) {
    block.result = ReadResult::kCancelled;
  } else if (!error_.empty()) {
    block.result = ReadResult::kError;
  }
  if (block.result != ReadResult::kFrames) block.data = nullptr;
  return block;
}

}  // namespace

std::unique_ptr<AssetReader> AssetReader::open(const std::string& path, std::string* error) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    av_log_set_level(AV_LOG_ERROR);  // errors only, no chatter
    av_log_set_callback(log_to_syslog);
  });
  if (path.empty()) {
    if (error) *error = "empty path";
    return nullptr;
  }
  auto reader = std::make_unique<FfmpegAssetReader>();
  if (!reader->open_file(path, error)) return nullptr;
  return reader;
}

}  // namespace vemra::decode
