/*
 * Turns a finished run's RunReport into output: labelled lines for a person, or one JSON object
 * for a script. Both printers read the same report without changing it and share NotPrintedText,
 * so a new reason there reaches both. The failure counts are spelled out in each printer, and a
 * new counter has to be added to Failures as well. InfoStream stands apart from the report: it
 * picks the stream for a run's other lines and closes it if it had to open one.
 */
#include "cli/summary.h"

#include <string_view>

#include "base/messages.h"
#include "cli/draft.h"

namespace kvd27::cli {

namespace {

// Entries named one by one in the summary; beyond that they are counted.
constexpr std::size_t kListedEntries = 10;

// Why the pages were not printed; "" when they were, or there were none.
std::string NotPrintedText(const RunReport& r) {
  const CliOutputs& o = r.outputs;
  // The switch below dereferences the optional, so the unset case has to leave here first.
  if (!r.not_printed || r.summary.pages == 0) return "";
  std::string why;
  switch (*r.not_printed) {
    case NotPrinted::kNotAsked:
      why = Tr("--preview none without --print");
      break;
    case NotPrinted::kCerrar:
      // The answer given in the preview is shown as it was recorded; the translated "Close" stands
      // in when there was none.
      why = o.preview_answer.empty() ? Tr("Close") : o.preview_answer;
      break;
    case NotPrinted::kNoPrint:
      why = "--no-print";
      break;
    case NotPrinted::kInterrupted:
      why = Tr("the run was interrupted");
      break;
    case NotPrinted::kFailed:
      // One reason covers two outputs. A failed PDF is named first, even if a print job failed
      // too.
      why = o.pdf_failures > 0 ? Tr("the PDF could not be written") : Tr("the print job failed");
      break;
    case NotPrinted::kNoPreview:
      why = Tr("the preview did not open");
      break;
  }
  // An empty text means there is nothing to say: the summary then drops its line and the JSON
  // holds null.
  return why;
}

// A JSON string: UTF-8 as it is, quotes, backslashes and control
// characters escaped.
std::string Quoted(std::string_view text) {
  std::string q = "\"";
  for (char c : text) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative. Without the
    // cast they would pass the test for control characters and be escaped.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += c;
    } else if (u < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", u);
      q += hex;
    } else {
      q += c;
    }
  }
  return q + "\"";
}

// The null is returned bare, without quotes, so a script can tell a missing value from a text.
std::string OrNull(const std::string& text) { return text.empty() ? "null" : Quoted(text); }

}  // namespace

// PrintRunSummary opens its "failed:" line on this sum and then names the counters one by one. A
// counter added here needs a part there, or the line could come out with nothing after the colon.
int RunReport::Failures() const {
  return outputs.page_file_failures + outputs.png_failures + outputs.pdf_failures +
         outputs.print_failures + outputs.preview_failures + page_copy_failures +
         page_list_failures;
}

// Each run is a pair of its first and last number, both included. No runs give an empty text.
std::string NumberRanges(const NumberRuns& numbers) {
  // Runs at other desks at the same time scatter a run's numbers: a line
  // names the first few ranges and how many there are.
  constexpr std::size_t kShown = 6;
  std::string text;
  const std::vector<NumberRuns::Run>& runs = numbers.runs();
  for (std::size_t i = 0; i < runs.size() && i < kShown; ++i) {
    if (!text.empty()) text += ", ";
    text += std::to_string(runs[i].first);
    // A run of one number has equal ends and is written as that number alone, without a dash.
    if (runs[i].second > runs[i].first) text += "\u2013" + std::to_string(runs[i].second);
  }
  if (runs.size() > kShown) {
    // The count covers all the ranges, not just those left out: with eight runs, six are written
    // and the text ends with "8 ranges from" the first number to the last.
    text += Format(Tr(", \u2026 %zu ranges from %lld to %lld"), runs.size(),
                   static_cast<long long>(numbers.front()), static_cast<long long>(numbers.back()));
  }
  return text;
}

// Lines about outputs that did not happen are left out, while the invoice, page and response lines
// are printed on each call. The translated texts serve as printf formats, so a translation must
// keep the conversions with the same types and order.
void PrintRunSummary(const RunReport& r, std::FILE* out) {
  const RunSummary& s = r.summary;
  const CliOutputs& o = r.outputs;
  std::fprintf(out, Tr("invoices: %d\n"), s.invoices);
  // A draft registers nothing, so its own lines take the place of the registered count; the export
  // file lines further down are skipped for it too.
  if (r.draft) {
    PrintDraftLines(r, out);
  } else if (r.registered.empty()) {
    std::fprintf(out, Tr("invoices registered: %d\n"), s.registered);
  } else {
    std::fprintf(out, Tr("invoices registered: %d (%s)\n"), s.registered,
                 NumberRanges(r.registered).c_str());
  }
  std::fprintf(out, Tr("pages: %d\n"), s.pages);
  if (!s.export_file.empty() && !r.draft && s.export_records > 0) {
    std::fprintf(out, Tr("export file: %s (%lld records)\n"), s.export_file.c_str(),
                 static_cast<long long>(s.export_records));
  } else if (!s.export_file.empty() && !r.draft) {
    // The run wrote nothing there: whatever the file held, it holds still.
    std::fprintf(out, Tr("export file: %s (no records written)\n"), s.export_file.c_str());
  }
  if (!s.kept_export.empty()) {
    std::fprintf(out, Tr("kept earlier export file: %s\n"), s.kept_export.c_str());
  }
  if (s.page_copies > 0) {
    std::fprintf(out, Tr("page copies: %d (%s ... %s)\n"), s.page_copies, s.first_copy.c_str(),
                 s.last_copy.c_str());
  }
  if (!s.page_list.empty()) std::fprintf(out, Tr("page list: %s\n"), s.page_list.c_str());
  if (!o.png_files.empty()) {
    std::fprintf(out, Tr("page images: %s ... (%zu)\n"), o.png_files.front().c_str(),
                 o.png_files.size());
  }
  if (!o.printed_pdf.empty()) std::fprintf(out, Tr("printed to file: %s\n"), o.printed_pdf.c_str());
  if (!o.printed_to.empty()) {
    // The plural form follows the number of copies, though the job number comes before it in the
    // line.
    std::fprintf(out,
                 TrN("printed on %s (job %d): %d copy\n", "printed on %s (job %d): %d copies\n",
                     static_cast<unsigned long>(r.copies)),
                 o.printed_to.c_str(), o.printed_job, r.copies);
  }
  if (const std::string why = NotPrintedText(r); !why.empty()) {
    std::fprintf(out, Tr("not printed: %s\n"), why.c_str());
  }
  if (!r.without_movements.empty()) {
    const std::size_t n = r.without_movements.size();
    std::string list;
    // With 12 entries, ten are named and " and 2 more" follows, while the count before the
    // parenthesis still says 12.
    for (std::size_t i = 0; i < n && i < kListedEntries; ++i) {
      if (i) list += ", ";
      list += r.without_movements[i];
    }
    if (n > kListedEntries) list += Format(Tr(" and %zu more"), n - kListedEntries);
    std::fprintf(out, Tr("without movements: %zu (%s)\n"), n, list.c_str());
  }
  // An empty result alone is not enough: the run must also have completed, or have left out
  // entries for want of movements. A run ended early with no such entry gets no line here.
  if (s.invoices == 0 && r.registered.empty() &&
      (r.response == 1 || !r.without_movements.empty())) {
    std::fputs(r.without_movements.empty() ? Tr("nothing to bill\n")
                                           : Tr("nothing to bill: no entry has movements\n"),
               out);
  }
  if (r.Failures() > 0) {
    std::vector<std::string> parts;
    // Adds a kind of output to the list when it failed at least once, so zero counts stay out of
    // the line.
    auto part = [&](int n, const char* text) {
      if (n > 0) parts.push_back(Format(text, n));
    };
    auto count = [](int n) { return static_cast<unsigned long>(n); };
    part(r.page_copy_failures, TrN("%d page copy", "%d page copies", count(r.page_copy_failures)));
    part(r.page_list_failures, TrN("%d page list", "%d page lists", count(r.page_list_failures)));
    part(o.page_file_failures, TrN("%d page file", "%d page files", count(o.page_file_failures)));
    part(o.png_failures, TrN("%d page image", "%d page images", count(o.png_failures)));
    part(o.pdf_failures, TrN("%d PDF file", "%d PDF files", count(o.pdf_failures)));
    part(o.print_failures, TrN("%d print job", "%d print jobs", count(o.print_failures)));
    part(o.preview_failures, TrN("%d preview", "%d previews", count(o.preview_failures)));
    std::string line;
    // The comma goes in front of each part but the first, which finds the line still empty.
    for (const std::string& p : parts) line += (line.empty() ? "" : ", ") + p;
    std::fprintf(out, Tr("failed: %s\n"), line.c_str());
  }
  // Response 1 also covers a run that was interrupted, and the recorded signal decides the
  // wording. Values other than 1 and 2 are reported as no run.
  if (r.response == 1) {
    std::fputs(!r.interrupted.empty() ? Tr("response 1 (completed up to the interruption)\n")
                                      : Tr("response 1 (completed)\n"),
               out);
  } else if (r.response == 2) {
    std::fputs(Tr("response 2 (ended early)\n"), out);
  } else {
    std::fprintf(out, Tr("response %d (no run)\n"), r.response);
  }
}

// Each key is written on each call, with null, false, 0 or an empty list where there is nothing to
// tell, so a script need not test for missing keys. The object is built whole and written at once,
// with a newline at its end.
void PrintRunJson(const RunReport& r, int exit_status, std::FILE* out) {
  const RunSummary& s = r.summary;
  const CliOutputs& o = r.outputs;
  // Joins the items with commas. The text is longer than its opening bracket once an item is in,
  // which tells when a comma is due; no items give [].
  auto list = [](const auto& items, auto item) {
    std::string text = "[";
    for (const auto& i : items) text += (text.size() > 1 ? "," : "") + item(i);
    return text + "]";
  };
  auto number = [](std::int64_t n) { return std::to_string(n); };
  auto text = [](const std::string& t) { return Quoted(t); };
  const bool ran = r.response == 1 || r.response == 2;
  std::string j = "{";
  j += "\"response\":" + (ran ? std::to_string(r.response) : std::string("null"));
  j += ",\"exit_status\":" + std::to_string(exit_status);
  j += ",\"invoices\":" + std::to_string(s.invoices);
  j += ",\"registered\":[";
  // The numbers are written singly and in full, without the shortening into ranges that the
  // printed summary uses.
  bool first_number = true;
  r.registered.ForEach([&](std::int64_t n) {
    if (!first_number) j += ',';
    first_number = false;
    j += number(n);
  });
  j += ']';
  j += ",\"pages\":" + std::to_string(s.pages);
  j += ",\"files\":{";
  j += "\"export_file\":" + OrNull(s.export_file);
  j += ",\"export_records\":" + std::to_string(s.export_records);
  j += ",\"kept_export_file\":" + OrNull(s.kept_export);
  j += ",\"page_copies\":" + std::to_string(s.page_copies);
  // The names count only when copies were made; otherwise the empty text becomes null.
  j += ",\"first_page_copy\":" + OrNull(s.page_copies > 0 ? s.first_copy : "");
  j += ",\"last_page_copy\":" + OrNull(s.page_copies > 0 ? s.last_copy : "");
  j += ",\"page_list\":" + OrNull(s.page_list);
  j += ",\"page_images\":" + list(o.png_files, text);
  j += ",\"pdf\":" + OrNull(o.printed_pdf);
  j += "}";
  if (o.printed_to.empty()) {
    j += ",\"printed\":null";
  } else {
    j += ",\"printed\":{\"printer\":" + Quoted(o.printed_to) +
         ",\"job\":" + std::to_string(o.printed_job) + ",\"copies\":" + std::to_string(r.copies) +
         "}";
  }
  j += ",\"not_printed\":" + OrNull(NotPrintedText(r));
  j += ",\"without_movements\":" + list(r.without_movements, text);
  // True as well when the report says that no run was needed, on top of the condition the printed
  // summary uses.
  j += ",\"nothing_to_bill\":" +
       std::string(r.nothing_to_bill || (s.invoices == 0 && r.registered.empty() &&
                                         (r.response == 1 || !r.without_movements.empty()))
                       ? "true"
                       : "false");
  j += ",\"failures\":{";
  j += "\"page_copies\":" + std::to_string(r.page_copy_failures);
  j += ",\"page_lists\":" + std::to_string(r.page_list_failures);
  j += ",\"page_files\":" + std::to_string(o.page_file_failures);
  j += ",\"page_images\":" + std::to_string(o.png_failures);
  j += ",\"pdf_files\":" + std::to_string(o.pdf_failures);
  j += ",\"print_jobs\":" + std::to_string(o.print_failures);
  j += ",\"previews\":" + std::to_string(o.preview_failures);
  j += "}";
  j += ",\"interrupted\":" + OrNull(r.interrupted);
  j += "}\n";
  std::fputs(j.c_str(), out);
}

// Quiet wins over json: the stream chosen first is replaced by the null device. If that cannot be
// opened, the lines still go to the first choice, so get() has a usable stream either way.
InfoStream::InfoStream(bool quiet, bool json) : out_(json ? stderr : stdout) {
  if (!quiet) return;
  if (std::FILE* null = std::fopen("/dev/null", "w")) {
    out_ = null;
    owned_ = true;
  }
}

// Closes the null device if the constructor opened it; standard output and standard error stay
// open for the rest of the program. A pointer taken from get() must not outlive the object.
InfoStream::~InfoStream() {
  if (owned_) std::fclose(out_);
}

}  // namespace kvd27::cli
