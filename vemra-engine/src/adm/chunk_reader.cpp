#include "vemra-engine/src/adm/chunk_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra::adm {

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
bool id_is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

std::string os_error(int err) { return std::strerror(err); }

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Offset of the chunk after one at `offset` with body `size` (pad byte included), saturating.
uint64_t next_chunk(uint64_t offset, uint64_t size) { return sat_add(sat_add(offset, 8), sat_add(size, size & 1)); }

// True when the container header names a RIFF or RF64 WAVE file. BW64 is deliberately not walked.
bool is_walkable_wave(const uint8_t header[12]) {
  return (id_is(header, "RIFF") || id_is(header, "RF64")) && id_is(header + 8, "WAVE");
}

}  // namespace

std::optional<std::string> MemorySource::read_exact(uint64_t offset, uint8_t* dst, size_t n) {
  if (offset > size_ || n > size_ - offset) return std::string(kShortReadError);
  std::memcpy(dst, data_ + offset, n);
  return std::nullopt;
}

std::variant<FileSource, std::string> FileSource::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return FileSource(fd);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::variant<uint64_t, std::string> FileSource::length() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return os_error(errno);
  return uint64_t(st.st_size);
}

std::optional<std::string> FileSource::read_exact(uint64_t offset, uint8_t* dst, size_t n) {
  while (n > 0) {
    if (offset > uint64_t(INT64_MAX)) return std::string(kShortReadError);
    ssize_t got = ::pread(fd_, dst, n, off_t(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) return std::string(kShortReadError);
    dst += got;
    offset += uint64_t(got);
    n -= size_t(got);
  }
  return std::nullopt;
}

AdmChunksResult read_adm_chunks_inner(ByteSource& source, bool want_dbmd) {
  AdmChunks chunks;
  uint8_t header[12];
  if (auto err = source.read_exact(0, header, 12)) return *err;
  if (!is_walkable_wave(header)) return chunks;
  auto len = source.length();
  if (auto* err = std::get_if<std::string>(&len)) return *err;
  const uint64_t file_length = std::get<uint64_t>(len);

  uint64_t offset = 12;
  std::optional<uint64_t> ds64_data_size;
  while (offset <= UINT64_MAX - 8 && file_length >= offset + 8) {
    uint8_t h[8];
    if (auto err = source.read_exact(offset, h, 8)) return *err;
    uint64_t size = le32(h + 4);
    if (id_is(h, "ds64") && size >= 16 && file_length >= offset + 24) {
      uint8_t body[16];
      if (auto err = source.read_exact(offset + 8, body, 16)) return *err;
      ds64_data_size = le64(body + 8);
    } else if (id_is(h, "data") && size == 0xFFFFFFFFu) {
      size = ds64_data_size.value_or(0);
    }

    std::optional<Bytes>* target = nullptr;
    if (id_is(h, "chna")) target = &chunks.chna;
    else if (id_is(h, "axml")) target = &chunks.axml;
    else if (want_dbmd && id_is(h, "dbmd")) target = &chunks.dbmd;
    if (target) {
      // A declared size past the end of the file cannot be filled: fail before allocating it.
      if (size > file_length - std::min(file_length, offset + 8)) return std::string(kShortReadError);
      Bytes body(size_t(size), 0);
      if (auto err = source.read_exact(offset + 8, body.data(), body.size())) return *err;
      *target = std::move(body);
    }
    if (chunks.chna && chunks.axml && (!want_dbmd || chunks.dbmd)) break;
    offset = next_chunk(offset, size);
  }
  return chunks;
}

AdmChunksResult read_adm_chunks_inner(const std::string& path, bool want_dbmd) {
  auto opened = FileSource::open(path);
  if (auto* err = std::get_if<std::string>(&opened)) return *err;
  return read_adm_chunks_inner(std::get<FileSource>(opened), want_dbmd);
}

std::optional<TimecodeChunks> read_adm_chunks_for_timecode(const std::string& path) {
  auto result = read_adm_chunks_inner(path, true);
  auto* chunks = std::get_if<AdmChunks>(&result);
  if (!chunks || !chunks->axml) return std::nullopt;
  return TimecodeChunks{std::move(*chunks->axml), std::move(chunks->dbmd)};
}

std::variant<bool, std::string> wav_has_chna_chunk(ByteSource& source) {
  uint8_t header[12];
  if (auto err = source.read_exact(0, header, 12)) return *err;
  if (!is_walkable_wave(header)) return false;
  auto len = source.length();
  if (auto* err = std::get_if<std::string>(&len)) return *err;
  const uint64_t file_length = std::get<uint64_t>(len);
  if (file_length < 20) return false;

  uint64_t pos = 12;
  std::optional<uint64_t> ds64_data_size;
  while (pos <= UINT64_MAX - 8 && pos + 8 <= file_length) {
    uint8_t h[8];
    if (auto err = source.read_exact(pos, h, 8)) return *err;
    if (id_is(h, "chna")) return true;
    uint64_t size = le32(h + 4);
    if (id_is(h, "ds64") && pos + 24 <= file_length && size >= 16) {
      uint8_t body[16];
      if (auto err = source.read_exact(pos + 8, body, 16)) return *err;
      ds64_data_size = le64(body + 8);
    } else if (id_is(h, "data") && size == 0xFFFFFFFFu) {
      if (!ds64_data_size) return false;
      size = *ds64_data_size;
    }
    pos = next_chunk(pos, size);
  }
  return false;
}

std::variant<bool, std::string> wav_has_chna_chunk(const std::string& path) {
  auto opened = FileSource::open(path);
  if (auto* err = std::get_if<std::string>(&opened)) return *err;
  return wav_has_chna_chunk(std::get<FileSource>(opened));
}

}  // namespace vemra::adm
