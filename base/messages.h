// The command line's messages in the reader's language: GNU gettext catalogs
// of the text domain "kvd27" (po/), English being the source language. The
// module's own texts are never passed through here.
#ifndef KVD27_BASE_MESSAGES_H_
#define KVD27_BASE_MESSAGES_H_

#include <libintl.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace kvd27 {

inline constexpr char kTextDomain[] = "kvd27";

// `text` in the language of LC_MESSAGES; `text` itself when no catalog has it.
[[gnu::format_arg(1)]] inline const char* Tr(const char* text) {
  return dgettext(kTextDomain, text);
}

// The singular or a plural form of a message about `n` things.
[[gnu::format_arg(1)]] [[gnu::format_arg(2)]] inline const char* TrN(const char* one,
                                                                     const char* many,
                                                                     unsigned long n) {
  return dngettext(kTextDomain, one, many, n);
}

// A text marked for the catalogs where a table declares it; Tr() translates
// it where it is shown.
#define KVD27_TR_MARK(text) text

// printf into a string: messages keep their whole sentence, with %s and %d
// where values go, for translators.
// (Inline, as the whole of this header: the module exports no function for
// the command's messages.)
[[gnu::format(printf, 1, 2)]] inline std::string Format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return text;
}

// Reads the catalogs from `folder` (FOLDER/LANG/LC_MESSAGES/kvd27.mo) in the
// language the environment asks for (LC_ALL, LC_MESSAGES, LANG). Only the
// messages' category follows the environment: numbers, character classes
// and fonts stay as the "C" locale makes them. Messages come out in UTF-8
// whatever the locale's character set.
inline void UseMessageCatalogs(const std::string& folder) {
  std::setlocale(LC_MESSAGES, "");
  bindtextdomain(kTextDomain, folder.c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  // The system's own reasons (strerror) come in the same language, and in
  // UTF-8 too, though LC_CTYPE's character set stays ASCII.
  bind_textdomain_codeset("libc", "UTF-8");
}

}  // namespace kvd27

#endif  // KVD27_BASE_MESSAGES_H_
