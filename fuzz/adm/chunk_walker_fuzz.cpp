// The lenient chunk walker, the presence test and the data extent on arbitrary container bytes.
#include <cstddef>
#include <cstdint>

#include "vemra-engine/src/adm/adm_xml.h"
#include "vemra-engine/src/adm/chunk_reader.h"
#include "vemra-engine/src/adm/wav_extent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemra::adm;
  MemorySource source(data, size);
  for (bool want_dbmd : {false, true}) {
    auto result = read_adm_chunks_inner(source, want_dbmd);
    if (auto* chunks = std::get_if<AdmChunks>(&result); chunks && chunks->chna)
      (void)decode_chna(chunks->chna->data(), chunks->chna->size());
  }
  (void)wav_has_chna_chunk(source);
  // A file never holds more frames than it declares.
  if (auto extent = wav_data_extent(source); extent && extent->frames_found > extent->frames_declared) __builtin_trap();
  return 0;
}
