// The commands the desktop window answers, and their browser-mode refusals.
#include "app/shell/desktop_shell.h"
#include "app/shell/native_dialogs.h"

namespace vemra::app {
namespace {

constexpr const char* kDesktopOnly[] = {"dialog_open",   "dialog_save",   "dialog_message", "dialog_confirm",
                                        "open_url",      "window_set_size", "window_open",  "window_close",
                                        "window_print",  "open_manual"};

constexpr const char* kDefaultTitle = "VEMRA Zivada Vud";

// [{name, extensions}] as the page sends it.
std::vector<FileFilterSpec> read_filters(const Args& args) {
  std::vector<FileFilterSpec> filters;
  const Json& given = args.json("filters");
  if (given.is_null()) return filters;
  if (!given.is_array()) throw CommandError("command " + args.command() + ": filters must be an array");
  for (const Json& f : given) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array())
      throw CommandError("command " + args.command() + ": each filter needs a name and extensions");
    FileFilterSpec spec{f["name"].get<std::string>(), {}};
    for (const Json& e : f["extensions"]) {
      if (!e.is_string()) throw CommandError("command " + args.command() + ": extensions must be texts");
      spec.extensions.push_back(e.get<std::string>());
    }
    filters.push_back(std::move(spec));
  }
  return filters;
}

std::string title_of(const Args& args) { return args.opt_text("title").value_or(kDefaultTitle); }

// A dialog shown for the page: a quit waiting on the page waits for the user too.
template <typename Answer>
auto tracked(QuitHandshake& quit, Answer answer) {
  quit.dialog_opened();
  return [&quit, answer = std::move(answer)](auto&&... result) {
    quit.dialog_closed();
    answer(std::forward<decltype(result)>(result)...);
  };
}

}  // namespace

void register_desktop_commands(CommandRegistry& registry, DesktopShell& shell) {
  const ArgSpec filters{"filters", ArgType::Array, true};

  registry.add_deferred("dialog_open", {{"multiple", ArgType::Boolean, true}, filters},
                        [&shell](const Args& a, DeferredReply reply) {
                          bool multiple = !a.json("multiple").is_null() && a.boolean("multiple");
                          auto filters = read_filters(a);
                          choose_files_to_open(shell.main_window(), multiple, filters,
                                               tracked(shell.quit(), [reply](std::optional<std::vector<std::string>> paths) {
                                                 reply.ok(paths ? Json(*paths) : Json());
                                               }));
                        });
  registry.add_deferred("dialog_save", {{"suggestedName", ArgType::Text, true}, filters},
                        [&shell](const Args& a, DeferredReply reply) {
                          auto filters = read_filters(a);
                          choose_file_to_save(shell.main_window(), a.opt_text("suggestedName").value_or(""), filters,
                                              tracked(shell.quit(), [reply](std::optional<std::string> path) {
                                                reply.ok(path ? Json(*path) : Json());
                                              }));
                        });
  registry.add_deferred("dialog_message", {{"text", ArgType::Text}, {"title", ArgType::Text, true}},
                        [&shell](const Args& a, DeferredReply reply) {
                          show_message(shell.main_window(), title_of(a), a.text("text"),
                                       tracked(shell.quit(), [reply] { reply.ok(Json()); }));
                        });
  registry.add_deferred("dialog_confirm", {{"text", ArgType::Text}, {"title", ArgType::Text, true}},
                        [&shell](const Args& a, DeferredReply reply) {
                          ask_confirm(shell.main_window(), title_of(a), a.text("text"),
                                      tracked(shell.quit(), [reply](bool yes) { reply.ok(Json(yes)); }));
                        });
  registry.add_deferred("window_print", {}, [&shell](const Args&, DeferredReply reply) {
    shell.print([reply](std::optional<std::string> error) {
      if (error) reply.fail(CommandError(*error));
      else reply.ok(Json());
    });
  });

  registry.add("open_url", {{"url", ArgType::Text}}, [&shell](const Args& a) {
    shell.open_url(a.text("url"));
    return Json();
  });
  registry.add("window_set_size", {{"preset", ArgType::Text}}, [&shell](const Args& a) {
    shell.set_main_size(a.text("preset"));
    return Json();
  });
  registry.add("window_open", {{"label", ArgType::Text}}, [&shell](const Args& a) {
    shell.open_page_window(a.text("label"));
    return Json();
  });
  registry.add("window_close", {{"label", ArgType::Text}}, [&shell](const Args& a) {
    shell.close_page_window(a.text("label"));
    return Json();
  });
  registry.add("open_manual", {{"lang", ArgType::Text, true}}, [&shell](const Args& a) {
    shell.open_manual(a.opt_text("lang").value_or(""));
    return Json();
  });
}

void register_browser_mode_commands(CommandRegistry& registry) {
  for (const char* name : kDesktopOnly) {
    registry.add(name, {}, [](const Args&) -> Json { throw CommandError("not available in browser mode"); });
  }
}

}  // namespace vemra::app
