/*
 * Runs one command on one chip through the library's function table. run_job opens the port,
 * authenticates where that is needed, passes the open handle to run_operation, closes it and turns
 * a failing status into words. run_steps chooses the library calls for the command and stores each
 * step's name before its call, so a failure stays tied to the step it happened in. The library's
 * callbacks reach the view through a CallbackTarget that lives on run_job's stack for the whole
 * run.
 */
#include "flash_job.h"

#include "hex_text.h"
#include "status_names.h"

#include <chrono>
#include <cstdio>

namespace flasher {
namespace {

constexpr size_t kChipInfoBuffer = 37;  // the library zeroes 37 bytes and fills 36
constexpr size_t kChipInfoBytes = 36;

// Travels through the library as the opaque `user` pointer; the callbacks cast it back to learn
// which port's line to update.
struct CallbackTarget {
  ProgressView* view;
  size_t port;
};

void SERWICK_CALL on_message(void* user, const char* text) {
  auto* t = static_cast<CallbackTarget*>(user);
  t->view->message(t->port, text);
}

void SERWICK_CALL on_progress(void* user, int32_t percent) {
  auto* t = static_cast<CallbackTarget*>(user);
  t->view->progress(t->port, percent);
}

// The record borrows the key's byte arrays, so the RsaKey has to outlive every call that uses it.
UART_KEY key_record(const RsaKey& key) {
  return {static_cast<uint32_t>(kRsaKeyBytes), key.modulus.data(), key.private_exponent.data()};
}

// The command's own operations on an open, authenticated handle; `step` follows each one.
uint32_t run_steps(const UART_FUN_LIST& t, UART_HANDLE h, const JobInputs& in, CallbackTarget& target,
                       JobResult& result, ProgressView& view) {
  const Options& o = *in.options;
  auto begin = [&](const char* step) {
    result.step = step;
    view.step(target.port, step);
  };
  UART_TRANSFER transfer{};
  transfer.address = o.address;
  // For read the same pointer is the destination, and the vector's size is the byte count asked
  // for, so it must be sized beforehand. Commands without data send a null pointer and length 0.
  if (in.data) {
    transfer.data = in.data->data();
    transfer.length = static_cast<uint32_t>(in.data->size());
  }
  transfer.user = &target;
  transfer.on_message = on_message;
  transfer.on_progress = on_progress;
  uint32_t s = 0;

  switch (o.operation) {
    case Operation::auth:
      return 0;  // done by the caller
    case Operation::info: {
      begin("info");
      uint8_t info[kChipInfoBuffer];
      s = t.UART_GetChipInfo(h, info);
      if (s == 0) result.chip_info = cli::hex_text({info, kChipInfoBytes});
      return s;
    }
    case Operation::download:
      begin("download");
      if ((s = t.UART_Download(h, &transfer)) != 0) return s;
      // Steps that another one follows are ended here; the last step of a command is left to
      // run_operation.
      view.step_done(target.port);
      begin("verify");
      if ((s = t.UART_Verify(h, &transfer)) != 0) return s;
      // A failed verify has returned already, so DisBoot is sent only after the image compared
      // equal.
      if (!o.disboot) return 0;
      view.step_done(target.port);
      begin("disboot");
      return t.UART_DisBoot(h);
    case Operation::verify:
      begin("verify");
      return t.UART_Verify(h, &transfer);
    case Operation::read:
      begin("read");
      return t.UART_ReadMemory(h, &transfer);
    case Operation::write:
      begin("write");
      return t.UART_WriteMemory(h, &transfer);
    case Operation::exec:
      begin("exec");
      return t.UART_Execute(h, o.address, 0, 0);
    case Operation::disboot:
      begin("disboot");
      return t.UART_DisBoot(h);
    case Operation::setbaud:
      begin("setbaud");
      return t.UART_SetBaud(h, o.speed);
    case Operation::header: {
      begin("header");
      UART_HEADER header{};
      header.word_0 = o.word_0;
      header.word_24 = o.word_24;
      // The bound is the options' array, so the header's array must hold at least as many words.
      for (size_t i = 0; i < o.words_32.size(); ++i) header.words_32[i] = o.words_32[i];
      header.word_504 = o.word_504;
      header.word_508 = o.word_508;
      header.block_64 = in.block_64;
      return t.UART_WriteHeader(h, 0, &header);
    }
    case Operation::key_download: {
      begin("key-download");
      // Both keys must be loaded by now; the option parser insists on --key and --new-key for this
      // command.
      UART_KEY current = key_record(*in.key);
      UART_KEY next = key_record(*in.new_key);
      UART_KEY_CALLBACKS callbacks{&target, on_message, on_progress};
      return t.UART_DownloadKey(h, &current, &next, &o.key_info, &callbacks);
    }
  }
  return 0;
}

// Each successful step ends at 100 %, also the ones the library reports no progress for.
uint32_t run_operation(const UART_FUN_LIST& t, UART_HANDLE h, const JobInputs& in, CallbackTarget& target,
                       JobResult& result, ProgressView& view) {
  const uint32_t s = run_steps(t, h, in, target, result, view);
  // Auth is left out because run_job has already ended that step.
  if (s == 0 && in.options->operation != Operation::auth) view.step_done(target.port);
  return s;
}

}  // namespace

StatusContext context(const Options& o, const JobInputs& in, const char* step) {
  StatusContext c;
  c.step = step;
  c.had_key = in.key != nullptr;
  c.address = o.address;
  c.length = in.data ? static_cast<uint32_t>(in.data->size()) : 0;
  return c;
}

JobResult run_job(const UART_FUN_LIST& t, const JobInputs& in, size_t port_index, ProgressView& view) {
  const Options& o = *in.options;
  JobResult result;
  result.port = o.ports[port_index];
  CallbackTarget target{&view, port_index};
  auto start = std::chrono::steady_clock::now();

  UART_PORT_CONFIG settings{};
  // Points into result.port, which stays in place until the handle is closed.
  settings.port_name = result.port.c_str();
  settings.baud_rate = o.baud_rate;
  settings.parity = o.parity;
  settings.stop_bits = o.stop_bits;
  settings.data_bits = o.data_bits;
  UART_HANDLE handle = nullptr;
  // result.step already reads "open" by default, so only the view has to be told.
  view.step(port_index, "open");
  result.status = t.UART_Open(&settings, &handle);
  if (result.status == 0) {
    // key-download answers the chip's challenge itself, with the current key or the new one.
    if (in.key && o.operation != Operation::key_download) {
      result.step = "auth";
      view.step(port_index, "auth");
      result.status = t.UART_Authenticate(handle, in.key->private_exponent.data(), kRsaKeyBytes,
                                          in.key->modulus.data(), kRsaKeyBytes);
      if (result.status == 0) view.step_done(port_index);
    }
    if (result.status == 0) result.status = run_operation(t, handle, in, target, result, view);
    // Reached after a failed authentication or operation too, since the port is open in each case;
    // the status kept is that of the earlier call.
    t.UART_Close(handle);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.status != 0) result.meaning = status_meaning(result.status, context(o, in, result.step));
  return result;
}

}  // namespace flasher
