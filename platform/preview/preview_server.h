// The print preview in the browser: the captured pages served on the
// loopback interface to one person, who answers "Imprimir" or "Cerrar".
//
// Only the person who started the run can drive it: the server listens on
// 127.0.0.1 only and answers only under its address, which carries a random
// token. The token is good once: the first visit trades it for a session
// cookie (HttpOnly, SameSite=Strict, the address's path), and from then on
// only requests with that cookie are served; any other request gets 403
// before its body is read. The server stops as soon as the decision is
// made. Each connection has its own thread and deadlines, so connections
// that send slowly or too much are cut off without holding anyone else up.
#ifndef KVD27_PLATFORM_PREVIEW_PREVIEW_SERVER_H_
#define KVD27_PLATFORM_PREVIEW_PREVIEW_SERVER_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/status.h"
#include "platform/report.h"

namespace kvd27::preview {

// How the preview opens: the arguments of the platform's preview call.
struct View {
  bool thumbnails = true;    // a column of page thumbnails
  bool zoom_control = true;  // a zoom choice in the toolbar
  int zoom = 0;              // 0 fits the pages to the window; otherwise percent
  int page = 1;              // the first page shown
  int across = 1;            // pages side by side
  int down = 1;              // rows of pages
  // What the tab says once the person has answered, and nothing else:
  // "5 invoices are printed on Oficina, 2 copies", "Closed without printing".
  std::string printed_text = Tr("The invoices are printed");
  std::string closed_text = Tr("Closed without printing");
};

enum class Decision { kPrint, kClose };

// Why the wait ended.
enum class Reason {
  kButton,       // "Imprimir" or "Cerrar" was clicked
  kTabClosed,    // the page said it was going away and did not come back
  kNoHeartbeat,  // the page stopped answering
  kInterrupted,  // Ctrl-C at the terminal
};

struct Timing {
  // After the page's last sign of life, this long without one closes.
  // Browsers slow the timers of a hidden tab to once a minute, so less
  // would close a preview that is merely in the background.
  std::chrono::milliseconds heartbeat_timeout{90000};
  // After the page said it was leaving, this long for it to come back
  // (a reload) before the tab counts as closed.
  std::chrono::milliseconds leave_grace{1500};
};

class Server {
 public:
  // `pages` must outlive the server; each is rendered to PNG the first
  // time it is asked for.
  Server(const std::vector<PageModel>& pages, View view, Timing timing = {});
  ~Server();  // stops a server still running
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (a free port when 0) and serves in a thread.
  // Unavailable when the port cannot be had, kIo when the system fails.
  Status Start(int port);
  // "http://127.0.0.1:PORT/TOKEN/", once started.
  const std::string& address() const;
  int port() const;
  // A page readable only by this user that sends the browser on to the
  // address, for the browser's command line in place of the address.
  const std::string& opener_file() const;

  // Blocks until the decision, then stops the server. With
  // `catch_interrupt`, SIGINT during the wait counts as "Cerrar".
  Decision Wait(bool catch_interrupt, Reason* reason = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kvd27::preview

#endif  // KVD27_PLATFORM_PREVIEW_PREVIEW_SERVER_H_
