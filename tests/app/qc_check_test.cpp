// vemra-qc check end to end: real files through the real tool, verdicts and exit statuses.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/batch_runner.h"
#include "tests/support/test_support.h"

namespace vemra::qc {
namespace {

namespace fs = std::filesystem;
constexpr uint32_t kRate = 48000;

struct QcRun {
  int status;
  std::string out, err;
};

QcRun run_qc(const std::string& args, const fs::path& dir) {
  const fs::path err_file = dir / "stderr.txt";
  std::string cmd = std::string(VEMRA_BINARY_DIR) + "/bin/vemra-qc " + args + " 2>'" + err_file.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  const auto err = test::read_file(err_file);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, std::string(err.begin(), err.end())};
}

// A 1 kHz stereo tone whose peak is at `dbfs`: BS.1770 reads it as `dbfs` LUFS. `spike` puts one
// sample near full scale in the middle, which moves the true peak and not the loudness.
fs::path tone_file(const fs::path& path, double seconds, double dbfs, float spike = 0.0f) {
  const size_t frames = size_t(seconds * kRate);
  std::vector<float> x(frames * 2);
  const double amp = std::pow(10.0, dbfs / 20.0);
  for (size_t f = 0; f < frames; ++f) x[f * 2] = x[f * 2 + 1] = float(amp * std::sin(2 * M_PI * 1000.0 * double(f) / kRate));
  if (spike != 0.0f) x[frames] = spike;
  test::WavSpec spec;
  spec.bits = 32;
  spec.is_float = true;
  return test::write_wav(path, spec, x);
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(QcCheck, VerdictsAgainstTheTarget) {
  test::TempDir dir;
  struct Case {
    const char* name;
    fs::path file;
    const char* loudness;
    const char* true_peak;
    const char* verdict;
  };
  const std::vector<Case> cases = {
      {"on target", tone_file(dir / "pass.wav", 6, -23), "pass", "pass", "pass"},
      {"2.5 LU loud", tone_file(dir / "warn.wav", 6, -20.5), "warn", "pass", "warn"},
      {"5 LU loud", tone_file(dir / "fail.wav", 6, -18), "fail", "pass", "fail"},
      {"peak 0.3 dB over", tone_file(dir / "peak-warn.wav", 6, -23, 0.92f), "pass", "warn", "warn"},
      {"peak over by 0.9 dB", tone_file(dir / "peak-fail.wav", 6, -23, 0.99f), "pass", "fail", "fail"},
      {"digital silence", tone_file(dir / "silent.wav", 6, -INFINITY), "no data", "no data", "no data"},
  };
  for (const auto& c : cases) {
    const QcRun r = run_qc("check --target ebu " + q(c.file), dir.path());
    auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["target"]["id"], "ebu");
    const auto& f = doc["files"][0];
    EXPECT_EQ(f["path"], c.file.string()) << c.name;
    EXPECT_EQ(f["loudness_status"], c.loudness) << c.name;
    EXPECT_EQ(f["true_peak_status"], c.true_peak) << c.name;
    EXPECT_EQ(f["verdict"], c.verdict) << c.name;
    EXPECT_TRUE(f["truncated"].is_null()) << c.name;
    EXPECT_EQ(r.status, std::string(c.verdict) == "pass" ? 0 : 1) << c.name << r.err;
    if (std::string(c.verdict) == "warn") {
      EXPECT_EQ(run_qc("check --allow-warn --target ebu " + q(c.file), dir.path()).status, 0) << c.name;
    }
  }
  // The figures are there, the all-channel one included (equal to the bed's on stereo).
  const auto doc = nlohmann::json::parse(run_qc("check --target ebu " + q(dir / "pass.wav"), dir.path()).out);
  const auto& figures = doc["files"][0]["figures"];
  EXPECT_NEAR(figures["integrated"].get<double>(), -23, 0.1);
  EXPECT_NEAR(figures["integrated_all_channels"].get<double>(), figures["integrated"].get<double>(), 1e-6);
}

TEST(QcCheck, TruncatedMissingAndBadUsage) {
  test::TempDir dir;
  // Cut short in transfer: the header still declares the whole programme.
  const fs::path cut = tone_file(dir / "cut.wav", 6, -23);
  const auto declared = fs::file_size(cut);
  fs::resize_file(cut, declared - 2 * 4 * kRate);  // the last second is gone
  const fs::path good = tone_file(dir / "good.wav", 6, -23);

  QcRun r = run_qc("check --target ebu " + q(cut) + " " + q(good), dir.path());
  EXPECT_EQ(r.status, 1);
  auto doc = nlohmann::json::parse(r.out);
  const auto& t = doc["files"][0]["truncated"];
  EXPECT_EQ(t["frames_declared"], 6 * kRate);
  EXPECT_EQ(t["frames_found"], 5 * kRate);
  EXPECT_EQ(doc["files"][0]["verdict"], "fail");
  EXPECT_EQ(doc["files"][1]["verdict"], "pass");

  // loudness measures what is there and says what is missing.
  r = run_qc("loudness " + q(cut), dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("288000"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("240000"), std::string::npos) << r.err;

  // A file that cannot be read is reported and the others are still measured.
  const fs::path missing = dir / "missing.wav";
  r = run_qc("check --target ebu " + q(good) + " " + q(missing) + " --out " + q(dir / "report.json"), dir.path());
  EXPECT_EQ(r.status, 3);
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["files"][0]["verdict"], "pass");
  EXPECT_EQ(doc["files"][1]["verdict"], "no data");
  EXPECT_NE(doc["files"][1]["error"].get<std::string>().find("No such file or directory"), std::string::npos);
  const auto written = test::read_file(dir / "report.json");
  EXPECT_EQ(nlohmann::json::parse(std::string(written.begin(), written.end())), doc);

  for (const char* command : {"info ", "loudness "}) {
    r = run_qc(command + q(missing), dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << command << r.err;
  }

  r = run_qc("check --target netflix " + q(good), dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown target netflix"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

TEST(QcCheck, SeveralFilesInParallelKeepTheirOrder) {
  test::TempDir dir;
  std::vector<fs::path> files;
  std::string args;
  for (int i = 0; i < 5; ++i) {
    files.push_back(tone_file(dir / ("f" + std::to_string(i) + ".wav"), 2 + i, -30 + 2 * i));
    args += " " + q(files.back());
  }
  const QcRun r = run_qc("loudness --jobs 3" + args, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(doc[i]["path"], files[i].string());
    EXPECT_NEAR(doc[i]["loudness"]["integrated"].get<double>(), -30 + 2.0 * double(i), 0.1);
  }
}

TEST(QcCheck, ProgressLineText) {
  EXPECT_EQ(progress_text(0, 8, "a.wav", std::nullopt), "[0/8] a.wav");
  EXPECT_EQ(progress_text(3, 8, "b.wav", 65.4), "[3/8] b.wav · 1:05 left");
  EXPECT_EQ(progress_text(7, 8, "c.wav", -2.0), "[7/8] c.wav · 0:00 left");
  EXPECT_EQ(progress_text(1, 2, "d.wav", NAN), "[1/2] d.wav");
}

}  // namespace
}  // namespace vemra::qc
