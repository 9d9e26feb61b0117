// The lock's firmware modules on a simulated board, the fuzzer's thread as its CPU: started once,
// and the whole machine (firmware RAM, flash, the board's models) put back as it was then before
// every input (fuzzrig::Machine), so that an input does the same thing every time it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace fuzzrig {

// Runs BODY as one input: resets the state, runs it, then the calls it queued for the lock
// task. A restart the input asks for (into the boot loader, say) ends the input.
void run_input(const std::function<void()>& body);

// Calls FN for each record of a run of length-prefixed records (first byte the length; the last
// record is cut at the end of the input), as a burst or a BLE write is handed over.
void for_each_record(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& fn);

// A copy of the input in which no command frame asks for the whole-flash dump: it sends 876 KiB
// at line rate, close to a minute per input under the sanitizers, and has tests of its own.
std::vector<uint8_t> without_flash_dumps(const uint8_t* data, size_t size);

}  // namespace fuzzrig
