#include "tests/support/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vemra::test {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vemra-test.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void put_u16(Bytes& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void put_u32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void put_u64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void put_id(Bytes& b, const std::string& id) {
  for (size_t i = 0; i < 4; ++i) b.push_back(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
}

Chunk text_chunk(const std::string& id, const std::string& text) {
  return Chunk{id, Bytes(text.begin(), text.end()), std::nullopt, true};
}

namespace {

void append_chunk(Bytes& out, const Chunk& c) {
  put_id(out, c.id);
  put_u32(out, static_cast<uint32_t>(c.declared_size.value_or(c.body.size())));
  out.insert(out.end(), c.body.begin(), c.body.end());
  if (c.pad && (c.body.size() & 1)) out.push_back(0);
}

Bytes fmt_body(const WavSpec& s) {
  Bytes f;
  const uint16_t block_align = s.channels * (s.bits / 8);
  const uint16_t tag = s.extensible ? 0xFFFE : (s.is_float ? 3 : 1);
  put_u16(f, tag);
  put_u16(f, s.channels);
  put_u32(f, s.sample_rate);
  put_u32(f, s.sample_rate * block_align);
  put_u16(f, block_align);
  put_u16(f, s.bits);
  if (s.extensible) {
    put_u16(f, 22);
    put_u16(f, s.valid_bits ? s.valid_bits : s.bits);
    put_u32(f, s.channel_mask);
    // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000X-0000-0010-8000-00aa00389b71}
    const uint8_t guid[16] = {static_cast<uint8_t>(s.is_float ? 3 : 1), 0, 0, 0, 0, 0, 0x10, 0,
                              0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    f.insert(f.end(), guid, guid + 16);
  }
  return f;
}

Bytes encode_samples(const WavSpec& s, const std::vector<float>& in) {
  Bytes d;
  const size_t bytes = s.bits / 8;
  d.reserve(in.size() * bytes);
  for (float x : in) {
    if (s.is_float && s.bits == 32) {
      uint32_t u;
      std::memcpy(&u, &x, 4);
      put_u32(d, u);
      continue;
    }
    const double c = std::clamp(static_cast<double>(x), -1.0, 1.0);
    if (s.bits == 8) {
      d.push_back(static_cast<uint8_t>(std::lround(c * 127.0) + 128));
      continue;
    }
    const double full = std::ldexp(1.0, s.bits - 1);
    int64_t v = std::llround(c * full);
    v = std::clamp<int64_t>(v, static_cast<int64_t>(-full), static_cast<int64_t>(full - 1));
    const uint16_t valid = s.valid_bits ? s.valid_bits : s.bits;
    if (valid < s.bits) v &= ~((int64_t{1} << (s.bits - valid)) - 1);  // keep only the valid bits
    for (size_t i = 0; i < bytes; ++i) d.push_back(static_cast<uint8_t>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
  }
  return d;
}

}  // namespace

Bytes build_wav(const WavSpec& s, const std::vector<float>& interleaved) {
  const Bytes data = encode_samples(s, interleaved);
  const bool wide = s.container != Container::Riff;
  const uint64_t data_size = s.data_declared_size.value_or(data.size());

  Bytes body;  // everything after the 12-byte header
  Bytes ds64;
  if (wide && s.ds64) {
    ds64.resize(28, 0);  // riff size, data size, sample count, table length (filled below)
  }
  auto emit_ds64 = [&] {
    if (!ds64.empty()) append_chunk(body, Chunk{"ds64", ds64, std::nullopt, true});
  };
  if (s.ds64_first) emit_ds64();
  for (const auto& c : s.before_fmt) append_chunk(body, c);
  append_chunk(body, Chunk{"fmt ", fmt_body(s), std::nullopt, true});
  if (!s.ds64_first) emit_ds64();
  for (const auto& c : s.before_data) append_chunk(body, c);
  put_id(body, "data");
  const bool ff = wide && (s.ds64 || s.riff_size_ff);
  put_u32(body, ff ? 0xFFFFFFFFu : static_cast<uint32_t>(data_size));
  body.insert(body.end(), data.begin(), data.end());
  if (data.size() & 1) body.push_back(0);
  for (const auto& c : s.after_data) append_chunk(body, c);

  const uint64_t riff_size = body.size() + 4;
  if (!ds64.empty()) {
    // Patch the ds64 body wherever it was placed.
    Bytes patch;
    put_u64(patch, riff_size);
    put_u64(patch, data_size);
    const uint16_t block = s.channels * (s.bits / 8);
    put_u64(patch, block ? data.size() / block : 0);
    put_u32(patch, 0);
    for (size_t i = 0; i + 8 <= body.size(); ++i) {
      if (std::memcmp(&body[i], "ds64", 4) == 0) {
        std::copy(patch.begin(), patch.end(), body.begin() + i + 8);
        break;
      }
    }
  }
  Bytes out;
  put_id(out, s.container == Container::Riff ? "RIFF" : s.container == Container::Rf64 ? "RF64" : "BW64");
  put_u32(out, ff ? 0xFFFFFFFFu : static_cast<uint32_t>(riff_size));
  put_id(out, "WAVE");
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path.string());
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

fs::path write_wav(const fs::path& path, const WavSpec& spec, const std::vector<float>& interleaved) {
  write_file(path, build_wav(spec, interleaved));
  return path;
}

fs::path cut_short_m4a(const fs::path& path, double seconds, double keep) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=" +
                          std::to_string(seconds) + "' -af 'volume=0.25' -ac 2 -c:a alac -movflags +faststart '" +
                          path.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 || !fs::exists(path)) return {};
  if (keep < 1) fs::resize_file(path, uintmax_t(double(fs::file_size(path)) * std::max(0.0, keep)));
  return path;
}

namespace {
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
}  // namespace

std::optional<WavData> read_wav(const fs::path& path) {
  const Bytes b = read_file(path);
  if (b.size() < 12) return std::nullopt;
  const bool wide = std::memcmp(b.data(), "RF64", 4) == 0 || std::memcmp(b.data(), "BW64", 4) == 0;
  if (!wide && std::memcmp(b.data(), "RIFF", 4) != 0) return std::nullopt;
  WavData w;
  uint64_t ds64_data = 0;
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const uint8_t* h = &b[pos];
    uint64_t size = le32(h + 4);
    if (std::memcmp(h, "ds64", 4) == 0 && pos + 8 + 16 <= b.size()) ds64_data = le64(h + 16);
    if (std::memcmp(h, "fmt ", 4) == 0 && size >= 16 && pos + 24 <= b.size()) {
      w.format_tag = le16(h + 8);
      w.channels = le16(h + 10);
      w.sample_rate = le32(h + 12);
      w.bits = le16(h + 22);
      if (w.format_tag == 0xFFFE && size >= 40) w.format_tag = le16(h + 32);
    }
    if (std::memcmp(h, "data", 4) == 0) {
      if (wide && size == 0xFFFFFFFFu) size = ds64_data;
      size = std::min<uint64_t>(size, b.size() - pos - 8);
      const uint8_t* d = h + 8;
      const size_t bytes = w.bits / 8;
      if (!bytes || !w.channels) return std::nullopt;
      const size_t n = size / bytes;
      w.samples.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = d + i * bytes;
        if (w.format_tag == 3 && bytes == 4) {
          uint32_t u = le32(p);
          std::memcpy(&w.samples[i], &u, 4);
        } else if (bytes == 1) {
          w.samples[i] = (static_cast<int>(p[0]) - 128) / 128.0f;
        } else {
          int64_t v = 0;
          for (size_t k = 0; k < bytes; ++k) v |= static_cast<int64_t>(p[k]) << (8 * k);
          const int shift = 64 - 8 * static_cast<int>(bytes);
          v = (v << shift) >> shift;
          w.samples[i] = static_cast<float>(static_cast<double>(v) / std::ldexp(1.0, 8 * static_cast<int>(bytes) - 1));
        }
      }
      return w;
    }
    pos += 8 + size + (size & 1);
  }
  return std::nullopt;
}

Bytes build_dsf(const DsfSpec& s, const std::vector<Bytes>& channel_bytes) {
  const size_t per_channel = channel_bytes.empty() ? 0 : channel_bytes[0].size();
  const size_t blocks = s.block_size ? (per_channel + s.block_size - 1) / s.block_size : 0;
  Bytes data;
  for (size_t blk = 0; blk < blocks; ++blk) {
    for (uint32_t ch = 0; ch < s.channels; ++ch) {
      for (size_t i = 0; i < s.block_size; ++i) {
        const size_t at = blk * s.block_size + i;
        const Bytes* src = ch < channel_bytes.size() ? &channel_bytes[ch] : nullptr;
        data.push_back(src && at < src->size() ? (*src)[at] : 0);
      }
    }
  }
  Bytes out;
  const uint64_t total = 28 + 52 + 12 + data.size();
  put_id(out, "DSD ");
  put_u64(out, 28);
  put_u64(out, total);
  put_u64(out, 0);  // no metadata
  put_id(out, "fmt ");
  put_u64(out, 52);
  put_u32(out, s.format_version);
  put_u32(out, s.format_id);
  put_u32(out, s.channel_type);
  put_u32(out, s.channels);
  put_u32(out, s.sample_rate);
  put_u32(out, s.bits_per_sample);
  put_u64(out, s.sample_count.value_or(static_cast<uint64_t>(per_channel) * 8));
  put_u32(out, s.block_size);
  put_u32(out, 0);
  put_id(out, "data");
  put_u64(out, 12 + data.size());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<float> sine(size_t frames, uint16_t channels, double rate, double freq, double amplitude,
                        size_t fade_in_frames) {
  std::vector<float> out(frames * channels);
  for (size_t f = 0; f < frames; ++f) {
    double g = amplitude;
    if (f < fade_in_frames) g *= 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(f) / static_cast<double>(fade_in_frames));
    const float v = static_cast<float>(g * std::sin(2.0 * M_PI * freq * static_cast<double>(f) / rate));
    for (uint16_t c = 0; c < channels; ++c) out[f * channels + c] = v;
  }
  return out;
}

std::vector<float> noise(size_t frames, uint16_t channels, double amplitude, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<float> out(frames * channels);
  for (auto& x : out) x = static_cast<float>(amplitude * dist(rng));
  return out;
}

std::vector<float> impulse(size_t frames, uint16_t channels, size_t at, float value) {
  std::vector<float> out(frames * channels, 0.0f);
  if (at < frames)
    for (uint16_t c = 0; c < channels; ++c) out[at * channels + c] = value;
  return out;
}

std::vector<float> silence(size_t frames, uint16_t channels) { return std::vector<float>(frames * channels, 0.0f); }

std::vector<float> ramp(size_t frames, uint16_t channels) {
  std::vector<float> out(frames * channels);
  for (size_t f = 0; f < frames; ++f)
    for (uint16_t c = 0; c < channels; ++c)
      out[f * channels + c] = static_cast<float>((f % 1000) / 1000.0 * ((f / 1000) % 2 ? -0.5 : 0.5) + c / 1000.0);
  return out;
}

}  // namespace vemra::test
