#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "native/output/alsa_devices.h"
#include "native/output/output_unit.h"
#include "tests/support/test_support.h"

using namespace vemra::output;
using vemra::test::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(AlsaUid, ParsesOnlyTheHardwareForm) {
  struct Case {
    const char* uid;
    bool ok;
    const char* card;
    int device;
  };
  const Case cases[] = {
      {"alsa:hw:DAC,0", true, "DAC", 0},
      {"alsa:hw:1,3", true, "1", 3},  // a card index is accepted too
      {"alsa:hw:U192k_1,12", true, "U192k_1", 12},
      {"alsa:hw:DAC", false, "", 0},
      {"alsa:hw:,0", false, "", 0},
      {"alsa:hw:DAC,", false, "", 0},
      {"alsa:hw:DAC,x", false, "", 0},
      {"alsa:hw:DAC,-1", false, "", 0},
      {"alsa:hw:D/A,0", false, "", 0},
      {"alsa:hw:DAC,0,0", false, "", 0},
      {"hw:DAC,0", false, "", 0},
      {"alsa_output.usb-DAC-00.analog-stereo", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    auto a = parse_alsa_uid(c.uid);
    ASSERT_EQ(a.has_value(), c.ok) << c.uid;
    if (!a) continue;
    EXPECT_EQ(a->card, c.card) << c.uid;
    EXPECT_EQ(a->device, c.device) << c.uid;
    EXPECT_EQ(alsa_uid(a->card, a->device), c.uid);
  }
  EXPECT_EQ(alsa_hw_pcm_name(*parse_alsa_uid("alsa:hw:DAC,2")), "hw:DAC,2");
}

// A /proc/asound and /sys/class/sound as the kernel lays them out, for the cards of the test.
class AlsaCards : public testing::Test {
 protected:
  void SetUp() override {
    roots_.proc = (dir_ / "proc").string();
    roots_.sys = (dir_ / "sys").string();
    fs::create_directories(dir_ / "bus" / "pci");
    fs::create_directories(dir_ / "bus" / "usb");
    fs::create_directories(dir_ / "bus" / "platform");
  }
  void usb_id(int card) {
    fs::create_directories(fs::path(roots_.proc) / card_dir(card));
    vemra::test::write_file(fs::path(roots_.proc) / card_dir(card) / "usbid", {'0', 'a', '1', '2', ':', '1', '\n'});
  }
  void bus(int card, const std::string& name) {
    const fs::path device = fs::path(roots_.sys) / card_dir(card) / "device";
    fs::create_directories(device);
    fs::create_directory_symlink(dir_ / "bus" / name, device / "subsystem");
  }
  static std::string card_dir(int card) { return "card" + std::to_string(card); }
  static AlsaPlaybackPcm pcm(int card, const std::string& id, const std::string& name, const std::string& driver,
                             const std::string& longname, int device, const std::string& pcm_name) {
    AlsaPlaybackPcm p;
    p.card_index = card;
    p.card_id = id;
    p.card_name = name;
    p.driver = driver;
    p.longname = longname;
    p.device = device;
    p.pcm_name = pcm_name;
    return p;
  }

  TempDir dir_;
  AlsaRoots roots_;
};

TEST_F(AlsaCards, EntriesCarryNameAndTransportOfTheirCard) {
  bus(0, "pci");
  usb_id(1);
  bus(3, "platform");
  bus(5, "usb");
  const std::vector<AlsaPlaybackPcm> pcms = {
      pcm(0, "PCH", "HDA Intel PCH", "HDA-Intel", "HDA Intel PCH at 0xf7f10000 irq 32", 0, "ALC3232 Analog"),
      pcm(0, "PCH", "HDA Intel PCH", "HDA-Intel", "HDA Intel PCH at 0xf7f10000 irq 32", 3, "HDMI 0"),
      pcm(1, "DAC", "USB DAC", "USB-Audio", "Example USB DAC at usb-0000:00:14.0-2, high speed", 0, "USB Audio"),
      // Nothing under /proc or /sys for these two: the driver and long name tell.
      pcm(2, "Pro", "Pro Interface", "USB-Audio", "Example Pro at usb-0000:00:14.0-3, high speed", 0, "USB Audio"),
      pcm(4, "Card", "Some Card", "Other", "Some Card at 0xfe000000 irq 17", 0, "Out"),
      pcm(3, "sndrpihifiberry", "snd_rpi_hifiberry_dac", "snd_rpi_hifiber", "snd_rpi_hifiberry_dac", 0, "HiFi"),
      // The kernel puts this interface on the USB bus, whatever its driver says.
      pcm(5, "Dock", "Dock Audio", "Dock", "Dock Audio", 0, "Out"),
      pcm(6, "Dummy", "Dummy", "Dummy", "Dummy 1", 0, "Dummy PCM"),
      pcm(1, "DAC", "USB DAC", "USB-Audio", "Example USB DAC at usb-0000:00:14.0-2, high speed", 0, "USB Audio"),
      pcm(7, "", "No Id", "X", "X", 0, "Out"),
  };
  struct Want {
    const char* uid;
    const char* name;
    const char* transport;
  };
  const Want want[] = {
      {"alsa:hw:PCH,0", "HDA Intel PCH: ALC3232 Analog", "builtin"},
      {"alsa:hw:PCH,3", "HDA Intel PCH: HDMI 0", "hdmi"},
      {"alsa:hw:DAC,0", "USB DAC", "usb"},
      {"alsa:hw:Pro,0", "Pro Interface", "usb"},
      {"alsa:hw:Card,0", "Some Card", "builtin"},
      {"alsa:hw:sndrpihifiberry,0", "snd_rpi_hifiberry_dac", "builtin"},
      {"alsa:hw:Dock,0", "Dock Audio", "usb"},
      {"alsa:hw:Dummy,0", "Dummy", "other"},
  };
  const auto entries = alsa_device_entries(pcms, roots_);
  ASSERT_EQ(entries.size(), std::size(want));  // the repeated PCM once, the card without an id not at all
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].uid, want[i].uid);
    EXPECT_EQ(entries[i].name, want[i].name);
    EXPECT_EQ(entries[i].transport, want[i].transport) << entries[i].uid;
    EXPECT_FALSE(entries[i].is_default);
  }
}

TEST(AlsaCardList, ListsWhatTheKernelHas) {
  const auto devices = list_alsa_devices();
  // Without sound devices (containers, CI) the list is empty, and listing still works.
  if (!fs::exists("/dev/snd")) {
    EXPECT_TRUE(devices.empty());
  }
  for (const DeviceInfo& d : devices) {
    EXPECT_TRUE(parse_alsa_uid(d.uid)) << d.uid;
    EXPECT_FALSE(d.name.empty());
  }
}

DeviceInfo entry(const std::string& uid, bool is_default = false) {
  return DeviceInfo{uid, uid + " name", "usb", is_default, 2, 48000};
}

std::vector<std::string> uids(const std::vector<DeviceInfo>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.uid);
  return out;
}

std::string default_uid(const std::vector<DeviceInfo>& list) {
  std::string out;
  for (const auto& d : list)
    if (d.is_default) out += (out.empty() ? "" : "+") + d.uid;
  return out;
}

TEST(DeviceListMerge, HardwareJoinsTheServerSinksOnceAndNeverAsDefault) {
  using V = std::vector<std::string>;
  // The server's default stays; hardware entries follow the built-in devices, each uid once.
  auto list = merge_device_list({entry("sink-a"), entry("sink-b", true)},
                                {entry("alsa:hw:DAC,0", true), entry("sink-a"), entry("alsa:hw:DAC,0"),
                                 entry("vemra-virtual"), entry("alsa:hw:PCH,0")},
                                true);
  EXPECT_EQ(uids(list), (V{"sink-a", "sink-b", "vemra-virtual", "vemra-capture", "alsa:hw:DAC,0", "alsa:hw:PCH,0"}));
  EXPECT_EQ(default_uid(list), "sink-b");
  EXPECT_EQ(list[0].name, "sink-a name");  // the server's entry wins over a hardware one of the same uid

  // No default from the server: its first sink. Two defaults: the first.
  EXPECT_EQ(default_uid(merge_device_list({entry("a"), entry("b")}, {}, false)), "a");
  EXPECT_EQ(default_uid(merge_device_list({entry("a"), entry("b", true), entry("c", true)}, {}, false)), "b");

  // No server: the Virtual device plays by default, not the hardware.
  list = merge_device_list({}, {entry("alsa:hw:DAC,0", true)}, false);
  EXPECT_EQ(uids(list), (V{"vemra-virtual", "alsa:hw:DAC,0"}));
  EXPECT_EQ(default_uid(list), "vemra-virtual");
}

TEST(DeviceListMerge, TheLiveListHasUniqueUids) {
  std::set<std::string> seen;
  for (const DeviceInfo& d : list_output_devices()) EXPECT_TRUE(seen.insert(d.uid).second) << d.uid;
}

}  // namespace
