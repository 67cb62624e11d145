#include "app/crash/panic_hook.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <typeinfo>
#include <unistd.h>

#include "app/datafolder/file_io.h"
#include "app/datafolder/utc_text.h"

namespace vemra::app {
namespace {

constexpr char kPanicHeader[] = "VEMRA Zivada Vud panic at ";

struct FatalSignal {
  int number;
  const char* name;
  const char* meaning;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGFPE, "SIGFPE", "Floating point exception"},
    {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGABRT, "SIGABRT", "Aborted"},
};

// Everything the signal handler touches is set up before the handlers are installed.
char g_panic_path[4096];
std::atomic<bool> g_installed{false};
std::atomic<bool> g_recorded{false};  // the terminate handler already wrote this panic
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[sizeof kFatalSignals / sizeof kFatalSignals[0]];
alignas(16) char g_alt_stack[64 * 1024];

// A fixed buffer text builder for the signal path.
struct SafeText {
  char data[640];
  size_t size = 0;
  void add(const char* s) {
    while (*s && size + 1 < sizeof data) data[size++] = *s++;
  }
  void add_hex(uintptr_t v) {
    char digits[2 * sizeof v];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v);
    add("0x");
    while (n > 0 && size + 1 < sizeof data) data[size++] = digits[--n];
  }
};

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void write_panic_file_signal_safe(const SafeText& text) {
  if (!g_panic_path[0]) return;
  int fd = ::open(g_panic_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  write_all(fd, text.data, text.size);
  ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  size_t slot = 0;
  while (kFatalSignals[slot].number != sig) ++slot;

  if (!g_recorded.exchange(true)) {
    SafeText text;
    char stamp[kUtcTimestampSize];
    format_utc_timestamp(utc_seconds_now(), stamp);
    text.add(kPanicHeader);
    text.add(stamp);
    text.add("\nfatal signal ");
    text.add(kFatalSignals[slot].name);
    text.add(" (");
    text.add(kFatalSignals[slot].meaning);
    text.add(")");
    if (info && sig != SIGABRT) {
      text.add(" at address ");
      text.add_hex(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    text.add("\n");
    write_panic_file_signal_safe(text);
    write_all(STDERR_FILENO, text.data, text.size);
  }

  // Hand the signal to whatever was there before; the default action ends the process once this
  // handler returns (the signal stays blocked until then).
  struct sigaction previous = g_previous_actions[slot];
  if (previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  sigaction(sig, &previous, nullptr);
  raise(sig);
  errno = saved_errno;
}

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string describe_terminate() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "std::terminate called without an active exception";
  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string description = "uncaught exception of type " + (type ? demangled(type->name()) : std::string("?"));
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    description += ": ";
    description += e.what();
  } catch (...) {
  }
  return description;
}

void on_terminate() {
  if (!g_recorded.exchange(true)) {
    const std::string text = panic_text(utc_timestamp_now(), describe_terminate());
    if (g_panic_path[0]) (void)write_whole_file(g_panic_path, text);
  }
  // The previous handler prints the exception to standard error as usual, then aborts.
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string panic_text(const std::string& timestamp, const std::string& description) {
  return kPanicHeader + timestamp + "\n" + description + "\n";
}

void install_panic_hook(const std::filesystem::path& panic_file) {
  const std::string path = panic_file.string();
  if (path.size() < sizeof g_panic_path) {
    std::memcpy(g_panic_path, path.c_str(), path.size() + 1);
  } else {
    g_panic_path[0] = '\0';
  }
  if (g_installed.exchange(true)) return;

  g_previous_terminate = std::set_terminate(on_terminate);

  // Its own stack lets the handler run after a stack overflow on this thread.
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);

  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kFatalSignals[i].number, &action, &g_previous_actions[i]);
  }
}

}  // namespace vemra::app
