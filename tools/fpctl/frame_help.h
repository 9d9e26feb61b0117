// The frame format as fpctl --help and the README describe it, with a worked example built by
// the same code that builds fpctl's requests.
#pragma once

#include <ostream>

namespace fpctl {

void print_frame_help(std::ostream& out);

}  // namespace fpctl
