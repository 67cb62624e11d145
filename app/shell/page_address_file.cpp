#include "app/shell/page_address_file.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace vemra::app {

void write_page_address_file(const std::string& ipc_origin, const std::string& token) {
  const char* path = std::getenv("VEMRA_PAGE_ADDRESS_FILE");
  if (!path || !*path) return;
  // Never through a link or over an existing file: the token must not land anywhere else.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("vemra-player: page address file");
    return;
  }
  std::string text = nlohmann::json{{"origin", ipc_origin}, {"token", token}}.dump() + "\n";
  ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

}  // namespace vemra::app
