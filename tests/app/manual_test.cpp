#include "app/shell/manual.h"

#include <fstream>

#include <glib.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace vemra::app {
namespace {

using test::TempDir;

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string decoded(const std::string& base64) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &size);
  std::string out(reinterpret_cast<char*>(bytes), size);
  g_free(bytes);
  return out;
}

TEST(Manual, OnlyTheEightLanguagesPassAndAllElseIsEnglish) {
  for (const char* known : {"en", "ja", "ko", "de", "fr", "es", "zh-Hans", "zh-Hant"}) EXPECT_EQ(manual_language(known), known);
  for (const char* other : {"zh-TW", "EN", "", "zh-hans", "de-DE", "../en", "en "}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(manual_language(other), "en");
  }
}

TEST(Manual, ReadsTheTextWholeAsBase64OrNamesThePathAndReason) {
  TempDir dir;
  const std::string text = "# Handbuch\n\nÜbersicht – mit \"Anführungszeichen\" und 'Apostroph'.\n";
  write(dir / "de.md", text);
  write(dir / "en.md", "# Manual\n");

  ManualText de = read_manual(dir.path(), "de");
  ASSERT_TRUE(de.ok) << de.error;
  EXPECT_EQ(decoded(de.base64), text);
  EXPECT_EQ(de.viewer, dir / "viewer.html");

  ManualText fallback = read_manual(dir.path(), "zh-TW");
  ASSERT_TRUE(fallback.ok);
  EXPECT_EQ(fallback.lang, "en");
  EXPECT_EQ(decoded(fallback.base64), "# Manual\n");

  ManualText missing = read_manual(dir.path(), "fr");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "failed to read " + (dir / "fr.md").string() + ": No such file or directory");
}

TEST(Manual, RenderScriptIsTheFixedCallAndTheBrowserPageRunsItBeforeTheViewer) {
  EXPECT_EQ(manual_render_script("IyBNYW51YWwK", "ja"),
            "window.addEventListener('DOMContentLoaded',function(){renderBase64Markdown('IyBNYW51YWwK',"
            "{product:'vemra-player-pro',lang:'ja',title:'VEMRA Zivada Vud Manual'});});");

  TempDir dir;
  write(dir / "en.md", "# Manual\n");
  write(dir / "viewer.html", "<html><head><title>M</title><script>function renderBase64Markdown(){}</script></head></html>");
  ManualText manual = read_manual(dir.path(), "en");
  std::string page = manual_page_html(manual);
  size_t ours = page.find("renderBase64Markdown('");
  size_t viewer = page.find("<script>function renderBase64Markdown");
  ASSERT_NE(ours, std::string::npos);
  ASSERT_NE(viewer, std::string::npos);
  EXPECT_LT(ours, viewer);

  std::filesystem::remove(dir / "viewer.html");
  EXPECT_THROW(manual_page_html(manual), std::runtime_error);
}

}  // namespace
}  // namespace vemra::app
