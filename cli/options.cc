#include "cli/options.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/numtext.h"
#include "base/types.h"

namespace kvd27::cli {

namespace {

// One option of a subcommand. `value` names the option's argument in the
// help text; an option without one is a flag.
template <class O>
struct OptionDef {
  const char* name;
  const char* value;
  const char* help;
  // Stores the option's value; false with `error` set when it is refused.
  bool (*apply)(O& out, std::string_view value, std::string* error);
};

template <class O, std::size_t N>
std::string Usage(std::string_view synopsis, std::string_view summary,
                  const OptionDef<O> (&defs)[N]) {
  std::string text = "usage: kvd27 ";
  text += synopsis;
  text += "\n";
  text += summary;
  text += "\n\noptions:\n";
  std::size_t width = 0;
  for (const auto& s : defs) {
    std::size_t w =
        std::string_view(s.name).size() + (s.value ? 1 + std::string_view(s.value).size() : 0);
    width = std::max(width, w);
  }
  for (const auto& s : defs) {
    std::string left = s.name;
    if (s.value) left += std::string(" ") + s.value;
    text += "  " + left + std::string(width - left.size() + 2, ' ') + s.help + "\n";
  }
  text += "  --help" + std::string(width > 6 ? width - 6 + 2 : 2, ' ') + "show this help\n";
  return text;
}

// Options may come before, between and after the positional arguments;
// "--opt value" and "--opt=value" are both accepted, and "--" ends the
// options.
template <class O, std::size_t N>
ParseOutcome ParseWith(const OptionDef<O> (&defs)[N], const std::vector<std::string>& args, O* out,
                       std::vector<std::string>* positionals, std::string* error) {
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a.size() < 2 || a[0] != '-') {
      positionals->push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "--help" || a == "-h") return ParseOutcome::kHelp;
    std::string_view name = a;
    std::optional<std::string_view> inline_value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDef<O>* def = nullptr;
    for (const auto& s : defs) {
      if (name == s.name) def = &s;
    }
    if (!def) {
      *error = "unknown option '" + std::string(name) + "'";
      return ParseOutcome::kError;
    }
    std::string_view value;
    if (def->value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        *error = "option " + std::string(def->name) + " needs a value (" + def->value + ")";
        return ParseOutcome::kError;
      }
    } else if (inline_value) {
      *error = "option " + std::string(def->name) + " takes no value";
      return ParseOutcome::kError;
    }
    if (!def->apply(*out, value, error)) {
      *error = std::string(def->name) + ": " + *error;
      return ParseOutcome::kError;
    }
  }
  return ParseOutcome::kOk;
}

// A text option stored into a field of fixed width: a longer value would be
// cut and so name something else, which is refused instead.
bool FitText(std::string_view value, std::size_t width, bool allow_empty, std::string* field,
             std::string* error) {
  if (!allow_empty && value.empty()) {
    *error = "the value must not be empty";
    return false;
  }
  if (CharCount(value) > width) {
    *error = "'" + std::string(value) + "' is longer than " + std::to_string(width) + " characters";
    return false;
  }
  *field = std::string(value);
  return true;
}

// A name with a control character in it would break the page list and the
// messages that show it, and on a terminal act on it: it is refused.
bool PlainName(std::string_view v, std::string* error) {
  if (!HasControlCharacters(v)) return true;
  *error = "'" + EscapeControlCharacters(v) + "' holds a control character";
  return false;
}

bool SetDb(std::string& db, std::string_view v, std::string* error) {
  if (v.empty()) {
    *error = "the database name must not be empty";
    return false;
  }
  if (!PlainName(v, error)) return false;
  db = std::string(v);
  return true;
}

const OptionDef<InitOptions> kInitOptions[] = {
    {"--db", "FILE",
     "the host database: an SQLite file to create, or a PostgreSQL database "
     "(postgresql:// URI or key=value string) to create the tables in; give its password in "
     "the password file (~/.pgpass or PGPASSFILE), not here",
     [](InitOptions& o, std::string_view v, std::string* e) { return SetDb(o.db, v, e); }},
    {"--demo", nullptr, "fill it with the demonstration data",
     [](InitOptions& o, std::string_view, std::string*) { return o.demo = true; }},
};

const OptionDef<SettingsOptions> kSettingsOptions[] = {
    {"--db", "FILE",
     "the host database (must exist): an SQLite file, or a postgresql:// URI; its password "
     "goes in the password file (~/.pgpass or PGPASSFILE)",
     [](SettingsOptions& o, std::string_view v, std::string* e) { return SetDb(o.db, v, e); }},
    {"--create", nullptr, "let KEY VALUE add a key that does not exist yet",
     [](SettingsOptions& o, std::string_view, std::string*) { return o.create = true; }},
};

const OptionDef<RunOptions> kRunOptions[] = {
    {"--db", "FILE",
     "the host database (must exist): an SQLite file, or a postgresql:// URI; its password "
     "goes in the password file (~/.pgpass or PGPASSFILE)",
     [](RunOptions& o, std::string_view v, std::string* e) { return SetDb(o.db, v, e); }},
    {"--queue", "FILE", "global mode: agreement queue, one AGREEMENT&YEAR&MONTH&PERIOD a line",
     [](RunOptions& o, std::string_view v, std::string* e) {
       if (v.empty()) {
         *e = "the queue file name must not be empty";
         return false;
       }
       if (!PlainName(v, e)) return false;
       o.queue_file = std::string(v);
       return true;
     }},
    {"--again", nullptr,
     "invoice the request or the queue as given, periods invoiced already included "
     "(by default they are left out, each named)",
     [](RunOptions& o, std::string_view, std::string*) { return o.again = true; }},
    {"--date", "YYYY-MM-DD", "the run's today (default: the system date)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       Date d = 0;
       if (!ParseIsoDate(v, &d)) {
         *e = "bad date '" + std::string(v) + "' (expected a calendar date YYYY-MM-DD)";
         return false;
       }
       o.platform.fixed_date = d;
       return true;
     }},
    {"--user", "U", "GLO:USUARIO, the user name (at most 30 characters)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       return FitText(v, 30, true, &o.user, e);
     }},
    {"--company", "C", "GLO:CIAUSR, the company code (at most 20 characters)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       return FitText(v, 20, true, &o.company, e);
     }},
    {"--group", "G", "GLO:GRUPO, the user's group (at most 4 characters)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       return FitText(v, 4, true, &o.group, e);
     }},
    {"--destination", "WORD", "Pantalla | Impresora | Disco | MetaFile (skips the device dialog)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       if (!IsDestination(v)) {
         *e = "unknown destination '" + std::string(v) + "' (valid: ";
         for (std::size_t i = 0; i < std::size(kDestinations); ++i) {
           if (i) *e += ", ";
           *e += kDestinations[i];
         }
         *e += ")";
         return false;
       }
       o.destination = std::string(v);
       return true;
     }},
    {"--file", "BASE", "PRT:TMPFILE, base name of the output files (default factura)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       return PlainName(v, e) && FitText(v, 60, false, &o.file, e);
     }},
    {"--copies", "N", "PRT:NCOPIAS, number of copies (default 1)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       int n = 0;
       auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
       if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 1 ||
           n > std::numeric_limits<Short>::max()) {
         *e = "bad number of copies '" + std::string(v) + "' (a whole number from 1 to " +
              std::to_string(std::numeric_limits<Short>::max()) + ")";
         return false;
       }
       o.copies = n;
       return true;
     }},
    {"--printer", "NAME", "the printer device (at most 30 characters)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       std::string name;
       if (!PlainName(v, e) || !FitText(v, 30, false, &name, e)) return false;
       o.printer = name;
       return true;
     }},
    {"--preview", "web|none",
     "preview in the browser, or none (default: web when stdin is a terminal, else none)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       if (v == "web") {
         o.platform.preview = PreviewMode::kWeb;
       } else if (v == "none") {
         o.platform.preview = PreviewMode::kNone;
       } else {
         *e = "unknown preview '" + std::string(v) + "' (valid: web, none)";
         return false;
       }
       return true;
     }},
    {"--port", "N", "the web preview's port on 127.0.0.1 (0, the default: any free one)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       int n = 0;
       auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
       if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 0 || n > 65535) {
         *e = "bad port '" + std::string(v) + "' (a whole number from 0 to 65535)";
         return false;
       }
       o.platform.port = n;
       return true;
     }},
    {"--print", nullptr,
     "with --preview none: print the pages (the default for Impresora and Disco)",
     [](RunOptions& o, std::string_view, std::string*) {
       o.print_chosen = true;
       return o.platform.print = true;
     }},
    {"--no-print", nullptr,
     "with --preview none: do not print them (the default for Pantalla and MetaFile)",
     [](RunOptions& o, std::string_view, std::string*) {
       o.print_chosen = true;
       o.platform.print = false;
       return true;
     }},
    {"--png", "BASE", "also render every page to BASE001.png, BASE002.png, ... (100 dpi)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       if (v.empty()) {
         *e = "--png needs a base file name";
         return false;
       }
       if (!PlainName(v, e)) return false;
       o.platform.png_base = std::string(v);
       return true;
     }},
    {"--on-stop", "end|continue", "on a refused SQL request: end with status 1 (default) or go on",
     [](RunOptions& o, std::string_view v, std::string* e) {
       if (v == "end") {
         o.platform.on_stop = OnStop::kEnd;
       } else if (v == "continue") {
         o.platform.on_stop = OnStop::kContinue;
       } else {
         *e = "unknown choice '" + std::string(v) + "' (valid: end, continue)";
         return false;
       }
       return true;
     }},
    {"--currency", "SINGULAR,PLURAL", "currency words of the amount in words (default PESO,PESOS)",
     [](RunOptions& o, std::string_view v, std::string* e) {
       auto comma = v.find(',');
       if (comma == std::string_view::npos || v.find(',', comma + 1) != std::string_view::npos ||
           comma == 0 || comma + 1 == v.size()) {
         *e = "expected SINGULAR,PLURAL, got '" + std::string(v) + "'";
         return false;
       }
       o.currency_singular = std::string(v.substr(0, comma));
       o.currency_plural = std::string(v.substr(comma + 1));
       return true;
     }},
};

bool NeedDb(const std::string& db, std::string* error) {
  if (db.empty()) {
    *error = "missing --db FILE";
    return false;
  }
  return true;
}

}  // namespace

bool IsDestination(std::string_view word) {
  return std::find(std::begin(kDestinations), std::end(kDestinations), word) !=
         std::end(kDestinations);
}

bool IsGlobalRequest(std::string_view request) { return Upper(TrimRight(request)) == "GLOBAL"; }

bool IsValidRequest(std::string_view request) {
  return IsGlobalRequest(request) || std::count(request.begin(), request.end(), '&') == 3;
}

ParseOutcome ParseInitArgs(const std::vector<std::string>& args, InitOptions* out,
                           std::string* error) {
  std::vector<std::string> rest;
  ParseOutcome r = ParseWith(kInitOptions, args, out, &rest, error);
  if (r != ParseOutcome::kOk) return r;
  if (!rest.empty()) {
    *error = "unexpected argument '" + rest[0] + "'";
    return ParseOutcome::kError;
  }
  return NeedDb(out->db, error) ? ParseOutcome::kOk : ParseOutcome::kError;
}

ParseOutcome ParseSettingsArgs(const std::vector<std::string>& args, SettingsOptions* out,
                               std::string* error) {
  std::vector<std::string> rest;
  ParseOutcome r = ParseWith(kSettingsOptions, args, out, &rest, error);
  if (r != ParseOutcome::kOk) return r;
  if (rest.size() > 2) {
    *error = "unexpected argument '" + rest[2] + "'";
    return ParseOutcome::kError;
  }
  if (!NeedDb(out->db, error)) return ParseOutcome::kError;
  if (rest.size() >= 1) {
    if (TrimRight(rest[0]).empty()) {
      *error = "the setting key must not be blank";
      return ParseOutcome::kError;
    }
    out->key = rest[0];
  }
  if (rest.size() == 2) out->value = rest[1];
  return ParseOutcome::kOk;
}

ParseOutcome ParseRunArgs(const std::vector<std::string>& args, RunOptions* out,
                          std::string* error) {
  std::vector<std::string> rest;
  // A person at a terminal sees the preview; a script gets none (and the
  // print flag decides) unless it asks.
  out->platform.preview = isatty(STDIN_FILENO) == 1 ? PreviewMode::kWeb : PreviewMode::kNone;
  ParseOutcome r = ParseWith(kRunOptions, args, out, &rest, error);
  if (r != ParseOutcome::kOk) return r;
  if (rest.size() > 1) {
    *error = "unexpected argument '" + rest[1] + "' (only one REQUEST)";
    return ParseOutcome::kError;
  }
  if (!NeedDb(out->db, error)) return ParseOutcome::kError;
  if (rest.empty()) {
    *error = "missing REQUEST (GLOBAL or AGREEMENT&YEAR&MONTH&PERIOD)";
    return ParseOutcome::kError;
  }
  if (!IsValidRequest(rest[0])) {
    *error = "bad REQUEST '" + rest[0] +
             "': neither GLOBAL nor AGREEMENT&YEAR&MONTH&PERIOD (exactly three '&', it has " +
             std::to_string(std::count(rest[0].begin(), rest[0].end(), '&')) + ")";
    return ParseOutcome::kError;
  }
  out->request = rest[0];
  return ParseOutcome::kOk;
}

std::string InitUsage() {
  return Usage("init --db FILE [--demo]",
               "Creates the host database and its tables (and the demonstration data).",
               kInitOptions);
}

std::string SettingsUsage() {
  return Usage("settings --db FILE [--create] [KEY [VALUE]]",
               "Lists the settings (VSV), shows the value of KEY, or sets KEY to VALUE.\n"
               "A key that does not exist is refused (with the key that differs only in\n"
               "case, if any) unless --create is given; a Numerica setting takes only a\n"
               "number. Exit status: 0 done, 1 refused or failed, 2 bad command line.",
               kSettingsOptions);
}

std::string RunUsage() {
  return Usage("run --db FILE [options] REQUEST",
               "One invoicing run. REQUEST is GLOBAL (every agreement of the queue) or\n"
               "AGREEMENT&YEAR&MONTH&PERIOD (one invoice).\n"
               "Before the first number is drawn, the output folders, the export file\n"
               "(setting KVD27:Archivo) and, when printing is asked, the printer are checked.\n"
               "With --preview none, Impresora prints on the printer and Disco writes the\n"
               "PDF unless --no-print is given; Pantalla and MetaFile print only with --print.\n"
               "Ctrl-C, SIGTERM or SIGHUP stop the run after the invoice in hand, keeping\n"
               "every invoice finished; a second one stops it at once.\n"
               "Exit status: 0 completed, 1 failure (nothing drawn when a check failed),\n"
               "2 bad command line, 3 ended early, cancelled or interrupted, 4 every invoice\n"
               "made but an output failed (page copy, page list, PDF, PNG, print job,\n"
               "preview).",
               kRunOptions);
}

}  // namespace kvd27::cli
