// The results of a run: a status line per port (a table for several ports) or JSON for line
// automation (one object, an array with several ports).
#pragma once

#include <cstdio>
#include <vector>

#include "flash_job.h"
#include "flash_options.h"

namespace flasher {

void print_results(FILE* out, const Options& options, const std::vector<JobResult>& results);

}  // namespace flasher
