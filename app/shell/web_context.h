// One WebKit context for every window: the page's own scheme (vemra://app/) serving the embedded
// files, so the page keeps one origin across launches, and website data (local storage) kept in
// the application's data folder.
#pragma once
#include <filesystem>
#include <string>

#include <webkit2/webkit2.h>

#include "app/ipc/embedded_assets.h"

namespace vemra::app {

inline constexpr const char* kAppScheme = "vemra";
inline constexpr const char* kAppOrigin = "vemra://app";

class WebContext {
 public:
  // `data_dir` and `cache_dir` hold the web view's storage; `csp` is sent with every page file.
  WebContext(const EmbeddedAssets& assets, std::string csp, const std::filesystem::path& data_dir,
             const std::filesystem::path& cache_dir);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_; }
  // A web view on this context whose pages learn, before their own scripts run, that they are in
  // the desktop window and where the IPC host listens.
  GtkWidget* new_page_view(const std::string& ipc_origin) const;

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  const EmbeddedAssets& assets_;
  std::string csp_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace vemra::app

namespace vemra::app {

struct WebViewFolders {
  std::filesystem::path data;   // <app data folder>/webview
  std::filesystem::path cache;  // $XDG_CACHE_HOME (or ~/.cache)/com.corvane.vemra.player.pro/webview
};

// The app data folder must exist (the setup step made sure of it).
WebViewFolders webview_folders();

}  // namespace vemra::app
