// Asks the desktop's audio server for a sound card with the session bus's device reservation
// protocol (org.freedesktop.ReserveDevice1), and holds the reservation while we use the card.
//
// The reservation of ALSA card N is the bus name org.freedesktop.ReserveDevice1.Audio<N> with an
// object at /org/freedesktop/ReserveDevice1/Audio<N> answering RequestRelease(priority) and the
// properties ApplicationName, ApplicationDeviceName and Priority. Whoever owns the name uses the
// card. We ask for the name without queueing and allow replacement; when someone else owns it
// we ask them to release it (RequestRelease with our priority) and, when they agree, take the
// name over. While we hold it, an application with a higher priority may ask us in turn: we stop
// using the card first and then answer yes.
//
// Each reservation has its own private bus connection and a small thread that answers those
// requests, so nothing depends on a main loop running elsewhere. No real-time thread touches it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vemra::dop {

// Above the desktop audio server (WirePlumber reserves cards at -20), below applications that
// insist on a card (INT32_MAX).
inline constexpr int32_t kCardReservationPriority = 10;
inline constexpr const char* kReservationApplicationName = "Vemra Zivada Vud";

struct CardReservationRequest {
  int card_index = 0;
  std::string application_device_name;  // how we address the card, e.g. "hw:DAC,0"
  int32_t priority = kCardReservationPriority;
  std::string application_name = kReservationApplicationName;
  int release_timeout_ms = 5000;  // how long the current owner may take to let go
};

class CardReservation {
 public:
  // Runs on the reservation's thread when another application takes the card (it asked with a
  // higher priority, or took the name). It must stop using the card before it returns. At most
  // once per reservation.
  using Revoked = std::function<void()>;

  enum class Outcome {
    Acquired,      // the card is ours until the reservation is destroyed or revoked
    NoSessionBus,  // nobody to ask: the card may be used as it is
    Refused,       // the current owner keeps the card: do not open it
  };
  struct Result {
    Outcome outcome = Outcome::Refused;
    std::unique_ptr<CardReservation> reservation;  // set when acquired
    std::string owner;   // ApplicationName of the owner that refused, when it tells
    std::string detail;  // why it was refused or why there is no bus
  };

  static Result acquire(const CardReservationRequest& request, Revoked on_revoked);

  // Gives the name back (unless it was taken from us) and stops the thread. Never call it from
  // the Revoked callback.
  ~CardReservation();
  CardReservation(const CardReservation&) = delete;
  CardReservation& operator=(const CardReservation&) = delete;

  const std::string& bus_name() const;
  bool revoked() const;

  struct Impl;

 private:
  explicit CardReservation(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "org.freedesktop.ReserveDevice1.Audio<N>" and "/org/freedesktop/ReserveDevice1/Audio<N>".
std::string card_reservation_bus_name(int card_index);
std::string card_reservation_object_path(int card_index);

}  // namespace vemra::dop
