// The read-only file tree compiled into the executable from web/ at build
// time: the switcher page. Shared read-only by every thread.
#pragma once

#include <string_view>
#include <vector>

namespace vt::server {

struct WebFile {
  std::string_view name;  // relative to web/, "/"-separated
  std::string_view data;
  // data is a gzip stream of the file rather than its bytes (the build
  // stores a file so when that is smaller).
  bool gzipped = false;
};

const std::vector<WebFile>& WebTree();

}  // namespace vt::server
