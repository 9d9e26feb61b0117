// locksim --panel PORT: the lock drawn in a web page, served on 127.0.0.1 only by civetweb. The
// page (panel/, compiled into locksim) talks over one WebSocket: it sends command lines and
// receives their replies, the trace as JSON and the parts' states. civetweb's threads only queue;
// the lock runs on the controller thread, and one sender thread writes to the browsers so that a
// slow page never holds the lock up.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mg_context;
struct mg_connection;

namespace live {

class PanelServer {
 public:
  using Submit = std::function<void(std::string line, std::function<void(const std::string&)> reply)>;
  static constexpr size_t kBacklog = 400;      // trace lines a page that opens late is sent first
  static constexpr size_t kMaxQueued = 20000;  // messages not yet written: the oldest go
  static constexpr size_t kMaxMessage = 4096;  // a longer command line is refused

  explicit PanelServer(Submit submit) : submit_(std::move(submit)) {}
  ~PanelServer();
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;

  // PORT 0: a free port. The port served is port() afterwards.
  bool start(int port, std::string* error);
  int port() const { return port_; }
  // JSON messages to every page: a trace line (kept for pages that open later) or the state.
  void trace(const std::string& json);
  void state(const std::string& json);
  size_t pages() const;

  // civetweb's callbacks.
  int http(mg_connection* conn);
  int ws_connect(const mg_connection* conn);
  void ws_ready(mg_connection* conn);
  int ws_data(mg_connection* conn, int bits, char* data, size_t len);
  void ws_close(const mg_connection* conn);

 private:
  struct Page {
    mg_connection* conn;
    std::vector<std::string> out;  // JSON messages to write
  };
  bool local_request(const mg_connection* conn) const;
  void enqueue(uint64_t page, std::string json);  // 0: every page
  void sender();

  Submit submit_;
  mg_context* ctx_ = nullptr;
  int port_ = 0;
  mutable std::mutex m_;  // the pages and their queues
  std::mutex write_m_;    // held while writing to a page's connection
  std::condition_variable cv_;
  bool stop_ = false;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Page> pages_;
  std::deque<std::string> backlog_;
  std::string last_state_;
  std::thread sender_;
};

}  // namespace live
