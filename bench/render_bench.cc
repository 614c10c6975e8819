// Pages per second of page output on the demo invoice page: metafile page
// files, one PDF document, PNG images at 100 dpi. Each is measured twice:
// the same page over and over (texts measured once, then cached), and a
// page whose client and amounts change every time (every such text laid
// out anew), as in a run of different invoices.
//
//   kvd27_render_bench [seconds per figure, default 2] [folder, default /tmp]
//   kvd27_render_bench --write FOLDER   writes the demo page as invoice.wmf,
//                                       invoice.pdf and invoice.png (100 dpi)
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "output/layout.h"
#include "base/numtext.h"
#include "platform/render/pages.h"
#include "platform/wmf/wmf.h"
#include "tests/render/invoice_page.h"

namespace {

using Clock = std::chrono::steady_clock;

// Invoice n: the demo page with its client and amounts made unique.
kvd27::PageModel Invoice(int n) {
  std::vector<std::string> texts = kvd27::render_test::InvoiceTexts();
  for (std::string& t : texts) {
    if (t == kvd27::render_test::kClient) t += " " + std::to_string(n);
    const bool amount = !t.empty() && t.find('.') == std::string::npos &&
                        (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-');
    if (!amount) continue;
    std::string digits;
    for (char c : t) {
      if (c != ',') digits += c;
    }
    t = kvd27::PictureN15(std::stod(digits) + n);
  }
  kvd27::Report report(kvd27::InvoiceLayout());
  report.Open();
  report.PrintBand(texts);
  report.EndPage();
  return report.Pages().front();
}

// Outputs page(i) for about `seconds` of output time and returns pages per
// second. Making the page (fresh texts) is not timed.
double Rate(double seconds, bool fresh, const kvd27::PageModel& demo,
            const std::function<bool(const kvd27::PageModel&, int)>& output) {
  if (!output(demo, 0)) return 0;  // warm: fonts loaded, first texts measured
  int n = 0;
  double elapsed = 0;
  do {
    ++n;
    const kvd27::PageModel fresh_page = fresh ? Invoice(n) : kvd27::PageModel();
    const Clock::time_point start = Clock::now();
    if (!output(fresh ? fresh_page : demo, n)) return 0;
    elapsed += std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return n / elapsed;
}

// The demo page as files, for looking at.
int WriteDemo(const std::string& folder) {
  const kvd27::PageModel page = kvd27::render_test::InvoicePage();
  kvd27::Status written = kvd27::WriteWmfPage(page, folder + "/invoice.wmf");
  if (written.ok()) written = kvd27::render::WritePdf({page}, folder + "/invoice.pdf");
  if (written.ok()) written = kvd27::render::WritePng(page, folder + "/invoice.png", 100);
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", written.message().c_str());
    return 1;
  }
  std::printf("%s/invoice.wmf\n%s/invoice.pdf\n%s/invoice.png\n", folder.c_str(), folder.c_str(),
              folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write") return WriteDemo(argv[2]);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const std::string base = argc > 2 ? argv[2] : "/tmp";
  const std::string dir = base + "/kvd27-render-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const kvd27::PageModel demo = kvd27::render_test::InvoicePage();
  auto succeeded = [](const char* what, const kvd27::Status& status) {
    if (!status.ok()) std::fprintf(stderr, "%s: %s\n", what, status.message().c_str());
    return status.ok();
  };

  std::printf("%-5s %14s %14s\n", "", "same page", "fresh texts");
  auto wmf = [&](bool fresh) {
    return Rate(seconds, fresh, demo, [&](const kvd27::PageModel& page, int i) {
      const std::string path = dir + "/page" + std::to_string(i % 100) + ".wmf";
      return succeeded("wmf", kvd27::WriteWmfPage(page, path));
    });
  };
  auto pdf = [&](bool fresh) {
    kvd27::render::PdfWriter writer;
    if (!succeeded("pdf", writer.Open(dir + "/pages.pdf"))) return 0.0;
    const double r = Rate(seconds, fresh, demo, [&](const kvd27::PageModel& page, int) {
      return succeeded("pdf", writer.AddPage(page));
    });
    const Clock::time_point start = Clock::now();
    const int pages = writer.pages();
    succeeded("pdf", writer.Close());
    // Finishing the document (fonts embedded) is part of the cost.
    const double close = std::chrono::duration<double>(Clock::now() - start).count();
    return pages / (pages / r + close);
  };
  auto png = [&](bool fresh) {
    return Rate(seconds, fresh, demo, [&](const kvd27::PageModel& page, int i) {
      const std::string path = dir + "/page" + std::to_string(i % 100) + ".png";
      return succeeded("png", kvd27::render::WritePng(page, path, 100));
    });
  };
  std::printf("%-5s %14.0f %14.0f\n", "WMF", wmf(false), wmf(true));
  std::printf("%-5s %14.0f %14.0f\n", "PDF", pdf(false), pdf(true));
  std::printf("%-5s %14.0f %14.0f\n", "PNG", png(false), png(true));
  std::printf("pages per second (PNG at 100 dpi)\n");
  std::filesystem::remove_all(dir);
  return 0;
}
