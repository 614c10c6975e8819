// Services of the application platform that the run reaches through
// interfaces: clock, message boxes, the stop facility, the progress window,
// the printer object, page capture and the print preview. Text-line files
// (platform/textfile.h) and the report engine (platform/report.h) are
// concrete: they work on real files and page models everywhere.
#ifndef KVD27_PLATFORM_PLATFORM_H_
#define KVD27_PLATFORM_PLATFORM_H_

#include <string>
#include <string_view>

#include "platform/report.h"
#include "base/types.h"

namespace kvd27 {

// Printer object: device, print-to-file switch and file, copies.
struct PrinterSettings {
  std::string device;
  bool print_to_file = false;
  std::string file;
  int copies = 1;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Date and time services.
  virtual Date Today() = 0;
  // Hundredths of a second since midnight, plus one.
  virtual Long Clock() = 0;

  // A message box with one OK button; returns when it is closed.
  virtual void Message(std::string_view text, std::string_view caption, bool info_icon) = 0;
  // The stop facility. Returns when the user carries on; ending the
  // application there does not return.
  virtual void Stop(std::string_view text) = 0;

  // The progress window, shown once per run until the run is released.
  virtual void ProgressOpen(std::string_view title, std::string_view user_string) = 0;
  virtual void ProgressClose() = 0;

  // The printer object.
  virtual PrinterSettings& Printer() = 0;
  // How this run's finished pages become image files; an empty function
  // keeps them as page models only.
  virtual PageCapture PageCapturer() = 0;
  // Returns once every page captured so far is in its file: a capture may
  // write its pages while the run goes on. Its failures are reported by then.
  // A platform that writes each page as it is captured has nothing to do.
  virtual void SettlePages() {}
  // Whether the preview or the printer may need the pages as page models
  // after they are captured.
  virtual bool RetainsPageModels() = 0;
  // Whether the platform reads the captured pages' files again once the
  // run has made its copies of them. When it does not, a copy may take the
  // file itself: the page is moved to the copy's name.
  virtual bool ReadsPageFilesAfterCopies() { return true; }
  // Sends the report's captured pages to the printer as it is set up now.
  // False (with a message already shown) when the pages could not be printed.
  virtual bool Flush(const Report& report, const PageQueue& queue) = 0;

  // PrintPreviewClass: shows the captured pages, opening at `page` with
  // `across` x `down` pages at zoom code `zoom`; true when the user chose to
  // print. The two option flags: thumbnails and a zoom control.
  virtual bool Preview(const Report& report, const PageQueue& queue, bool thumbnails,
                       bool zoom_control, int zoom, int page, int across, int down) = 0;
};

}  // namespace kvd27

#endif  // KVD27_PLATFORM_PLATFORM_H_
