#include "db/postgres/target.h"

#include <libpq-fe.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "db/postgres/postgres_database.h"

namespace kvd27 {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool IsUri(std::string_view target) {
  return StartsWith(target, "postgresql://") || StartsWith(target, "postgres://");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsPasswordKey(std::string_view encoded_key) {
  std::string key = PercentDecoded(encoded_key);
  for (char& c : key) c = Lower(c);
  return key == "password";
}

struct Span {
  std::size_t begin = 0, end = 0;
};

// Where the person who wrote a URI put its password: after the first ':'
// of the part before its last '@'. libpq stops the user part at the first
// '@' or '/', so a password holding an unencoded '/' or '@' is not read as
// one there: it is still treated as one here, so that it is never shown.
// *user_end is where the user's name ends.
std::optional<Span> WrittenPassword(std::string_view uri, std::size_t* user_end = nullptr) {
  std::size_t start = uri.find("://") + 3;
  std::size_t at = uri.rfind('@');
  if (at == std::string_view::npos || at < start) return std::nullopt;
  std::size_t colon = uri.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::nullopt;
  if (user_end) *user_end = colon;
  return Span{colon + 1, at};
}

// The values of the query's password parameters, whatever the case or
// encoding of their name (libpq knows only "password"; any other spelling
// fails to parse, and its text must not show either).
std::vector<Span> QueryPasswords(std::string_view uri) {
  std::vector<Span> spans;
  std::size_t from = uri.find("://") + 3;
  if (std::optional<Span> written = WrittenPassword(uri)) from = written->end + 1;
  std::size_t q = uri.find('?', from);
  if (q == std::string_view::npos) return spans;
  std::size_t p = q + 1;
  while (p <= uri.size()) {
    std::size_t amp = uri.find('&', p);
    if (amp == std::string_view::npos) amp = uri.size();
    std::string_view param = uri.substr(p, amp - p);
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && IsPasswordKey(param.substr(0, eq))) {
      spans.push_back({p + eq + 1, amp});
    }
    p = amp + 1;
  }
  return spans;
}

// The values of a key=value string's password pairs, read as libpq reads
// the string (a value is quoted in '...' with backslash escapes, or runs to
// the next blank). Nullopt when the string cannot be read so.
std::optional<std::vector<Span>> KeyValuePasswords(std::string_view text) {
  std::vector<Span> spans;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size()) return spans;
    std::size_t key = i;
    while (i < text.size() && text[i] != '=' && !blank(text[i])) ++i;
    std::string_view name = text.substr(key, i - key);
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size() || text[i] != '=') return std::nullopt;
    ++i;
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t value = i;
    if (i < text.size() && text[i] == '\'') {
      ++i;
      while (i < text.size() && text[i] != '\'') i += text[i] == '\\' ? 2 : 1;
      if (i >= text.size()) return std::nullopt;
      ++i;
    } else {
      while (i < text.size() && !blank(text[i])) i += text[i] == '\\' ? 2 : 1;
      i = std::min(i, text.size());
    }
    std::string lower(name);
    for (char& c : lower) c = Lower(c);
    if (lower == "password") spans.push_back({value, i});
  }
}

// A URI without its password (see WrittenPassword), and without the
// query's password parameters.
std::string UriForDisplay(std::string_view uri) {
  std::size_t start = uri.find("://") + 3;
  std::string out(uri.substr(0, start));
  std::size_t user_end = 0;
  std::size_t rest = start;
  if (std::optional<Span> written = WrittenPassword(uri, &user_end)) {
    out += uri.substr(start, user_end - start);
    out += '@';
    rest = written->end + 1;
  }
  std::string_view tail = uri.substr(rest);
  std::size_t q = tail.find('?');
  out += tail.substr(0, q);
  if (q == std::string_view::npos) return out;
  std::string_view query = tail.substr(q + 1);
  std::string kept;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    if (!IsPasswordKey(param.substr(0, param.find('=')))) {
      if (!kept.empty()) kept += '&';
      kept += param;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!kept.empty()) out += "?" + kept;
  return out;
}

// Where `target` may hold a password, in order.
std::vector<Span> PasswordSpans(std::string_view target, bool* readable) {
  *readable = true;
  if (IsUri(target)) {
    std::vector<Span> spans;
    if (std::optional<Span> written = WrittenPassword(target)) spans.push_back(*written);
    for (const Span& s : QueryPasswords(target)) spans.push_back(s);
    return spans;
  }
  if (std::optional<std::vector<Span>> spans = KeyValuePasswords(target)) return *spans;
  *readable = false;
  return {};
}

std::string QuotedConninfoValue(const char* v) {
  std::string s(v);
  bool plain = !s.empty();
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\'' || c == '\\') plain = false;
  }
  if (plain) return s;
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

bool IsPostgresTarget(std::string_view target) {
  if (IsUri(target)) return true;
  std::size_t i = 0;
  while (i < target.size() && (target[i] == ' ' || target[i] == '\t')) ++i;
  std::size_t word = i;
  while (i < target.size() && ((target[i] >= 'a' && target[i] <= 'z') ||
                               (target[i] >= 'A' && target[i] <= 'Z') || target[i] == '_')) {
    ++i;
  }
  if (i == word) return false;
  while (i < target.size() && (target[i] == ' ' || target[i] == '\t')) ++i;
  return i < target.size() && target[i] == '=';
}

std::string PostgresTargetForDisplay(std::string_view target) {
  if (IsUri(target)) return UriForDisplay(target);
  std::string text(target);
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(text.c_str(), &err);
  // libpq's message quotes the text it could not read, which may be the
  // password: it is not shown.
  PQfreemem(err);
  if (!opts) return Tr("(a connection string that cannot be read)");
  std::string out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val || std::string_view(o->keyword) == "password") continue;
    if (!out.empty()) out += ' ';
    out += std::string(o->keyword) + "=" + QuotedConninfoValue(o->val);
  }
  PQconninfoFree(opts);
  return out;
}

std::string PostgresTargetMasked(std::string_view target, bool keep_length) {
  bool readable = true;
  std::vector<Span> spans = PasswordSpans(target, &readable);
  if (!readable) {
    // Read as libpq cannot read it, the string's password may run anywhere
    // after its keyword: all of that goes.
    std::string lower(target);
    for (char& c : lower) c = Lower(c);
    std::size_t key = lower.find("password");
    if (key == std::string::npos) return std::string(target);
    std::size_t eq = target.find('=', key);
    spans = {Span{eq == std::string_view::npos ? key : eq + 1, target.size()}};
  }
  std::string out;
  std::size_t done = 0;
  for (const Span& s : spans) {
    if (s.begin < done || s.end <= s.begin) continue;
    out += target.substr(done, s.begin - done);
    out += keep_length ? std::string(s.end - s.begin, '*') : std::string("****");
    done = s.end;
  }
  out += target.substr(done);
  return out;
}

namespace postgres {

bool TargetCanBeRead(const std::string& target) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(target.c_str(), &err);
  PQfreemem(err);
  if (!opts) return false;
  PQconninfoFree(opts);
  return true;
}

std::string PasswordOf(const std::string& target) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(target.c_str(), &err);
  PQfreemem(err);
  std::string password;
  if (!opts) return password;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (o->val && std::string_view(o->keyword) == "password") password = o->val;
  }
  PQconninfoFree(opts);
  return password;
}

std::vector<std::string> SecretsOf(const std::string& target) {
  std::vector<std::string> secrets;
  if (std::string password = PasswordOf(target); !password.empty()) secrets.push_back(password);
  bool readable = true;
  for (const Span& s : PasswordSpans(target, &readable)) {
    std::string raw = target.substr(s.begin, s.end - s.begin);
    secrets.push_back(raw);
    secrets.push_back(PercentDecoded(raw));
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
      secrets.push_back(raw.substr(1, raw.size() - 2));
    }
  }
  return secrets;
}

bool PasswordReadAsWritten(const std::string& target) {
  if (!IsUri(target)) return true;
  std::optional<Span> written = WrittenPassword(target);
  if (!written) return true;
  return PercentDecoded(std::string_view(target).substr(
             written->begin, written->end - written->begin)) == PasswordOf(target);
}

std::string Scrubbed(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.size() < 4) continue;
    for (std::size_t at; (at = text.find(secret)) != std::string::npos;) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

ConnectionParameters::ConnectionParameters(const std::string& target)
    : connect_timeout_(std::to_string(kPostgresConnectTimeoutS)),
      keys_{"application_name", "connect_timeout", "keepalives_idle", "keepalives_interval",
            "keepalives_count", "dbname",          "client_encoding", nullptr},
      values_{"kvd27", connect_timeout_.c_str(), "30", "10", "3", target.c_str(), "UTF8", nullptr} {
}

}  // namespace postgres
}  // namespace kvd27
