// The ADM parser on arbitrary documents, then the whole plan (routing and schedule) with both
// object renderers for a fixed chna table naming the usual IDs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vemra-engine/src/adm/adm_xml.h"
#include "vemra-engine/src/adm/render_plan.h"

namespace {

std::vector<uint8_t> fixed_chna() {
  std::vector<uint8_t> b = {4, 0, 4, 0};
  auto fixed = [&](const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
  };
  for (int i = 1; i <= 4; ++i) {
    b.push_back(uint8_t(i));
    b.push_back(0);
    fixed("ATU_0000000" + std::to_string(i), 12);
    fixed("AT_0003100" + std::to_string(i) + "_01", 14);
    fixed(i % 2 ? "AP_0003100" + std::to_string(i) : "AP_0001100" + std::to_string(i), 11);
    b.push_back(0);
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemra::adm;
  static const std::vector<uint8_t> chna = fixed_chna();
  (void)parse_axml(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<uint8_t> axml(data, data + size);
  (void)render_plan_from_chunks(chna, axml, 4, ObjectRenderer::Seed);
  (void)render_plan_from_chunks(chna, axml, 4, ObjectRenderer::Bs2127);
  for (const char* t : {"00:00:01.5", "00:00:01.24000S48000"}) (void)parse_adm_time(t);
  return 0;
}
