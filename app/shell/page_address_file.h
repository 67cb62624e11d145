// For automation that drives the desktop window (the Xvfb tests): when VEMRA_PAGE_ADDRESS_FILE
// names a file that does not exist yet, the IPC address and token go into it, readable by the
// owner only. Browser mode prints the same on standard output.
#pragma once
#include <string>

namespace vemra::app {

void write_page_address_file(const std::string& ipc_origin, const std::string& token);

}  // namespace vemra::app
