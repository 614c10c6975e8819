/*
 * Parses command-line options, measures the process's time and memory, and keeps figures as
 * key=value lines in a file. Args::Parse has to run first, as Get and GetInt only look into the
 * map it fills. Parsing and figure file functions report failure through their result and put a
 * message in error. Calling ResetPeakRss before a stretch of work and PeakRssBytes after it gives
 * the peak of that stretch, provided the reset succeeded.
 */
#include "bench/common.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kvd27::bench {

bool Args::Parse(const std::vector<std::string>& args, const std::vector<std::string>& with_value,
                 const std::vector<std::string>& flags, std::string* error) {
  auto known = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      // Parsing goes on after a help option, so a later bad argument still fails.
      help_ = true;
      continue;
    }
    if (a.rfind("--", 0) != 0) {
      *error = "unexpected argument '" + a + "'";
      return false;
    }
    std::string name = a.substr(2);
    std::optional<std::string> value;
    // Split at the first "=" only: "--db=host=a" gives the name "db" and the value "host=a".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (known(flags, name)) {
      if (value) {
        *error = "--" + name + " takes no value";
        return false;
      }
      // A flag is stored with an empty value, so Get returns "" for a given flag and the fallback
      // for one left out.
      values_[name] = "";
      continue;
    }
    if (!known(with_value, name)) {
      *error = "unknown option '--" + name + "'";
      return false;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        *error = "--" + name + " needs a value";
        return false;
      }
      // The next argument is taken as the value even when it starts with "--".
      value = args[++i];
    }
    // When an option is repeated, the last value wins.
    values_[name] = *value;
  }
  return true;
}

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

bool Args::GetInt(const std::string& name, std::int64_t fallback, std::int64_t min,
                  std::int64_t* out, std::string* error) const {
  auto it = values_.find(name);
  // The fallback is returned as it is, without a check against min.
  if (it == values_.end()) {
    *out = fallback;
    return true;
  }
  const std::string& s = it->second;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole value, so "12x" and an empty value are refused, as is a number
  // beyond 64 bits.
  if (ec != std::errc() || end != s.data() + s.size() || v < min) {
    *error = "--" + name + " needs a whole number of at least " + std::to_string(min) + ", not '" +
             s + "'";
    return false;
  }
  *out = v;
  return true;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  // User and system time are summed over all threads, so the result can exceed the elapsed time.
  return sec(u.ru_utime) + sec(u.ru_stime);
}

std::int64_t PeakRssBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is the peak that ResetPeakRss sets back. It is given in kB, as is ru_maxrss, the
    // fallback when this line cannot be read.
    if (line.rfind("VmHWM:", 0) == 0) {
      std::istringstream in(line.substr(6));
      std::int64_t kb = 0;
      if (in >> kb) return kb * 1024;
    }
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<std::int64_t>(u.ru_maxrss) * 1024;
}

bool ResetPeakRss() {
  // Writing 5 to clear_refs sets VmHWM back to the current resident size.
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = std::fputs("5", f) >= 0;
  // The text is buffered, so a refused write may show only at fclose. It stands first in the
  // condition so that the file is closed even when fputs failed.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

std::string Megabytes(std::int64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

bool IsServerTarget(std::string_view target) {
  // The rule OpenDatabase follows: a URI of the server's scheme or a
  // key=value connection string.
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0 ||
         target.find('=') != std::string_view::npos;
}

bool WriteFigures(const std::string& path, const Figures& figures, std::string* error) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& [key, value] : figures) out << key << '=' << value << '\n';
  // Closing flushes what is buffered, so the test below covers a failed open, write and flush
  // alike.
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

std::optional<Figures> ReadFigures(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  Figures f;
  std::string line;
  while (std::getline(in, line)) {
    // Split at the first "=", so a value may contain one but a key may not. Lines without "=" are
    // skipped, and a repeated key keeps its last value.
    auto eq = line.find('=');
    if (eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return f;
}

}  // namespace kvd27::bench
