// Lenient RIFF/RF64 chunk walker that fetches the ADM chunk bodies of a broadcast WAV.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vemra::adm {

using Bytes = std::vector<uint8_t>;

// Random access to the bytes of a file (or of a buffer, for tests and fuzzing).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Total length, or an error text.
  virtual std::variant<uint64_t, std::string> length() = 0;
  // Fills exactly `n` bytes from `offset`; an error text otherwise
  // ("failed to fill whole buffer" at end of file).
  virtual std::optional<std::string> read_exact(uint64_t offset, uint8_t* dst, size_t n) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::variant<uint64_t, std::string> length() override { return uint64_t(size_); }
  std::optional<std::string> read_exact(uint64_t offset, uint8_t* dst, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// A read-only file; open errors carry the operating system's text.
class FileSource : public ByteSource {
 public:
  static std::variant<FileSource, std::string> open(const std::string& path);
  FileSource(FileSource&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource() override;
  std::variant<uint64_t, std::string> length() override;
  std::optional<std::string> read_exact(uint64_t offset, uint8_t* dst, size_t n) override;

 private:
  explicit FileSource(int fd) : fd_(fd) {}
  int fd_;
};

inline constexpr const char* kShortReadError = "failed to fill whole buffer";

// Bodies of the last chunk of each kind met; absent until found.
struct AdmChunks {
  std::optional<Bytes> chna;
  std::optional<Bytes> axml;
  std::optional<Bytes> dbmd;
};

using AdmChunksResult = std::variant<AdmChunks, std::string>;

AdmChunksResult read_adm_chunks_inner(ByteSource& source, bool want_dbmd);
AdmChunksResult read_adm_chunks_inner(const std::string& path, bool want_dbmd);

struct TimecodeChunks {
  Bytes axml;
  std::optional<Bytes> dbmd;
};
// Absent when the walk failed or found no axml.
std::optional<TimecodeChunks> read_adm_chunks_for_timecode(const std::string& path);

// True at the first "chna" chunk header of a RIFF/RF64 WAVE file; bodies are never read.
std::variant<bool, std::string> wav_has_chna_chunk(ByteSource& source);
std::variant<bool, std::string> wav_has_chna_chunk(const std::string& path);

}  // namespace vemra::adm
