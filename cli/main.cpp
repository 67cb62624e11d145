#include <cstdio>
#include <string>
#include <vector>

#include "cli/qc_commands.h"
#include "native/spatial/binaural_spatial_renderer.h"
#include "vemra-engine/src/adm/object_renderer.h"

int main(int argc, char** argv) {
  using namespace vemra::qc;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  QcRequest request;
  try {
    request = parse_qc_args(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vemra-qc: %s\n%s\n", e.what(), kUsage);
    return 2;
  }
  vemra::spatial::install_binaural_renderer();
  vemra::adm::set_object_renderer(*vemra::adm::parse_renderer(request.renderer));
  switch (request.command) {
    case QcCommand::Info: return run_info(request);
    case QcCommand::Loudness: return run_loudness(request);
    case QcCommand::Render: return run_render(request);
    case QcCommand::Check: return run_check(request);
    case QcCommand::Help: std::printf("%s\n", usage_of(request.help_for)); return 0;
  }
  return 2;
}
