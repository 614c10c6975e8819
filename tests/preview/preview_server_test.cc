// The preview server on its own: who may reach it, where it listens, and
// how the wait for the decision ends.
#include "platform/preview/preview_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kvd27::preview {
namespace {

std::vector<PageModel> TwoPages() {
  std::vector<PageModel> pages(2);
  for (int i = 0; i < 2; ++i) {
    PlacedControl c;
    c.def.x = 500;
    c.def.y = 500;
    c.text = "FACTURA " + std::to_string(i + 1);
    c.font.face = "Arial";
    pages[static_cast<std::size_t>(i)].controls.push_back(c);
  }
  return pages;
}

// The path of the address: "/TOKEN/".
std::string BasePath(const Server& s) {
  const std::string& a = s.address();
  return a.substr(a.find('/', std::string("http://").size()));
}

// Uses a new client for each call and sends no cookie, so it shows how the server treats a
// stranger. -1 means that no HTTP answer came at all. The name hides the type of the same name
// here, which is why the tests write kvd27::Status.
int Status(int port, const std::string& path, const std::string& host = "") {
  httplib::Client c("127.0.0.1", port);
  httplib::Headers h;
  if (!host.empty()) h.emplace("Host", host);
  auto r = c.Get(path.c_str(), h);
  return r ? r->status : -1;
}

// A browser's side of the preview: its first visit trades the address's
// token for the session cookie, which every later request carries.
class Browser {
 public:
  explicit Browser(int port) : client_("127.0.0.1", port) {}

  // Visits `base`; true when the answer handed out a cookie.
  bool Visit(const std::string& base) {
    // The visit goes out without Sent(), so only the token in the address can open the page. On
    // any status but 200 nothing is stored.
    auto r = client_.Get(base.c_str());
    if (!r || r->status != 200) return false;
    set_cookie = r->get_header_value("Set-Cookie");
    first_page = r->body;
    // Keeps NAME=VALUE and drops the attributes: kvd27=ab; HttpOnly becomes kvd27=ab. An answer
    // without the header leaves the cookie empty, and the visit counts as failed.
    cookie = set_cookie.substr(0, set_cookie.find(';'));
    return !cookie.empty();
  }
  httplib::Result Get(const std::string& path) { return client_.Get(path.c_str(), Sent()); }
  httplib::Result Post(const std::string& path, const std::string& body) {
    return client_.Post(path.c_str(), Sent(), body, "text/plain");
  }
  int Status(const std::string& path) {
    auto r = Get(path);
    return r ? r->status : -1;
  }

  std::string cookie;      // "kvd27=VALUE"
  std::string set_cookie;  // the whole Set-Cookie header of the visit
  std::string first_page;  // what the visit answered

 private:
  httplib::Headers Sent() const {
    httplib::Headers h;
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    return h;
  }
  httplib::Client client_;
};

bool Connects(const sockaddr_in& addr) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The local addresses of the listening TCP sockets on `port`, as
// /proc/net/tcp and tcp6 give them (hex, in the kernel's byte order).
std::vector<std::string> ListeningOn(int port) {
  std::vector<std::string> found;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string slot, local, remote, state;
      words >> slot >> local >> remote >> state;
      // A local field such as 0100007F:1F90 splits into the address and the port, 1F90 being 8080
      // when read in base 16.
      auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
        found.push_back(local.substr(0, colon));
      }
    }
  }
  return found;
}

// A raw connection to the server, for what no well-behaved client sends.
int Connect(int port) {
  // The caller owns the returned descriptor and closes it; on a failed connect it is already
  // closed and -1 comes back.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the server sends on `fd` until it closes, or within `limit`.
std::string ReadAnswer(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string got;
  // The limit covers the whole answer: each poll gets only the time left, so a peer that sends a
  // byte now and then cannot extend it. Whatever arrived before a timeout, an error or the close
  // is returned, possibly nothing.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd in = {fd, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

class PreviewServer : public ::testing::Test {
 protected:
  std::vector<PageModel> pages_ = TwoPages();
};

TEST_F(PreviewServer, RequestsWithoutTheRightTokenAreRefused) {
  Server s(pages_, View{});
  // Port 0 lets the system pick a free port, which s.port() then reports, so the test does not
  // depend on a fixed one.
  const kvd27::Status started = s.Start(0);
  ASSERT_TRUE(started.ok()) << started.message();
  const std::string base = BasePath(s);
  ASSERT_EQ(base.size(), 1 + 32 + 1);
  std::string wrong = base;
  // Changes one character to another that is certain to differ and keeps the length, so only the
  // value of the token can cause the refusal.
  wrong[1] = wrong[1] == 'a' ? 'b' : 'a';
  // Besides a missing and a wrong token, these try one cut to 19 characters, one behind another
  // path segment and one with an extra 0 (33 characters): a match has to be exact in length and
  // position.
  for (const std::string& path :
       {std::string("/"), std::string("/page/1.png"), wrong, wrong + "page/1.png",
        base.substr(0, 20) + "/", "/x" + base, base.substr(0, base.size() - 1) + "0/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Status(s.port(), path), 403);
  }
  httplib::Client c("127.0.0.1", s.port());
  auto refused = c.Post((wrong + "decision").c_str(), "imprimir", "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  // Another host name (a page elsewhere rebinding its name) is refused too.
  EXPECT_EQ(Status(s.port(), base, "evil.example:" + std::to_string(s.port())), 403);

  Browser browser(s.port());
  // The token still works after all those requests: a refusal does not use it up.
  ASSERT_TRUE(browser.Visit(base));
  auto png = browser.Get(base + "page/2.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);
  EXPECT_EQ(png->body.substr(1, 3), "PNG");
  // 404 and not 403: the session is accepted, and it is the page that does not exist.
  EXPECT_EQ(browser.Status(base + "page/3.png"), 404);
  // The page itself never repeats the token.
  auto html = browser.Get(base);
  ASSERT_TRUE(html);
  EXPECT_EQ(browser.first_page.find(base.substr(1, 32)), std::string::npos);
  EXPECT_EQ(html->body.find(base.substr(1, 32)), std::string::npos);
  EXPECT_NE(html->body.find("Imprimir"), std::string::npos);
  EXPECT_NE(html->body.find("Cerrar"), std::string::npos);
  EXPECT_EQ(html->get_header_value("Referrer-Policy"), "no-referrer");
}

TEST_F(PreviewServer, TokensDifferFromRunToRun) {
  Server a(pages_, View{}), b(pages_, View{});
  kvd27::Status started = a.Start(0);
  ASSERT_TRUE(started.ok()) << started.message();
  started = b.Start(0);
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_NE(BasePath(a), BasePath(b));
}

TEST_F(PreviewServer, ListensOnLoopbackOnly) {
  Server s(pages_, View{});
  const kvd27::Status started = s.Start(0);
  ASSERT_TRUE(started.ok()) << started.message();
  // The whole list is compared, so a second listener on this port, IPv6 included, fails the test.
  // The address bytes 7F 00 00 01 are printed as one number, which on a little-endian machine is
  // 0100007F.
  EXPECT_EQ(ListeningOn(s.port()), std::vector<std::string>{"0100007F"});  // 127.0.0.1
  EXPECT_TRUE(Connects(Loopback(s.port())));
  // Every other address of this machine's interfaces is refused.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  int others = 0;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in a = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if ((ntohl(a.sin_addr.s_addr) >> 24) == 127) continue;
    a.sin_port = htons(static_cast<uint16_t>(s.port()));
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    EXPECT_FALSE(Connects(a)) << text;
    ++others;
  }
  freeifaddrs(list);
  // The count shows in the log whether the loop had an address to try; on a machine with loopback
  // alone it is 0.
  std::printf("non-loopback addresses tried: %d\n", others);
}

TEST_F(PreviewServer, TheDecisionEndsTheWaitAndStopsTheServer) {
  // A decision stops the server, so each choice gets a new one.
  for (const char* choice : {"imprimir", "cerrar"}) {
    SCOPED_TRACE(choice);
    Server s(pages_, View{});
    const kvd27::Status started = s.Start(0);
    ASSERT_TRUE(started.ok()) << started.message();
    const int port = s.port();
    // Wait blocks until there is a decision, so it runs on another thread while this one plays the
    // browser.
    std::future<Decision> waiting = std::async(std::launch::async, [&s] { return s.Wait(false); });
    Browser c(port);
    ASSERT_TRUE(c.Visit(BasePath(s)));
    // An unknown word is answered with 400 and does not end the wait; the valid choice that
    // follows must still be accepted.
    auto bad = c.Post(BasePath(s) + "decision", "quizá");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    auto r = c.Post(BasePath(s) + "decision", choice);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(waiting.get(),
              std::string(choice) == "imprimir" ? Decision::kPrint : Decision::kClose);
    EXPECT_FALSE(Connects(Loopback(port)));
    EXPECT_TRUE(ListeningOn(port).empty());
  }
}

TEST_F(PreviewServer, APageThatLeavesAndDoesNotComeBackCloses) {
  Timing t;
  // With no grace, a page that leaves counts as closed at once, and the test does not have to
  // sleep.
  t.leave_grace = std::chrono::milliseconds(0);
  Server s(pages_, View{}, t);
  const kvd27::Status started = s.Start(0);
  ASSERT_TRUE(started.ok()) << started.message();
  Browser c(s.port());
  ASSERT_TRUE(c.Visit(BasePath(s)));
  auto alive = c.Post(BasePath(s) + "alive", "x");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
  auto leave = c.Post(BasePath(s) + "leave", "x");
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->status, 200);
  // Starts with a value other than the expected one, so the check fails if Wait does not write it.
  // The leave came before Wait was called and still has to count.
  Reason why = Reason::kButton;
  EXPECT_EQ(s.Wait(false, &why), Decision::kClose);
  EXPECT_EQ(why, Reason::kTabClosed);
}

TEST_F(PreviewServer, TheTokenIsGoodForOneVisitThatTradesItForACookie) {
  Server s(pages_, View{});
  const kvd27::Status started = s.Start(0);
  ASSERT_TRUE(started.ok()) << started.message();
  const std::string base = BasePath(s);
  const std::string token = base.substr(1, 32);
  // The token alone opens nothing but the page itself.
  Browser early(s.port());
  auto png = early.Get(base + "page/1.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 403);
  auto post = early.Post(base + "alive", "x");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 403);

  Browser first(s.port());
  ASSERT_TRUE(first.Visit(base));
  EXPECT_NE(first.set_cookie.find("; HttpOnly"), std::string::npos) << first.set_cookie;
  EXPECT_NE(first.set_cookie.find("; SameSite=Strict"), std::string::npos) << first.set_cookie;
  EXPECT_NE(first.set_cookie.find("; Path=/" + token), std::string::npos) << first.set_cookie;
  EXPECT_EQ(first.cookie.find(token), std::string::npos) << "the cookie is not the token";
  EXPECT_EQ(first.Status(base), 200);
  EXPECT_EQ(first.Status(base + "page/1.png"), 200);

  // Once traded, the token in the address opens nothing, whoever holds it.
  Browser second(s.port());
  EXPECT_FALSE(second.Visit(base));
  // The page address is tried with and without its last slash, so that neither form lets a second
  // holder in.
  for (const std::string& path : {base, base.substr(0, base.size() - 1), base + "page/1.png"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(second.Status(path), 403);
  }
  auto decided = second.Post(base + "decision", "imprimir");
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->status, 403);
  // Nor does a made-up cookie of the same name.
  second.cookie = "kvd27=" + std::string(32, '0');
  EXPECT_EQ(second.Status(base), 403);
  // Even the real token is no use as the cookie's value.
  second.cookie = "kvd27=" + token;
  EXPECT_EQ(second.Status(base), 403);
  // The first browser is still served.
  EXPECT_EQ(first.Status(base + "page/2.png"), 200);
}

TEST_F(PreviewServer, ABodyIsReadOnlyFromTheSessionAndOnlyUpTo64KiB) {
  Server s(pages_, View{});
  const kvd27::Status started = s.Start(0);
  ASSERT_TRUE(started.ok()) << started.message();
  const std::string base = BasePath(s);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
  // Without the cookie the answer comes from the head alone: the body
  // announced is never awaited.
  for (const std::string& path : {std::string("/"), base + "decision"}) {
    SCOPED_TRACE(path);
    int fd = Connect(s.port());
    ASSERT_GE(fd, 0);
    // Announces 300,000,000 bytes and sends none of them. A server that waited for the body would
    // send nothing before ReadAnswer's 10 seconds ran out, and the status line would be empty.
    const std::string head =
        "POST " + path + " HTTP/1.1\r\n" + host + "Content-Length: 300000000\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the test process.
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    EXPECT_EQ(StatusLine(ReadAnswer(fd)), "HTTP/1.1 403 Forbidden");
    close(fd);
  }
  Browser browser(s.port());
  ASSERT_TRUE(browser.Visit(base));
  struct Case {
    std::size_t size;
    // 65,536 bytes are still read and then refused as an unknown decision, hence 400; one byte
    // more is over the limit and gives 413.
    int status;
  } cases[] = {{64 * 1024, 400}, {64 * 1024 + 1, 413}, {1024 * 1024, 413}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto r = browser.Post(base + "decision", std::string(c.size, 'x'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
  }
  // A chunked body, whose size is not known in advance, is refused too.
  int fd = Connect(s.port());
  ASSERT_GE(fd, 0);
  // Carries the session's cookie and the right host, so the missing length is the ground for the
  // refusal.
  const std::string chunked = "POST " + base + "decision HTTP/1.1\r\n" + host +
                              "Cookie: " + browser.cookie +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(send(fd, chunked.data(), chunked.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(chunked.size()));
  EXPECT_EQ(StatusLine(ReadAnswer(fd)), "HTTP/1.1 411 Length Required");
  close(fd);
  auto r = browser.Post(base + "alive", "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(PreviewServer, SlowConnectionsBlockNobodyAndAreCutOff) {
  Server s(pages_, View{});
  const kvd27::Status started = s.Start(0);
  ASSERT_TRUE(started.ok()) << started.message();
  const std::string base = BasePath(s);
  // 50 clients that send their request a byte every 200 ms, for ever.
  std::vector<int> slow;
  for (int i = 0; i < 50; ++i) {
    int fd = Connect(s.port());
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::vector<bool> closed(slow.size(), false);
  std::thread trickle([&] {
    // With a base of 34 characters this is 1,056 bytes, which at 200 ms each take about 211
    // seconds, and the blank line that ends the headers never comes. Bytes arrive often enough to
    // keep a timeout on silence from firing, so the server has to limit the total time.
    const std::string text = "GET " + base + " HTTP/1.1\r\nX-Pad: " + std::string(1000, 'a');
    for (std::size_t at = 0; !stop && at < text.size(); ++at) {
      for (std::size_t i = 0; i < slow.size(); ++i) {
        if (closed[i]) continue;
        if (send(slow[i], &text[at], 1, MSG_NOSIGNAL) != 1) closed[i] = true;
        char c;
        // recv gives 0 when the peer has closed in an orderly way. With MSG_DONTWAIT an idle
        // connection gives -1 at once and still counts as open.
        if (recv(slow[i], &c, 1, MSG_DONTWAIT) == 0) closed[i] = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Half a second lets each slow client send about three bytes, so their requests are under way
  // when the browser comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Meanwhile the person's browser is served at once (the bound is loose:
  // a server that waited on the slow ones would take seconds).
  auto began = std::chrono::steady_clock::now();
  Browser browser(s.port());
  ASSERT_TRUE(browser.Visit(base));
  EXPECT_EQ(browser.Status(base), 200);
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, std::chrono::seconds(1))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // Each slow client is cut off when its headers have taken 5 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         std::count(closed.begin(), closed.end(), false) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  // The thread uses the descriptors, so it has to end before they are closed.
  trickle.join();
  EXPECT_EQ(std::count(closed.begin(), closed.end(), true), 50);
  for (int fd : slow) close(fd);
}

// A real function, not SIG_IGN, so that its address can be recognised later as the handler that
// was restored.
void Ignore(int) {}

TEST_F(PreviewServer, CtrlCAtTheTerminalCloses) {
  // The test's own handler stands until the wait puts its own in place,
  // so no SIGINT can end the test process.
  struct sigaction mine {
  }, old{};
  mine.sa_handler = Ignore;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &mine, &old), 0);
  Server s(pages_, View{});
  const kvd27::Status started = s.Start(0);
  ASSERT_TRUE(started.ok()) << started.message();
  Reason why = Reason::kButton;
  std::future<Decision> waiting =
      std::async(std::launch::async, [&s, &why] { return s.Wait(true, &why); });
  // One signal might not be enough: if it arrived before Wait had set its handler, Ignore would
  // swallow it. So another goes out every 20 ms until the wait ends.
  while (waiting.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    kill(getpid(), SIGINT);
  }
  EXPECT_EQ(waiting.get(), Decision::kClose);
  EXPECT_EQ(why, Reason::kInterrupted);
  struct sigaction now {};
  // One call puts back the process's earlier handler and reports the one that stood until then.
  sigaction(SIGINT, &old, &now);
  EXPECT_EQ(now.sa_handler, Ignore);  // the wait gave back the handler it found
}

TEST_F(PreviewServer, NoPagesSaysSoAndStillTakesTheDecision) {
  std::vector<PageModel> none;
  Server s(none, View{});
  const kvd27::Status started = s.Start(0);
  ASSERT_TRUE(started.ok()) << started.message();
  Browser c(s.port());
  ASSERT_TRUE(c.Visit(BasePath(s)));
  auto html = c.Get(BasePath(s));
  ASSERT_TRUE(html);
  EXPECT_NE(html->body.find("\"pages\":[]"), std::string::npos);
  EXPECT_NE(html->body.find("No hay páginas para mostrar."), std::string::npos);
  EXPECT_EQ(c.Status(BasePath(s) + "page/1.png"), 404);
  std::future<Decision> waiting = std::async(std::launch::async, [&s] { return s.Wait(false); });
  // Imprimir is accepted even with nothing to show, and Wait reports the choice as it was made.
  auto decided = c.Post(BasePath(s) + "decision", "imprimir");
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->status, 200);
  EXPECT_EQ(waiting.get(), Decision::kPrint);
}

TEST_F(PreviewServer, AGivenPortIsUsedAndABusyOneIsReported) {
  Server first(pages_, View{});
  const kvd27::Status started = first.Start(0);
  ASSERT_TRUE(started.ok()) << started.message();
  Server same(pages_, View{});
  // The first server is still running and holds the port, so this start has to fail; the message
  // must name the port, so that the reader learns which one is taken.
  const kvd27::Status busy = same.Start(first.port());
  EXPECT_FALSE(busy.ok());
  EXPECT_NE(busy.message().find(std::to_string(first.port())), std::string::npos) << busy.message();
}

}  // namespace
}  // namespace kvd27::preview
