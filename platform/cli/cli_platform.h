// The command-line platform: message boxes and the stop facility on
// standard error, the run's today fixed from the command line or taken
// from the system clock, the progress window as one updating line on a
// terminal, and the preview decision taken from the command line.
#ifndef KVD27_PLATFORM_CLI_CLI_PLATFORM_H_
#define KVD27_PLATFORM_CLI_CLI_PLATFORM_H_

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/progress_line.h"
#include "platform/platform.h"

namespace kvd27 {

class PageWriter;

// What the stop facility does: end the process (exit status 1) or let the
// run carry on.
enum class OnStop { kEnd, kContinue };

// How the captured pages are shown: kNone takes the print decision from
// the print flag; kWeb serves them to the browser on 127.0.0.1, where the
// person answers "Imprimir" or "Cerrar".
enum class PreviewMode { kNone, kWeb };

struct CliPlatformOptions {
  std::optional<Date> fixed_date;  // the run's today; the system date when unset
  OnStop on_stop = OnStop::kEnd;
  PreviewMode preview = PreviewMode::kNone;
  bool print = false;  // what the user "chose" in the preview
  int port = 0;        // the web preview's port; 0: a free one
  // When set, every captured page is also rendered to BASE001.png, ... so
  // that a person can look at the invoices without a viewer for metafiles.
  std::optional<std::string> png_base;
  // When set, every page output (page files, images, PDF, print, preview)
  // carries this word across each half: "BORRADOR" on a draft.
  std::string stamp;
  // Errors only: no progress line, and of the preview only its address.
  bool quiet = false;
};

// What the platform wrote besides the run's own files.
struct CliOutputs {
  std::string page_folder;  // the captured page files
  std::string printed_pdf;  // the PDF printed to a file ("Disco")
  std::string printed_to;   // the printer a job went to
  int printed_job = 0;      // its job number
  std::vector<std::string> png_files;
  // The web preview's answer as shown ("Cerrar (Ctrl-C)"); "" when none was shown.
  std::string preview_answer;
  // Outputs that failed, each counted where it failed (its message shown).
  int page_file_failures = 0;  // captured pages not written to the page folder
  int png_failures = 0;
  int pdf_failures = 0;      // the printed-to-file PDF ("Disco")
  int print_failures = 0;    // print jobs not sent
  int preview_failures = 0;  // the preview server did not start
};

// The streams the platform talks through, and whether a person sits at
// them. A message box waits for Enter only when `in` is a terminal.
struct Console {
  std::FILE* in = stdin;
  std::FILE* err = stderr;
  bool in_is_terminal = false;
  bool err_is_terminal = false;
  // stdin and stderr, with their terminal state as the system reports it.
  static Console Standard();
};

class CliPlatform final : public Platform {
 public:
  explicit CliPlatform(CliPlatformOptions options, Console console = Console::Standard());
  // Removes the folder of captured page files.
  ~CliPlatform() override;

  Date Today() override;
  Long Clock() override;
  void Message(std::string_view text, std::string_view caption, bool info_icon) override;
  void Stop(std::string_view text) override;
  void ProgressOpen(std::string_view title, std::string_view user_string) override;
  void ProgressClose() override;
  PrinterSettings& Printer() override { return printer_; }
  PageCapture PageCapturer() override;
  void SettlePages() override;
  // A web preview draws the pages, and printing may: otherwise they need
  // not stay in memory.
  bool RetainsPageModels() override {
    return options_.preview == PreviewMode::kWeb || options_.print;
  }
  // Its preview and its printing draw from the page models.
  bool ReadsPageFilesAfterCopies() override { return false; }
  bool Flush(const Report& report, const PageQueue& queue) override;
  bool Preview(const Report& report, const PageQueue& queue, bool thumbnails, bool zoom_control,
               int zoom, int page, int across, int down) override;

  // The progress window's count, once the caller knows it: `done` of
  // `total` invoices finished.
  void ProgressCount(std::size_t done, std::size_t total) { progress_.Update(done, total); }
  // The invoices are all made: the progress line goes before the window
  // closes (which is when the run returns).
  void ProgressEnd() { progress_.End(); }

  const CliPlatformOptions& options() const { return options_; }
  const CliOutputs& outputs() const { return outputs_; }

 private:
  void Line(std::string_view text);
  void WaitForEnter();

  bool PrintPdf(const std::string& pdf);
  // What Imprimir does, as the preview's tab then says it: "Se imprimen 5
  // facturas en Oficina, 2 copias".
  std::string PrintingText(const Report& report);
  // Counts and reports how the pages written since the last call went.
  void ReportPages();

  CliPlatformOptions options_;
  Console console_;
  PrinterSettings printer_;
  CliOutputs outputs_;
  ProgressLine progress_;
  // Writes the captured pages into outputs_.page_folder, once there is one.
  std::unique_ptr<PageWriter> pages_;
  // The lock on page_folder/run.lock that tells later runs this one lives.
  int page_folder_lock_ = -1;
};

// Whether a text holds a control character (C0, DEL or a UTF-8 C1), which
// on a terminal would move the cursor, change colours or break a line.
bool HasControlCharacters(std::string_view text);
// The text with each control character written as an escape ("\x1b",
// "\u009b"), for a terminal.
std::string EscapeControlCharacters(std::string_view text);
// Writes `text` to `out`, escaped as above but for its line feeds when
// `out` is a terminal.
void WriteForTerminal(std::string_view text, std::FILE* out);

// Removes the page folders (TMPDIR/kvd27-pages-*) that runs of this user
// left behind: those whose run is gone, which is known by the lock every
// run holds on the file "run.lock" in its folder for as long as it lives
// (the system drops it when the run ends, however it ends). A folder
// without that file goes only when it is a minute old and holds nothing but
// that file under its first name, "run.lock.new" (its run was killed while
// making it); one of another user is left alone. The number removed.
int RemoveLeftPageFolders();
// Removes a run's page folder with "run.lock" last, so that a removal cut
// short (the process killed, a file that will not go) leaves a folder the
// next run still knows for a run's, and finishes. True when it is gone.
bool RemovePageFolder(const std::string& folder);

// Today's date on the system clock in local time, as a day number.
Date SystemToday();
// The local time of day on the system clock: hundredths of a second since
// midnight, plus one.
Long SystemClock();

}  // namespace kvd27

#endif  // KVD27_PLATFORM_CLI_CLI_PLATFORM_H_
