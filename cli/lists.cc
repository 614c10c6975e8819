// `kvd27 invoices`, `pending` and `trace`: what the database holds, as an
// aligned table (the default), CSV (--csv) or one JSON array (--json).
// They only read.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/numtext.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/open_database.h"
#include "cli/options.h"
#include "host/local/local_host.h"

namespace kvd27::cli {

namespace {

// Each listing command hands ListCommand its own option parser and a lambda that fills columns and
// rows. ListCommand parses, opens the database, runs the lambda and only then calls Print, so a
// failed read leaves stdout empty. Cells are finished text by that time, and a column's flag alone
// decides alignment and JSON quoting. Columns and rows are matched by position: a row must hold
// exactly one cell for each column, in the same order, because the table and JSON branches index
// one by the other.
struct Column {
  const char* name;
  bool number;  // right-aligned in the table, unquoted in JSON
};

using Row = std::vector<std::string>;

// Characters as a terminal shows them: UTF-8 continuation bytes take no
// column.
std::size_t Columns(const std::string& s) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx. "ñ" is C3 B1: C3 masks to C0 and counts, B1 masks
  // to 80 and does not, so it takes one column.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string CsvField(const std::string& s) {
  // Text without a comma, quote or line break goes out as it is. Otherwise it is wrapped in quotes
  // with inner quotes doubled: a"b becomes "a""b".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string JsonString(const std::string& s) {
  std::string j = "\"";
  // The bytes must be unsigned: where char is signed, UTF-8 bytes would be negative, pass the c <
  // 0x20 test below and be escaped as control characters.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        j += "\\\"";
        break;
      case '\\':
        j += "\\\\";
        break;
      case '\n':
        j += "\\n";
        break;
      case '\r':
        j += "\\r";
        break;
      case '\t':
        j += "\\t";
        break;
      default:
        if (c < 0x20) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          j += u;
        } else {
          j += static_cast<char>(c);
        }
    }
  }
  return j + "\"";
}

void Print(const std::vector<Column>& columns, const std::vector<Row>& rows, ListFormat format,
           std::FILE* out) {
  switch (format) {
    case ListFormat::kCsv: {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        // Header names skip CsvField, so a column name must not contain a comma, a quote or a line
        // break.
        std::fprintf(out, "%s%s", c ? "," : "", columns[c].name);
      }
      std::fputs("\r\n", out);
      for (const Row& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
          std::fprintf(out, "%s%s", c ? "," : "", CsvField(row[c]).c_str());
        }
        std::fputs("\r\n", out);
      }
      return;
    }
    case ListFormat::kJson: {
      std::fputs("[", out);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        // The separator goes before each object but the first, which leaves no trailing comma.
        std::fputs(r ? ",\n {" : "\n {", out);
        for (std::size_t c = 0; c < columns.size(); ++c) {
          const std::string& v = rows[r][c];
          std::string name(columns[c].name);
          // Keys are the column names in lower case, "NUMBER" giving "number", so renaming a
          // column also changes the JSON that scripts read.
          for (char& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          // A number cell is written bare, so its text must already be a valid JSON number. An
          // empty one becomes null, while an empty text cell stays "".
          const std::string value = !columns[c].number ? JsonString(v) : v.empty() ? "null" : v;
          std::fprintf(out, "%s%s: %s", c ? ", " : "", JsonString(name).c_str(), value.c_str());
        }
        std::fputs("}", out);
      }
      std::fputs(rows.empty() ? "]\n" : "\n]\n", out);
      return;
    }
    case ListFormat::kTable: {
      // The header in the reader's language; CSV and JSON keep the names.
      std::vector<std::string> header;
      for (const Column& c : columns) header.push_back(Tr(c.name));
      std::vector<std::size_t> width(columns.size());
      // Widths start from the translated header, so a column is never narrower than its title, and
      // the rows can then only widen it.
      for (std::size_t c = 0; c < columns.size(); ++c) width[c] = Columns(header[c]);
      for (const Row& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], Columns(row[c]));
      }
      // The subtraction cannot wrap below zero, because `width` already covers the header and
      // every row. With width 6, "42" gets four spaces, before it in a number column and after it
      // in a text one. Trailing spaces are dropped, so a last text column adds no padding.
      auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t c = 0; c < cells.size(); ++c) {
          const std::string pad(width[c] - Columns(cells[c]), ' ');
          if (c) text += "  ";
          text += columns[c].number ? pad + cells[c] : cells[c] + pad;
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::fprintf(out, "%s\n", text.c_str());
      };
      line(header);
      for (const Row& row : rows) line(row);
      return;
    }
  }
}

// Two decimals and no digit grouping, as the JSON branch writes this text unquoted.
std::string Amount(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::string IsoDate(std::int64_t day) {
  // Zero or a negative day gives an empty cell instead of a made-up date.
  if (day <= 0) return "";
  const Ymd d = DayToYmd(static_cast<Date>(day));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

// The parts are joined as given, without padding: "2024", "03" and "01" make "2024-03-01". The
// last part is the period, not a day.
std::string PeriodText(const std::string& year, const std::string& month,
                       const std::string& period) {
  return year + "-" + month + "-" + period;
}

InvoiceFilter FilterOf(const ListOptions& o) {
  InvoiceFilter f;
  f.agreement = o.agreement;
  f.year = o.year;
  f.month = o.month;
  f.period = o.period;
  // Without --from or --to the filter keeps its own default for that bound.
  if (o.from) f.first = *o.from;
  if (o.to) f.last = *o.to;
  return f;
}

// Parses, opens the database and prints what `list` reads.
template <class Parse, class List>
int ListCommand(const char* command, const std::vector<std::string>& args, Parse parse,
                std::string (*usage)(), List list) {
  ListOptions o;
  std::string error;
  // Help and bad options return here, before a database is opened.
  switch (parse(args, &o, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(usage().c_str(), stdout);
      return kExitCompleted;
    case ParseOutcome::kError:
      return UsageError(command, error);
    case ParseOutcome::kOk:
      break;
  }
  std::unique_ptr<Database> db = OpenExisting(command, o.db);
  // OpenExisting has already printed the reason, so only the exit code is left to give.
  if (!db) return kExitFailure;
  // Column holds just a pointer to its name, and Print runs after `list` has returned, so names
  // must outlive that call, as literals do.
  std::vector<Column> columns;
  std::vector<Row> rows;
  if (Status read = list(*db, o, &columns, &rows); !read.ok()) {
    std::fprintf(stderr, "kvd27 %s: %s\n", command, read.message().c_str());
    return kExitFailure;
  }
  Print(columns, rows, o.format, stdout);
  return kExitCompleted;
}

}  // namespace

int InvoicesCommand(const std::vector<std::string>& args) {
  return ListCommand(
      "invoices", args, ParseInvoicesArgs, InvoicesUsage,
      [](Database& db, const ListOptions& o, std::vector<Column>* columns, std::vector<Row>* rows) {
        std::vector<RegisteredInvoice> invoices;
        if (Status read = ListRegisteredInvoices(db, FilterOf(o), &invoices); !read.ok()) {
          return read;
        }
        *columns = {{KVD27_TR_MARK("NUMBER"), true},     {KVD27_TR_MARK("DATE"), false},
                    {KVD27_TR_MARK("AGREEMENT"), false}, {KVD27_TR_MARK("PERIOD"), false},
                    {KVD27_TR_MARK("NIT"), false},       {KVD27_TR_MARK("NAME"), false},
                    {KVD27_TR_MARK("NET"), true}};
        for (const RegisteredInvoice& i : invoices) {
          // Cells follow the column order set above. An invoice without a net amount gets an empty
          // cell, which JSON shows as null and not as 0.00.
          rows->push_back({std::to_string(i.number), IsoDate(i.date), i.agreement,
                           PeriodText(i.year, i.month, i.period), i.nit, i.name,
                           i.has_net ? Amount(i.net) : ""});
        }
        return Status::Ok();
      });
}

int PendingCommand(const std::vector<std::string>& args) {
  return ListCommand(
      "pending", args, ParsePendingArgs, PendingUsage,
      [](Database& db, const ListOptions& o, std::vector<Column>* columns, std::vector<Row>* rows) {
        std::vector<PendingPeriod> periods;
        // The company is passed beside the filter, since FilterOf does not carry it.
        if (Status read = ListPendingPeriods(db, o.company, FilterOf(o), &periods); !read.ok()) {
          return read;
        }
        *columns = {{KVD27_TR_MARK("AGREEMENT"), false},
                    {KVD27_TR_MARK("PERIOD"), false},
                    {KVD27_TR_MARK("MOVEMENTS"), true},
                    {KVD27_TR_MARK("TOTAL"), true}};
        for (const PendingPeriod& p : periods) {
          rows->push_back({p.agreement, PeriodText(p.year, p.month, p.period),
                           std::to_string(p.movements), Amount(p.total)});
        }
        return Status::Ok();
      });
}

// Of the list options, the read uses only `last`; FilterOf plays no part here.
int TraceCommand(const std::vector<std::string>& args) {
  return ListCommand(
      "trace", args, ParseTraceArgs, TraceUsage,
      [](Database& db, const ListOptions& o, std::vector<Column>* columns, std::vector<Row>* rows) {
        std::vector<TraceLine> lines;
        if (Status read = ListTraceLines(db, o.last, &lines); !read.ok()) return read;
        *columns = {{KVD27_TR_MARK("ID"), true}, {KVD27_TR_MARK("TEXT"), false}};
        for (const TraceLine& l : lines) rows->push_back({std::to_string(l.id), l.text});
        return Status::Ok();
      });
}

}  // namespace kvd27::cli
