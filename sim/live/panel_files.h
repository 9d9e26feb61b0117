// The panel's page, style and script, compiled into locksim from sim/live/panel (no files to
// find at run time, nothing to download).
#pragma once
#include <cstddef>
#include <vector>

namespace live {

struct PanelFile {
  const char* path;  // as the browser asks for it
  const char* mime;
  const unsigned char* data;
  size_t size;
};

const std::vector<PanelFile>& panel_files();

}  // namespace live
