#include "platform/preview/preview_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "base/messages.h"
#include "platform/preview/preview_page.h"
#include "platform/render/pages.h"

namespace kvd27::preview {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Resolution of the served page images: sharp at 100 % and on a fitted
// full-screen window, small enough to render on the first request.
constexpr double kDpi = 120;

// What one request may cost the server. The page's own requests are a few
// bytes; anything larger is refused before it is read.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// A request's headers must be in within this time of its first byte being
// awaited, and its body within as long again: a client that trickles bytes
// is cut off, not waited for.
constexpr Clock::duration kHeaderTime = seconds(5);
constexpr Clock::duration kBodyTime = seconds(5);
// An idle kept-alive connection is closed after this long.
constexpr Clock::duration kKeepAliveTime = seconds(2);
// A response to a reader that does not read is given up after this long.
constexpr Clock::duration kSendTime = seconds(10);
// After a refusal, what the client still sends is read and dropped for a
// moment (up to this much), so that it sees the answer rather than a reset.
constexpr Clock::duration kDrainTime = milliseconds(500);
constexpr std::size_t kDrainBytes = 1024 * 1024;
// Connections served at once; one more is closed at once. Each is a thread
// that sleeps in poll(), so these are cheap; a few slow ones block nobody.
constexpr std::size_t kMaxConnections = 256;

constexpr char kCookieName[] = "kvd27";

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

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

volatile sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

struct Request {
  std::string method;
  std::string path;  // without the query
  bool http10 = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the one header `name`, or nullopt; *repeated when it
  // came more than once.
  std::optional<std::string> Header(std::string_view name, bool* repeated = nullptr) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
      if (!SameWord(key, name)) continue;
      if (found && repeated) *repeated = true;
      if (!found) found = value;
    }
    return found;
  }
};

struct Response {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;

  void Text(int code, std::string text) {
    status = code;
    type = "text/plain; charset=utf-8";
    body = std::move(text);
  }
};

const char* StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    default:
      return "Unknown";
  }
}

// One client's socket, read and written against deadlines. `wake` becomes
// readable when the server stops; a read gives up then, a write does not,
// so that a decision's answer still reaches the page.
class Connection {
 public:
  Connection(int fd, int wake) : fd_(fd), wake_(wake) {}

  // Reads more into `buffer` until `deadline`; false on end, error, time
  // out or stop.
  bool ReadSome(std::string* buffer, Clock::time_point deadline) {
    for (;;) {
      Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      auto wait = std::chrono::duration_cast<milliseconds>(deadline - now).count() + 1;
      int n = poll(fds, 2, static_cast<int>(wait));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents) return false;
      if (n == 0) continue;
      char chunk[8192];
      ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
      if (got > 0) {
        buffer->append(chunk, static_cast<std::size_t>(got));
        return true;
      }
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return false;
    }
  }

  bool WriteAll(std::string_view data) {
    Clock::time_point deadline = Clock::now() + kSendTime;
    while (!data.empty()) {
      ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        data.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      pollfd out = {fd_, POLLOUT, 0};
      auto wait = std::chrono::duration_cast<milliseconds>(deadline - now).count() + 1;
      if (poll(&out, 1, static_cast<int>(wait)) < 0 && errno != EINTR) return false;
    }
    return true;
  }

  // After a refusal: no more answers, and what the client is still
  // sending is dropped unread for a moment before the socket closes.
  void Drain() {
    shutdown(fd_, SHUT_WR);
    Clock::time_point deadline = Clock::now() + kDrainTime;
    std::size_t dropped = 0;
    std::string chunk;
    while (dropped < kDrainBytes && ReadSome(&chunk, deadline)) {
      dropped += chunk.size();
      chunk.clear();
    }
  }

 private:
  int fd_;
  int wake_;
};

}  // namespace

struct Server::State {
  const std::vector<PageModel>& pages;
  View view;
  Timing timing;
  std::string token;
  std::string session;  // the cookie's value, once the token has been used
  std::atomic<bool> token_used{false};
  std::string base;  // "/TOKEN"
  std::string address;
  std::string opener_file;
  int port = 0;
  std::string folder;  // where pages are rendered before they are served

  int listener = -1;
  int wake[2] = {-1, -1};  // written once to stop every thread
  std::thread acceptor;
  std::mutex connections_mutex;  // guards connections
  struct Served {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Served> connections;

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
    if (acceptor.joinable()) {
      char one = 1;
      while (write(wake[1], &one, 1) < 0 && errno == EINTR) {
      }
      acceptor.join();
      // No connection is added after the acceptor has ended.
      for (Served& c : connections) c.thread.join();
      connections.clear();
    }
    for (int* fd : {&listener, &wake[0], &wake[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    if (!folder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      folder.clear();
    }
  }

  Status Listen(int port);
  void Accept();
  void Serve(int fd);
  // Whether the request may go on, and what it answers when it may not.
  bool Admit(const Request& req, Response* res);
  void Route(const Request& req, Response* res);
};

namespace {

void NoStore(Response& res) {
  res.headers.emplace_back("Cache-Control", "no-store");
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // The address holds the token: it must not travel on as a referrer.
  res.headers.emplace_back("Referrer-Policy", "no-referrer");
  res.headers.emplace_back("X-Frame-Options", "DENY");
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

// Whether one of the request's cookies is `name` with the value `secret`.
bool HasCookie(const Request& req, std::string_view name, std::string_view secret) {
  bool found = false;
  for (const auto& [key, value] : req.headers) {
    if (!SameWord(key, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      std::size_t semi = rest.find(';');
      std::string_view pair = Trimmed(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos || Trimmed(pair.substr(0, eq)) != name) continue;
      if (SameSecret(Trimmed(pair.substr(eq + 1)), secret)) found = true;
    }
  }
  return found;
}

// Reads the request line and headers of the next request into *req, with
// what came after them left in *buffer. False when there is none to serve:
// the client closed, went quiet, was too slow or sent a malformed head, in
// which case *res holds the answer it is owed (status 0: none).
bool ReadHead(Connection& conn, std::string* buffer, bool kept_alive, Request* req, Response* res) {
  res->status = 0;
  Clock::time_point deadline = Clock::now() + kHeaderTime;
  if (kept_alive && buffer->empty()) {
    // An idle connection may wait for its next request only so long.
    if (!conn.ReadSome(buffer, Clock::now() + kKeepAliveTime)) return false;
    deadline = Clock::now() + kHeaderTime;
  }
  std::size_t end;
  while ((end = buffer->find("\r\n\r\n")) == std::string::npos) {
    if (buffer->size() > kMaxHeaderBytes) {
      res->Text(431, Tr("Header too long\n"));
      return false;
    }
    if (!conn.ReadSome(buffer, deadline)) {
      if (!buffer->empty() && Clock::now() >= deadline) res->Text(408, Tr("Too slow\n"));
      return false;
    }
  }
  if (end > kMaxHeaderBytes) {
    res->Text(431, Tr("Header too long\n"));
    return false;
  }
  std::string_view head(buffer->data(), end);
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    res->Text(400, Tr("Malformed request\n"));
    return false;
  }
  req->method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (target.empty() || target[0] != '/' || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    res->Text(400, Tr("Malformed request\n"));
    return false;
  }
  req->http10 = version == "HTTP/1.0";
  req->path = std::string(target.substr(0, target.find('?')));
  req->headers.clear();
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    std::size_t next = rest.find("\r\n");
    std::string_view field = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
    std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      res->Text(400, Tr("Malformed header\n"));
      return false;
    }
    req->headers.emplace_back(std::string(field.substr(0, colon)),
                              std::string(Trimmed(field.substr(colon + 1))));
  }
  buffer->erase(0, end + 4);
  res->status = 200;
  return true;
}

std::string Serialized(const Response& res) {
  std::string out =
      "HTTP/1.1 " + std::to_string(res.status) + " " + StatusText(res.status) + "\r\n";
  for (const auto& [key, value] : res.headers) out += key + ": " + value + "\r\n";
  out += "Content-Type: " + res.type + "\r\n";
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  out += res.close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  out += "\r\n";
  return out + res.body;
}

}  // namespace

bool Server::State::Admit(const Request& req, Response* res) {
  std::string_view path = req.path;
  // Every request must name this server as its host (a page elsewhere
  // could otherwise reach it through a rebound name) and lie under the
  // address.
  std::string host = req.Header("Host").value_or("");
  bool host_ok =
      host == "127.0.0.1:" + std::to_string(port) || host == "localhost:" + std::to_string(port);
  bool under = path.size() >= base.size() && SameSecret(path.substr(0, base.size()), base) &&
               (path.size() == base.size() || path[base.size()] == '/');
  if (host_ok && under) {
    // The session's cookie is the key; the token alone only opens the
    // page, and only until it has been traded for the cookie.
    if (token_used && HasCookie(req, kCookieName, session)) return true;
    if (!token_used && req.method == "GET" &&
        (path.size() == base.size() || path.size() == base.size() + 1)) {
      return true;
    }
  }
  NoStore(*res);
  res->Text(403, Tr("Forbidden\n"));
  res->close = true;
  return false;
}

void Server::State::Route(const Request& req, Response* res) {
  NoStore(*res);
  std::string_view rest = std::string_view(req.path).substr(base.size());
  if (req.method == "GET" && rest.empty()) {
    // Without a trailing slash the page's relative addresses would lose
    // the token; the bare token path sends the browser to the one with it.
    res->status = 303;
    res->headers.emplace_back("Location", base + "/");
    return;
  }
  if (req.method == "GET" && rest == "/") {
    bool expected = false;
    if (token_used.compare_exchange_strong(expected, true)) {
      // The first visit: the token becomes the session's cookie, and the
      // page reloads itself, so that it comes from its own origin with the
      // cookie (and a reload later does too).
      res->headers.emplace_back("Set-Cookie", std::string(kCookieName) + "=" + session +
                                                  "; Path=" + base + "; HttpOnly; SameSite=Strict");
      res->headers.emplace_back("Content-Security-Policy",
                                "default-src 'none'; base-uri 'none'; form-action 'none'; "
                                "frame-ancestors 'none'");
      res->type = "text/html; charset=utf-8";
      res->body =
          "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" "
          "content=\"no-referrer\"><meta http-equiv=\"refresh\" content=\"0; url=./\">"
          "<title>" +
          std::string(Tr("Preview")) + "</title><p><a href=\"./\">" + Tr("Preview") + "</a></p>\n";
      return;
    }
    res->headers.emplace_back("Content-Security-Policy",
                              "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; "
                              "script-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; "
                              "form-action 'none'; frame-ancestors 'none'");
    res->type = "text/html; charset=utf-8";
    res->body = PageHtml(ViewJson(pages, view));
    return;
  }
  constexpr std::string_view kPage = "/page/", kPng = ".png";
  if (req.method == "GET" && rest.size() > kPage.size() + kPng.size() &&
      rest.substr(0, kPage.size()) == kPage && rest.substr(rest.size() - kPng.size()) == kPng) {
    std::string_view digits = rest.substr(kPage.size(), rest.size() - kPage.size() - kPng.size());
    bool all_digits = digits.size() <= 9;
    for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) {
      long n = std::strtol(std::string(digits).c_str(), nullptr, 10);
      if (n < 1 || n > static_cast<long>(pages.size())) {
        res->Text(404, Tr("No such page\n"));
        return;
      }
      std::string png;
      if (Status rendered = Png(static_cast<int>(n), &png); !rendered.ok()) {
        res->Text(500, rendered.message() + "\n");
        return;
      }
      res->type = "image/png";
      res->body = std::move(png);
      return;
    }
  }
  if (req.method == "POST" && rest == "/alive") {
    Alive();
    res->Text(200, "ok\n");
    return;
  }
  if (req.method == "POST" && rest == "/leave") {
    Left();
    res->Text(200, "ok\n");
    return;
  }
  if (req.method == "POST" && rest == "/decision") {
    // The answer is what the tab then says.
    if (req.body == "imprimir") {
      Decide(Decision::kPrint);
      res->Text(200, view.printed_text);
    } else if (req.body == "cerrar") {
      Decide(Decision::kClose);
      res->Text(200, view.closed_text);
    } else {
      res->Text(400, Tr("imprimir or cerrar\n"));
    }
    return;
  }
  res->Text(404, Tr("Not found\n"));
}

void Server::State::Serve(int fd) {
  Connection conn(fd, wake[0]);
  std::string buffer;
  for (bool kept_alive = false;; kept_alive = true) {
    Request req;
    Response res;
    if (!ReadHead(conn, &buffer, kept_alive, &req, &res)) {
      if (res.status != 0) {
        res.close = true;
        conn.WriteAll(Serialized(res));
        conn.Drain();
      }
      break;
    }
    // Who asks is settled on the head alone: a body is read only for
    // someone who may send one.
    if (!Admit(req, &res)) {
      conn.WriteAll(Serialized(res));
      conn.Drain();
      break;
    }
    bool repeated = false;
    std::optional<std::string> length = req.Header("Content-Length", &repeated);
    std::size_t size = 0;
    bool length_ok = !repeated;
    if (length) {
      length_ok = length_ok && !length->empty() && length->size() <= 12;
      for (char c : *length) length_ok = length_ok && c >= '0' && c <= '9';
      if (length_ok) size = std::strtoull(length->c_str(), nullptr, 10);
    }
    if (req.Header("Transfer-Encoding")) {
      res.Text(411, Tr("Content-Length is needed\n"));
    } else if (!length_ok) {
      res.Text(400, Tr("Malformed Content-Length\n"));
    } else if (size > kMaxBodyBytes) {
      res.Text(413, Tr("Body too large\n"));
    }
    if (res.status != 200) {
      NoStore(res);
      res.close = true;
      conn.WriteAll(Serialized(res));
      conn.Drain();
      break;
    }
    if (size > 0 && SameWord(req.Header("Expect").value_or(""), "100-continue")) {
      if (!conn.WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    Clock::time_point deadline = Clock::now() + kBodyTime;
    bool complete = true;
    while (buffer.size() < size) {
      if (!conn.ReadSome(&buffer, deadline)) {
        complete = false;
        break;
      }
    }
    if (!complete) break;
    req.body = buffer.substr(0, size);
    buffer.erase(0, size);
    Route(req, &res);
    std::string connection = req.Header("Connection").value_or("");
    res.close =
        SameWord(connection, "close") || (req.http10 && !SameWord(connection, "keep-alive"));
    if (!conn.WriteAll(Serialized(res)) || res.close) break;
  }
  close(fd);
}

void Server::State::Accept() {
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int n = poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    {
      // Threads of connections that have ended are joined as they go.
      std::lock_guard<std::mutex> lock(connections_mutex);
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(connections_mutex);
    if (connections.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    Served& served = connections.emplace_back();
    served.thread = std::thread([this, fd, &served] {
      Serve(fd);
      served.done = true;
    });
  }
}

Status Server::State::Listen(int wanted) {
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return Status::Io(std::string("socket: ") + std::strerror(errno));
  // SO_REUSEADDR alone: SO_REUSEPORT would let another program of the
  // same user listen on the preview's port beside it.
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(wanted));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 64) != 0) {
    if (wanted == 0) return Status::Unavailable(Tr("no free port on 127.0.0.1"));
    return Status::Unavailable(Format(Tr("cannot listen on 127.0.0.1:%d (in use?)"), wanted));
  }
  socklen_t len = sizeof addr;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Status::Io(std::string("getsockname: ") + std::strerror(errno));
  }
  port = ntohs(addr.sin_port);
  if (pipe2(wake, O_CLOEXEC) != 0) return Status::Io(std::string("pipe: ") + std::strerror(errno));
  return Status::Ok();
}

Server::Server(const std::vector<PageModel>& pages, View view, Timing timing)
    : state_(std::make_unique<State>(pages, view, timing)) {}

Server::~Server() { state_->Stop(); }

Status Server::Start(int port) {
  State& s = *state_;
  if (Status made = MakeToken(&s.token); !made.ok()) return made;
  if (Status made = MakeToken(&s.session); !made.ok()) return made;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvd27-preview-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    return Status::Io(std::string("mkdtemp: ") + std::strerror(errno));
  }
  s.folder = tmpl;
  if (Status listening = s.Listen(port); !listening.ok()) {
    s.Stop();
    return listening;
  }
  s.base = "/" + s.token;
  s.address = "http://127.0.0.1:" + std::to_string(s.port) + s.base + "/";
  // The browser is sent to the address through a file only this user can
  // read: the address on the opener's command line would show the token to
  // every user of the machine.
  s.opener_file = s.folder + "/vista-previa.html";
  int fd = open(s.opener_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Status failed = Status::Io(s.opener_file + ": " + std::strerror(errno));
    s.Stop();
    return failed;
  }
  const std::string page =
      "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
      "<meta http-equiv=\"refresh\" content=\"0; url=" +
      s.address + "\"><title>" + Tr("Preview") + "</title><p><a href=\"" + s.address + "\">" +
      Tr("Preview") + "</a></p>\n";
  bool written = fchmod(fd, 0600) == 0 &&
                 write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  if (close(fd) != 0 || !written) {
    Status failed = Status::Io(Format(Tr("%s: cannot be written"), s.opener_file.c_str()));
    s.Stop();
    return failed;
  }
  s.acceptor = std::thread([&s] { s.Accept(); });
  return Status::Ok();
}

const std::string& Server::address() const { return state_->address; }
int Server::port() const { return state_->port; }
const std::string& Server::opener_file() const { return state_->opener_file; }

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
