#include "app/ipc/sent_frame_counter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vemra::app {
namespace {

// One frame as a server (or, with a mask, a client) writes it.
std::string frame(uint8_t opcode, size_t payload, bool masked = false) {
  std::string out;
  out += static_cast<char>(0x80 | opcode);
  uint8_t mask_bit = masked ? 0x80 : 0;
  if (payload < 126) {
    out += static_cast<char>(mask_bit | payload);
  } else if (payload < 65536) {
    out += static_cast<char>(mask_bit | 126);
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((payload >> shift) & 0xFF);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((uint64_t(payload) >> shift) & 0xFF);
  }
  if (masked) out += std::string("\x01\x02\x03\x04", 4);
  // Payload bytes that look like frame headers, so a counter reading into them would go astray.
  out += std::string(payload, '\x81');
  return out;
}

TEST(SentFrameCounter, CountsDataFramesWrittenWholeHoweverTheBytesAreCut) {
  struct Part {
    std::string bytes;
    bool data;
  };
  const std::vector<Part> parts = {
      {frame(0x1, 5), true},          {frame(0xA, 2), false},   // text, pong
      {frame(0x1, 0), true},          {frame(0x9, 0), false},   // empty text, empty ping
      {frame(0x1, 300), true},        {frame(0x2, 70000), true},  // 16- and 64-bit lengths
      {frame(0x1, 126), true},        {frame(0x1, 125), true},  // either side of the 7-bit limit
      {frame(0x1, 40, true), true},   {frame(0x8, 2), false},   // masked text, close
  };
  std::string stream;
  std::vector<std::pair<size_t, uint64_t>> ends;  // offset after a frame, data frames up to there
  uint64_t data = 0;
  for (const Part& p : parts) {
    stream += p.bytes;
    data += p.data ? 1 : 0;
    ends.emplace_back(stream.size(), data);
  }

  for (size_t cut : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(1000), stream.size()}) {
    SCOPED_TRACE(cut);
    SentFrameCounter counter;
    size_t fed = 0;
    while (fed < stream.size()) {
      size_t n = std::min(cut, stream.size() - fed);
      counter.wrote(reinterpret_cast<const uint8_t*>(stream.data() + fed), n);
      fed += n;
      uint64_t expected = 0;
      for (auto [end, count] : ends)
        if (end <= fed) expected = count;
      ASSERT_EQ(counter.data_frames(), expected) << "after " << fed << " bytes";
    }
  }
}

}  // namespace
}  // namespace vemra::app
