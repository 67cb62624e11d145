#include "vemra-engine/src/dop_player/card_reservation.h"

#include <gio/gio.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

namespace vemra::dop {

namespace {

constexpr const char* kInterface = "org.freedesktop.ReserveDevice1";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr int kBusCallTimeoutMs = 2000;
constexpr int kPropertyTimeoutMs = 1000;

// RequestName flags and answers of the message bus.
constexpr guint32 kAllowReplacement = 0x1;
constexpr guint32 kReplaceExisting = 0x2;
constexpr guint32 kDoNotQueue = 0x4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kExists = 3;
constexpr guint32 kAlreadyOwner = 4;

constexpr const char* kIntrospection =
    "<node>"
    " <interface name='org.freedesktop.ReserveDevice1'>"
    "  <method name='RequestRelease'>"
    "   <arg name='priority' type='i' direction='in'/>"
    "   <arg name='result' type='b' direction='out'/>"
    "  </method>"
    "  <property name='Priority' type='i' access='read'/>"
    "  <property name='ApplicationName' type='s' access='read'/>"
    "  <property name='ApplicationDeviceName' type='s' access='read'/>"
    " </interface>"
    "</node>";

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Context = std::unique_ptr<GMainContext, ContextUnref>;

GDBusInterfaceInfo* interface_info() {
  // Parsed once and kept for the process: registrations refer to it.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

// The session bus's address, without ever starting one (no autolaunch): none when there is no
// session bus to ask.
std::string session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
    const std::string address = env;
    return address.rfind("autolaunch:", 0) == 0 ? std::string() : address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  std::error_code ec;
  const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
  return std::filesystem::is_socket(socket, ec) ? "unix:path=" + socket.string() : std::string();
}

// Pushes a context as the thread's default for the scope: GDBus delivers method calls and
// signals of what is registered meanwhile to it.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* c) : c_(c) { g_main_context_push_thread_default(c_); }
  ~ThreadDefault() { g_main_context_pop_thread_default(c_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* c_;
};

std::string error_text(const GError* e) { return e && e->message ? e->message : "unknown error"; }

}  // namespace

struct CardReservation::Impl {
  CardReservationRequest request;
  std::string name;
  std::string path;
  Revoked on_revoked;
  Context context{g_main_context_new()};
  Connection connection;
  guint registration = 0;
  guint subscription = 0;
  std::atomic<bool> revoked{false};
  std::atomic<bool> releasing{false};
  std::atomic<bool> stop{false};
  std::thread thread;

  ~Impl() {
    releasing.store(true);
    if (connection) {
      if (!revoked.load()) {
        GError* raw = nullptr;
        Variant r(g_dbus_connection_call_sync(connection.get(), kBus, kBusPath, kBus, "ReleaseName",
                                              g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &raw));
        Error e(raw);
      }
      if (registration) g_dbus_connection_unregister_object(connection.get(), registration);
      if (subscription) g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
    }
    if (thread.joinable()) {
      stop.store(true);
      g_main_context_wakeup(context.get());
      thread.join();
    }
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  }

  // Another application takes the card: let go first, once.
  void give_up() {
    bool expected = false;
    if (!revoked.compare_exchange_strong(expected, true)) return;
    if (on_revoked) on_revoked();
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "RequestRelease") != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "Unknown method %s", method);
      return;
    }
    gint32 priority = 0;
    g_variant_get(parameters, "(i)", &priority);
    bool release = self->revoked.load();  // already given up: nothing left to keep
    if (!release && priority > self->request.priority && !self->releasing.load()) {
      self->give_up();  // the card is free before the caller hears yes
      release = true;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", release ? TRUE : FALSE));
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(property, "Priority") == 0) return g_variant_new_int32(self->request.priority);
    if (g_strcmp0(property, "ApplicationName") == 0) return g_variant_new_string(self->request.application_name.c_str());
    if (g_strcmp0(property, "ApplicationDeviceName") == 0)
      return g_variant_new_string(self->request.application_device_name.c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", property);
    return nullptr;
  }

  static void on_name_lost(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                           gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const gchar* lost = nullptr;
    g_variant_get(parameters, "(&s)", &lost);
    if (self->releasing.load() || g_strcmp0(lost, self->name.c_str()) != 0) return;
    self->give_up();  // replaced without asking
  }

  // RequestName; the bus's answer, or 0 with `why` set.
  guint32 request_name(guint32 flags, std::string& why) {
    GError* raw = nullptr;
    Variant r(g_dbus_connection_call_sync(connection.get(), kBus, kBusPath, kBus, "RequestName",
                                          g_variant_new("(su)", name.c_str(), flags), G_VARIANT_TYPE("(u)"),
                                          G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &raw));
    Error e(raw);
    if (!r) {
      why = "the bus refused the name: " + error_text(e.get());
      return 0;
    }
    guint32 answer = 0;
    g_variant_get(r.get(), "(u)", &answer);
    return answer;
  }

  std::string owner_application_name() {
    GError* raw = nullptr;
    Variant r(g_dbus_connection_call_sync(connection.get(), name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                          "Get", g_variant_new("(ss)", kInterface, "ApplicationName"),
                                          G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kPropertyTimeoutMs,
                                          nullptr, &raw));
    Error e(raw);
    if (!r) return {};
    GVariant* inner = nullptr;
    g_variant_get(r.get(), "(v)", &inner);
    Variant value(inner);
    return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(value.get(), nullptr)
                                                                            : std::string();
  }

  // Asks the owner to let go; true when it agreed.
  bool ask_owner_to_release(std::string& why) {
    GError* raw = nullptr;
    Variant r(g_dbus_connection_call_sync(connection.get(), name.c_str(), path.c_str(), kInterface, "RequestRelease",
                                          g_variant_new("(i)", request.priority), G_VARIANT_TYPE("(b)"),
                                          G_DBUS_CALL_FLAGS_NO_AUTO_START, request.release_timeout_ms, nullptr, &raw));
    Error e(raw);
    if (!r) {
      why = "it did not answer the release request: " + error_text(e.get());
      return false;
    }
    gboolean released = FALSE;
    g_variant_get(r.get(), "(b)", &released);
    if (!released) why = "it refused";
    return released;
  }

  void run() {
    ThreadDefault scope(context.get());
    while (!stop.load()) g_main_context_iteration(context.get(), TRUE);
  }
};

std::string card_reservation_bus_name(int card_index) {
  return "org.freedesktop.ReserveDevice1.Audio" + std::to_string(card_index);
}

std::string card_reservation_object_path(int card_index) {
  return "/org/freedesktop/ReserveDevice1/Audio" + std::to_string(card_index);
}

CardReservation::CardReservation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CardReservation::~CardReservation() = default;

const std::string& CardReservation::bus_name() const { return impl_->name; }
bool CardReservation::revoked() const { return impl_->revoked.load(); }

CardReservation::Result CardReservation::acquire(const CardReservationRequest& request, Revoked on_revoked) {
  Result result;
  const std::string address = session_bus_address();
  if (address.empty()) {
    result.outcome = Outcome::NoSessionBus;
    result.detail = "no session bus";
    return result;
  }
  auto impl = std::make_unique<Impl>();
  impl->request = request;
  impl->name = card_reservation_bus_name(request.card_index);
  impl->path = card_reservation_object_path(request.card_index);
  impl->on_revoked = std::move(on_revoked);
  {
    GError* raw = nullptr;
    impl->connection.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    Error e(raw);
    if (!impl->connection) {
      result.outcome = Outcome::NoSessionBus;
      result.detail = "session bus unreachable: " + error_text(e.get());
      return result;
    }
  }
  {
    // Answer requests for the card before we can own it.
    ThreadDefault scope(impl->context.get());
    static const GDBusInterfaceVTable vtable = {&Impl::on_method_call, &Impl::on_get_property, nullptr, {}};
    GError* raw = nullptr;
    GDBusInterfaceInfo* info = interface_info();
    impl->registration =
        info ? g_dbus_connection_register_object(impl->connection.get(), impl->path.c_str(), info, &vtable, impl.get(),
                                                 nullptr, &raw)
             : 0;
    Error e(raw);
    if (!impl->registration) {
      result.detail = "cannot answer release requests: " + error_text(e.get());
      return result;
    }
    impl->subscription = g_dbus_connection_signal_subscribe(
        impl->connection.get(), kBus, kBus, "NameLost", kBusPath, impl->name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
        &Impl::on_name_lost, impl.get(), nullptr);
  }

  // The highest priority never lets go, so it does not allow replacement.
  const guint32 base = kDoNotQueue | (request.priority == INT32_MAX ? 0 : kAllowReplacement);
  std::string why;
  guint32 answer = impl->request_name(base, why);
  if (answer == kExists) {
    result.owner = impl->owner_application_name();
    if (!impl->ask_owner_to_release(why)) {
      result.detail = why;
      return result;
    }
    answer = impl->request_name(base | kReplaceExisting, why);
    if (answer != kPrimaryOwner && answer != kAlreadyOwner && why.empty())
      why = "the card went to another application meanwhile";
  }
  if (answer != kPrimaryOwner && answer != kAlreadyOwner) {
    result.detail = why.empty() ? "the bus did not give us the name" : why;
    return result;
  }
  try {
    impl->thread = std::thread([p = impl.get()] { p->run(); });
  } catch (const std::system_error& e) {
    result.detail = std::string("cannot start the reservation thread: ") + e.what();
    return result;  // the name is given back as `impl` goes
  }
  result.outcome = Outcome::Acquired;
  result.owner.clear();
  result.reservation.reset(new CardReservation(std::move(impl)));
  return result;
}

}  // namespace vemra::dop
