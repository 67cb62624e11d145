#include <algorithm>
#include "cli/qc_options.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace vemra::qc {
namespace {

TEST(QcOptions, ParsesEachCommand) {
  QcRequest info = parse_qc_args({"info", "master.wav"});
  EXPECT_EQ(info.command, QcCommand::Info);
  EXPECT_EQ(info.file(), "master.wav");
  EXPECT_EQ(parse_qc_args({"loudness", "m.wav"}).command, QcCommand::Loudness);

  QcRequest plain = parse_qc_args({"render", "in.wav", "--out", "out.wav"});
  EXPECT_EQ(plain.command, QcCommand::Render);
  EXPECT_EQ(plain.out, "out.wav");
  EXPECT_EQ(plain.mode, 0);
  EXPECT_EQ(plain.trim_db, 0.0);
  EXPECT_TRUE(plain.limiter);

  QcRequest full = parse_qc_args({"render", "--mode", "3", "--trim", "-4.5", "--no-limiter", "--out", "o.wav", "in.wav"});
  EXPECT_EQ(full.file(), "in.wav");
  EXPECT_EQ(full.mode, 3);
  EXPECT_DOUBLE_EQ(full.trim_db, -4.5);
  EXPECT_FALSE(full.limiter);

  QcRequest turned = parse_qc_args({"render", "in.wav", "--out", "o.wav", "--mode", "2", "--yaw", "-30", "--pitch", "5"});
  EXPECT_DOUBLE_EQ(turned.yaw, -30.0);
  EXPECT_DOUBLE_EQ(turned.pitch, 5.0);
  EXPECT_DOUBLE_EQ(turned.roll, 0.0);
  EXPECT_EQ(parse_qc_args({"--help"}).command, QcCommand::Help);

  QcRequest several = parse_qc_args({"loudness", "a.wav", "b.wav", "--jobs", "3"});
  EXPECT_EQ(several.files, (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(several.jobs, 3u);

  QcRequest check = parse_qc_args({"check", "a.wav", "--target", "atmos-netflix", "b.wav", "--allow-warn", "--out", "r.json"});
  EXPECT_EQ(check.command, QcCommand::Check);
  EXPECT_EQ(check.files, (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(check.target, "atmos-netflix");
  EXPECT_TRUE(check.allow_warn);
  EXPECT_EQ(check.out, "r.json");
  EXPECT_EQ(check.jobs, 0u);  // one per core

  // Every command has its own help, whatever else is on the line.
  for (auto [args, command] : std::vector<std::pair<std::vector<std::string>, QcCommand>>{
           {{"info", "--help"}, QcCommand::Info},
           {{"loudness", "a.wav", "-h"}, QcCommand::Loudness},
           {{"render", "--help"}, QcCommand::Render},
           {{"check", "--help"}, QcCommand::Check},
           {{"help", "check"}, QcCommand::Check}}) {
    QcRequest help = parse_qc_args(args);
    EXPECT_EQ(help.command, QcCommand::Help);
    EXPECT_EQ(help.help_for, command);
    EXPECT_NE(std::string(usage_of(command)).find("usage: vemra-qc"), std::string::npos);
  }
}

TEST(QcOptions, RejectsBadUsage) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"play", "a.wav"},
           {"info"},
           {"info", "a.wav", "b.wav"},
           {"render", "a.wav", "b.wav", "--out", "o.wav"},
           {"loudness"},
           {"loudness", "a.wav", "--jobs", "0"},
           {"loudness", "a.wav", "--jobs", "many"},
           {"loudness", "a.wav", "--target", "ebu"},  // judging belongs to check
           {"check", "a.wav"},                         // no target
           {"check", "a.wav", "--target", "netflix"},  // not a target id
           {"check", "--target", "ebu"},
           {"check", "a.wav", "--target", "ebu", "--out", "a.wav"},  // never write over a master
           {"help", "play"},
           {"info", "a.wav", "--out", "x.wav"},  // options belong to render only
           {"render", "in.wav"},
           {"render", "in.wav", "--out"},
           {"render", "in.wav", "--out", ""},
           {"render", "in.wav", "--out", "o.wav", "--mode", "4"},
           {"render", "in.wav", "--out", "o.wav", "--mode", "01"},
           {"render", "in.wav", "--out", "o.wav", "--trim", "loud"},
           {"render", "in.wav", "--out", "o.wav", "--trim", "nan"},
           {"render", "in.wav", "--out", "o.wav", "--trim", "1e999"},
           {"render", "in.wav", "--out", "o.wav", "--frobnicate"},
           {"render", "in.wav", "--out", "in.wav"},  // never render over the master
           {"render", "in.wav", "--out", "o.wav", "--yaw", "30"},  // a head pose needs a binaural mode
           {"render", "in.wav", "--out", "o.wav", "--mode", "2", "--roll", "left"},
       }) {
    EXPECT_THROW(parse_qc_args(args), UsageError) << ::testing::PrintToString(args);
  }
}

struct QcRun {
  int status;
  std::string err;
};

QcRun run_qc(const std::string& args) {
  std::string cmd = std::string(VEMRA_BINARY_DIR) + "/bin/vemra-qc " + args + " 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string err;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) err.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(QcBinary, ExitStatusesAndMessages) {
  test::TempDir dir;
  std::string out = (dir / "out.wav").string();
  QcRun usage = run_qc("render in.wav");
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage: vemra-qc"), std::string::npos);

  const std::string missing = (dir / "missing.wav").string();
  QcRun render = run_qc("render " + missing + " --out " + out + " --mode 2");
  EXPECT_EQ(render.status, 1);
  EXPECT_EQ(std::count(render.err.begin(), render.err.end(), '\n'), 1) << render.err;
  EXPECT_FALSE(std::filesystem::exists(out));  // nothing written
  for (const char* command : {"info ", "loudness "}) {
    QcRun r = run_qc(command + missing);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err.rfind("vemra-qc: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(run_qc("--help").status, 0);
}

TEST(QcBinary, FailuresPartWayAreOneLineNamingTheFileAtFault) {
  test::TempDir dir;
  test::WavSpec spec;
  const std::string in = test::write_wav(dir / "in.wav", spec, test::sine(48000, 2, 48000, 440, 0.25)).string();
  const std::string no_folder = (dir / "no-such-folder" / "out.wav").string();
  struct Case {
    std::string args;
    std::string line;
  };
  std::vector<Case> cases = {
      {"render " + in + " --out /dev/full",
       "vemra-qc: /dev/full: the output file could not be written: No space left on device\n"},
      {"render " + in + " --out " + no_folder,
       "vemra-qc: " + no_folder + ": the output file could not be created: No such file or directory\n"},
  };
  const std::string cut = test::cut_short_m4a(dir / "cut.m4a", 4, 0.6).string();
  if (!cut.empty()) {
    cases.push_back({"render " + cut + " --out " + (dir / "o.wav").string(), "vemra-qc: " + cut + ": the file could not be read past "});
    cases.push_back({"loudness " + cut, "vemra-qc: " + cut + ": the file could not be read past "});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    QcRun r = run_qc(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.substr(0, c.line.size()), c.line);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

}  // namespace
}  // namespace vemra::qc
