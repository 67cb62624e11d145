// ALSA hardware playback devices: their uids, what the kernel says about each card, and the
// entries they add to the device list.
//
// Uid form: "alsa:hw:<card id>,<device>", e.g. "alsa:hw:DAC,0". The card id (the kernel's short
// name, /proc/asound/cardN/id) stays the same when cards are plugged in another order; the card
// index does not. A card index ("alsa:hw:1,0") is accepted as well.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "native/output/output_unit.h"

namespace vemra::output {

inline constexpr const char* kAlsaUidPrefix = "alsa:hw:";

struct AlsaPcmAddress {
  std::string card;  // card id or index
  int device = 0;
};

// The address in an "alsa:hw:CARD,DEV" uid; none for any other uid.
std::optional<AlsaPcmAddress> parse_alsa_uid(const std::string& uid);
std::string alsa_uid(const std::string& card_id, int device);
// The ALSA PCM name that opens the address without any plugin: "hw:CARD,DEV".
std::string alsa_hw_pcm_name(const AlsaPcmAddress& address);

// Where the kernel describes cards; tests point these at a folder of their own.
struct AlsaRoots {
  std::string proc = "/proc/asound";
  std::string sys = "/sys/class/sound";
};

// One playback PCM of a card, as alsa-lib reports it.
struct AlsaPlaybackPcm {
  int card_index = -1;
  std::string card_id;
  std::string card_name;
  std::string driver;
  std::string longname;
  int device = 0;
  std::string pcm_name;  // e.g. "USB Audio", "HDMI 0"
};

// The card's bus: "usb" when the kernel lists a USB id for it or its device sits on the USB
// bus, "builtin" for PCI and on-board (platform) cards, otherwise what the driver tells.
std::string alsa_card_transport(const AlsaRoots& roots, const AlsaPlaybackPcm& pcm);

// Device-list entries for the PCMs: uid from the card id, the card's name (with the PCM's name
// when the card has more than one playback PCM), transport per card, HDMI outputs as "hdmi".
std::vector<DeviceInfo> alsa_device_entries(const std::vector<AlsaPlaybackPcm>& pcms, const AlsaRoots& roots);

// Every playback PCM of every card alsa-lib can open; empty without sound cards.
std::vector<AlsaPlaybackPcm> enumerate_alsa_playback_pcms();

// The list entries of the hardware present now.
std::vector<DeviceInfo> list_alsa_devices();

}  // namespace vemra::output
