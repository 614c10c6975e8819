#include "cli/device_dialog.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/messages.h"
#include "cli/folders.h"
#include "platform/cups/printing.h"

namespace kvd27::cli {

namespace {

// Checks an answer: true with `*value` set, or false with the reason to show
// before asking again.
template <class T>
using Parser = std::function<bool(std::string_view answer, T* value, std::string* why)>;

// What Enter stands for at a question: the text shown in brackets and the
// answer it gives.
template <class T>
struct Default {
  std::string shown;
  T value;
};

class Prompter {
 public:
  Prompter(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

  void Say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  // Asks until `parse` accepts the answer; Enter takes `default_answer`,
  // shown in brackets. Nothing when the person cancels with "q", or when
  // the terminal is gone. An end of input typed at the terminal (Ctrl-D) is
  // no answer: the question is asked again.
  template <class T>
  std::optional<T> Ask(std::string_view prompt, const Default<T>& default_answer,
                       const Parser<T>& parse) {
    for (;;) {
      std::string text(prompt);
      text += " [" + default_answer.shown + "]: ";
      std::fputs(text.c_str(), out_);
      std::fflush(out_);
      std::optional<std::string> line = ReadLine();
      if (!line) {
        if (InputIsGone()) return std::nullopt;
        std::fputc('\n', out_);
        Say(Tr("  Enter takes the value in brackets; q cancels"));
        continue;
      }
      std::string answer(TrimRight(TrimLeft(*line)));
      if (answer == "q" || answer == "Q") return std::nullopt;
      if (answer.empty()) return default_answer.value;
      T value{};
      std::string why;
      if (parse(answer, &value, &why)) return value;
      Say("  " + why);
    }
  }

  // After a Ctrl-D the terminal is still there: later message boxes of the
  // run must be able to read from it again.
  void ForgetEndOfInput() { std::clearerr(in_); }

 private:
  // One line without its end; nothing at the end of input. Text cut short
  // by the end of input still counts, as a terminal sends it on Ctrl-D.
  std::optional<std::string> ReadLine() {
    std::string line;
    int c;
    while ((c = std::fgetc(in_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // After an end of input: whether no more answers can come. A terminal
  // that hung up, or a read that failed, has no one behind it; input that
  // is not a terminal has ended for good. Otherwise it was Ctrl-D, and the
  // terminal reads again.
  bool InputIsGone() {
    const int fd = fileno(in_);
    if (std::ferror(in_) || fd < 0 || isatty(fd) != 1) return true;
    std::clearerr(in_);
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  std::FILE* in_;
  std::FILE* out_;
};

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

bool ParseWhole(std::string_view s, int lo, int hi, int* value) {
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n < lo || n > hi) {
    return false;
  }
  *value = n;
  return true;
}

bool ParseYesNo(std::string_view answer, bool* value, std::string* why) {
  const std::string a = Lower(answer);
  // "sí" typed with its accent, in either case.
  if (a == "s" || a == "si" || a == "s\xC3\xAD" || a == "s\xC3\x8D" || a == "y" || a == "yes") {
    *value = true;
    return true;
  }
  if (a == "n" || a == "no") {
    *value = false;
    return true;
  }
  *why = Tr("answer y (yes) or n (no)");
  return false;
}

bool ParseDestination(std::string_view answer, std::string* value, std::string* why) {
  int n = 0;
  if (ParseWhole(answer, 1, static_cast<int>(std::size(kDestinations)), &n)) {
    *value = std::string(kDestinations[n - 1]);
    return true;
  }
  for (std::string_view d : kDestinations) {
    if (Lower(d) == Lower(answer)) {
      *value = std::string(d);
      return true;
    }
  }
  *why = Format(Tr("'%s' is no destination: choose 1 to %zu or type its name"),
                std::string(answer).c_str(), std::size(kDestinations));
  return false;
}

bool ParseBaseName(std::string_view answer, std::string* value, std::string* why) {
  constexpr std::size_t kWidth = decltype(PrtGlobals::tmpfile)::kWidth;
  if (CharCount(answer) > kWidth) {
    *why = Format(Tr("the name is longer than %zu characters"), kWidth);
    return false;
  }
  std::filesystem::path p{std::string(answer)};
  if (!p.has_filename()) {
    *why = Tr("the file name is missing after the folder");
    return false;
  }
  // Checked now rather than after the run has printed every invoice.
  std::error_code ec;
  if (p.has_parent_path() && !std::filesystem::is_directory(p.parent_path(), ec)) {
    *why = Format(Tr("there is no folder %s"), p.parent_path().string().c_str());
    return false;
  }
  if (Status usable = CheckWritableFolder(FolderOf(std::string(answer))); !usable.ok()) {
    *why = Format(Tr("cannot write in the folder %s: %s"), FolderOf(std::string(answer)).c_str(),
                  usable.message().c_str());
    return false;
  }
  *value = std::string(answer);
  return true;
}

bool ParseDialogCopies(std::string_view answer, int* value, std::string* why) {
  if (ParseCopies(answer, value)) return true;
  *why = Format(Tr("'%s' will not do: type a number of copies from %d to %d"),
                std::string(answer).c_str(), kMinCopies, kMaxCopies);
  return false;
}

bool ParseTypeface(std::string_view answer, std::string* value, std::string* why) {
  constexpr std::size_t kWidth = decltype(PrtGlobals::typeface)::kWidth;
  if (CharCount(answer) > kWidth) {
    *why = Format(Tr("the typeface name is longer than %zu characters"), kWidth);
    return false;
  }
  *value = std::string(answer);
  return true;
}

bool ParseFontSize(std::string_view answer, int* value, std::string* why) {
  if (ParseWhole(answer, kMinFontSize, kMaxFontSize, value)) return true;
  *why = Format(Tr("type a size in points from %d to %d"), kMinFontSize, kMaxFontSize);
  return false;
}

struct Font {
  std::string face;
  int size = 0;
  bool bold = false;
};

struct Choice {
  std::string destination;
  std::string file;
  int copies = 1;
  std::string printer;  // Impresora only
  std::optional<Font> font;
  bool landscape = false;
};

// The printer of a dialog that leaves it to the server.
constexpr char kServerDefault[] = KVD27_TR_MARK("the server's default");

bool NeedsFile(std::string_view destination) {
  return destination == "Disco" || destination == "MetaFile";
}

// Offers the server's printers when it answers; otherwise any valid name
// may be typed, as the server may be back by the time the run prints.
std::optional<std::string> AskPrinter(Prompter& p, const RunOptions& options) {
  std::vector<std::string> names;
  if (const Status listed = cups::ListPrinters(&names); !listed.ok()) {
    p.Say(Format(Tr("  (no list of printers: %s)"), listed.message().c_str()));
  } else if (names.empty()) {
    p.Say(Format(Tr("  (the CUPS server %s has no printers)"), cups::ServerName().c_str()));
  } else {
    p.Say(Format(Tr("Printers of %s:"), cups::ServerName().c_str()));
    for (std::size_t i = 0; i < names.size(); ++i) {
      p.Say("  " + std::to_string(i + 1) + " " + names[i]);
    }
  }
  auto listed = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // Enter takes the command line's printer, else the usual default, else
  // the first one offered; never one the server is known to lack. Without
  // any, it leaves the choice to the server when the pages are printed.
  Default<std::string> default_name{Tr(kServerDefault), ""};
  if (options.printer && (names.empty() || listed(*options.printer))) {
    default_name = {*options.printer, *options.printer};
  } else if (!names.empty()) {
    // "" when there is none: the first one offered then.
    std::string usual;
    cups::DefaultPrinter(&usual).IgnoreError();
    const std::string name = listed(usual) ? usual : names.front();
    default_name = {name, name};
  }
  Parser<std::string> parse = [&](std::string_view answer, std::string* value, std::string* why) {
    int n = 0;
    if (!names.empty() && ParseWhole(answer, 1, static_cast<int>(names.size()), &n)) {
      *value = names[n - 1];
      return true;
    }
    if (!cups::IsPrinterName(answer)) {
      *why = Tr("a printer name has no spaces nor / \\ ? ' \" #");
      return false;
    }
    if (CharCount(answer) > kMaxPrinterName) {
      *why = Format(Tr("the printer name is longer than %zu characters"),
                    static_cast<std::size_t>(kMaxPrinterName));
      return false;
    }
    if (!names.empty() && !listed(answer)) {
      *why = Format(Tr("the server has no printer '%s': choose 1 to %zu"),
                    std::string(answer).c_str(), names.size());
      return false;
    }
    *value = std::string(answer);
    return true;
  };
  return p.Ask<std::string>(names.empty() ? Tr("Printer") : Tr("Printer (number or name)"),
                            default_name, parse);
}

// Every question once; false when the person cancels.
bool AskChoice(Prompter& p, const RunOptions& options, Choice* c) {
  std::string menu = Tr("Destination:");
  for (std::size_t i = 0; i < std::size(kDestinations); ++i) {
    menu += "  " + std::to_string(i + 1) + " " + std::string(kDestinations[i]);
  }
  p.Say(menu);
  auto destination = p.Ask<std::string>(
      Tr("Destination (number or name)"),
      {std::string(kDestinations[0]), std::string(kDestinations[0])}, ParseDestination);
  if (!destination) return false;
  c->destination = *destination;

  c->file = options.file;
  if (NeedsFile(c->destination)) {
    auto file = p.Ask<std::string>(Tr("Base name of the file"), {options.file, options.file},
                                   ParseBaseName);
    if (!file) return false;
    c->file = *file;
  }

  auto copies =
      p.Ask<int>(Tr("Copies"), {std::to_string(options.copies), options.copies}, ParseDialogCopies);
  if (!copies) return false;
  c->copies = *copies;

  c->printer.clear();
  if (c->destination == "Impresora") {
    auto printer = AskPrinter(p, options);
    if (!printer) return false;
    c->printer = *printer;
  }

  const Default<bool> no{Tr("n"), false};
  auto change_font = p.Ask<bool>(Tr("Another font for the whole report? (y/n)"), no, ParseYesNo);
  if (!change_font) return false;
  c->font.reset();
  if (*change_font) {
    Font f;
    auto face = p.Ask<std::string>(Tr("Typeface"), {"Arial", "Arial"}, ParseTypeface);
    if (!face) return false;
    f.face = *face;
    auto size = p.Ask<int>(Tr("Size in points"), {"10", 10}, ParseFontSize);
    if (!size) return false;
    f.size = *size;
    auto bold = p.Ask<bool>(Tr("Bold? (y/n)"), no, ParseYesNo);
    if (!bold) return false;
    f.bold = *bold;
    c->font = f;
  }

  // Named by what it does to the page: it is 15 × 7 in either way, and
  // landscape turns it onto a 7 × 15 in sheet.
  auto landscape = p.Ask<bool>(
      Tr("Landscape (turn the page a quarter turn, onto 7 × 15 in)? (y/n)"), no, ParseYesNo);
  if (!landscape) return false;
  c->landscape = *landscape;
  return true;
}

std::string Summary(const Choice& c) {
  std::string s = Format(Tr("Output: %s"), c.destination.c_str());
  if (c.destination == "Impresora") {
    s += c.printer.empty() ? std::string(" (") + Tr(kServerDefault) + ")" : " " + c.printer;
  }
  if (NeedsFile(c.destination)) s += Format(Tr(", file %s"), c.file.c_str());
  s += Format(TrN(", %d copy", ", %d copies", static_cast<unsigned long>(c.copies)), c.copies);
  if (c.font) {
    s += Format(c.font->bold ? Tr(", font %s %d bold") : Tr(", font %s %d regular"),
                c.font->face.c_str(), c.font->size);
  } else {
    s += Tr(", the report's font");
  }
  s += c.landscape ? Tr(", landscape (turned onto 7 × 15 in)") : Tr(", not turned (15 × 7 in)");
  return s;
}

}  // namespace

void DeviceDialogFromOptions(const RunOptions& options, PrtGlobals& prt) {
  if (!options.destination) {
    prt.proceso.clear();
    return;
  }
  prt.proceso = kProcess;
  prt.destino = *options.destination;
  prt.tmpfile = options.file;
  prt.ncopias = static_cast<Short>(options.copies);
  prt.genprint = kGenericPrinter;
}

bool AskDevice(std::FILE* in, std::FILE* out, const RunOptions& options, PrtGlobals& prt,
               std::string* printer) {
  Prompter p(in, out);
  p.Say(Tr("Output of the invoices. Enter takes the value in brackets; q cancels."));
  for (;;) {
    Choice c;
    std::optional<bool> confirmed;
    if (AskChoice(p, options, &c)) {
      p.Say(Summary(c));
      confirmed = p.Ask<bool>(Tr("Correct? (y/n)"), {Tr("y"), true}, ParseYesNo);
    }
    if (!confirmed) {
      p.Say(Tr("Cancelled: no output is made."));
      p.ForgetEndOfInput();
      prt.proceso.clear();
      return false;
    }
    if (!*confirmed) {
      p.Say(Tr("Again:"));
      continue;
    }
    RunOptions chosen = options;
    chosen.destination = c.destination;
    chosen.file = c.file;
    chosen.copies = c.copies;
    DeviceDialogFromOptions(chosen, prt);
    prt.slcfont = c.font ? 1 : 0;
    if (c.font) {
      prt.typeface = c.font->face;
      prt.fontsize = c.font->size;
      prt.fontstyle = c.font->bold ? kFontBold : kFontNormal;
      prt.fontcolor = 0;  // black
    }
    prt.landscape = c.landscape ? 1 : 0;
    if (printer) *printer = c.printer;
    return true;
  }
}

std::function<void(PrtGlobals&)> MakeDeviceDialog(const RunOptions& options, const Console& console,
                                                  PrinterSettings* printer) {
  return [options, console, printer](PrtGlobals& prt) {
    if (options.destination || !console.in_is_terminal) {
      DeviceDialogFromOptions(options, prt);
      return;
    }
    std::string chosen;
    if (AskDevice(console.in, console.err, options, prt, &chosen) && printer && !chosen.empty()) {
      printer->device = chosen;
    }
  };
}

std::function<void(PrtGlobals&)> AskDeviceFirst(const RunOptions& options, const Console& console,
                                                PrinterSettings* printer) {
  PrtGlobals answer;
  MakeDeviceDialog(options, console, printer)(answer);
  return [answer](PrtGlobals& prt) { prt = answer; };
}

}  // namespace kvd27::cli
