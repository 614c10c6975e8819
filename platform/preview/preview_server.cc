#include "platform/preview/preview_server.h"

#include <httplib.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/preview/preview_page.h"
#include "platform/render/pages.h"

namespace kvd27::preview {

namespace {

using Clock = std::chrono::steady_clock;

// Resolution of the served page images: sharp at 100 % and on a fitted
// full-screen window, small enough to render on the first request.
constexpr double kDpi = 120;

// 128 bits from the kernel's CSPRNG, as hex.
Status MakeToken(std::string* token) {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Io(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  token->clear();
  for (unsigned char b : bytes) {
    token->push_back(kHex[b >> 4]);
    token->push_back(kHex[b & 15]);
  }
  return Status::Ok();
}

// Comparison whose time does not tell how much of a guess was right.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

volatile sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

struct Server::State {
  const std::vector<PageModel>& pages;
  View view;
  Timing timing;
  std::string token;
  std::string address;
  int port = 0;
  httplib::Server http;
  std::thread thread;
  std::atomic<bool> listen_ended{false};
  std::string folder;  // where pages are rendered before they are served

  std::mutex render_mutex;  // one render at a time; guards cache
  std::map<int, std::string> cache;

  std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  std::optional<Decision> decision;
  std::optional<Clock::time_point> last_alive;
  std::optional<Clock::time_point> left_at;

  State(const std::vector<PageModel>& p, View v, Timing t) : pages(p), view(v), timing(t) {}

  void Decide(Decision d) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!decision) decision = d;
    changed.notify_all();
  }

  void Alive() {
    std::lock_guard<std::mutex> lock(mutex);
    last_alive = Clock::now();
    left_at.reset();
    changed.notify_all();
  }

  void Left() {
    std::lock_guard<std::mutex> lock(mutex);
    left_at = Clock::now();
    changed.notify_all();
  }

  // The PNG of page n (1-based), rendered once.
  Status Png(int n, std::string* png) {
    std::lock_guard<std::mutex> lock(render_mutex);
    if (auto it = cache.find(n); it != cache.end()) {
      *png = it->second;
      return Status::Ok();
    }
    std::string path = folder + "/page.png";
    Status written = render::WritePng(pages[static_cast<std::size_t>(n - 1)], path, kDpi);
    if (!written.ok()) return written;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    cache[n] = bytes.str();
    *png = cache[n];
    return Status::Ok();
  }

  void Stop() {
    if (thread.joinable()) {
      http.stop();
      thread.join();
    }
    if (!folder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      folder.clear();
    }
  }

  void Routes();
};

namespace {

void NoStore(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  // The address holds the token: it must not travel on as a referrer.
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
}

std::string ViewJson(const std::vector<PageModel>& pages, const View& v) {
  std::string json = "{\"pages\":[";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PageModel& p = pages[i];
    int w = p.landscape ? p.height : p.width;
    int h = p.landscape ? p.width : p.height;
    if (i) json += ",";
    json += "[" + std::to_string(w) + "," + std::to_string(h) + "]";
  }
  json += "],\"thumbnails\":" + std::string(v.thumbnails ? "true" : "false");
  json += ",\"zoomControl\":" + std::string(v.zoom_control ? "true" : "false");
  json += ",\"zoom\":" + std::to_string(v.zoom < 0 ? 0 : v.zoom);
  json += ",\"page\":" + std::to_string(v.page < 1 ? 1 : v.page);
  json += ",\"across\":" + std::to_string(v.across < 1 ? 1 : v.across);
  json += ",\"down\":" + std::to_string(v.down < 1 ? 1 : v.down);
  json += "}";
  return json;
}

}  // namespace

void Server::State::Routes() {
  const std::string base = "/" + token;
  // Every request must carry the token and name this server as its host
  // (a page elsewhere could otherwise reach it through a rebound name).
  http.set_pre_routing_handler([this, base](const httplib::Request& req, httplib::Response& res) {
    std::string_view path = req.path;
    bool token_ok = path.size() >= base.size() && SameSecret(path.substr(0, base.size()), base) &&
                    (path.size() == base.size() || path[base.size()] == '/');
    std::string host = req.get_header_value("Host");
    bool host_ok =
        host == "127.0.0.1:" + std::to_string(port) || host == "localhost:" + std::to_string(port);
    if (token_ok && host_ok) return httplib::Server::HandlerResponse::Unhandled;
    NoStore(res);
    res.status = 403;
    res.set_content("Prohibido\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });

  // Without a trailing slash the page's relative addresses would lose the
  // token; the bare token path sends the browser to the one with it.
  http.Get(base, [base](const httplib::Request&, httplib::Response& res) {
    NoStore(res);
    res.set_redirect(base + "/", 303);
  });
  http.Get(base + "/", [this](const httplib::Request&, httplib::Response& res) {
    NoStore(res);
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; "
                   "script-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; "
                   "form-action 'none'; frame-ancestors 'none'");
    res.set_content(PageHtml(ViewJson(pages, view)), "text/html; charset=utf-8");
  });
  http.Get(base + R"(/page/(\d+)\.png)",
           [this](const httplib::Request& req, httplib::Response& res) {
             NoStore(res);
             long n = std::strtol(req.matches[1].str().c_str(), nullptr, 10);
             if (n < 1 || n > static_cast<long>(pages.size())) {
               res.status = 404;
               res.set_content("No existe esa página\n", "text/plain; charset=utf-8");
               return;
             }
             std::string png;
             if (Status rendered = Png(static_cast<int>(n), &png); !rendered.ok()) {
               res.status = 500;
               res.set_content(rendered.message() + "\n", "text/plain; charset=utf-8");
               return;
             }
             res.set_content(png, "image/png");
           });
  http.Post(base + "/alive", [this](const httplib::Request&, httplib::Response& res) {
    NoStore(res);
    Alive();
    res.set_content("ok\n", "text/plain");
  });
  http.Post(base + "/leave", [this](const httplib::Request&, httplib::Response& res) {
    NoStore(res);
    Left();
    res.set_content("ok\n", "text/plain");
  });
  http.Post(base + "/decision", [this](const httplib::Request& req, httplib::Response& res) {
    NoStore(res);
    if (req.body == "imprimir") {
      Decide(Decision::kPrint);
    } else if (req.body == "cerrar") {
      Decide(Decision::kClose);
    } else {
      res.status = 400;
      res.set_content("imprimir o cerrar\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_content("ok\n", "text/plain");
  });
}

Server::Server(const std::vector<PageModel>& pages, View view, Timing timing)
    : state_(std::make_unique<State>(pages, view, timing)) {}

Server::~Server() { state_->Stop(); }

Status Server::Start(int port) {
  State& s = *state_;
  if (Status made = MakeToken(&s.token); !made.ok()) return made;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvd27-preview-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    return Status::Io(std::string("mkdtemp: ") + std::strerror(errno));
  }
  s.folder = tmpl;
  s.http.set_keep_alive_timeout(2);
  // The library's default adds SO_REUSEPORT, which would let another
  // program of the same user listen on the preview's port beside it.
  s.http.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (port == 0) {
    s.port = s.http.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) return Status::Unavailable("no free port on 127.0.0.1");
  } else {
    if (!s.http.bind_to_port("127.0.0.1", port)) {
      return Status::Unavailable("cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 " (in use?)");
    }
    s.port = port;
  }
  s.Routes();
  s.address = "http://127.0.0.1:" + std::to_string(s.port) + "/" + s.token + "/";
  s.thread = std::thread([&s] {
    s.http.listen_after_bind();
    s.listen_ended = true;
  });
  // stop() does nothing until the loop runs: a server stopped at once
  // would otherwise serve for ever.
  while (!s.http.is_running() && !s.listen_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Status::Ok();
}

const std::string& Server::address() const { return state_->address; }
int Server::port() const { return state_->port; }

Decision Server::Wait(bool catch_interrupt, Reason* reason) {
  State& s = *state_;
  struct sigaction old_action {};
  if (catch_interrupt) {
    g_interrupted = 0;
    struct sigaction a {};
    a.sa_handler = OnInterrupt;
    sigemptyset(&a.sa_mask);
    sigaction(SIGINT, &a, &old_action);
  }
  Decision d = Decision::kClose;
  Reason why = Reason::kButton;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
      if (s.decision) {
        d = *s.decision;
        break;
      }
      Clock::time_point now = Clock::now();
      if (s.left_at && now - *s.left_at >= s.timing.leave_grace) {
        why = Reason::kTabClosed;
        break;
      }
      if (s.last_alive && now - *s.last_alive >= s.timing.heartbeat_timeout) {
        why = Reason::kNoHeartbeat;
        break;
      }
      if (catch_interrupt && g_interrupted) {
        why = Reason::kInterrupted;
        break;
      }
      // A signal handler cannot wake a condition variable, so the wait
      // looks at the interrupt flag and the page's deadlines now and then.
      s.changed.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  if (catch_interrupt) sigaction(SIGINT, &old_action, nullptr);
  s.Stop();
  if (reason) *reason = why;
  return d;
}

}  // namespace kvd27::preview
