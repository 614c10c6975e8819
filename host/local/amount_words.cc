// Amounts in Spanish words, as invoices write them: the masculine cardinal
// forms with the apocope before the noun ("UN", "VEINTIÚN"), upper case.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <string>

#include "host/local/local_host.h"

namespace kvd27 {
namespace {

constexpr const char* kUnits[30] = {"",
                                    "UN",
                                    "DOS",
                                    "TRES",
                                    "CUATRO",
                                    "CINCO",
                                    "SEIS",
                                    "SIETE",
                                    "OCHO",
                                    "NUEVE",
                                    "DIEZ",
                                    "ONCE",
                                    "DOCE",
                                    "TRECE",
                                    "CATORCE",
                                    "QUINCE",
                                    "DIECISÉIS",
                                    "DIECISIETE",
                                    "DIECIOCHO",
                                    "DIECINUEVE",
                                    "VEINTE",
                                    "VEINTIÚN",
                                    "VEINTIDÓS",
                                    "VEINTITRÉS",
                                    "VEINTICUATRO",
                                    "VEINTICINCO",
                                    "VEINTISÉIS",
                                    "VEINTISIETE",
                                    "VEINTIOCHO",
                                    "VEINTINUEVE"};
constexpr const char* kTens[10] = {"",          "",        "",        "TREINTA", "CUARENTA",
                                   "CINCUENTA", "SESENTA", "SETENTA", "OCHENTA", "NOVENTA"};
constexpr const char* kHundreds[10] = {
    "",           "CIENTO",      "DOSCIENTOS",  "TRESCIENTOS", "CUATROCIENTOS",
    "QUINIENTOS", "SEISCIENTOS", "SETECIENTOS", "OCHOCIENTOS", "NOVECIENTOS"};

void Space(std::string* out) {
  if (!out->empty() && out->back() != ' ') *out += ' ';
}

// 1 to 999.
void Below1000(unsigned n, std::string* out) {
  Space(out);
  if (n == 100) {
    *out += "CIEN";
    return;
  }
  if (n >= 100) {
    *out += kHundreds[n / 100];
    n %= 100;
    if (n == 0) return;
    *out += ' ';
  }
  if (n < 30) {
    *out += kUnits[n];
  } else {
    *out += kTens[n / 10];
    if (n % 10 != 0) {
      *out += " Y ";
      *out += kUnits[n % 10];
    }
  }
}

// 1 to 999,999: "MIL" alone for one thousand.
void Below1e6(std::uint64_t n, std::string* out) {
  const unsigned thousands = static_cast<unsigned>(n / 1000),
                 rest = static_cast<unsigned>(n % 1000);
  if (thousands == 1) {
    Space(out);
    *out += "MIL";
  } else if (thousands > 1) {
    Below1000(thousands, out);
    *out += " MIL";
  }
  if (rest != 0) Below1000(rest, out);
}

// n > 0 in units of `scale` (10^6, 10^12, 10^18), named in the singular for
// one and in the plural otherwise; what is left below goes to `below`.
template <typename Below>
void Scaled(std::uint64_t n, std::uint64_t scale, const char* one, const char* many, Below below,
            std::string* out) {
  const std::uint64_t count = n / scale, rest = n % scale;
  if (count == 1) {
    Space(out);
    *out += one;
  } else if (count > 1) {
    Below1e6(count, out);
    Space(out);
    *out += many;
  }
  if (rest != 0) below(rest, out);
}

void Below1e12(std::uint64_t n, std::string* out) {
  Scaled(n, 1000000ULL, "UN MILLÓN", "MILLONES", Below1e6, out);
}

void Below1e18(std::uint64_t n, std::string* out) {
  Scaled(n, 1000000000000ULL, "UN BILLÓN", "BILLONES", Below1e12, out);
}

void Spell(std::uint64_t n, std::string* out) {
  if (n == 0) {
    *out += "CERO";
    return;
  }
  Scaled(n, 1000000000000000000ULL, "UN TRILLÓN", "TRILLONES", Below1e18, out);
}

// The currency words in upper case by Spanish rules; they are settings, so
// the last pair is kept.
const std::string& Upper(const std::string& word, std::string* kept_from, std::string* kept) {
  if (*kept_from != word || kept->empty() != word.empty()) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(word);
    u.toUpper(icu::Locale("es"));
    kept->clear();
    u.toUTF8String(*kept);
    *kept_from = word;
  }
  return *kept;
}

}  // namespace

std::string SpanishAmountInWords(std::int64_t amount, const std::string& singular,
                                 const std::string& plural) {
  // The magnitude as unsigned, so that the most negative amount has one too.
  const std::uint64_t magnitude =
      amount < 0 ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
  std::string words;
  words.reserve(96);
  if (amount < 0) words += "MENOS ";
  Spell(magnitude, &words);
  // "UN MILLÓN DE PESOS", "DOS MIL MILLONES DE PESOS": a whole number of
  // millions ends in millón, millones, billón(es) or trillón(es), and those
  // take "DE" before the noun; "UN MILLÓN DOSCIENTOS MIL PESOS" does not.
  if (magnitude != 0 && magnitude % 1000000 == 0) words += " DE";
  words += ' ';
  thread_local std::string singular_from, singular_upper, plural_from, plural_upper;
  words += magnitude == 1 ? Upper(singular, &singular_from, &singular_upper)
                          : Upper(plural, &plural_from, &plural_upper);
  return words;
}

}  // namespace kvd27
