// Amounts in Spanish words as invoices write them.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/local/local_host.h"

namespace kvd27::testing {
namespace {

// Checks SpanishAmountInWords in two ways: against a table of forms written by hand, and against
// words built from ICU's spellout rules for tens of thousands of amounts. Most tests go through
// this helper, which fixes the currency to pesos; the last calls the function directly with other
// nouns. The ICU side adds the sign, "de" and the noun itself, so a mismatch may lie in either
// speller.
std::string Words(std::int64_t n) { return SpanishAmountInWords(n, "PESO", "PESOS"); }

struct Case {
  std::int64_t amount;
  const char* words;
};

// The invoice forms: apocope before the noun, singular for one, "DE" after
// a whole number of millions, upper case with accents.
const Case kCases[] = {
    {0, "CERO PESOS"},
    {1, "UN PESO"},
    {2, "DOS PESOS"},
    {16, "DIECISÉIS PESOS"},
    {21, "VEINTIÚN PESOS"},
    {22, "VEINTIDÓS PESOS"},
    {100, "CIEN PESOS"},
    {101, "CIENTO UN PESOS"},
    {601, "SEISCIENTOS UN PESOS"},
    {1000, "MIL PESOS"},
    {1896, "MIL OCHOCIENTOS NOVENTA Y SEIS PESOS"},
    {21000, "VEINTIÚN MIL PESOS"},
    {999999, "NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE PESOS"},
    {1000000, "UN MILLÓN DE PESOS"},
    {1000001, "UN MILLÓN UN PESOS"},
    {1200000, "UN MILLÓN DOSCIENTOS MIL PESOS"},
    {2000000, "DOS MILLONES DE PESOS"},
    {21000000, "VEINTIÚN MILLONES DE PESOS"},
    {1000000000, "MIL MILLONES DE PESOS"},
    {1500000000, "MIL QUINIENTOS MILLONES DE PESOS"},
    {2147483647,
     "DOS MIL CIENTO CUARENTA Y SIETE MILLONES CUATROCIENTOS OCHENTA Y TRES MIL SEISCIENTOS "
     "CUARENTA Y SIETE PESOS"},
    {2147483648,
     "DOS MIL CIENTO CUARENTA Y SIETE MILLONES CUATROCIENTOS OCHENTA Y TRES MIL SEISCIENTOS "
     "CUARENTA Y OCHO PESOS"},
    {1000000000000, "UN BILLÓN DE PESOS"},
    {1000001000000, "UN BILLÓN UN MILLÓN DE PESOS"},
    {1000000000001, "UN BILLÓN UN PESOS"},
    {2000000000000, "DOS BILLONES DE PESOS"},
    {1000000000000000000, "UN TRILLÓN DE PESOS"},
    {2000000000000000005, "DOS TRILLONES CINCO PESOS"},
    {-1, "MENOS UN PESO"},
    {-5, "MENOS CINCO PESOS"},
    {-1000000, "MENOS UN MILLÓN DE PESOS"},
};

// EXPECT lets the loop go on, so one run reports every form that is wrong.
TEST(AmountInWordsTest, InvoiceForms) {
  for (const Case& c : kCases) EXPECT_EQ(Words(c.amount), c.words) << "amount " << c.amount;
}

TEST(AmountInWordsTest, TheWholeSixtyFourBitRange) {
  EXPECT_EQ(Words(std::numeric_limits<std::int64_t>::max()),
            "NUEVE TRILLONES DOSCIENTOS VEINTITRÉS MIL TRESCIENTOS SETENTA Y DOS BILLONES "
            "TREINTA Y SEIS MIL OCHOCIENTOS CINCUENTA Y CUATRO MILLONES SETECIENTOS SETENTA Y "
            "CINCO MIL OCHOCIENTOS SIETE PESOS");
  // The minimum's magnitude, 9223372036854775808, is one more than the maximum and has no positive
  // int64 counterpart. The words therefore end in OCHO where the maximum ends in SIETE.
  EXPECT_EQ(Words(std::numeric_limits<std::int64_t>::min()),
            "MENOS NUEVE TRILLONES DOSCIENTOS VEINTITRÉS MIL TRESCIENTOS SETENTA Y DOS BILLONES "
            "TREINTA Y SEIS MIL OCHOCIENTOS CINCUENTA Y CUATRO MILLONES SETECIENTOS SETENTA Y "
            "CINCO MIL OCHOCIENTOS OCHO PESOS");
}

// ICU's Spanish spellout rules as an independent speller: the masculine
// cardinal forms, soft hyphens removed, the invoice's "DE" and noun added.
std::string IcuWords(std::int64_t amount) {
  // Built once, on the first call, and shared by the rest, as loading the rules for each amount
  // would be slow. A failure leaves it null, and the text returned below then fails the
  // comparison.
  static const std::unique_ptr<icu::RuleBasedNumberFormat> format = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("es"),
                                                          status);
    return U_FAILURE(status) ? nullptr : std::move(f);
  }();
  if (!format) return "(no spellout rules)";
  // Negated as unsigned, where wrapping is defined: -5 becomes 5, and even the minimum would not
  // overflow.
  const std::uint64_t magnitude =
      amount < 0 ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
  icu::UnicodeString words, number;
  UErrorCode status = U_ZERO_ERROR;
  icu::FieldPosition pos;
  // This rule set gives "un" and "veintiún", the forms used before a noun, and not the "uno" of
  // plain counting.
  format->format(static_cast<std::int64_t>(magnitude),
                 icu::UnicodeString(u"%spellout-cardinal-masculine"), number, pos, status);
  number.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x00AD)), icu::UnicodeString());
  if (amount < 0) words.append(icu::UnicodeString(u"menos "));
  words.append(number);
  // 1000000 gives "un millón de pesos", while 1000001 leaves a remainder of 1 and gets no "de".
  // Zero is also divisible, so it is excluded to keep "cero pesos".
  if (magnitude != 0 && magnitude % 1000000 == 0) words.append(icu::UnicodeString(u" de"));
  // Singular only for a magnitude of exactly 1, so -1 gives "menos un peso" but 101 stays "ciento
  // un pesos".
  words.append(icu::UnicodeString::fromUTF8(magnitude == 1 ? " peso" : " pesos"));
  words.toUpper(icu::Locale("es"));
  std::string text;
  words.toUTF8String(text);
  return text;
}

TEST(AmountInWordsTest, EveryAmountIsSpelledAsIcuSpellsIt) {
  std::vector<std::int64_t> amounts;
  // Runs through zero, both signs and the change to thousands without gaps; the random amounts
  // below are all non-negative.
  for (std::int64_t n = -1000; n <= 30000; ++n) amounts.push_back(n);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;  // xorshift: the same amounts every run
  for (int i = 0; i < 30000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Every magnitude below 10^18 alike, with runs of zeros in the groups.
    std::uint64_t n = x % 1000000000000000000ULL;
    // Looks at each group of three digits above the lowest, and a bit of x decides whether it is
    // cleared. For 5123456 at scale 1000 the group is 123, so 123000 is taken off and 5000456
    // remains. The remainder by 61 keeps the shift below 64.
    for (std::uint64_t scale = 1000; scale < n; scale *= 1000) {
      if ((x >> (scale % 61)) & 1) n -= (n / scale % 1000) * scale;
    }
    // Shifting by 0 to 59 bits spreads the sizes: 0 keeps n whole, 59 leaves just 0 or 1. As n is
    // below 10^18, the cast cannot overflow.
    amounts.push_back(static_cast<std::int64_t>(n >> (x % 60)));
  }
  for (std::int64_t a : amounts) {
    // Stops at the first mismatch, since one wrong rule could otherwise print thousands of
    // failures.
    ASSERT_EQ(Words(a), IcuWords(a)) << "amount " << a;
  }
}

TEST(AmountInWordsTest, NoSoftHyphensRemain) {
  // C2 AD is the soft hyphen in UTF-8. It is invisible in most output, so this names the fault
  // where a plain comparison would show two strings that look alike.
  for (std::int64_t n : {600, 800, 1896, 666666}) {
    EXPECT_EQ(Words(n).find("\xC2\xAD"), std::string::npos) << n;
  }
}

TEST(AmountInWordsTest, CurrencyWordsAreTheCallersAndUpperCased) {
  // The accented "ó" shows that upper-casing goes beyond ASCII.
  EXPECT_EQ(SpanishAmountInWords(1, "dólar", "dólares"), "UN DÓLAR");
  EXPECT_EQ(SpanishAmountInWords(3, "EURO", "EUROS"), "TRES EUROS");
}

}  // namespace
}  // namespace kvd27::testing
