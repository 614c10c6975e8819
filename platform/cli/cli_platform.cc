#include "platform/cli/cli_platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/messages.h"
#include "base/numtext.h"
#include "platform/cli/page_writer.h"
#include "platform/cups/printing.h"
#include "platform/preview/preview_server.h"
#include "platform/render/pages.h"
#include "platform/render/stamp.h"
#include "platform/wmf/wmf.h"

namespace kvd27 {

Console Console::Standard() {
  Console c;
  c.in = stdin;
  c.err = stderr;
  c.in_is_terminal = isatty(STDIN_FILENO) == 1;
  c.err_is_terminal = isatty(STDERR_FILENO) == 1;
  return c;
}

Date SystemToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return YmdToDay(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

Long SystemClock() {
  using std::chrono::system_clock;
  system_clock::time_point now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  if (system_clock::from_time_t(secs) > now) --secs;  // to_time_t may round up
  long hundredths = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - system_clock::from_time_t(secs))
          .count() /
      10);
  std::tm local{};
  localtime_r(&secs, &local);
  long seconds = local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
  return static_cast<Long>(seconds * 100 + hundredths + 1);
}

CliPlatform::CliPlatform(CliPlatformOptions options, Console console)
    : options_(options),
      console_(console),
      progress_(console.err, console.err_is_terminal && !options.quiet) {
  // At the run's start: what killed runs of this user left goes.
  RemoveLeftPageFolders();
}

bool HasControlCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return true;
    }
  }
  return false;
}

namespace {

// The text with its control characters escaped; line feeds kept as they
// are when `keep_line_feeds`.
std::string Escaped(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  char hex[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && !(c == '\n' && keep_line_feeds)) || c == 0x7f) {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(text[++i]));
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) { return Escaped(text, false); }

void WriteForTerminal(std::string_view text, std::FILE* out) {
  if (isatty(fileno(out)) == 1 && HasControlCharacters(text)) {
    const std::string shown = Escaped(text, /*keep_line_feeds=*/true);
    std::fwrite(shown.data(), 1, shown.size(), out);
  } else {
    std::fwrite(text.data(), 1, text.size(), out);
  }
}

Date CliPlatform::Today() { return options_.fixed_date ? *options_.fixed_date : SystemToday(); }

Long CliPlatform::Clock() { return SystemClock(); }

void CliPlatform::Line(std::string_view text) {
  progress_.Erase();
  // Messages carry names from the database: on a terminal their control
  // characters are shown, not obeyed.
  if (console_.err_is_terminal && HasControlCharacters(text)) {
    const std::string shown = Escaped(text, /*keep_line_feeds=*/true);
    std::fwrite(shown.data(), 1, shown.size(), console_.err);
  } else {
    std::fwrite(text.data(), 1, text.size(), console_.err);
  }
  std::fputc('\n', console_.err);
  std::fflush(console_.err);
}

void CliPlatform::WaitForEnter() {
  if (!console_.in_is_terminal) return;
  std::fputs("[Enter] ", console_.err);
  std::fflush(console_.err);
  int c;
  do {
    c = std::fgetc(console_.in);
  } while (c != '\n' && c != EOF);
}

void CliPlatform::Message(std::string_view text, std::string_view caption, bool /*info_icon*/) {
  Line(text);
  if (!caption.empty()) Line(caption);
  WaitForEnter();
}

void CliPlatform::Stop(std::string_view text) {
  Line(text);
  if (options_.on_stop == OnStop::kContinue) return;
  Line(Tr("kvd27: run ended at the stop (--on-stop end)"));
  // Whatever the run has written to stdout so far must reach the reader.
  std::fflush(stdout);
  std::fflush(console_.err);
  std::exit(1);
}

void CliPlatform::ProgressOpen(std::string_view title, std::string_view user_string) {
  // In a log a line redrawn in place would only be noise: the progress
  // line knows whether it is on a terminal.
  std::string line(title);
  if (!user_string.empty()) line += " (" + std::string(user_string) + ")";
  progress_.Start(std::move(line), 0);
}

void CliPlatform::ProgressClose() { progress_.End(); }

CliPlatform::~CliPlatform() {
  // Its thread writes into the folder until it ends.
  pages_.reset();
  if (!outputs_.page_folder.empty()) RemovePageFolder(outputs_.page_folder);
  if (page_folder_lock_ >= 0) close(page_folder_lock_);
}

namespace {

constexpr char kPageFolderPrefix[] = "kvd27-pages-";
constexpr char kRunLock[] = "run.lock";

std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// A private folder for one run's page files, under TMPDIR, with the lock
// that says the run lives taken in it (its descriptor in *lock).
std::string MakePageFolder(int* lock) {
  std::string tmpl = TempRoot() + "/" + kPageFolderPrefix + "XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return "";
  // Locked under another name first: a run that sees "run.lock" unlocked
  // takes its run for gone.
  const std::string lock_file = tmpl + "/" + kRunLock;
  const std::string new_lock = lock_file + ".new";
  const int fd = open(new_lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      rename(new_lock.c_str(), lock_file.c_str()) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    errno = err;
    return "";
  }
  *lock = fd;
  return tmpl;
}

}  // namespace

bool RemovePageFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  bool emptied = !ec;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == kRunLock) continue;
    // What will not go stays, and with it the lock file.
    std::error_code removing;
    std::filesystem::remove_all(it->path(), removing);
    if (removing) emptied = false;
  }
  if (ec || !emptied) return false;
  const std::string lock_file = folder + "/" + kRunLock;
  if (unlink(lock_file.c_str()) != 0 && errno != ENOENT) return false;
  return rmdir(folder.c_str()) == 0;
}

namespace {

// True when `fd` is a lock file that no run holds (its run is gone); the
// lock is then ours until `fd` is closed.
bool NobodyHolds(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// A run makes its folder and its lock file within microseconds; a folder
// without "run.lock" for longer is one whose run was killed in between.
constexpr int kHalfMadeSeconds = 60;

// Removes such a folder: empty, or holding only the lock file under its
// first name, unlocked.
bool RemoveHalfMadePageFolder(const std::string& folder, const struct stat& st) {
  if (std::time(nullptr) - st.st_mtime < kHalfMadeSeconds) return false;
  const std::string new_lock = folder + "/" + kRunLock + ".new";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path() != new_lock) return false;  // not a run's folder
  }
  if (ec) return false;
  const int fd = open(new_lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    const bool gone = NobodyHolds(fd);
    if (gone) unlink(new_lock.c_str());
    close(fd);
    if (!gone) return false;
  }
  return rmdir(folder.c_str()) == 0;
}

}  // namespace

int RemoveLeftPageFolders() {
  const std::string root = TempRoot();
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec), end;
  int removed = 0;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kPageFolderPrefix, 0) != 0) continue;
    const std::string folder = it->path().string();
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      continue;
    }
    const std::string lock_file = folder + "/" + kRunLock;
    const int fd = open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT && RemoveHalfMadePageFolder(folder, st)) ++removed;
      continue;
    }
    if (NobodyHolds(fd) && RemovePageFolder(folder)) ++removed;
    close(fd);
  }
  return removed;
}

namespace {

// The printed-to-file name: ".pdf" is added when the name has none.
std::string PdfName(const std::string& file) {
  std::filesystem::path p(file);
  return p.has_extension() ? file : file + ".pdf";
}

// The pages as every output draws them: with the run's stamp, when it has one.
std::vector<PageModel> StampedPages(const std::vector<PageModel>& pages, const std::string& word) {
  std::vector<PageModel> stamped = pages;
  for (PageModel& page : stamped) render::StampPage(&page, word);
  return stamped;
}

}  // namespace

PageCapture CliPlatform::PageCapturer() {
  if (outputs_.page_folder.empty()) outputs_.page_folder = MakePageFolder(&page_folder_lock_);
  if (outputs_.page_folder.empty()) {
    Message(Format(Tr("Could not make the folder for the pages: %s"), std::strerror(errno)), "",
            false);
    return {};
  }
  if (!pages_) {
    pages_ = std::make_unique<PageWriter>(outputs_.page_folder, options_.png_base, options_.stamp);
  }
  return [this](const PageModel& page, int n) {
    ReportPages();
    return pages_->Write(page, n);
  };
}

void CliPlatform::SettlePages() {
  if (!pages_) return;
  pages_->Settle();
  ReportPages();
}

void CliPlatform::ReportPages() {
  for (PageWriter::Outcome& o : pages_->TakeOutcomes()) {
    if (!o.wmf.ok()) {
      ++outputs_.page_file_failures;
      Message(Format(Tr("Could not write page %d: %s"), o.page, o.wmf.message().c_str()), "",
              false);
    }
    if (o.png.empty()) continue;
    if (o.png_written.ok()) {
      outputs_.png_files.push_back(std::move(o.png));
    } else {
      ++outputs_.png_failures;
      Message(Format(Tr("Could not write %s: %s"), o.png.c_str(), o.png_written.message().c_str()),
              "", false);
    }
  }
}

bool CliPlatform::Flush(const Report& report, const PageQueue& /*queue*/) {
  SettlePages();
  std::vector<PageModel> stamped;
  if (!options_.stamp.empty()) stamped = StampedPages(report.Pages(), options_.stamp);
  const std::vector<PageModel>& pages = options_.stamp.empty() ? report.Pages() : stamped;
  if (pages.empty()) return true;
  if (printer_.print_to_file) {
    std::string pdf = PdfName(printer_.file);
    if (Status written = render::WritePdf(pages, pdf); !written.ok()) {
      ++outputs_.pdf_failures;
      Message(Format(Tr("Could not write %s: %s"), pdf.c_str(), written.message().c_str()),
              Tr("Print"), false);
      return false;
    }
    outputs_.printed_pdf = pdf;
    return true;
  }
  if (outputs_.page_folder.empty()) outputs_.page_folder = MakePageFolder(&page_folder_lock_);
  std::string pdf = outputs_.page_folder + "/print.pdf";
  if (Status written = render::WritePdf(pages, pdf); !written.ok()) {
    ++outputs_.print_failures;
    Message(Format(Tr("Could not prepare the printing: %s"), written.message().c_str()),
            Tr("Print"), false);
    return false;
  }
  return PrintPdf(pdf);
}

bool CliPlatform::PrintPdf(const std::string& pdf) {
  Status found;
  std::string device = printer_.device;
  if (device.empty()) found = cups::DefaultPrinter(&device);
  if (device.empty()) {
    ++outputs_.print_failures;
    Message(Format(Tr("No printer: %s"), found.message().c_str()), Tr("Print"), false);
    return false;
  }
  int job = 0;
  if (Status printed = cups::PrintFile(device, pdf, "Facturas", printer_.copies, &job);
      !printed.ok()) {
    ++outputs_.print_failures;
    Message(Format(Tr("Could not print on %s: %s"), device.c_str(), printed.message().c_str()),
            Tr("Print"), false);
    return false;
  }
  outputs_.printed_to = device;
  outputs_.printed_job = job;
  return true;
}

namespace {

// The path of `name` on PATH, or "".
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// Opens `file` in the desktop's browser, when there is a desktop. The
// opener gets the file, never the address: another user can read a command
// line (ps, /proc), not this user's file. It runs detached (a grandchild),
// so the run neither waits for it nor leaves a zombie; its output would
// only clutter the terminal.
bool OpenInBrowser(const std::string& file) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(display && *display) && !(wayland && *wayland)) return false;
  std::string opener = OnPath("xdg-open");
  if (opener.empty()) return false;
  // Everything the children need is made before fork: after it, the
  // server's threads may hold locks.
  std::vector<char*> argv = {opener.data(), const_cast<char*>(file.c_str()), nullptr};
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (fork() == 0) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
      execv(argv[0], argv.data());
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// Invoices are bands: a page holds as many as its controls make whole bands.
int Invoices(const Report& report) {
  if (report.Controls() == 0) return 0;
  std::size_t controls = 0;
  for (const PageModel& page : report.Pages()) controls += page.controls.size();
  return static_cast<int>(controls / static_cast<std::size_t>(report.Controls()));
}

}  // namespace

std::string CliPlatform::PrintingText(const Report& report) {
  const int invoices = Invoices(report);
  const auto n = static_cast<unsigned long>(invoices);
  if (printer_.print_to_file) {
    return Format(
        TrN("%d invoice is printed to the file %s", "%d invoices are printed to the file %s", n),
        invoices, PdfName(printer_.file).c_str());
  }
  std::string device = printer_.device;
  if (device.empty()) cups::DefaultPrinter(&device).IgnoreError();
  const std::string copies = Format(
      TrN("%d copy", "%d copies", static_cast<unsigned long>(printer_.copies)), printer_.copies);
  if (device.empty()) {
    return Format(TrN("%d invoice is printed on the default printer, %s",
                      "%d invoices are printed on the default printer, %s", n),
                  invoices, copies.c_str());
  }
  return Format(TrN("%d invoice is printed on %s, %s", "%d invoices are printed on %s, %s", n),
                invoices, device.c_str(), copies.c_str());
}

bool CliPlatform::Preview(const Report& report, const PageQueue& /*queue*/, bool thumbnails,
                          bool zoom_control, int zoom, int page, int across, int down) {
  SettlePages();
  if (options_.preview != PreviewMode::kWeb) return options_.print;
  preview::View view{thumbnails, zoom_control, zoom, page, across, down};
  view.printed_text = PrintingText(report);
  std::vector<PageModel> stamped;
  if (!options_.stamp.empty()) stamped = StampedPages(report.Pages(), options_.stamp);
  preview::Server server(options_.stamp.empty() ? report.Pages() : stamped, view);
  if (Status started = server.Start(options_.port); !started.ok()) {
    ++outputs_.preview_failures;
    Message(Format(Tr("Could not open the preview: %s"), started.message().c_str()), Tr("Preview"),
            false);
    return false;
  }
  // The address is what the person needs to answer, so --quiet keeps it.
  Line(Format(Tr("kvd27: preview at %s"), server.address().c_str()));
  if (!options_.quiet) Line(Tr("kvd27: choose Print or Close in the browser (Ctrl-C: Close)"));
  OpenInBrowser(server.opener_file());
  preview::Reason reason = preview::Reason::kButton;
  preview::Decision decision = server.Wait(/*catch_interrupt=*/true, &reason);
  const char* why = "";
  switch (reason) {
    case preview::Reason::kButton:
      break;
    case preview::Reason::kTabClosed:
      why = Tr(" (tab closed)");
      break;
    case preview::Reason::kNoHeartbeat:
      why = Tr(" (the page stopped answering)");
      break;
    case preview::Reason::kInterrupted:
      why = " (Ctrl-C)";
      break;
  }
  bool print = decision == preview::Decision::kPrint;
  outputs_.preview_answer = std::string(print ? Tr("Print") : Tr("Close")) + why;
  if (!options_.quiet) Line(Format(Tr("kvd27: preview: %s"), outputs_.preview_answer.c_str()));
  return print;
}

}  // namespace kvd27
