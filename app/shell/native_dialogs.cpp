#include "app/shell/native_dialogs.h"

#include <cctype>
#include <utility>

namespace vemra::app {
namespace {

// Matches the extension whatever its case: "*.wav" and "*.WAV" alike.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      continue;  // an extension is a plain word
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilterSpec>& filters) {
  for (const auto& spec : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.name.c_str());
    for (const auto& ext : spec.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

template <typename Done>
void run_native(GtkFileChooserNative* chooser, Done done) {
  using Callback = std::function<void(GtkFileChooserNative*, gint)>;
  auto* callback = new Callback(std::move(done));
  g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkFileChooserNative* c, gint response, gpointer d) {
                          (*static_cast<Callback*>(d))(c, response);
                          g_object_unref(c);  // ours since creation; the dialog is gone now
                        }),
                        callback, [](gpointer d, GClosure*) { delete static_cast<Callback*>(d); }, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

std::string take_path(GFile* file) {
  std::string out;
  if (char* path = g_file_get_path(file)) {
    out = path;
    g_free(path);
  }
  return out;
}

GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                          const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);  // Enter answers OK, Escape cancels
  return dialog;
}

void run_message(GtkWidget* dialog, std::function<void(gint)> done) {
  using Callback = std::function<void(gint)>;
  auto* callback = new Callback(std::move(done));
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          (*static_cast<Callback*>(data))(response);
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        callback, [](gpointer d, GClosure*) { delete static_cast<Callback*>(d); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace

void choose_files_to_open(GtkWindow* parent, bool multiple, const std::vector<FileFilterSpec>& filters,
                          std::function<void(std::optional<std::vector<std::string>>)> done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  add_filters(GTK_FILE_CHOOSER(chooser), filters);
  run_native(chooser, [done = std::move(done)](GtkFileChooserNative* c, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) return done(std::nullopt);
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(c));
    for (GSList* f = files; f; f = f->next) {
      std::string path = take_path(G_FILE(f->data));
      if (!path.empty()) paths.push_back(std::move(path));
    }
    g_slist_free_full(files, g_object_unref);
    done(std::move(paths));
  });
}

void choose_file_to_save(GtkWindow* parent, const std::string& suggested_name,
                         const std::vector<FileFilterSpec>& filters, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!suggested_name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_name.c_str());
  add_filters(GTK_FILE_CHOOSER(chooser), filters);
  run_native(chooser, [done = std::move(done)](GtkFileChooserNative* c, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) return done(std::nullopt);
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(c));
    std::string path = file ? take_path(file) : std::string();
    if (file) g_object_unref(file);
    if (path.empty()) return done(std::nullopt);
    done(std::move(path));
  });
}

void show_message(GtkWindow* parent, const std::string& title, const std::string& text, std::function<void()> done) {
  run_message(message_dialog(parent, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, title, text),
              [done = std::move(done)](gint) { done(); });
}

void ask_confirm(GtkWindow* parent, const std::string& title, const std::string& text, std::function<void(bool)> done) {
  run_message(message_dialog(parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, title, text),
              [done = std::move(done)](gint response) { done(response == GTK_RESPONSE_OK); });
}

}  // namespace vemra::app
