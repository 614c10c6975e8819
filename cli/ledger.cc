#include "cli/ledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/windows1252.h"
#include "cli/errors.h"
#include "cli/open_database.h"
#include "cli/options.h"
#include "host/invoice_key.h"
#include "platform/textfile.h"

namespace kvd27::cli {

namespace {

std::string EntryText(const QcnvEntry& q) {
  return std::string(q.convenio.trimmed()) + "&" + std::string(q.ano.trimmed()) + "&" +
         std::string(q.mes.trimmed()) + "&" + std::string(q.prd.trimmed());
}

// The period an individual request names, read as the run reads it: the
// agreement up to the first "&", then 4, 2 and 2 characters after the next
// ones, each cut to its field.
QcnvEntry RequestedPeriod(std::string_view s) {
  auto find_after = [&](std::size_t after) {
    if (after > s.size()) return s.size() + 1;
    std::size_t p = s.find('&', after);
    return p == std::string_view::npos ? s.size() + 1 : p + 1;
  };
  auto sub = [&](std::size_t pos, std::size_t count) {
    return pos < 1 || pos > s.size() ? std::string_view() : s.substr(pos - 1, count);
  };
  const std::size_t p1 = find_after(0), p2 = find_after(p1), p3 = find_after(p2);
  QcnvEntry q;
  q.convenio = TrimRight(s.substr(0, std::min(p1 - 1, s.size())));
  q.ano = TrimRight(sub(p1 + 1, 4));
  q.mes = TrimRight(sub(p2 + 1, 2));
  q.prd = TrimRight(sub(p3 + 1, 2));
  return q;
}

std::string KeyOf(const std::string& cia, const QcnvEntry& q) {
  return InvoiceKey(cia, q.convenio.str(), q.ano.str(), q.mes.str(), q.prd.str());
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  out->clear();
  // Only a regular file is read, and the open never waits on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // none: it holds nothing
  struct stat st;
  bool read_all = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  while (read_all) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read_all = n == 0;
      break;
    }
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return read_all;
}

// The invoice number (ARC:DOCUMENTO) of an export record, without its
// line end; -1 when the record holds none.
std::int64_t InvoiceOfRecord(std::string_view line) {
  if (line.size() < 34) return -1;
  std::string_view doc = TrimRight(TrimLeft(line.substr(25, 9)));
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(doc.data(), doc.data() + doc.size(), n);
  return ec == std::errc() && p == doc.data() + doc.size() ? n : -1;
}

// The records of an export file by invoice number, each number's records
// joined as they stand, each ended by CR LF.
std::unordered_map<std::int64_t, std::string> RecordsByInvoice(const std::string& text) {
  std::unordered_map<std::int64_t, std::string> by;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find("\r\n", from);
    if (end == std::string::npos) break;  // a record cut short holds no invoice whole
    std::string_view line(text.data() + from, end - from);
    if (const std::int64_t n = InvoiceOfRecord(line); n >= 0) by[n].append(line).append("\r\n");
    from = end + 2;
  }
  return by;
}

// Where the records of `text` that stay before the invoices in `ranges`
// are written again end: a kill while writing leaves the file cut at any
// byte, so a record cut short goes, and so do the whole records of those
// invoices at its end (an invoice cut after some of its records), which
// would otherwise stand in the file twice.
std::size_t EndBefore(std::string_view text, const InvoiceRanges& ranges) {
  auto asked = [&](std::int64_t n) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [n](const auto& r) { return n >= r.first && n <= r.second; });
  };
  const std::size_t last = text.rfind("\r\n");
  std::size_t end = last == std::string_view::npos ? 0 : last + 2;
  while (end > 0) {
    // The record ending at `end` begins after the line end before its own.
    const std::size_t prev = end < 3 ? std::string_view::npos : text.rfind("\r\n", end - 3);
    const std::size_t from = prev == std::string_view::npos ? 0 : prev + 2;
    if (!asked(InvoiceOfRecord(text.substr(from, end - 2 - from)))) break;
    end = from;
  }
  return end;
}

// "20261224-143012": now, for a kept file's name.
std::string NowStamp() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

// Keeps a non-empty file `name` under a dated name beside it; the name it
// took, "" when there was nothing to keep.
bool KeepBeside(const std::string& name, std::string* kept, std::string* error) {
  kept->clear();
  std::error_code ec;
  if (!std::filesystem::exists(name, ec) || std::filesystem::file_size(name, ec) == 0) return true;
  const std::string extension = std::filesystem::path(name).extension().string();
  const std::string stem = name.substr(0, name.size() - extension.size());
  const std::string stamp = NowStamp();
  std::string dated = stem + "." + stamp + extension;
  for (int n = 2; std::filesystem::exists(dated, ec); ++n) {
    dated = stem + "." + stamp + "-" + std::to_string(n) + extension;
  }
  std::filesystem::rename(name, dated, ec);
  if (ec) {
    *error = Format(Tr("cannot keep '%s' as '%s': %s"), name.c_str(), dated.c_str(),
                    ec.message().c_str());
    return false;
  }
  *kept = dated;
  return true;
}

struct LedgerCommandOptions {
  std::string db, file;
  bool file_given = false;
  InvoiceRanges invoices;
  bool invoices_given = false;
  bool append = false;
};

const char kExportHelp[] = KVD27_TR_MARK(
    "usage: kvd27 export --db DB --invoices N[-M][,N[-M]...] [--file NAME [--append]]\n"
    "\n"
    "Writes the accounting export records of registered invoices again, byte for\n"
    "byte as the run that registered them wrote them, by invoice number: to NAME\n"
    "(an existing non-empty NAME is kept beside it under a dated name,\n"
    "NAME.YYYYMMDD-HHMMSS.ext) or, without --file, to standard output.\n"
    "With --append they go at the end of NAME instead, as `kvd27 check` names\n"
    "it: a record cut short at its end goes first, and so do the records of\n"
    "those invoices that end it, so that no record stands in it twice.\n"
    "Exit status: 0 written, 1 an invoice has no records in the database or a\n"
    "failure, 2 bad command line.\n");

const char kCheckHelp[] = KVD27_TR_MARK(
    "usage: kvd27 check --db DB [--file NAME]\n"
    "\n"
    "Tells which invoices of the last run that wrote the export file (NAME, or\n"
    "the setting KVD27:Archivo) are registered but missing from it, as after a\n"
    "killed run or a power loss, and the command that writes them.\n"
    "Exit status: 0 the file holds them all, 3 some are missing, 1 a failure,\n"
    "2 bad command line.\n");

ParseOutcome ParseLedgerArgs(const std::vector<std::string>& args, bool with_invoices,
                             LedgerCommandOptions* o, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return ParseOutcome::kHelp;
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) {
        *error = Format(Tr("%s needs a value"), a.c_str());
        return false;
      }
      *v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--db") {
      if (!value(&o->db)) return ParseOutcome::kError;
    } else if (a == "--file") {
      if (!value(&o->file)) return ParseOutcome::kError;
      if (o->file.empty()) {
        *error = Tr("the file name must not be empty");
        return ParseOutcome::kError;
      }
      o->file_given = true;
    } else if (with_invoices && a == "--append") {
      o->append = true;
    } else if (with_invoices && a == "--invoices") {
      if (!value(&v)) return ParseOutcome::kError;
      if (!ParseInvoiceRanges(v, &o->invoices)) {
        *error = Format(Tr("bad invoice numbers '%s' (expected N, N-M or a list of them: 6-10,14)"),
                        v.c_str());
        return ParseOutcome::kError;
      }
      o->invoices_given = true;
    } else {
      *error = Format(Tr("unknown option '%s'"), a.c_str());
      return ParseOutcome::kError;
    }
  }
  if (o->db.empty()) {
    *error = Tr("missing --db DB");
    return ParseOutcome::kError;
  }
  if (with_invoices && !o->invoices_given) {
    *error = Tr("missing --invoices N[-M]");
    return ParseOutcome::kError;
  }
  if (o->append && !o->file_given) {
    *error = Tr("--append needs --file NAME");
    return ParseOutcome::kError;
  }
  return ParseOutcome::kOk;
}

// A word the shell keeps as one.
std::string ShellWord(const std::string& s) {
  if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789@%+=:,./_-") == std::string::npos) {
    return s;
  }
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

bool ParseInvoiceRanges(std::string_view text, InvoiceRanges* out) {
  out->clear();
  auto number = [](std::string_view t, std::int64_t* n) {
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), *n);
    return !t.empty() && ec == std::errc() && p == t.data() + t.size() && *n >= 1;
  };
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    const std::size_t dash = part.find('-');
    std::int64_t first = 0, last = 0;
    if (!number(part.substr(0, dash), &first)) return false;
    last = first;
    if (dash != std::string_view::npos && !number(part.substr(dash + 1), &last)) return false;
    if (last < first) return false;
    out->emplace_back(first, last);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

std::string RangesText(std::vector<std::int64_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string text;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ",";
    text += std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

Billable LeaveOutInvoiced(Database& db, const std::string& request, bool global,
                          const std::string& cia, AgreementQueue* queue, std::FILE* out) {
  std::unordered_map<std::string, std::string> invoiced;
  if (!global) {
    const QcnvEntry q = RequestedPeriod(request);
    const std::string key = KeyOf(cia, q);
    if (Status found = FindInvoicedKeys(db, {key}, &invoiced); !found.ok()) {
      Error("run", found.message());
      return Billable::kCannotRead;
    }
    auto found = invoiced.find(key);
    if (found == invoiced.end()) return Billable::kRun;
    Error("run",
          Format(Tr("%s is invoiced already: invoice %s (%s); --again invoices it once more"),
                 EntryText(q).c_str(), found->second.c_str(), key.c_str()));
    return Billable::kInvoiced;
  }
  // A queue that was empty to begin with goes to the run as it is.
  if (queue->empty()) return Billable::kRun;

  // Repeated entries, found without a set of every key: the keys' hashes
  // with their places, sorted; entries of one hash are told apart by their
  // keys, and the first of a key stays. A month's queue is a hundred
  // thousand entries.
  const std::size_t n = queue->size();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
  order.reserve(n);
  {
    std::uint32_t i = 0;
    for (const QcnvEntry& q : *queue)
      order.emplace_back(std::hash<std::string>{}(KeyOf(cia, q)), i++);
  }
  std::sort(order.begin(), order.end());
  std::vector<bool> repeated(n);
  for (std::size_t a = 0, b = 0; a < n; a = b) {
    for (b = a + 1; b < n && order[b].first == order[a].first; ++b) {
    }
    if (b - a == 1) continue;
    std::vector<std::string> keys;
    for (std::size_t k = a; k < b; ++k) keys.push_back(KeyOf(cia, (*queue)[order[k].second]));
    for (std::size_t k = a + 1; k < b; ++k) {
      for (std::size_t j = a; j < k; ++j) {
        if (!repeated[order[j].second] && keys[j - a] == keys[k - a]) {
          repeated[order[k].second] = true;
          break;
        }
      }
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint32_t>>().swap(order);

  // The invoiced ones, asked a window of the queue at a time.
  constexpr std::size_t kWindow = 2000;
  AgreementQueue kept;
  std::vector<QcnvEntry> window;
  std::vector<std::string> keys;
  auto flush = [&]() -> bool {
    std::vector<std::string> asked;
    for (std::size_t k = 0; k < window.size(); ++k) {
      if (!keys[k].empty()) asked.push_back(keys[k]);
    }
    if (Status found = FindInvoicedKeys(db, asked, &invoiced); !found.ok()) {
      Error("run", found.message());
      return false;
    }
    for (std::size_t k = 0; k < window.size(); ++k) {
      const QcnvEntry& q = window[k];
      if (keys[k].empty()) {
        std::fprintf(out, Tr("left out: %s (repeated in the queue)\n"), EntryText(q).c_str());
      } else if (auto found = invoiced.find(keys[k]); found != invoiced.end()) {
        std::fprintf(out, Tr("left out: %s (invoiced already: invoice %s)\n"), EntryText(q).c_str(),
                     found->second.c_str());
      } else {
        kept.push_back(q);
      }
    }
    window.clear();
    keys.clear();
    return true;
  };
  std::size_t i = 0;
  for (const QcnvEntry& q : *queue) {
    window.push_back(q);
    keys.push_back(repeated[i++] ? std::string() : KeyOf(cia, q));
    if (window.size() == kWindow && !flush()) return Billable::kCannotRead;
  }
  if (!flush()) return Billable::kCannotRead;
  *queue = std::move(kept);
  if (queue->empty()) {
    std::fputs(Tr("nothing to bill: every period of the queue is invoiced already\n"), out);
    return Billable::kNothing;
  }
  return Billable::kRun;
}

void PrintLeftOutMeanwhile(const std::vector<LocalHost::LeftOutPeriod>& left_out, std::FILE* out) {
  for (const LocalHost::LeftOutPeriod& p : left_out) {
    std::fprintf(out, Tr("left out: %s (invoiced meanwhile by another run: invoice %s)\n"),
                 p.key.c_str(), p.invoice.c_str());
  }
}

std::string ConfiguredExportFile(Database& db) {
  Setting s;
  if (!GetSetting(db, "KVD27:Archivo", &s).ok()) return "";
  return std::string(TrimRight(s.value));
}

int ReportMissingExport(Database& db, const std::string& db_shown, const std::string& file,
                        std::FILE* out, bool quick) {
  if (quick) {
    std::string run;
    std::int64_t records = 0;
    if (CountLastRunOfFile(db, LedgerFileName(file), &run, &records).ok()) {
      if (run.empty()) return 0;
      // 146 characters and CR LF a record, one byte a character.
      // A file no longer there was taken away by the operator (imported):
      // nothing of it can be missing.
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) return 0;
      const auto size = std::filesystem::file_size(file, ec);
      if (!ec && size == static_cast<std::uintmax_t>(records) * 148) return 0;
    }
  }
  // The file first: one that cannot be read spares loading the records.
  std::string text;
  if (!ReadWholeFile(file, &text)) {
    std::fprintf(out, Tr("cannot read the export file %s\n"), file.c_str());
    return -1;
  }
  std::string run;
  std::vector<LedgerInvoice> invoices;
  if (Status loaded = LoadLastRunOfFile(db, LedgerFileName(file), &run, &invoices); !loaded.ok()) {
    std::fprintf(out, Tr("cannot check the export file %s: %s\n"), file.c_str(),
                 loaded.message().c_str());
    return -1;
  }
  const auto in_file = RecordsByInvoice(text);
  std::vector<std::int64_t> missing;
  bool started = false;  // the file holds records of its last run
  for (const LedgerInvoice& inv : invoices) {
    if (inv.records == 0) continue;
    auto found = in_file.find(inv.number);
    if (found != in_file.end()) started = true;
    // The file holds the kept records in its code page.
    if (found == in_file.end() || found->second != ToWindows1252(inv.text)) {
      missing.push_back(inv.number);
    }
  }
  if (missing.empty()) return 0;
  const std::string ranges = RangesText(missing);
  std::fprintf(out,
               TrN("export file %s: %zu registered invoice of its last run (begun %s) is "
                   "missing from it: %s\n",
                   "export file %s: %zu registered invoices of its last run (begun %s) are "
                   "missing from it: %s\n",
                   missing.size()),
               file.c_str(), missing.size(), run.substr(0, run.find(' ')).c_str(), ranges.c_str());
  // A run keeps the earlier file beside when it writes its first records:
  // killed before that, it left an earlier run's records there, which its
  // own must not follow. --file keeps them beside as the run would have.
  const bool fresh = !started && !text.empty();
  std::fprintf(out, Tr("write them with: kvd27 export --db %s --invoices %s %s %s\n"),
               ShellWord(db_shown).c_str(), ranges.c_str(), fresh ? "--file" : "--append --file",
               ShellWord(file).c_str());
  return static_cast<int>(missing.size());
}

int CheckCommand(const std::vector<std::string>& args) {
  LedgerCommandOptions o;
  std::string error;
  switch (ParseLedgerArgs(args, false, &o, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(Tr(kCheckHelp), stdout);
      return kExitCompleted;
    case ParseOutcome::kError:
      return UsageError("check", error);
    case ParseOutcome::kOk:
      break;
  }
  std::unique_ptr<Database> db = OpenExisting("check", o.db);
  if (!db) return kExitFailure;
  const std::string file = o.file_given ? o.file : ConfiguredExportFile(*db);
  if (file.empty()) {
    Error("check", Tr("no export file: give --file NAME or set KVD27:Archivo"));
    return kExitFailure;
  }
  const int missing = ReportMissingExport(*db, DatabaseForDisplay(o.db), file, stdout);
  if (missing < 0) return kExitFailure;
  if (missing > 0) return kExitEndedEarly;
  std::printf(Tr("export file %s holds every registered invoice of its last run\n"), file.c_str());
  return kExitCompleted;
}

int ExportCommand(const std::vector<std::string>& args) {
  LedgerCommandOptions o;
  std::string error;
  switch (ParseLedgerArgs(args, true, &o, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(Tr(kExportHelp), stdout);
      return kExitCompleted;
    case ParseOutcome::kError:
      return UsageError("export", error);
    case ParseOutcome::kOk:
      break;
  }
  std::unique_ptr<Database> db = OpenExisting("export", o.db);
  if (!db) return kExitFailure;
  std::string text;
  std::vector<std::int64_t> absent;
  std::int64_t records = 0;
  for (const auto& [first, last] : o.invoices) {
    std::vector<LedgerInvoice> invoices;
    if (Status loaded = LoadLedgerInvoices(*db, first, last, &invoices); !loaded.ok()) {
      Error("export", loaded.message());
      return kExitFailure;
    }
    std::int64_t next = first;
    for (const LedgerInvoice& inv : invoices) {
      for (; next < inv.number; ++next) absent.push_back(next);
      next = inv.number + 1;
      text += ToWindows1252(inv.text);  // as the run wrote them
      records += inv.records;
    }
    for (; next <= last; ++next) absent.push_back(next);
  }
  if (o.file_given) {
    // Held as a run holds it: no run writes the file meanwhile.
    FileLock lock;
    if (Status locked = lock.Acquire(o.file); !locked.ok()) {
      Error("export", "'" + o.file + "': " + locked.message());
      return kExitFailure;
    }
    std::string kept;
    if (o.append) {
      std::string before;
      if (!ReadWholeFile(o.file, &before)) {
        Error("export", Format(Tr("cannot read '%s'"), o.file.c_str()));
        return kExitFailure;
      }
      // The whole file is written anew and renamed over it, so a kill
      // meanwhile leaves it as it stood.
      before.resize(EndBefore(before, o.invoices));
      text.insert(0, before);
    } else if (!KeepBeside(o.file, &kept, &error)) {
      Error("export", error);
      return kExitFailure;
    }
    // A link at the name is replaced, never written through.
    if (Status written = WriteWholeFile(o.file, text); !written.ok()) {
      Error("export",
            Format(Tr("cannot write '%s': %s"), o.file.c_str(), written.message().c_str()));
      return kExitFailure;
    }
    std::fprintf(stderr, Tr("export file: %s (%lld records)\n"), o.file.c_str(),
                 static_cast<long long>(records));
    if (!kept.empty()) std::fprintf(stderr, Tr("kept earlier export file: %s\n"), kept.c_str());
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  if (!absent.empty()) {
    Error("export", Format(Tr("no export records in the database for invoices %s"),
                           RangesText(absent).c_str()));
    return kExitFailure;
  }
  return kExitCompleted;
}

}  // namespace kvd27::cli
