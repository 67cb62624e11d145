// Follows the WebSocket frames a server writes, as their bytes leave, to tell how many data
// messages have gone out whole.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vemra::app {

class SentFrameCounter {
 public:
  // `data` is the next piece of the outgoing byte stream, cut anywhere.
  void wrote(const uint8_t* data, size_t size);

  // Text, binary and continuation frames written to their last byte; control frames (ping,
  // pong, close) are not counted.
  uint64_t data_frames() const { return data_frames_; }

 private:
  size_t header_size() const;  // 0 while the first two bytes are not in yet

  uint8_t header_[14] = {};  // 2 fixed bytes, up to 8 of length, 4 of mask
  size_t header_have_ = 0;
  uint64_t payload_left_ = 0;
  bool in_payload_ = false;
  uint64_t data_frames_ = 0;
};

}  // namespace vemra::app
