// The desktop window end to end: the real program on the session's X server.
#include <signal.h>
#include <sys/wait.h>

#include <gtk/gtk.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/ipc/command_registry.h"
#include "tests/desktop/desktop_session.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/support/test_support.h"

namespace vemra::test {
namespace {

using app::Json;

constexpr const char* kMainTitle = "VEMRA Zivada Vud";
constexpr const char* kManualTitle = "VEMRA Zivada Vud Manual";

fs::path screenshot_dir() { return fs::path(VEMRA_BINARY_DIR) / "screenshots"; }

// A short stereo WAV the page can open.
fs::path write_test_wav(const fs::path& dir) {
  WavSpec spec;
  spec.channels = 2;
  spec.bits = 24;
  return write_wav(dir / "take one.wav", spec, sine(48000 * 2, 2, 48000, 440, 0.25, 480));
}

// A page on the event socket plus the calls a page makes, driven on this thread's context.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "no X display: run inside tools/xvfb-session.sh (./dev test)";
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
  }
  void TearDown() override {
    page_.reset();
    if (context_) {
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    }
  }

  void listen(const DesktopPlayer& player) {
    page_ = std::make_unique<EventsPage>(context_);
    ASSERT_TRUE(page_->connect(player.port(), "token=" + player.token())) << page_->error;
  }

  // The first event named `name` after `from` received messages; its payload.
  std::optional<Json> wait_event(const std::string& name, size_t from = 0) {
    std::optional<Json> found;
    pump_until(context_, [&] {
      for (size_t i = from; i < page_->received.size(); ++i) {
        Json message = Json::parse(page_->received[i], nullptr, false);
        if (message.is_object() && message.value("event", "") == name) {
          found = message["payload"];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  HttpReply call(const DesktopPlayer& player, const std::string& command, const Json& args = Json::object()) {
    return http_post(player.port(), "/ipc/" + command, args.dump(), {player.token(), std::nullopt});
  }

  GMainContext* context_ = nullptr;
  std::unique_ptr<EventsPage> page_;
};

// Pixels of the default theme's accent red in a region (the open note editor's border).
size_t accent_pixels(GdkPixbuf* image, int x0, int y0, int x1, int y1) {
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  size_t count = 0;
  for (int y = y0; y < std::min(y1, gdk_pixbuf_get_height(image)); ++y)
    for (int x = x0; x < std::min(x1, gdk_pixbuf_get_width(image)); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] > 230 && p[1] < 110 && p[2] < 100) ++count;
    }
  return count;
}

// The page is drawn once many colours show below the menu bar (a blank view has one or two).
GdkPixbuf* wait_for_drawn_page(const std::string& window) {
  for (int attempt = 0; attempt < 600; ++attempt) {  // a cold start on a busy machine takes a while
    GdkPixbuf* image = capture(window);
    if (image && distinct_colours(image, 0, 40, gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image) - 40) > 40)
      return image;
    if (image) g_object_unref(image);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

TEST_F(DesktopTest, WindowOpensAtItsSizeShowsThePageAndTheCommandLineFileReachesIt) {
  TempDir home;
  fs::path wav = write_test_wav(home.path());
  DesktopPlayer player(home.path(), {wav.string()});
  ASSERT_TRUE(player.wait_for_address()) << player.stderr_text();
  listen(player);

  auto windows = wait_for_windows(kMainTitle);
  ASSERT_EQ(windows.size(), 1u) << player.stderr_text();
  WindowGeometry size = geometry(windows[0]);
  EXPECT_EQ(size.width, 1500);
  EXPECT_EQ(size.height, 940);

  // The page took the file from the command line and loaded it through the IPC host.
  auto loaded = wait_event("vemra://track-loaded");
  ASSERT_TRUE(loaded) << player.stderr_text();
  EXPECT_EQ((*loaded)["path"], wav.string());
  EXPECT_EQ(Json::parse(call(player, "app_launch_files").body), Json::array());

  GdkPixbuf* drawn = wait_for_drawn_page(windows[0]);
  ASSERT_NE(drawn, nullptr) << "the page never drew";
  g_object_unref(drawn);
  // The page shows the file: its waveform fills the timeline card in the accent colour.
  GdkPixbuf* shot = nullptr;
  for (int attempt = 0; attempt < 120; ++attempt) {
    if (shot) g_object_unref(shot);
    shot = capture(windows[0]);
    if (accent_pixels(shot, 30, 700, 970, 830) > 5000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_GT(accent_pixels(shot, 30, 700, 970, 830), 5000u) << "the waveform of the file never showed";
  save_png(shot, screenshot_dir() / "desktop-window.png");
  g_object_unref(shot);
}

TEST_F(DesktopTest, MenuShortcutsReachThePageAndCtrlOOpensTheFileDialog) {
  TempDir home;
  DesktopPlayer player(home.path());
  ASSERT_TRUE(player.wait_for_address()) << player.stderr_text();
  listen(player);
  auto windows = wait_for_windows(kMainTitle);
  ASSERT_EQ(windows.size(), 1u);
  GdkPixbuf* drawn = wait_for_drawn_page(windows[0]);
  ASSERT_NE(drawn, nullptr);
  g_object_unref(drawn);
  const std::string main = windows[0];

  struct Shortcut {
    const char* keys;
    const char* event;
  };
  for (const Shortcut& s : {Shortcut{"ctrl+comma", "menu:settings"}, Shortcut{"Escape", nullptr},
                            Shortcut{"shift+ctrl+w", "menu:closefile"}, Shortcut{"ctrl+z", "menu:undo"},
                            Shortcut{"shift+ctrl+z", "menu:redo"}, Shortcut{"alt+h h", "menu:help"},
                            Shortcut{"Escape", nullptr}}) {
    SCOPED_TRACE(s.keys);
    size_t before = page_->received.size();
    send_keys(main, s.keys);
    if (s.event) {
      EXPECT_TRUE(wait_event(s.event, before));
    }
  }

  size_t before = page_->received.size();
  send_keys(main, "ctrl+o");
  EXPECT_TRUE(wait_event("menu:open", before));
  auto dialogs = wait_for_windows("Open");
  ASSERT_EQ(dialogs.size(), 1u) << "Ctrl+O showed no file dialog";
  send_keys(dialogs[0], "Escape");
  EXPECT_EQ(wait_for_windows("Open", 0).size(), 0u);
  EXPECT_TRUE(find_windows("Open").empty()) << "Escape left the file dialog open";

  // Help ▸ Manual: the page asks for the manual window.
  before = page_->received.size();
  send_keys(main, "alt+h m");
  EXPECT_TRUE(wait_event("menu:manual", before));
  auto manual = wait_for_windows(kManualTitle);
  ASSERT_EQ(manual.size(), 1u);
  WindowGeometry size = geometry(manual[0]);
  EXPECT_EQ(size.width, 820);
  EXPECT_EQ(size.height, 720);
  GdkPixbuf* shot = wait_for_drawn_page(manual[0]);
  ASSERT_NE(shot, nullptr) << "the manual never drew";
  save_png(shot, screenshot_dir() / "manual-window.png");
  g_object_unref(shot);
}

// An installation whose manual folder holds only English: the program finds its manuals beside
// its own bin/ folder, so a copy of the program in a private tree sees only those.
TEST_F(DesktopTest, OpenManualFallsBackToEnglishKeepsOneWindowAndReportsAMissingText) {
  TempDir home;
  TempDir prefix;
  fs::create_directories(prefix / "bin");
  fs::path manuals = prefix.path() / "share" / "vemra-zivada-vud" / "manual";
  fs::create_directories(manuals);
  const fs::path built = fs::path(VEMRA_BINARY_DIR) / "share" / "vemra-zivada-vud" / "manual";
  fs::copy_file(built / "en.md", manuals / "en.md");
  fs::copy_file(built / "viewer.html", manuals / "viewer.html");
  fs::copy_file(fs::path(VEMRA_BINARY_DIR) / "bin" / "vemra-player", prefix / "bin" / "vemra-player");

  DesktopPlayer player(home.path(), {}, {}, prefix / "bin" / "vemra-player");
  ASSERT_TRUE(player.wait_for_address()) << player.stderr_text();
  ASSERT_EQ(wait_for_windows(kMainTitle).size(), 1u);

  HttpReply missing = call(player, "open_manual", {{"lang", "fr"}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(Json::parse(missing.body),
            Json("failed to read " + (manuals / "fr.md").string() + ": No such file or directory"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(find_windows(kManualTitle).empty()) << "a failed open left a window behind";

  for (const char* lang : {"zh-TW", "en", "EN", ""}) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(call(player, "open_manual", {{"lang", lang}}).status, 200);
    EXPECT_EQ(wait_for_windows(kManualTitle, 1).size(), 1u);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(find_windows(kManualTitle).size(), 1u);
}

// Commands that wait on a dialog answer when it closes; the test plays the user.
TEST_F(DesktopTest, DialogsAnswerWhenClosedAndPageWindowsOpenCloseAndResize) {
  TempDir home;
  DesktopPlayer player(home.path());
  ASSERT_TRUE(player.wait_for_address()) << player.stderr_text();
  auto windows = wait_for_windows(kMainTitle);
  ASSERT_EQ(windows.size(), 1u);

  struct Answered {
    const char* command;
    const char* title;  // of the dialog
    const char* keys;
    Json answer;
  };
  for (const Answered& c : {Answered{"dialog_confirm", "Leave?", "Return", Json(true)},
                            Answered{"dialog_confirm", "Leave?", "Escape", Json(false)},
                            Answered{"dialog_message", "Exported", "Return", Json()},
                            Answered{"dialog_save", "Save", "Escape", Json()}}) {
    SCOPED_TRACE(std::string(c.command) + " " + c.keys);
    auto reply = std::async(std::launch::async, [&] {
      return call(player, c.command, {{"text", "Sure?"}, {"title", c.title}, {"suggestedName", "notes.csv"}});
    });
    auto dialogs = wait_for_windows(c.title);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "answered before the user did";
    send_keys(dialogs[0], c.keys);
    HttpReply answered = reply.get();
    EXPECT_EQ(answered.status, 200) << answered.body;
    EXPECT_EQ(Json::parse(answered.body), c.answer);
  }

  // The print dialog of the window; closing it answers.
  auto printed = std::async(std::launch::async, [&] { return call(player, "window_print"); });
  auto print_dialog = wait_for_windows("Print");
  ASSERT_EQ(print_dialog.size(), 1u);
  send_keys(print_dialog[0], "Escape");
  EXPECT_EQ(printed.get().status, 200);

  EXPECT_EQ(call(player, "open_url", {{"url", "file:///etc/passwd"}}).status, 400);
  EXPECT_EQ(call(player, "window_set_size", {{"preset", "huge"}}).status, 400);
  EXPECT_EQ(call(player, "window_open", {{"label", "main"}}).status, 400);

  EXPECT_EQ(call(player, "window_set_size", {{"preset", "large"}}).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  WindowGeometry large = geometry(windows[0]);
  EXPECT_EQ(large.width, 1800);
  EXPECT_EQ(large.height, 1080);
  EXPECT_EQ(call(player, "window_set_size", {{"preset", "default"}}).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(geometry(windows[0]).width, 1500);

  // The visualizer button toggles its window; the report window opens and closes on request.
  const char* visualizer = "VEMRA — Object Visualizer";
  EXPECT_EQ(call(player, "window_open", {{"label", "visualizer"}}).status, 200);
  auto opened = wait_for_windows(visualizer);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(geometry(opened[0]).width, 920);
  EXPECT_EQ(call(player, "window_open", {{"label", "visualizer"}}).status, 200);
  EXPECT_TRUE(wait_for_windows(visualizer, 0).empty());
  EXPECT_TRUE(find_windows(visualizer).empty());

  const char* report = "VEMRA — Mix Review Report";
  EXPECT_EQ(call(player, "window_open", {{"label", "pdf-report"}}).status, 200);
  EXPECT_EQ(wait_for_windows(report).size(), 1u);
  EXPECT_EQ(call(player, "window_close", {{"label", "pdf-report"}}).status, 200);
  EXPECT_TRUE(wait_for_windows(report, 0).empty());
  EXPECT_TRUE(find_windows(report).empty());
}

// A window of this test process that offers `targets` when dragged, like a file manager would.
class DragSource {
 public:
  DragSource(const std::vector<std::string>& uris, bool as_files) : uris_(uris) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window_), 200, 200);
    gtk_window_move(GTK_WINDOW(window_), 1650, 100);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), area);
    GtkTargetEntry entry{const_cast<gchar*>(as_files ? "text/uri-list" : "text/plain"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                                           guint, gpointer self) {
                       auto* source = static_cast<DragSource*>(self);
                       std::vector<gchar*> list;
                       for (auto& u : source->uris_) list.push_back(const_cast<gchar*>(u.c_str()));
                       list.push_back(nullptr);
                       if (!gtk_selection_data_set_uris(data, list.data())) {
                         std::string text = source->uris_.empty() ? "" : source->uris_[0];
                         gtk_selection_data_set_text(data, text.c_str(), -1);
                       }
                     }),
                     this);
    gtk_widget_show_all(window_);
  }
  ~DragSource() { gtk_widget_destroy(window_); }

  // Drags from this window to screen position (x, y) with the pointer, keeping GTK running.
  void drag_to(int x, int y) {
    pump(std::chrono::milliseconds(500));
    std::string moves = "xdotool mousemove 1700 150 sleep 0.3 mousedown 1 sleep 0.2";
    for (int step = 1; step <= 10; ++step)
      moves += " mousemove " + std::to_string(1700 + (x - 1700) * step / 10) + " " +
               std::to_string(150 + (y - 150) * step / 10) + " sleep 0.1";
    moves += " sleep 0.5 mouseup 1";
    auto done = std::async(std::launch::async, [moves] { return run_output(moves); });
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
    pump(std::chrono::milliseconds(1000));
  }

 private:
  static void pump(std::chrono::milliseconds length) {
    auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::vector<std::string> uris_;
  GtkWidget* window_;
};

TEST_F(DesktopTest, DroppedFilesReachThePageWithTheirPathsAndOtherDropsDoNot) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TempDir home;
  fs::path wav = write_test_wav(home.path());
  DesktopPlayer player(home.path());
  ASSERT_TRUE(player.wait_for_address()) << player.stderr_text();
  listen(player);
  auto windows = wait_for_windows(kMainTitle);
  ASSERT_EQ(windows.size(), 1u);
  GdkPixbuf* drawn = wait_for_drawn_page(windows[0]);
  ASSERT_NE(drawn, nullptr);
  g_object_unref(drawn);

  // Text dragged in is not a file drop: the page hears nothing of it.
  {
    DragSource text({"just some words"}, false);
    text.drag_to(500, 800);
  }
  for (const auto& message : page_->received) EXPECT_EQ(message.find("\"drop:"), std::string::npos) << message;

  // A file onto the timeline card: the page sees where it is and opens it there.
  gchar* uri = g_filename_to_uri(wav.c_str(), nullptr, nullptr);
  DragSource file({uri}, true);
  g_free(uri);
  size_t before = page_->received.size();
  file.drag_to(500, 800);
  auto entered = wait_event("drop:enter", before);
  ASSERT_TRUE(entered);
  EXPECT_EQ((*entered)["paths"], Json::array({wav.string()}));
  auto dropped = wait_event("drop:drop", before);
  ASSERT_TRUE(dropped);
  EXPECT_EQ((*dropped)["paths"], Json::array({wav.string()}));
  EXPECT_GT((*dropped)["y"].get<int>(), 600);  // page coordinates: below the menu bar, inside the card
  auto loaded = wait_event("vemra://track-loaded", before);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["path"], wav.string());
}

std::vector<std::string> stored_note_bodies(const fs::path& db_path) {
  std::vector<std::string> bodies;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT body FROM notes ORDER BY id", -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW)
        bodies.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      sqlite3_finalize(stmt);
    }
  }
  sqlite3_close(db);
  return bodies;
}

TEST_F(DesktopTest, NoteTypedJustBeforeCtrlQIsStoredWhenTheProgramHasEnded) {
  TempDir home;
  fs::path wav = write_test_wav(home.path());
  DesktopPlayer player(home.path(), {wav.string()});
  ASSERT_TRUE(player.wait_for_address()) << player.stderr_text();
  listen(player);
  auto windows = wait_for_windows(kMainTitle);
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(wait_event("vemra://track-loaded"));

  // N makes a point note once the page shows the file (its waveform); the note's editor opens
  // with the accent border.
  auto look = [&](int x0, int y0, int x1, int y1, size_t enough) {
    for (int attempt = 0; attempt < 120; ++attempt) {
      GdkPixbuf* shot = capture(windows[0]);
      bool seen = shot && accent_pixels(shot, x0, y0, x1, y1) > enough;
      if (shot) g_object_unref(shot);
      if (seen) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  };
  ASSERT_TRUE(look(30, 700, 970, 830, 5000)) << "the page never showed the file";
  send_keys(windows[0], "n");
  bool editing = look(1010, 330, 1480, 520, 1000);
  ASSERT_TRUE(editing) << "no note editor opened";
  // Ctrl+Q 80 ms after the last key: far inside the page's save delay (350 ms), so only the quit
  // handshake can have stored the note.
  run_output("xdotool type --delay 5 'kept on quit' && sleep 0.08 && xdotool key --clearmodifiers ctrl+q");
  auto status = player.wait_exit();
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  auto bodies = stored_note_bodies(home.path() / "data" / "com.corvane.vemra.player.pro" / "vemra-player-pro-notes.db");
  // One note, with what the page had received of the text when the quit came (a page lagging
  // behind the keyboard has not seen the last keys yet).
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_FALSE(bodies[0].empty());
  EXPECT_EQ(std::string("kept on quit").rfind(bodies[0], 0), 0u) << bodies[0];
}

// Share of differing pixels between two images in rows [top, bottom), columns [0, width).
double differing(GdkPixbuf* a, GdkPixbuf* b, int top, int bottom, int width) {
  width = std::min({width, gdk_pixbuf_get_width(a), gdk_pixbuf_get_width(b)});
  const int channels = gdk_pixbuf_get_n_channels(a);
  size_t differ = 0, total = 0;
  for (int y = top; y < bottom; ++y) {
    const guchar* ra = gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
    const guchar* rb = gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
    for (int x = 0; x < width; ++x, ++total)
      if (std::memcmp(ra + x * channels, rb + x * channels, 3) != 0) ++differ;
  }
  return total ? double(differ) / double(total) : 1.0;
}

// The window once its top bar stops changing (a busy page applies a setting late), with the
// pointer parked where it highlights nothing.
GdkPixbuf* settled(const std::string& window) {
  run_output("xdotool mousemove --window " + window + " 5 930");
  GdkPixbuf* last = capture(window);
  int unchanged = 0;  // seconds
  for (int attempt = 0; attempt < 40 && unchanged < 3; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    GdkPixbuf* now = capture(window);
    unchanged = differing(last, now, 30, 90, 1500) == 0.0 ? unchanged + 1 : 0;
    g_object_unref(last);
    last = now;
  }
  return last;
}

// Picks another entry of a <select> through its popup: click, then arrow keys.
void pick_other_option(const std::string& window, int x, int y) {
  run_output("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (const char* key : {"Down", "Down", "Return"}) {
    run_output(std::string("xdotool key ") + key);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

TEST_F(DesktopTest, ThemeAndLanguageOutliveARestart) {
  TempDir home;
  GdkPixbuf* chosen = nullptr;
  GdkPixbuf* fresh = nullptr;
  {
    DesktopPlayer first(home.path());
    ASSERT_TRUE(first.wait_for_address()) << first.stderr_text();
    auto windows = wait_for_windows(kMainTitle);
    ASSERT_EQ(windows.size(), 1u);
    GdkPixbuf* drawn = wait_for_drawn_page(windows[0]);
    ASSERT_NE(drawn, nullptr);
    g_object_unref(drawn);
    fresh = settled(windows[0]);

    pick_other_option(windows[0], 1330, 48);  // the top bar's theme pill
    GdkPixbuf* themed = settled(windows[0]);
    send_keys(windows[0], "ctrl+comma");  // Settings ▸ Appearance ▸ Language
    // The dialog covers the middle of the window once it is up.
    bool dialog = false;
    for (int attempt = 0; attempt < 80 && !dialog; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      GdkPixbuf* now = capture(windows[0]);
      dialog = differing(themed, now, 250, 700, 1100) > 0.3;
      g_object_unref(now);
    }
    g_object_unref(themed);
    ASSERT_TRUE(dialog) << "the settings dialog did not open";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pick_other_option(windows[0], 1024, 266);
    g_object_unref(settled(windows[0]));
    send_keys(windows[0], "Escape");
    chosen = settled(windows[0]);
    save_png(chosen, screenshot_dir() / "desktop-window-chosen.png");
    // The left of the top bar: brand, file name and Load button (accent colour and words).
    EXPECT_GT(differing(fresh, chosen, 30, 90, 700), 0.02) << "neither theme nor language changed";

    send_keys(windows[0], "ctrl+q");
    auto status = first.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
  DesktopPlayer second(home.path());
  ASSERT_TRUE(second.wait_for_address()) << second.stderr_text();
  auto windows = wait_for_windows(kMainTitle);
  ASSERT_EQ(windows.size(), 1u);
  GdkPixbuf* drawn = wait_for_drawn_page(windows[0]);
  ASSERT_NE(drawn, nullptr);
  g_object_unref(drawn);
  // The stored settings apply as the page starts; give a busy machine time to draw them.
  GdkPixbuf* again = settled(windows[0]);
  for (int attempt = 0; attempt < 30 && differing(chosen, again, 30, 90, 700) >= 0.005; ++attempt) {
    g_object_unref(again);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    again = capture(windows[0]);
  }
  EXPECT_LT(differing(chosen, again, 30, 90, 700), 0.005) << "the restarted window does not look as it was left";
  save_png(again, screenshot_dir() / "desktop-window-restarted.png");
  for (GdkPixbuf* p : {fresh, chosen, again}) g_object_unref(p);
}

TEST_F(DesktopTest, FatalStartShowsItsDialogUntilDismissed) {
  TempDir home;
  // The data folder's parent is a plain file: the folder cannot exist.
  std::ofstream(home / "blocked") << "x";
  DesktopPlayer player(home.path(), {}, {{"XDG_DATA_HOME", (home / "blocked").string()}});
  auto dialogs = wait_for_windows("VEMRA Zivada Vud failed to start / VEMRA Zivada Vud 無法啟動");
  ASSERT_EQ(dialogs.size(), 1u) << player.stderr_text();
  EXPECT_FALSE(player.wait_exit(std::chrono::seconds(1))) << "the program ended before the dialog was dismissed";
  send_keys(dialogs[0], "Return");
  auto status = player.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
  std::ifstream log(home / "state" / "VemraPlayerPro" / "startup-error.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("[CRASH1 startup error]\n", 0), 0u) << text;
}

}  // namespace

// Without a display the same failure goes to standard error; no dialog waits for anyone.
TEST(DesktopFatalStart, WithoutADisplayTheMessageGoesToStandardError) {
  TempDir home;
  std::ofstream(home / "blocked") << "x";
  DesktopPlayer player(home.path(), {}, {{"XDG_DATA_HOME", (home / "blocked").string()}, {"DISPLAY", ""}});
  auto status = player.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
  std::string err = player.stderr_text();
  EXPECT_NE(err.find("VEMRA Zivada Vud failed to start / VEMRA Zivada Vud 無法啟動"), std::string::npos) << err;
  EXPECT_NE(err.find("Reason / 原因："), std::string::npos) << err;
}

}  // namespace vemra::test
