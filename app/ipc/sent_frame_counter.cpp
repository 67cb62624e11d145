#include "app/ipc/sent_frame_counter.h"

#include <algorithm>

namespace vemra::app {

size_t SentFrameCounter::header_size() const {
  if (header_have_ < 2) return 0;
  size_t size = 2;
  uint8_t length7 = header_[1] & 0x7F;
  if (length7 == 126) size += 2;
  if (length7 == 127) size += 8;
  if (header_[1] & 0x80) size += 4;  // a server never masks, but the count must not drift if it did
  return size;
}

void SentFrameCounter::wrote(const uint8_t* data, size_t size) {
  while (size > 0) {
    if (in_payload_) {
      uint64_t take = std::min<uint64_t>(payload_left_, size);
      payload_left_ -= take;
      data += take;
      size -= static_cast<size_t>(take);
    } else {
      header_[header_have_++] = *data++;
      --size;
      size_t need = header_size();
      if (need == 0 || header_have_ < need) continue;
      uint8_t length7 = header_[1] & 0x7F;
      uint64_t length = length7;
      if (length7 >= 126) {
        length = 0;
        size_t bytes = length7 == 126 ? 2 : 8;
        for (size_t i = 0; i < bytes; ++i) length = (length << 8) | header_[2 + i];
      }
      payload_left_ = length;
      in_payload_ = true;
    }
    if (in_payload_ && payload_left_ == 0) {
      uint8_t opcode = header_[0] & 0x0F;
      if (opcode <= 0x2) ++data_frames_;
      in_payload_ = false;
      header_have_ = 0;
    }
  }
}

}  // namespace vemra::app
