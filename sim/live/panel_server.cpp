#include "panel_server.h"

#include <civetweb.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "panel_files.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <pthread.h>

// civetweb gives its threads a small fixed stack, too small for the sanitizers' larger frames
// (a WebSocket handshake overflows it). In the sanitizer builds every thread asks for at least
// this much; the call resolves here before the C library.
extern "C" int pthread_attr_setstacksize(pthread_attr_t* attr, size_t size) {
  using Real = int (*)(pthread_attr_t*, size_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_attr_setstacksize"));
  return real(attr, std::max<size_t>(size, size_t{4} << 20));
}
#endif

namespace live {
namespace {

PanelServer* self(const mg_connection* conn) {
  return static_cast<PanelServer*>(mg_get_user_context_data(conn));
}

uint64_t page_id(const mg_connection* conn) {
  return reinterpret_cast<uintptr_t>(mg_get_user_connection_data(conn));
}

// An error answer with its text (mg_send_http_error of this civetweb crashes formatting it).
int refuse(mg_connection* conn, int status, const char* text) {
  mg_response_header_start(conn, status);
  mg_response_header_add(conn, "Content-Type", "text/plain; charset=utf-8", -1);
  mg_response_header_add(conn, "Content-Length", std::to_string(std::strlen(text)).c_str(), -1);
  mg_response_header_send(conn);
  mg_write(conn, text, std::strlen(text));
  return status;
}

}  // namespace

PanelServer::~PanelServer() {
  if (ctx_) mg_stop(ctx_);  // ends every connection: the close handler runs for each
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (sender_.joinable()) sender_.join();
}

bool PanelServer::start(int port, std::string* error) {
  mg_init_library(0);
  if (!mg_check_feature(16)) return *error = "this civetweb has no WebSocket support", false;
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  const char* options[] = {"listening_ports", listen.c_str(), "num_threads", "16", "enable_websocket_ping_pong", "yes",
                           "websocket_timeout_ms", "10000", nullptr};
  mg_callbacks callbacks{};
  mg_init_data init{&callbacks, this, options};
  mg_error_data err{};
  char err_text[256] = "";
  err.text = err_text;
  err.text_buffer_size = sizeof err_text;
  ctx_ = mg_start2(&init, &err);
  if (!ctx_) return *error = listen + ": " + (err_text[0] ? err_text : "cannot serve"), false;
  mg_server_port ports[2]{};
  port_ = mg_get_server_ports(ctx_, 2, ports) > 0 ? ports[0].port : port;
  mg_set_request_handler(
      ctx_, "/", [](mg_connection* c, void*) { return self(c)->http(c); }, nullptr);
  mg_set_websocket_handler(
      ctx_, "/live", [](const mg_connection* c, void*) { return self(c)->ws_connect(c); },
      [](mg_connection* c, void*) { self(c)->ws_ready(c); },
      [](mg_connection* c, int bits, char* data, size_t len, void*) { return self(c)->ws_data(c, bits, data, len); },
      [](const mg_connection* c, void*) { self(c)->ws_close(c); }, nullptr);
  sender_ = std::thread(&PanelServer::sender, this);
  return true;
}

// A page of another site in the same browser, or a name that resolves here by trickery, must not
// drive the lock: the host asked for is this address or localhost, and so is any origin.
bool PanelServer::local_request(const mg_connection* conn) const {
  const std::string port = ":" + std::to_string(port_);
  auto local = [&port](const char* v, const char* scheme) {
    return v && (std::string(v) == std::string(scheme) + "127.0.0.1" + port ||
                 std::string(v) == std::string(scheme) + "localhost" + port);
  };
  const char* origin = mg_get_header(conn, "Origin");
  return local(mg_get_header(conn, "Host"), "") && (!origin || local(origin, "http://"));
}

int PanelServer::http(mg_connection* conn) {
  if (!local_request(conn)) return refuse(conn, 403, "served to this machine's own pages only\n");
  const char* uri = mg_get_request_info(conn)->local_uri;
  for (const PanelFile& f : panel_files())
    if (std::strcmp(uri, f.path) == 0) {
      mg_send_http_ok(conn, f.mime, static_cast<long long>(f.size));
      mg_write(conn, f.data, f.size);
      return 200;
    }
  return refuse(conn, 404, "no such page\n");
}

int PanelServer::ws_connect(const mg_connection* conn) { return local_request(conn) ? 0 : 1; }

void PanelServer::ws_ready(mg_connection* conn) {
  std::lock_guard lk(m_);
  const uint64_t id = next_id_++;
  mg_set_user_connection_data(conn, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  Page& page = pages_[id];
  page.conn = conn;
  page.out.assign(backlog_.begin(), backlog_.end());
  if (!last_state_.empty()) page.out.push_back(last_state_);
  cv_.notify_all();
}

int PanelServer::ws_data(mg_connection* conn, int bits, char* data, size_t len) {
  const int opcode = bits & 0xf;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (opcode != MG_WEBSOCKET_OPCODE_TEXT) return 1;
  const uint64_t id = page_id(conn);
  auto reply = [this, id](const std::string& text) {
    enqueue(id, nlohmann::json{{"reply", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  if (len > kMaxMessage)
    reply("error: a command line is at most " + std::to_string(kMaxMessage) + " characters");
  else
    submit_(std::string(data, len), reply);
  return 1;
}

void PanelServer::ws_close(const mg_connection* conn) {
  std::lock_guard writing(write_m_);
  std::lock_guard lk(m_);
  pages_.erase(page_id(conn));
}

size_t PanelServer::pages() const {
  std::lock_guard lk(m_);
  return pages_.size();
}

void PanelServer::trace(const std::string& json) {
  {
    std::lock_guard lk(m_);
    backlog_.push_back(json);
    if (backlog_.size() > kBacklog) backlog_.pop_front();
  }
  enqueue(0, json);
}

void PanelServer::state(const std::string& json) {
  {
    std::lock_guard lk(m_);
    last_state_ = json;
  }
  enqueue(0, json);
}

void PanelServer::enqueue(uint64_t id, std::string json) {
  std::lock_guard lk(m_);
  for (auto& [pid, page] : pages_) {
    if (id != 0 && pid != id) continue;
    if (page.out.size() >= kMaxQueued) page.out.erase(page.out.begin(), page.out.begin() + kMaxQueued / 2);
    page.out.push_back(json);
  }
  cv_.notify_all();
}

// Each round writes what every page has waiting as one frame, a JSON array, outside the queue's
// lock so that the lock's thread never waits for a browser. A page that closes meanwhile is gone
// from pages_ before civetweb frees its connection: the close handler waits for the writing.
void PanelServer::sender() {
  for (;;) {
    std::vector<std::pair<uint64_t, std::string>> frames;
    {
      std::unique_lock lk(m_);
      cv_.wait(lk, [this] {
        return stop_ || std::any_of(pages_.begin(), pages_.end(), [](const auto& p) { return !p.second.out.empty(); });
      });
      if (stop_) return;
      for (auto& [id, page] : pages_) {
        if (page.out.empty()) continue;
        std::string frame = "[";
        for (const auto& m : page.out) frame += (frame.size() > 1 ? "," : "") + m;
        frames.emplace_back(id, frame + "]");
        page.out.clear();
      }
    }
    std::unique_lock writing(write_m_);
    for (const auto& [id, frame] : frames) {
      mg_connection* conn = nullptr;
      {
        std::lock_guard lk(m_);
        auto it = pages_.find(id);
        if (it != pages_.end()) conn = it->second.conn;
      }
      if (conn) mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, frame.data(), frame.size());
    }
    writing.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // gathers the next messages into one frame
  }
}

}  // namespace live
