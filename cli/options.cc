/*
 * Turns the arguments of a subcommand into a filled options struct and builds the help text from
 * the same tables. A table row pairs an option's name and help with a small function that checks
 * the value and stores it; ParseWith walks the arguments, calls those functions and sets the
 * positional arguments aside. The public parsers then check what one option alone cannot: the
 * required database, the number of positionals, and limits that must agree. Options stored before
 * a refused argument stay in the struct, so it is complete only when the outcome is kOk.
 */
#include "cli/options.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "base/messages.h"
#include "base/numtext.h"
#include "base/types.h"

namespace kvd27::cli {

namespace {

// One option of a subcommand. `value` names the option's argument in the
// help text; an option without one is a flag.
template <class O>
struct OptionDef {
  // Written with its leading dashes, because ParseWith compares it with the whole argument text
  // before any "=".
  const char* name;
  // Decides the parsing as well as the help: when it is null, ParseWith refuses "--opt=value" and
  // leaves the next argument alone.
  const char* value;
  // Kept untranslated in the table, under KVD27_TR_MARK; Usage passes it through Tr when the text
  // is built.
  const char* help;
  // Stores the option's value; false with `error` set when it is refused.
  bool (*apply)(O& out, std::string_view value, std::string* error);
};

// Makes two passes over the table, the first to find the widest left column and the second to pad
// every row to it. The summary must come already translated, and with its own line breaks, since
// nothing is wrapped here. Any range of OptionDef rows will do, array or vector.
template <class Defs>
std::string Usage(std::string_view synopsis, std::string_view summary, const Defs& defs) {
  // The synopsis is copied into a string because "%s" needs text that ends in a null, which a
  // string_view does not promise.
  std::string text = Format(Tr("usage: kvd27 %s\n"), std::string(synopsis).c_str());
  text += summary;
  text += "\n\n";
  text += Tr("options:\n");
  // For `run` the widest entry is "--currency SINGULAR,PLURAL", 10 + 1 + 15 = 26, so "--db FILE"
  // (9) is followed by 26 - 9 + 2 = 19 blanks.
  std::size_t width = 0;
  for (const auto& s : defs) {
    std::size_t w =
        std::string_view(s.name).size() + (s.value ? 1 + std::string_view(s.value).size() : 0);
    width = std::max(width, w);
  }
  // The subtraction in the padding cannot wrap below zero: `left` is built from the same parts
  // that were measured above, so it is never longer than `width`. A change to one of the two loops
  // needs the same change in the other.
  for (const auto& s : defs) {
    std::string left = s.name;
    if (s.value) left += std::string(" ") + s.value;
    text += "  " + left + std::string(width - left.size() + 2, ' ') + Tr(s.help) + "\n";
  }
  // --help is in no table, since ParseWith answers it itself, so its row is added by hand. The 6
  // is the length of "--help"; the test keeps the unsigned subtraction from wrapping when every
  // option is shorter than that.
  text += "  --help" + std::string(width > 6 ? width - 6 + 2 : 2, ' ') + Tr("show this help\n");
  return text;
}

// Options may come before, between and after the positional arguments;
// "--opt value" and "--opt=value" are both accepted, and "--" ends the
// options.
template <class O, class Defs>
ParseOutcome ParseWith(const Defs& defs, const std::vector<std::string>& args, O* out,
                       std::vector<std::string>* positionals, std::string* error) {
  // Set by "--" and never cleared: from there on, even an argument that starts with a dash is
  // positional.
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" are shorter than two characters and so count as positional,
    // which lets an empty setting value through. A negative number does not: "-5" is looked up as
    // an option unless "--" comes before it.
    if (options_done || a.size() < 2 || a[0] != '-') {
      positionals->push_back(a);
      continue;
    }
    // Has to be tested before the table lookup, which would report "--" as an unknown option. The
    // marker itself is not kept as a positional.
    if (a == "--") {
      options_done = true;
      continue;
    }
    // Help ends the parsing at once, so nothing after it is checked, while an error in an earlier
    // argument is reported first. As the separate value of an option, "--help" never gets here:
    // the option has already consumed it.
    if (a == "--help" || a == "-h") return ParseOutcome::kHelp;
    std::string_view name = a;
    std::optional<std::string_view> inline_value;
    // Splits at the first "=" only, so that a value may contain more of them: "--db=host=h
    // dbname=d" gives the name "--db" and the value "host=h dbname=d". The views point into
    // `args`, which outlives the loop.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDef<O>* def = nullptr;
    // Names must match in full; abbreviations are not recognised. The loop runs on after a match,
    // so if a table held a name twice, the later row would win.
    for (const auto& s : defs) {
      if (name == s.name) def = &s;
    }
    if (!def) {
      *error = Format(Tr("unknown option '%s'"), std::string(name).c_str());
      return ParseOutcome::kError;
    }
    // Stays empty for a flag, whose function ignores it.
    std::string_view value;
    if (def->value) {
      // The optional tells "--user=", an empty value that was given, from "--user" with none. Only
      // the second goes on to take the next argument.
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like: in "--db --demo" the database name
        // becomes "--demo". The increment keeps the loop from reading the value again as an
        // argument of its own.
        value = args[++i];
      } else {
        *error = Format(Tr("option %s needs a value (%s)"), def->name, def->value);
        return ParseOutcome::kError;
      }
    } else if (inline_value) {
      *error = Format(Tr("option %s takes no value"), def->name);
      return ParseOutcome::kError;
    }
    // A function that refuses a value writes its message without the option's name, which is put
    // in front here. An option given twice is applied twice, so for a plain field the last value
    // stands.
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
  // `allow_empty` is for fields where an empty text is a proper value; the others reject it so
  // that an empty field can still mean "not given".
  if (!allow_empty && value.empty()) {
    *error = Tr("the value must not be empty");
    return false;
  }
  // The width is measured by CharCount and not by the size in bytes. A value of exactly `width`
  // characters passes, and the field is left as it was when the value is refused.
  if (CharCount(value) > width) {
    *error = Format(Tr("'%s' is longer than %zu characters"), std::string(value).c_str(), width);
    return false;
  }
  *field = std::string(value);
  return true;
}

// A name with a control character in it would break the page list and the
// messages that show it, and on a terminal act on it: it is refused.
bool PlainName(std::string_view v, std::string* error) {
  // The message shows the value escaped, so that reporting a control character does not send it to
  // the terminal. FitText quotes the value raw, so an option that uses both calls this one first.
  if (!HasControlCharacters(v)) return true;
  *error = Format(Tr("'%s' holds a control character"), EscapeControlCharacters(v).c_str());
  return false;
}

// The --db function behind every table, directly or through kListDb. It judges the text alone:
// whether the target exists or can be opened is not looked at here.
bool SetDb(std::string& db, std::string_view v, std::string* error) {
  // Refusing an empty name here leaves an empty `db` with one meaning for NeedDb, that --db was
  // not given, and gives the user the more exact message.
  if (v.empty()) {
    *error = Tr("the database name must not be empty");
    return false;
  }
  if (!PlainName(v, error)) return false;
  db = std::string(v);
  return true;
}

// The order of the rows is the order in the help text. The lambdas capture nothing, which is what
// lets them convert to the plain function pointer in OptionDef. In a flag's row, `return o.demo =
// true` both sets the field and returns true, the sign of success.
const OptionDef<InitOptions> kInitOptions[] = {
    {"--db", "FILE",
     KVD27_TR_MARK(
         "the host database: an SQLite file to create, or a PostgreSQL database "
         "(postgresql:// URI or key=value string) to create the tables in; give its password in "
         "the password file (~/.pgpass or PGPASSFILE), not here"),
     [](InitOptions& o, std::string_view v, std::string* e) { return SetDb(o.db, v, e); }},
    {"--demo", nullptr, KVD27_TR_MARK("fill it with the demonstration data"),
     [](InitOptions& o, std::string_view, std::string*) { return o.demo = true; }},
};

// Only the options are listed here; KEY and VALUE are positional and are sorted out by
// ParseSettingsArgs.
const OptionDef<SettingsOptions> kSettingsOptions[] = {
    {"--db", "FILE",
     KVD27_TR_MARK(
         "the host database (must exist): an SQLite file, or a postgresql:// URI; its password "
         "goes in the password file (~/.pgpass or PGPASSFILE)"),
     [](SettingsOptions& o, std::string_view v, std::string* e) { return SetDb(o.db, v, e); }},
    {"--create", nullptr, KVD27_TR_MARK("let KEY VALUE add a key that does not exist yet"),
     [](SettingsOptions& o, std::string_view, std::string*) { return o.create = true; }},
};

// Also the source of most of the options of `reprint`, which copies the rows named in
// kReprintRunOptions. A change to one of those rows, its help text included, therefore shows in
// both subcommands.
const OptionDef<RunOptions> kRunOptions[] = {
    {"--db", "FILE",
     KVD27_TR_MARK(
         "the host database (must exist): an SQLite file, or a postgresql:// URI; its password "
         "goes in the password file (~/.pgpass or PGPASSFILE)"),
     [](RunOptions& o, std::string_view v, std::string* e) { return SetDb(o.db, v, e); }},
    {"--queue", "FILE",
     KVD27_TR_MARK("global mode: agreement queue, one AGREEMENT&YEAR&MONTH&PERIOD a line"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // The file is not opened here; only its name is checked, for being empty and then for
       // control characters.
       if (v.empty()) {
         *e = Tr("the queue file name must not be empty");
         return false;
       }
       if (!PlainName(v, e)) return false;
       o.queue_file = std::string(v);
       return true;
     }},
    {"--draft", nullptr,
     KVD27_TR_MARK(
         "a draft: the whole run, its pages stamped BORRADOR, with nothing numbered, registered, "
         "exported or written to the database; the summary says what a run would register"),
     [](RunOptions& o, std::string_view, std::string*) { return o.draft = true; }},
    {"--again", nullptr,
     KVD27_TR_MARK("invoice the request or the queue as given, periods invoiced already included "
                   "(by default they are left out, each named)"),
     [](RunOptions& o, std::string_view, std::string*) { return o.again = true; }},
    {"--date", "YYYY-MM-DD", KVD27_TR_MARK("the run's today (default: the system date)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // Parsed into a local, so that the run's fixed date is set only by a text that is a valid
       // date.
       Date d = 0;
       if (!ParseIsoDate(v, &d)) {
         *e = Format(Tr("bad date '%s' (expected a calendar date YYYY-MM-DD)"),
                     std::string(v).c_str());
         return false;
       }
       o.platform.fixed_date = d;
       return true;
     }},
    {"--user", "U", KVD27_TR_MARK("GLO:USUARIO, the user name (at most 30 characters)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // Empty is allowed here, as for --company and --group, and leaves the field as it is by
       // default.
       return FitText(v, 30, true, &o.user, e);
     }},
    {"--company", "C", KVD27_TR_MARK("GLO:CIAUSR, the company code (at most 20 characters)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       return FitText(v, 20, true, &o.company, e);
     }},
    {"--group", "G", KVD27_TR_MARK("GLO:GRUPO, the user's group (at most 4 characters)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       return FitText(v, 4, true, &o.group, e);
     }},
    {"--destination", "WORD",
     KVD27_TR_MARK("Pantalla | Impresora | Disco | MetaFile (skips the device dialog)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // The word must match in case too: "Disco" is accepted and "disco" is not. The valid words
       // in the message are taken from kDestinations, so a word added there appears here without
       // further change.
       if (!IsDestination(v)) {
         std::string valid;
         for (std::size_t i = 0; i < std::size(kDestinations); ++i) {
           if (i) valid += ", ";
           valid += kDestinations[i];
         }
         *e = Format(Tr("unknown destination '%s' (valid: %s)"), std::string(v).c_str(),
                     valid.c_str());
         return false;
       }
       o.destination = std::string(v);
       return true;
     }},
    {"--file", "BASE",
     KVD27_TR_MARK("PRT:TMPFILE, base name of the output files (default factura)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // The order matters: a name with a control character is refused by PlainName, with the
       // character escaped, before FitText could quote it raw.
       return PlainName(v, e) && FitText(v, 60, false, &o.file, e);
     }},
    {"--copies", "N", KVD27_TR_MARK("PRT:NCOPIAS, number of copies, 1 to 99 (default 1)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // The limits and their wording come from ParseCopies and CopiesRule, so the check and the
       // message cannot drift apart.
       if (!ParseCopies(v, &o.copies)) {
         *e = Format(Tr("bad number of copies '%s' (%s)"), std::string(v).c_str(),
                     CopiesRule().c_str());
         return false;
       }
       return true;
     }},
    {"--printer", "NAME", KVD27_TR_MARK("the printer device (at most 30 characters)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // FitText fills a plain string while `printer` is an optional, so the name passes through a
       // local and the optional stays unset when the name is refused.
       std::string name;
       if (!PlainName(v, e) || !FitText(v, 30, false, &name, e)) return false;
       o.printer = name;
       return true;
     }},
    {"--preview", "web|none",
     KVD27_TR_MARK(
         "preview in the browser, or none (default: web when stdin is a terminal, else none)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // Replaces the default that ParseRunArgs or ParseReprintArgs chose from the terminal before
       // the parsing began.
       if (v == "web") {
         o.platform.preview = PreviewMode::kWeb;
       } else if (v == "none") {
         o.platform.preview = PreviewMode::kNone;
       } else {
         *e = Format(Tr("unknown preview '%s' (valid: web, none)"), std::string(v).c_str());
         return false;
       }
       return true;
     }},
    {"--port", "N",
     KVD27_TR_MARK("the web preview's port on 127.0.0.1 (0, the default: any free one)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // from_chars stops at the first character that is not part of the number, so the end is
       // compared too: "80x" yields 80 but stops before the "x" and is refused. A number too big
       // for an int is reported through `ec`, and 70000, which fits, fails the upper limit.
       int n = 0;
       auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
       if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 0 || n > 65535) {
         *e = Format(Tr("bad port '%s' (a whole number from 0 to 65535)"), std::string(v).c_str());
         return false;
       }
       o.platform.port = n;
       return true;
     }},
    {"--print", nullptr,
     KVD27_TR_MARK("with --preview none: print the pages (the default for Impresora and Disco)"),
     [](RunOptions& o, std::string_view, std::string*) {
       // `platform.print` being false cannot tell --no-print from no choice at all, so the fact
       // that the user chose is recorded apart. With both options given, the last one stands.
       o.print_chosen = true;
       return o.platform.print = true;
     }},
    {"--no-print", nullptr,
     KVD27_TR_MARK(
         "with --preview none: do not print them (the default for Pantalla and MetaFile)"),
     [](RunOptions& o, std::string_view, std::string*) {
       // Must end in a separate `return true`: returning the assignment, as --print does, would
       // return false, and ParseWith would take that for a refused value.
       o.print_chosen = true;
       o.platform.print = false;
       return true;
     }},
    {"--png", "BASE",
     KVD27_TR_MARK("also render every page to BASE001.png, BASE002.png, ... (100 dpi)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // An empty base can still arrive, as "--png=" or as an empty argument, although ParseWith
       // has already insisted on a value.
       if (v.empty()) {
         *e = Tr("--png needs a base file name");
         return false;
       }
       if (!PlainName(v, e)) return false;
       o.platform.png_base = std::string(v);
       return true;
     }},
    {"--on-stop", "end|continue",
     KVD27_TR_MARK("on an SQL request refused without a database fault: end with status 1 "
                   "(default) or go on"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // Exactly these two words are accepted, and `on_stop` keeps its former value on any other.
       if (v == "end") {
         o.platform.on_stop = OnStop::kEnd;
       } else if (v == "continue") {
         o.platform.on_stop = OnStop::kContinue;
       } else {
         *e = Format(Tr("unknown choice '%s' (valid: end, continue)"), std::string(v).c_str());
         return false;
       }
       return true;
     }},
    {"--quiet", nullptr,
     KVD27_TR_MARK(
         "print only errors (and what a person must answer: the device dialog, the preview's "
         "address)"),
     [](RunOptions& o, std::string_view, std::string*) { return o.platform.quiet = true; }},
    {"--json", nullptr,
     KVD27_TR_MARK(
         "print the end summary as one JSON object on standard output (the other lines of "
         "standard output go to standard error)"),
     [](RunOptions& o, std::string_view, std::string*) { return o.json = true; }},
    {"--currency", "SINGULAR,PLURAL",
     KVD27_TR_MARK("currency words of the amount in words (default PESO,PESOS)"),
     [](RunOptions& o, std::string_view v, std::string* e) {
       // Wants exactly one comma with text on both sides. "PESO,PESOS" has it at 4, so the
       // singular is characters 0 to 3 and the plural starts at 5; ",PESOS", "PESO," and "A,B,C"
       // are all refused.
       auto comma = v.find(',');
       if (comma == std::string_view::npos || v.find(',', comma + 1) != std::string_view::npos ||
           comma == 0 || comma + 1 == v.size()) {
         *e = Format(Tr("expected SINGULAR,PLURAL, got '%s'"), std::string(v).c_str());
         return false;
       }
       // Both words are set together, so this option never leaves one of them given and the other
       // not.
       o.currency_singular = std::string(v.substr(0, comma));
       o.currency_plural = std::string(v.substr(comma + 1));
       return true;
     }},
};

// Declared ahead of its definition because ParseList calls it with arguments that depend on no
// template parameter, so the name must be known where the template is written.
bool NeedDb(const std::string& db, std::string* error);

// The options of `run` that `reprint` takes: where the pages go.
constexpr std::string_view kReprintRunOptions[] = {
    "--db",      "--destination", "--file",  "--copies",   "--printer",
    "--preview", "--port",        "--print", "--no-print", "--png"};

// Copies the chosen rows in the order of kRunOptions, not of the list above, and adds --mark. An
// option of `run` that is not in the list, such as --queue, is thus an unknown option to
// `reprint`.
std::vector<OptionDef<RunOptions>> ReprintOptionDefs() {
  std::vector<OptionDef<RunOptions>> defs;
  for (const OptionDef<RunOptions>& d : kRunOptions) {
    // The list holds string_views, so the names are compared by their characters and not by
    // address.
    if (std::find(std::begin(kReprintRunOptions), std::end(kReprintRunOptions), d.name) !=
        std::end(kReprintRunOptions)) {
      defs.push_back(d);
    }
  }
  // Added here and not to kRunOptions, so that `run` does not accept it.
  defs.push_back({"--mark", "WORD",
                  KVD27_TR_MARK("stamp WORD across each half of every page (e.g. COPIA)"),
                  [](RunOptions& o, std::string_view v, std::string* e) {
                    // The word goes through a local, so the stamp is touched only when the word is
                    // 1 to 20 characters long.
                    std::string word;
                    if (!FitText(v, 20, false, &word, e)) return false;
                    o.platform.stamp = word;
                    return true;
                  }});
  return defs;
}

// Reads the whole text as one decimal number of at least `min`. With a `min` of 1, "0", "-3",
// "12a" and a number beyond 64 bits are all refused, and `*out` is then left alone.
bool SetNumber(std::string_view v, std::int64_t min, std::int64_t* out, std::string* e) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < min) {
    *e = Format(Tr("bad number '%s' (a whole number from %lld)"), std::string(v).c_str(),
                static_cast<long long>(min));
    return false;
  }
  *out = n;
  return true;
}

// YYYY-MM or YYYY-MM-PP.
bool SetPeriod(ListOptions& o, std::string_view v, std::string* e) {
  // Exactly `n` ASCII digits. A number parser would not do here, since the length counts and the
  // text is stored as typed, leading zeros included.
  auto digits = [](std::string_view t, std::size_t n) {
    return t.size() == n &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The length test protects the second substr, which throws when its start lies past the end of
  // the text. For a short value the month is empty and fails the digit test below.
  const std::string_view year = v.substr(0, 4), month = v.size() >= 7 ? v.substr(5, 2) : "";
  // The period takes a length of exactly 10, with a dash at position 7 and two digits from
  // position 8. The length is tested first, so that v[7] and substr(8) are within the text.
  const bool with_period = v.size() == 10 && v[7] == '-' && digits(v.substr(8), 2);
  // The length test must stay ahead of v[4]. A text of 8 or 9 characters, or one of 10 with a
  // badly formed end, is caught by the last condition.
  if (!digits(year, 4) || v.size() < 7 || v[4] != '-' || !digits(month, 2) ||
      (v.size() != 7 && !with_period)) {
    *e = Format(Tr("bad period '%s' (expected YYYY-MM or YYYY-MM-PP)"), std::string(v).c_str());
    return false;
  }
  // All three fields are written on every success, the period emptied when it is absent, so a
  // second --period replaces the first one whole.
  o.year = std::string(year);
  o.month = std::string(month);
  o.period = with_period ? std::string(v.substr(8)) : "";
  return true;
}

// The rows shared by the list subcommands are named constants, copied into the tables below. They
// have to be defined before those tables.
const OptionDef<ListOptions> kListDb = {
    "--db", "FILE",
    KVD27_TR_MARK("the host database (must exist): an SQLite file, or a postgresql:// URI"),
    [](ListOptions& o, std::string_view v, std::string* e) { return SetDb(o.db, v, e); }};
// SetPeriod has the very signature of `apply`, so it needs no lambda around it.
const OptionDef<ListOptions> kListPeriod = {
    "--period", "YYYY-MM[-PP]", KVD27_TR_MARK("only the periods of this month (or this period)"),
    SetPeriod};
// An empty agreement is refused, since an empty field is what leaving the option out gives.
const OptionDef<ListOptions> kListAgreement = {
    "--agreement", "A", KVD27_TR_MARK("only this agreement"),
    [](ListOptions& o, std::string_view v, std::string* e) {
      return FitText(v, 20, false, &o.agreement, e);
    }};
// Shares the one `format` field with --json, so the last of the two on the command line decides.
const OptionDef<ListOptions> kListCsv = {
    "--csv", nullptr,
    KVD27_TR_MARK("comma-separated values with a header line, instead of a table"),
    [](ListOptions& o, std::string_view, std::string*) {
      o.format = ListFormat::kCsv;
      return true;
    }};
const OptionDef<ListOptions> kListJson = {
    "--json", nullptr, KVD27_TR_MARK("one JSON array of objects, instead of a table"),
    [](ListOptions& o, std::string_view, std::string*) {
      o.format = ListFormat::kJson;
      return true;
    }};

// The only list table with --from and --to, whose order ParseList compares after parsing.
const OptionDef<ListOptions> kInvoicesOptions[] = {
    kListDb,
    kListAgreement,
    kListPeriod,
    {"--from", "N", KVD27_TR_MARK("only invoices numbered N or above"),
     [](ListOptions& o, std::string_view v, std::string* e) {
       // `from` is an optional and SetNumber writes a plain integer, hence the local; a refused
       // number leaves the limit unset.
       std::int64_t n = 0;
       if (!SetNumber(v, 1, &n, e)) return false;
       o.from = n;
       return true;
     }},
    {"--to", "M", KVD27_TR_MARK("only invoices numbered M or below"),
     [](ListOptions& o, std::string_view v, std::string* e) {
       std::int64_t n = 0;
       if (!SetNumber(v, 1, &n, e)) return false;
       o.to = n;
       return true;
     }},
    kListCsv,
    kListJson,
};

// Unlike the agreement, the company may be given empty, as it may with `run`.
const OptionDef<ListOptions> kPendingOptions[] = {
    kListDb,
    kListAgreement,
    kListPeriod,
    {"--company", "C",
     KVD27_TR_MARK("GLO:CIAUSR, the company the runs invoice for (as run --company)"),
     [](ListOptions& o, std::string_view v, std::string* e) {
       return FitText(v, 20, true, &o.company, e);
     }},
    kListCsv,
    kListJson,
};

const OptionDef<ListOptions> kTraceOptions[] = {
    kListDb,
    {"--last", "N", KVD27_TR_MARK("only the last N lines"),
     [](ListOptions& o, std::string_view v, std::string* e) {
       // The least value is 1 because 0 in this field stands for all lines. The field is a plain
       // integer, so SetNumber can write to it directly.
       return SetNumber(v, 1, &o.last, e);
     }},
    kListCsv,
    kListJson,
};

// The common course of `invoices`, `pending` and `trace`, which differ only in their tables:
// parse, allow no positional arguments, compare the limits, then require a database.
template <class Defs>
ParseOutcome ParseList(const Defs& defs, const std::vector<std::string>& args, ListOptions* out,
                       std::string* error) {
  std::vector<std::string> rest;
  ParseOutcome r = ParseWith(defs, args, out, &rest, error);
  // Help has to leave here, before the database is required, so that "invoices --help" works
  // without --db.
  if (r != ParseOutcome::kOk) return r;
  if (!rest.empty()) {
    *error = Format(Tr("unexpected argument '%s'"), rest[0].c_str());
    return ParseOutcome::kError;
  }
  // Compared only after the whole command line is read, since the two may come in either order.
  // Equal limits are fine: --from 5 --to 5 asks for one invoice. A table without these options
  // leaves both unset and the test passes.
  if (out->from && out->to && *out->from > *out->to) {
    *error = Format(Tr("--from %lld is above --to %lld"), static_cast<long long>(*out->from),
                    static_cast<long long>(*out->to));
    return ParseOutcome::kError;
  }
  return NeedDb(out->db, error) ? ParseOutcome::kOk : ParseOutcome::kError;
}

// Run after ParseWith, because only then is it certain that --db was left out.
bool NeedDb(const std::string& db, std::string* error) {
  if (db.empty()) {
    *error = Tr("missing --db FILE");
    return false;
  }
  return true;
}

}  // namespace

// `*copies` is written only on success, so a caller may pass a field that holds a default. "1" and
// "99" pass; "0", "100", "2x" and an empty text do not.
bool ParseCopies(std::string_view text, int* copies) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < kMinCopies ||
      n > kMaxCopies) {
    return false;
  }
  *copies = n;
  return true;
}

// A phrase and not a sentence, made to be set inside another message, as --copies does in
// brackets.
std::string CopiesRule() {
  return Format(Tr("a whole number from %d to %d"), kMinCopies, kMaxCopies);
}

// Compares letter for letter, with no change of case and no trimming.
bool IsDestination(std::string_view word) {
  return std::find(std::begin(kDestinations), std::end(kDestinations), word) !=
         std::end(kDestinations);
}

// Only the right end is trimmed, so "global  " is accepted while a leading blank makes the word
// something else.
bool IsGlobalRequest(std::string_view request) { return Upper(TrimRight(request)) == "GLOBAL"; }

// Counts the separators and does not look at the parts between them: "A&B&C&D" has three and
// passes, "A&B&C" has two and does not.
bool IsValidRequest(std::string_view request) {
  return IsGlobalRequest(request) || std::count(request.begin(), request.end(), '&') == 3;
}

// Takes no positional arguments, so a database name typed without --db is reported as unexpected
// before the missing --db is.
ParseOutcome ParseInitArgs(const std::vector<std::string>& args, InitOptions* out,
                           std::string* error) {
  std::vector<std::string> rest;
  ParseOutcome r = ParseWith(kInitOptions, args, out, &rest, error);
  if (r != ParseOutcome::kOk) return r;
  if (!rest.empty()) {
    *error = Format(Tr("unexpected argument '%s'"), rest[0].c_str());
    return ParseOutcome::kError;
  }
  return NeedDb(out->db, error) ? ParseOutcome::kOk : ParseOutcome::kError;
}

ParseOutcome ParseSettingsArgs(const std::vector<std::string>& args, SettingsOptions* out,
                               std::string* error) {
  std::vector<std::string> rest;
  ParseOutcome r = ParseWith(kSettingsOptions, args, out, &rest, error);
  if (r != ParseOutcome::kOk) return r;
  // With up to two positionals allowed, rest[2] is the first one too many.
  if (rest.size() > 2) {
    *error = Format(Tr("unexpected argument '%s'"), rest[2].c_str());
    return ParseOutcome::kError;
  }
  if (!NeedDb(out->db, error)) return ParseOutcome::kError;
  // The number of positionals selects the action: none leaves both optionals unset, one sets the
  // key, two set key and value.
  if (rest.size() >= 1) {
    // Trimmed for the test only; the key is stored as it was typed.
    if (TrimRight(rest[0]).empty()) {
      *error = Tr("the setting key must not be blank");
      return ParseOutcome::kError;
    }
    out->key = rest[0];
  }
  // The optional keeps an empty VALUE, which is a value to store, apart from no VALUE. A value
  // such as -5 must follow "--", as in "KEY -- -5", or it is read as an option.
  if (rest.size() == 2) out->value = rest[1];
  return ParseOutcome::kOk;
}

ParseOutcome ParseRunArgs(const std::vector<std::string>& args, RunOptions* out,
                          std::string* error) {
  std::vector<std::string> rest;
  // A person at a terminal sees the preview; a script gets none (and the
  // print flag decides) unless it asks.
  out->platform.preview = isatty(STDIN_FILENO) == 1 ? PreviewMode::kWeb : PreviewMode::kNone;
  // Comes after the preview default is set, so that --preview can override it; the other way
  // round, the default would overwrite the user's choice.
  ParseOutcome r = ParseWith(kRunOptions, args, out, &rest, error);
  if (r != ParseOutcome::kOk) return r;
  if (rest.size() > 1) {
    *error = Format(Tr("unexpected argument '%s' (only one REQUEST)"), rest[1].c_str());
    return ParseOutcome::kError;
  }
  // A missing database is reported ahead of a missing or malformed request.
  if (!NeedDb(out->db, error)) return ParseOutcome::kError;
  if (rest.empty()) {
    *error = Tr("missing REQUEST (GLOBAL or AGREEMENT&YEAR&MONTH&PERIOD)");
    return ParseOutcome::kError;
  }
  // The message gives the number of "&" found. Where a shell reads an unquoted "&" as its own
  // operator, the request arrives cut short, and the count shows it.
  if (!IsValidRequest(rest[0])) {
    *error = Format(Tr("bad REQUEST '%s': neither GLOBAL nor AGREEMENT&YEAR&MONTH&PERIOD "
                       "(exactly three '&', it has %td)"),
                    rest[0].c_str(), std::count(rest[0].begin(), rest[0].end(), '&'));
    return ParseOutcome::kError;
  }
  // Kept as typed, in its own case and with any trailing blanks, so the global mode is to be
  // recognised with IsGlobalRequest and not by comparing with "GLOBAL".
  out->request = rest[0];
  return ParseOutcome::kOk;
}

ParseOutcome ParseReprintArgs(const std::vector<std::string>& args, ReprintOptions* out,
                              std::string* error) {
  std::vector<std::string> rest;
  // The same default as for `run`, and likewise set before the parsing so that --preview can
  // replace it.
  out->run.platform.preview = isatty(STDIN_FILENO) == 1 ? PreviewMode::kWeb : PreviewMode::kNone;
  // The table is a temporary vector that lives until this call returns, which is long enough:
  // ParseWith keeps no pointer to a row afterwards.
  ParseOutcome r = ParseWith(ReprintOptionDefs(), args, &out->run, &rest, error);
  if (r != ParseOutcome::kOk) return r;
  if (!NeedDb(out->run.db, error)) return ParseOutcome::kError;
  // Exactly one is wanted, so there are two ways to fail: none at all, or an extra one, of which
  // rest[1] is the first.
  if (rest.size() != 1) {
    *error = rest.empty() ? std::string(Tr("missing the invoice numbers (N or N-M)"))
                          : Format(Tr("unexpected argument '%s' (one N or N-M)"), rest[1].c_str());
    return ParseOutcome::kError;
  }
  // Stored as text; the form of the numbers or range is not checked here.
  out->invoices = rest[0];
  return ParseOutcome::kOk;
}

ParseOutcome ParseInvoicesArgs(const std::vector<std::string>& args, ListOptions* out,
                               std::string* error) {
  return ParseList(kInvoicesOptions, args, out, error);
}

ParseOutcome ParsePendingArgs(const std::vector<std::string>& args, ListOptions* out,
                              std::string* error) {
  return ParseList(kPendingOptions, args, out, error);
}

ParseOutcome ParseTraceArgs(const std::vector<std::string>& args, ListOptions* out,
                            std::string* error) {
  return ParseList(kTraceOptions, args, out, error);
}

// Uses the same function as the parser for its table, so the help lists just the options that
// `reprint` accepts.
std::string ReprintUsage() {
  return Usage("reprint --db FILE [options] N[-M]",
               Tr("The pages of registered invoices N to M drawn again, byte for byte as their\n"
                  "run drew them, from the page each registration kept: to the destination the\n"
                  "options name, as a run sends them. Nothing is numbered or registered.\n"
                  "Exit status: 0 done, 1 an invoice has no kept page or an output failed,\n"
                  "2 bad command line."),
               ReprintOptionDefs());
}

std::string InvoicesUsage() {
  return Usage("invoices --db FILE [--agreement A] [--period YYYY-MM[-PP]] [--from N --to M]",
               Tr("The registered invoices, by number: date, agreement, period, client and net\n"
                  "total (blank for an invoice registered before pages were kept)."),
               kInvoicesOptions);
}

std::string PendingUsage() {
  return Usage("pending --db FILE [--period YYYY-MM[-PP]] [--agreement A]",
               Tr("The periods of the agreement queue (CPV) that no invoice is registered for,\n"
                  "with the number of their movements and the sum of their values: what a\n"
                  "GLOBAL run would bill."),
               kPendingOptions);
}

std::string TraceUsage() {
  return Usage("trace --db FILE [--last N]",
               Tr("The trace lines of the runs (table RRU; KVD27:Debug 1 switches them on)."),
               kTraceOptions);
}

std::string InitUsage() {
  return Usage("init --db FILE [--demo]",
               Tr("Creates the host database and its tables (and the demonstration data)."),
               kInitOptions);
}

std::string SettingsUsage() {
  return Usage("settings --db FILE [--create] [KEY [VALUE]]",
               Tr("Lists the settings (VSV), shows the value of KEY, or sets KEY to VALUE.\n"
                  "A key that does not exist is refused (with the key that differs only in\n"
                  "case, if any) unless --create is given; a Numerica setting takes only a\n"
                  "number. Exit status: 0 done, 1 refused or failed, 2 bad command line."),
               kSettingsOptions);
}

// The exit statuses in this text repeat the values of ExitStatus by hand, so a change to either
// has to be made in both.
std::string RunUsage() {
  return Usage("run --db FILE [options] REQUEST",
               Tr("One invoicing run. REQUEST is GLOBAL (every agreement of the queue) or\n"
                  "AGREEMENT&YEAR&MONTH&PERIOD (one invoice).\n"
                  "Before the first number is drawn, the output folders, the export file\n"
                  "(setting KVD27:Archivo) and, when printing is asked, the printer are checked.\n"
                  "With --preview none, Impresora prints on the printer and Disco writes the\n"
                  "PDF unless --no-print is given; Pantalla and MetaFile print only with --print.\n"
                  "Ctrl-C, SIGTERM or SIGHUP stop the run after the invoice in hand, keeping\n"
                  "every invoice finished; a second one stops it at once.\n"
                  "Without --destination, on a terminal, the device dialog asks: Enter takes\n"
                  "the default in brackets, q cancels. On a terminal a progress line shows the\n"
                  "invoices done, the rate and the time left.\n"
                  "Exit status: 0 completed, 1 failure (nothing drawn when a check failed),\n"
                  "2 bad command line, 3 ended early, cancelled or interrupted, 4 every invoice\n"
                  "made but an output failed (page copy, page list, PDF, PNG, print job,\n"
                  "preview)."),
               kRunOptions);
}

}  // namespace kvd27::cli
