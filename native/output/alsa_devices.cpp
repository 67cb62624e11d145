#include "native/output/alsa_devices.h"
#include "native/output/pipewire_registry.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

namespace vemra::output {

namespace {

namespace fs = std::filesystem;

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Card ids are letters, digits and underscores (the kernel keeps them so); an index is digits.
bool valid_card(const std::string& s) {
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// The bus the card's device sits on: the last part of its sysfs "subsystem" link.
std::string sysfs_subsystem(const AlsaRoots& roots, int card_index) {
  std::error_code ec;
  const fs::path link = fs::path(roots.sys) / ("card" + std::to_string(card_index)) / "device" / "subsystem";
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

bool is_hdmi(const std::string& pcm_name) {
  return contains_nocase(pcm_name, "hdmi") || contains_nocase(pcm_name, "displayport");
}

// ---- alsa-lib handles

struct CtlClose {
  void operator()(snd_ctl_t* c) const { snd_ctl_close(c); }
};
struct CardInfoFree {
  void operator()(snd_ctl_card_info_t* i) const { snd_ctl_card_info_free(i); }
};
struct PcmInfoFree {
  void operator()(snd_pcm_info_t* i) const { snd_pcm_info_free(i); }
};
using Ctl = std::unique_ptr<snd_ctl_t, CtlClose>;
using CardInfo = std::unique_ptr<snd_ctl_card_info_t, CardInfoFree>;
using PcmInfo = std::unique_ptr<snd_pcm_info_t, PcmInfoFree>;

Ctl open_ctl(int card_index) {
  snd_ctl_t* raw = nullptr;
  const std::string name = "hw:" + std::to_string(card_index);
  if (snd_ctl_open(&raw, name.c_str(), 0) < 0) return nullptr;
  return Ctl(raw);
}

CardInfo new_card_info() {
  snd_ctl_card_info_t* raw = nullptr;
  return snd_ctl_card_info_malloc(&raw) == 0 ? CardInfo(raw) : nullptr;
}

PcmInfo new_pcm_info() {
  snd_pcm_info_t* raw = nullptr;
  return snd_pcm_info_malloc(&raw) == 0 ? PcmInfo(raw) : nullptr;
}

void add_card_pcms(int card_index, std::vector<AlsaPlaybackPcm>& out) {
  Ctl ctl = open_ctl(card_index);
  CardInfo card = new_card_info();
  PcmInfo pcm = new_pcm_info();
  if (!ctl || !card || !pcm || snd_ctl_card_info(ctl.get(), card.get()) < 0) return;
  int device = -1;
  while (snd_ctl_pcm_next_device(ctl.get(), &device) == 0 && device >= 0) {
    snd_pcm_info_set_device(pcm.get(), static_cast<unsigned>(device));
    snd_pcm_info_set_subdevice(pcm.get(), 0);
    snd_pcm_info_set_stream(pcm.get(), SND_PCM_STREAM_PLAYBACK);
    if (snd_ctl_pcm_info(ctl.get(), pcm.get()) < 0) continue;  // capture only
    AlsaPlaybackPcm p;
    p.card_index = card_index;
    p.card_id = snd_ctl_card_info_get_id(card.get());
    p.card_name = snd_ctl_card_info_get_name(card.get());
    p.driver = snd_ctl_card_info_get_driver(card.get());
    p.longname = snd_ctl_card_info_get_longname(card.get());
    p.device = device;
    p.pcm_name = snd_pcm_info_get_name(pcm.get());
    out.push_back(std::move(p));
  }
}

}  // namespace

std::optional<AlsaPcmAddress> parse_alsa_uid(const std::string& uid) {
  const std::string prefix = kAlsaUidPrefix;
  if (uid.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string rest = uid.substr(prefix.size());
  const auto comma = rest.rfind(',');
  if (comma == std::string::npos) return std::nullopt;
  AlsaPcmAddress a;
  a.card = rest.substr(0, comma);
  const std::string dev = rest.substr(comma + 1);
  if (!valid_card(a.card) || !all_digits(dev) || dev.size() > 4) return std::nullopt;
  a.device = std::stoi(dev);
  return a;
}

std::string alsa_uid(const std::string& card_id, int device) {
  return kAlsaUidPrefix + card_id + "," + std::to_string(device);
}

std::string alsa_hw_pcm_name(const AlsaPcmAddress& address) {
  return "hw:" + address.card + "," + std::to_string(address.device);
}

std::string alsa_card_transport(const AlsaRoots& roots, const AlsaPlaybackPcm& pcm) {
  std::error_code ec;
  if (fs::exists(fs::path(roots.proc) / ("card" + std::to_string(pcm.card_index)) / "usbid", ec)) return "usb";
  const std::string bus = sysfs_subsystem(roots, pcm.card_index);
  if (bus == "usb") return "usb";
  if (bus == "pci" || bus == "platform" || bus == "hdaudio") return "builtin";
  if (pcm.driver == "USB-Audio" || pcm.longname.find(" at usb-") != std::string::npos) return "usb";
  // PCI cards name their memory address and interrupt ("... at 0xf7f10000 irq 32").
  if (pcm.longname.find(" at 0x") != std::string::npos) return "builtin";
  return "other";
}

std::vector<DeviceInfo> alsa_device_entries(const std::vector<AlsaPlaybackPcm>& pcms, const AlsaRoots& roots) {
  std::map<int, std::set<int>> per_card;  // distinct playback PCMs of each card
  for (const auto& p : pcms) per_card[p.card_index].insert(p.device);
  std::vector<DeviceInfo> out;
  std::set<std::string> seen;
  for (const auto& p : pcms) {
    if (p.card_id.empty()) continue;
    DeviceInfo d;
    d.uid = alsa_uid(p.card_id, p.device);
    if (!seen.insert(d.uid).second) continue;
    d.name = p.card_name.empty() ? p.card_id : p.card_name;
    if (per_card[p.card_index].size() > 1 && !p.pcm_name.empty()) d.name += ": " + p.pcm_name;
    d.transport = is_hdmi(p.pcm_name) ? "hdmi" : alsa_card_transport(roots, p);
    // Channels and rate are only known once the PCM is opened; the list does not open it.
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<AlsaPlaybackPcm> enumerate_alsa_playback_pcms() {
  std::vector<AlsaPlaybackPcm> out;
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) add_card_pcms(card, out);
  return out;
}

std::vector<DeviceInfo> list_alsa_devices() { return alsa_device_entries(enumerate_alsa_playback_pcms(), AlsaRoots{}); }

}  // namespace vemra::output
