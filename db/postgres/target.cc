#include "db/postgres/target.h"

#include <libpq-fe.h>

#include <string_view>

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

// A URI without its password. libpq takes the user part to be everything
// from the scheme to the first '@' that comes before any '/', and the
// password to follow the first ':' in it; the query's "password" parameter
// (its name may be percent-encoded) is the other place a password can be.
std::string UriForDisplay(std::string_view uri) {
  std::size_t start = uri.find("://") + 3;
  std::string out(uri.substr(0, start));
  std::size_t p = start;
  while (p < uri.size() && uri[p] != '@' && uri[p] != '/') ++p;
  std::size_t rest = start;
  if (p < uri.size() && uri[p] == '@') {
    std::string_view credentials = uri.substr(start, p - start);
    out += credentials.substr(0, credentials.find(':'));
    out += '@';
    rest = p + 1;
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
    std::string key = PercentDecoded(param.substr(0, param.find('=')));
    if (key != "password") {
      if (!kept.empty()) kept += '&';
      kept += param;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!kept.empty()) out += "?" + kept;
  return out;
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
  if (!opts) return "(a connection string that cannot be read)";
  std::string out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val || std::string_view(o->keyword) == "password") continue;
    if (!out.empty()) out += ' ';
    out += std::string(o->keyword) + "=" + QuotedConninfoValue(o->val);
  }
  PQconninfoFree(opts);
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

std::string Scrubbed(std::string text, const std::string& secret) {
  if (secret.size() < 4) return text;
  for (std::size_t at; (at = text.find(secret)) != std::string::npos;) {
    text.replace(at, secret.size(), "***");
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
