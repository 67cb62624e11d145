// Builders for ADM masters: chna tables and small axml documents.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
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

// A master as a production tool writes it, for benchmarks: `objects` objects moving on circles
// (Cartesian, one block every 20 ms), each block carrying the usual set of elements; `size` is
// the extent (width and height, a third of it as depth). Track o + 1 holds object o.
inline std::string moving_objects_axml(unsigned objects, unsigned blocks, double size = 0) {
  std::string x;
  x.reserve(size_t(objects) * blocks * 420);
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ebuCoreMain xmlns=\"urn:ebu:metadata-schema:ebuCore_2016\">"
       "<coreMetadata><format><audioFormatExtended>\n";
  x += "<audioProgramme audioProgrammeID=\"APR_1001\" audioProgrammeName=\"Main\" start=\"00:00:00.00000\"/>\n";
  char buf[1024];
  for (unsigned o = 0; o < objects; ++o) {
    const unsigned n = 0x1001 + o;
    std::snprintf(buf, sizeof buf,
                  "<audioObject audioObjectID=\"AO_%04x\" audioObjectName=\"Object %u\"><audioPackFormatIDRef>AP_0003%04x"
                  "</audioPackFormatIDRef><audioTrackUIDRef>ATU_%08x</audioTrackUIDRef></audioObject>\n"
                  "<audioPackFormat audioPackFormatID=\"AP_0003%04x\" audioPackFormatName=\"Object %u\" typeLabel=\"0003\" "
                  "typeDefinition=\"Objects\"><audioChannelFormatIDRef>AC_0003%04x</audioChannelFormatIDRef></audioPackFormat>\n"
                  "<audioChannelFormat audioChannelFormatID=\"AC_0003%04x\" audioChannelFormatName=\"Object %u\" "
                  "typeLabel=\"0003\" typeDefinition=\"Objects\">\n",
                  n, o + 1, n, n, n, o + 1, n, n, o + 1);
    x += buf;
    for (unsigned b = 0; b < blocks; ++b) {
      const double t = b * 0.02;
      const double a = 2 * M_PI * (t / 10.0 + o / double(objects));
      std::snprintf(buf, sizeof buf,
                    "<audioBlockFormat audioBlockFormatID=\"AB_0003%04x_%08x\" rtime=\"00:%02u:%08.5f\" "
                    "duration=\"00:00:00.02000\"><cartesian>1</cartesian><position coordinate=\"X\">%.6f</position>"
                    "<position coordinate=\"Y\">%.6f</position><position coordinate=\"Z\">%.6f</position>"
                    "<width>%.3f</width><depth>%.3f</depth><height>%.3f</height><gain>1.000000</gain>"
                    "<jumpPosition>0</jumpPosition></audioBlockFormat>\n",
                    n, b + 1, unsigned(t / 60), std::fmod(t, 60.0), std::sin(a), std::cos(a),
                    0.25 * (1 + std::sin(a * 3)), size, size / 3, size);
      x += buf;
    }
    x += "</audioChannelFormat>\n";
    std::snprintf(buf, sizeof buf,
                  "<audioStreamFormat audioStreamFormatID=\"AS_0003%04x\" formatLabel=\"0001\" formatDefinition=\"PCM\">"
                  "<audioChannelFormatIDRef>AC_0003%04x</audioChannelFormatIDRef><audioTrackFormatIDRef>AT_0003%04x_01"
                  "</audioTrackFormatIDRef></audioStreamFormat>\n<audioTrackFormat audioTrackFormatID=\"AT_0003%04x_01\" "
                  "formatLabel=\"0001\" formatDefinition=\"PCM\"><audioStreamFormatIDRef>AS_0003%04x</audioStreamFormatIDRef>"
                  "</audioTrackFormat>\n",
                  n, n, n, n, n);
    x += buf;
  }
  x += "</audioFormatExtended></format></coreMetadata></ebuCoreMain>\n";
  return x;
}

// The chna records of moving_objects_axml.
inline std::vector<ChnaRecord> moving_objects_chna(unsigned objects) {
  std::vector<ChnaRecord> chna;
  for (unsigned o = 0; o < objects; ++o) {
    char uid[16], at[16], ap[16];
    std::snprintf(uid, sizeof uid, "ATU_%08x", 0x1001 + o);
    std::snprintf(at, sizeof at, "AT_0003%04x_01", 0x1001 + o);
    std::snprintf(ap, sizeof ap, "AP_0003%04x", 0x1001 + o);
    chna.push_back({uint16_t(o + 1), uid, at, ap});
  }
  return chna;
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
