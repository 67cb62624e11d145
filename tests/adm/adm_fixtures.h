// Builders for ADM masters: chna tables and small axml documents.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace vemra::test::admfx {

struct ChnaRecord {
  uint16_t track_index;
  std::string uid, track_ref, pack_ref;
};

inline void put_fixed(Bytes& b, const std::string& s, size_t width) {
  for (size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
}

// num_uids defaults to the number of records.
inline Bytes chna_body(const std::vector<ChnaRecord>& records, int num_uids = -1) {
  Bytes b;
  put_u16(b, uint16_t(records.size()));
  put_u16(b, uint16_t(num_uids < 0 ? records.size() : size_t(num_uids)));
  for (const auto& r : records) {
    put_u16(b, r.track_index);
    put_fixed(b, r.uid, 12);
    put_fixed(b, r.track_ref, 14);
    put_fixed(b, r.pack_ref, 11);
    b.push_back(0);
  }
  return b;
}

inline Chunk chna_chunk(const std::vector<ChnaRecord>& records) { return Chunk{"chna", chna_body(records), std::nullopt, true}; }

inline std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v);
  return buf;
}
inline std::string ids(const char* prefix, unsigned n) { return prefix + hex4(n); }

// One channel of an ADM document: its chain of formats, its blocks (inner XML of each
// audioBlockFormat with its attributes) and the pack it belongs to.
struct AdmChannel {
  std::string name;              // audioChannelFormatName
  std::string pack_name;         // audioPackFormatName
  bool object = true;            // Objects (0003) or DirectSpeakers (0001) type codes
  std::vector<std::string> blocks;  // e.g. R"(rtime="00:00:00.00000" duration="..."><position ...>)"
  std::string object_name;       // audioObjectName; empty: no audioObject
};

// More of a channel's audioObject.
struct ObjectExtras {
  std::string attributes;  // e.g. R"( importance="3")"
  std::string inner;       // e.g. "<gain>0.5</gain><mute>1</mute>"
};

// Document-level parts around the channels.
struct AdmDocument {
  std::string version;    // audioFormatExtended version attribute; empty: none
  std::string programme;  // content of the audioProgramme, e.g. its audioProgrammeReferenceScreen
  std::string extra;      // more elements inside audioFormatExtended (e.g. a containing audioObject)
  std::vector<ObjectExtras> objects;  // by channel index
};

struct AdmMaster {
  std::string axml;
  std::vector<ChnaRecord> chna;
};

// Channel i (0-based) is track i + 1, UID ATU_0000000{i+1}.
inline AdmMaster adm_master(const std::vector<AdmChannel>& channels, const AdmDocument& doc = {}) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ebuCoreMain><coreMetadata><format><audioFormatExtended";
  if (!doc.version.empty()) x += " version=\"" + doc.version + "\"";
  x += ">\n<audioProgramme audioProgrammeID=\"APR_1001\" audioProgrammeName=\"Main\" start=\"00:00:00.00000\"";
  x += doc.programme.empty() ? "/>\n" : ">" + doc.programme + "</audioProgramme>\n";
  x += doc.extra;
  AdmMaster m;
  for (size_t i = 0; i < channels.size(); ++i) {
    const auto& c = channels[i];
    const unsigned n = 0x1001 + unsigned(i);
    const std::string type = c.object ? "0003" : "0001";
    const std::string ac = "AC_" + type + hex4(n), as = "AS_" + type + hex4(n), at = "AT_" + type + hex4(n) + "_01",
                      ap = "AP_" + type + hex4(n);
    char uid[32];
    std::snprintf(uid, sizeof uid, "ATU_%08zx", i + 1);
    const ObjectExtras more = i < doc.objects.size() ? doc.objects[i] : ObjectExtras{};
    if (!c.object_name.empty())
      x += "<audioObject audioObjectID=\"AO_" + hex4(n) + "\" audioObjectName=\"" + c.object_name + "\"" +
           more.attributes + "><audioPackFormatIDRef>" + ap + "</audioPackFormatIDRef><audioTrackUIDRef>" + uid +
           "</audioTrackUIDRef>" + more.inner + "</audioObject>\n";
    x += "<audioPackFormat audioPackFormatID=\"" + ap + "\" audioPackFormatName=\"" + c.pack_name +
         "\"><audioChannelFormatIDRef>" + ac + "</audioChannelFormatIDRef></audioPackFormat>\n";
    x += "<audioChannelFormat audioChannelFormatID=\"" + ac + "\" audioChannelFormatName=\"" + c.name + "\">";
    for (size_t b = 0; b < c.blocks.size(); ++b)
      x += "<audioBlockFormat audioBlockFormatID=\"AB_" + type + hex4(n) + "_" + std::to_string(b + 1) + "\" " +
           c.blocks[b] + "</audioBlockFormat>";
    x += "</audioChannelFormat>\n";
    x += "<audioStreamFormat audioStreamFormatID=\"" + as + "\"><audioChannelFormatIDRef>" + ac +
         "</audioChannelFormatIDRef><audioTrackFormatIDRef>" + at + "</audioTrackFormatIDRef></audioStreamFormat>\n";
    x += "<audioTrackFormat audioTrackFormatID=\"" + at + "\"><audioStreamFormatIDRef>" + as +
         "</audioStreamFormatIDRef></audioTrackFormat>\n";
    m.chna.push_back({uint16_t(i + 1), uid, at, ap});
  }
  x += "</audioFormatExtended></format></coreMetadata></ebuCoreMain>\n";
  m.axml = std::move(x);
  return m;
}

// A static block at a Cartesian position.
inline std::string cartesian_block(float x, float y, float z, const std::string& extra = "") {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "><position coordinate=\"X\">%g</position><position coordinate=\"Y\">%g</position>"
                "<position coordinate=\"Z\">%g</position>",
                x, y, z);
  return buf + extra;
}

// A timed block: rtime and duration in seconds.
inline std::string timed_block(double rtime, double duration, float x, float y, float z, const std::string& extra = "") {
  char buf[128];
  std::snprintf(buf, sizeof buf, "rtime=\"00:00:%08.5f\" duration=\"00:00:%08.5f\"", rtime, duration);
  return buf + cartesian_block(x, y, z, extra);
}

// Writes a WAV of `channels` channels and `frames` frames of silence carrying the master's chunks.
inline fs::path write_adm_wav(const fs::path& path, const AdmMaster& m, uint16_t channels, size_t frames = 480,
                              Container container = Container::Riff) {
  WavSpec spec;
  spec.container = container;
  spec.channels = channels;
  spec.bits = 24;
  spec.after_data = {chna_chunk(m.chna), text_chunk("axml", m.axml)};
  return write_wav(path, spec, silence(frames, channels));
}

}  // namespace vemra::test::admfx
