// The card reservation against a private session bus, with a small service in the test playing
// the audio server that holds the card.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <thread>

#include "tests/support/test_support.h"
#include "vemra-engine/src/dop_player/card_reservation.h"

extern char** environ;

namespace vemra::dop {
namespace {

using namespace std::chrono_literals;

constexpr guint32 kAllowReplacement = 0x1, kReplaceExisting = 0x2, kDoNotQueue = 0x4;
constexpr guint32 kPrimaryOwner = 1, kExists = 3;

template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// A dbus-daemon of our own, listening in a private folder.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string socket = (dir_ / "bus").string();
    address_ = "unix:path=" + socket;
    const std::string listen = "--address=" + address_;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The socket file appears before the daemon listens on it: wait until a client gets through.
    if (pid_ > 0) ready_ = eventually([&] { return std::filesystem::exists(socket) && accepts_clients(); });
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0 && ready_; }
  const std::string& address() const { return address_; }

 private:
  bool accepts_clients() const {
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!c) return false;
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return true;
  }

  test::TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

GVariant* call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply_type) {
  return g_dbus_connection_call_sync(c, dest, path, iface, method, args, G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
}

// The other side: an application that holds (or wants) card 0, on its own connection and thread.
class CardOwner {
 public:
  CardOwner(const std::string& address, bool answer, bool serves_object = true) : answer_(answer) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    g_main_context_push_thread_default(context_);
    if (serves_object) {
      node_ = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.ReserveDevice1'>"
          "<method name='RequestRelease'><arg type='i' direction='in'/><arg type='b' direction='out'/></method>"
          "<property name='ApplicationName' type='s' access='read'/>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {&CardOwner::on_call, &CardOwner::on_property, nullptr, {}};
      g_dbus_connection_register_object(connection_, path_, node_->interfaces[0], &vtable, this, nullptr, nullptr);
    }
    g_dbus_connection_signal_subscribe(connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameLost",
                                       "/org/freedesktop/DBus", name_, G_DBUS_SIGNAL_FLAGS_NONE, &CardOwner::on_lost,
                                       this, nullptr);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      while (!stop_) g_main_context_iteration(context_, TRUE);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~CardOwner() {
    stop_ = true;
    g_main_context_wakeup(context_);
    if (thread_.joinable()) thread_.join();
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (node_) g_dbus_node_info_unref(node_);
    g_main_context_unref(context_);
  }
  bool connected() const { return connection_ != nullptr; }

  guint32 request_name(guint32 flags) {
    GVariant* r = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "RequestName", g_variant_new("(su)", name_, flags), "(u)");
    guint32 answer = 0;
    if (r) {
      g_variant_get(r, "(u)", &answer);
      g_variant_unref(r);
    }
    return answer;
  }
  // Who owns the card's name now: "" for no one, "us" for this service, else another connection.
  std::string owner() {
    GVariant* r = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetNameOwner", g_variant_new("(s)", name_), "(s)");
    if (!r) return "";
    const gchar* unique = nullptr;
    g_variant_get(r, "(&s)", &unique);
    std::string out = g_strcmp0(unique, g_dbus_connection_get_unique_name(connection_)) == 0 ? "us" : unique;
    g_variant_unref(r);
    return out;
  }
  // As an application that wants the card: asks whoever holds it.
  std::optional<bool> request_release(gint32 priority) {
    GVariant* r = call(connection_, name_, path_, "org.freedesktop.ReserveDevice1", "RequestRelease",
                       g_variant_new("(i)", priority), "(b)");
    if (!r) return std::nullopt;
    gboolean b = FALSE;
    g_variant_get(r, "(b)", &b);
    g_variant_unref(r);
    return b != FALSE;
  }
  GVariant* holder_property(const char* property) {
    GVariant* r = call(connection_, name_, path_, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.freedesktop.ReserveDevice1", property), "(v)");
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }

  std::atomic<gint32> asked_priority{INT_MIN};
  std::atomic<bool> lost{false};

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<CardOwner*>(data);
    gint32 priority = 0;
    g_variant_get(params, "(i)", &priority);
    self->asked_priority = priority;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->answer_ ? TRUE : FALSE));
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer) {
    return g_variant_new_string("Test Audio Server");
  }
  static void on_lost(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
    static_cast<CardOwner*>(data)->lost = true;
  }

  const char* name_ = "org.freedesktop.ReserveDevice1.Audio0";
  const char* path_ = "/org/freedesktop/ReserveDevice1/Audio0";
  bool answer_;
  GMainContext* context_ = g_main_context_new();
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class CardReservationTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.running()) GTEST_SKIP() << "dbus-daemon could not be started";
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  static CardReservationRequest card0() {
    CardReservationRequest r;
    r.card_index = 0;
    r.application_device_name = "hw:DAC,0";
    r.release_timeout_ms = 3000;
    return r;
  }

  PrivateBus bus_;
  std::optional<std::string> saved_;
};

TEST_F(CardReservationTest, TheServerReleasesTheCardAndGetsItBackWhenWeStop) {
  CardOwner server(bus_.address(), /*answer=*/true);
  ASSERT_TRUE(server.connected());
  ASSERT_EQ(server.request_name(kDoNotQueue | kAllowReplacement), kPrimaryOwner);

  std::atomic<int> revoked{0};
  auto r = CardReservation::acquire(card0(), [&] { ++revoked; });
  ASSERT_EQ(r.outcome, CardReservation::Outcome::Acquired) << r.detail;
  ASSERT_TRUE(r.reservation);
  EXPECT_EQ(r.reservation->bus_name(), "org.freedesktop.ReserveDevice1.Audio0");
  EXPECT_EQ(server.asked_priority.load(), kCardReservationPriority);
  EXPECT_TRUE(eventually([&] { return server.lost.load(); }));
  const std::string holder = server.owner();
  EXPECT_NE(holder, "");
  EXPECT_NE(holder, "us");

  // What we tell others about ourselves.
  GVariant* app = server.holder_property("ApplicationName");
  GVariant* dev = server.holder_property("ApplicationDeviceName");
  GVariant* prio = server.holder_property("Priority");
  ASSERT_TRUE(app && dev && prio);
  EXPECT_STREQ(g_variant_get_string(app, nullptr), "Vemra Zivada Vud");
  EXPECT_STREQ(g_variant_get_string(dev, nullptr), "hw:DAC,0");
  EXPECT_EQ(g_variant_get_int32(prio), kCardReservationPriority);
  g_variant_unref(app);
  g_variant_unref(dev);
  g_variant_unref(prio);

  r.reservation.reset();  // playback stops: the card goes back
  EXPECT_EQ(server.owner(), "");
  EXPECT_EQ(server.request_name(kDoNotQueue | kAllowReplacement), kPrimaryOwner);
  EXPECT_EQ(revoked.load(), 0);  // giving it back ourselves is no revocation
}

TEST_F(CardReservationTest, AServerThatKeepsTheCardIsNamedAndKeepsIt) {
  CardOwner server(bus_.address(), /*answer=*/false);
  ASSERT_EQ(server.request_name(kDoNotQueue | kAllowReplacement), kPrimaryOwner);
  auto r = CardReservation::acquire(card0(), [] {});
  EXPECT_EQ(r.outcome, CardReservation::Outcome::Refused);
  EXPECT_FALSE(r.reservation);
  EXPECT_EQ(r.owner, "Test Audio Server");
  EXPECT_EQ(r.detail, "it refused");
  EXPECT_EQ(server.owner(), "us");
  EXPECT_FALSE(server.lost.load());
}

TEST_F(CardReservationTest, AnOwnerWithoutTheReleaseMethodKeepsTheCard) {
  CardOwner server(bus_.address(), true, /*serves_object=*/false);
  ASSERT_EQ(server.request_name(kDoNotQueue | kAllowReplacement), kPrimaryOwner);
  auto r = CardReservation::acquire(card0(), [] {});
  EXPECT_EQ(r.outcome, CardReservation::Outcome::Refused);
  EXPECT_EQ(r.owner, "");
  EXPECT_EQ(r.detail.rfind("it did not answer the release request: ", 0), 0u) << r.detail;
  EXPECT_EQ(server.owner(), "us");
}

TEST_F(CardReservationTest, WeLetGoOnlyForAHigherPriorityAndBeforeSayingYes) {
  CardOwner other(bus_.address(), true);
  std::atomic<int> revoked{0};
  auto r = CardReservation::acquire(card0(), [&] { ++revoked; });
  ASSERT_EQ(r.outcome, CardReservation::Outcome::Acquired) << r.detail;  // nobody held it
  EXPECT_EQ(other.asked_priority.load(), INT_MIN);                       // so nobody was asked

  EXPECT_EQ(other.request_release(-20), false);
  EXPECT_EQ(other.request_release(kCardReservationPriority), false);
  EXPECT_EQ(revoked.load(), 0);
  EXPECT_FALSE(r.reservation->revoked());
  ASSERT_EQ(other.request_release(100), true);
  EXPECT_EQ(revoked.load(), 1);  // already let go when the answer came
  EXPECT_TRUE(r.reservation->revoked());
  EXPECT_EQ(other.request_release(100), true);  // asking again: still free, not let go twice
  EXPECT_EQ(revoked.load(), 1);

  EXPECT_EQ(other.request_name(kDoNotQueue | kAllowReplacement | kReplaceExisting), kPrimaryOwner);
  r.reservation.reset();
  EXPECT_EQ(other.owner(), "us");  // we do not take back what we gave away
  EXPECT_EQ(revoked.load(), 1);
}

TEST_F(CardReservationTest, ACardTakenWithoutAskingIsLetGoOnce) {
  CardOwner other(bus_.address(), true);
  std::atomic<int> revoked{0};
  auto r = CardReservation::acquire(card0(), [&] { ++revoked; });
  ASSERT_EQ(r.outcome, CardReservation::Outcome::Acquired) << r.detail;
  // We allowed replacement, so the name can be taken straight away.
  EXPECT_EQ(other.request_name(kDoNotQueue | kReplaceExisting), kPrimaryOwner);
  EXPECT_TRUE(eventually([&] { return revoked.load() == 1; }));
  EXPECT_TRUE(r.reservation->revoked());
  r.reservation.reset();
  EXPECT_EQ(revoked.load(), 1);
  EXPECT_EQ(other.owner(), "us");
}

TEST_F(CardReservationTest, TheHighestPriorityCannotBeReplaced) {
  auto request = card0();
  request.priority = INT32_MAX;
  auto r = CardReservation::acquire(request, [] {});
  ASSERT_EQ(r.outcome, CardReservation::Outcome::Acquired) << r.detail;
  CardOwner other(bus_.address(), true);
  EXPECT_EQ(other.request_name(kDoNotQueue | kReplaceExisting), kExists);
  EXPECT_EQ(other.request_release(INT32_MAX), false);
}

// PipeWire's own reservation tool holding the card, as the audio server does.
class PwReserve {
 public:
  PwReserve(int32_t priority) {
    const std::string p = std::to_string(priority);
    const char* argv[] = {"pw-reserve", "-n", "Audio0", "-a", "Other Player", "-p", p.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "pw-reserve", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PwReserve() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST_F(CardReservationTest, PipeWiresReservationToolLetsGoToAHigherPriorityOnly) {
  CardOwner watcher(bus_.address(), true, false);
  {
    PwReserve holder(0);
    if (!holder.started()) GTEST_SKIP() << "pw-reserve not installed";
    ASSERT_TRUE(eventually([&] { return watcher.owner() != ""; }));
    auto r = CardReservation::acquire(card0(), [] {});
    ASSERT_EQ(r.outcome, CardReservation::Outcome::Acquired) << r.owner << ": " << r.detail;
    r.reservation.reset();
  }
  PwReserve holder(1000);
  ASSERT_TRUE(eventually([&] { return watcher.owner() != ""; }));
  auto r = CardReservation::acquire(card0(), [] {});
  EXPECT_EQ(r.outcome, CardReservation::Outcome::Refused);
  EXPECT_EQ(r.owner, "Other Player") << r.detail;
}

TEST(CardReservationWithoutBus, NoSessionBusMeansNobodyToAsk) {
  test::TempDir runtime;
  const char* saved_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string a = saved_address ? saved_address : "", rt = saved_runtime ? saved_runtime : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  CardReservationRequest request;
  auto none = CardReservation::acquire(request, [] {});
  EXPECT_EQ(none.outcome, CardReservation::Outcome::NoSessionBus);
  setenv("DBUS_SESSION_BUS_ADDRESS", "autolaunch:", 1);  // would start a bus: not for this
  EXPECT_EQ(CardReservation::acquire(request, [] {}).outcome, CardReservation::Outcome::NoSessionBus);
  // A configured bus that is not there.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime / "gone").string()).c_str(), 1);
  auto gone = CardReservation::acquire(request, [] {});
  EXPECT_EQ(gone.outcome, CardReservation::Outcome::NoSessionBus);
  EXPECT_EQ(gone.detail.rfind("session bus unreachable: ", 0), 0u) << gone.detail;
  if (saved_address) setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
  else unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (saved_runtime) setenv("XDG_RUNTIME_DIR", rt.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace vemra::dop
