// Amounts in Spanish words, built on ICU's rule-based spellout.
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/local/local_host.h"
#include "platform/numtext.h"

namespace kvd27 {
namespace {

// ICU's Spanish rules spell whole numbers below 10^18 (up to "billones");
// larger magnitudes are written here in trillions.
constexpr std::uint64_t kTrillion = 1000000000000000000ULL;

// One formatter per thread: ICU formatters are not to be shared between
// threads, and building one costs far more than a call.
const icu::RuleBasedNumberFormat* Spellout() {
  thread_local std::unique_ptr<icu::RuleBasedNumberFormat> format = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("es"),
                                                          status);
    if (U_FAILURE(status)) f.reset();
    return f;
  }();
  return format.get();
}

// The words of n < 10^18, lower case, from the masculine cardinal rules,
// which write the apocope before a noun ("un", "veintiún"). ICU puts soft
// hyphens inside some words ("seis\u00ADcientos"): they are removed.
bool SpellBelowTrillion(std::uint64_t n, icu::UnicodeString* out) {
  const icu::RuleBasedNumberFormat* f = Spellout();
  if (!f) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::FieldPosition pos;
  icu::UnicodeString words;
  f->format(static_cast<std::int64_t>(n), icu::UnicodeString(u"%spellout-cardinal-masculine"),
            words, pos, status);
  if (U_FAILURE(status)) return false;
  words.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x00AD)), icu::UnicodeString());
  out->append(words);
  return true;
}

bool Spell(std::uint64_t n, icu::UnicodeString* out) {
  if (n < kTrillion) return SpellBelowTrillion(n, out);
  std::uint64_t trillions = n / kTrillion, rest = n % kTrillion;
  if (trillions == 1) {
    out->append(icu::UnicodeString::fromUTF8("un trillón"));
  } else {
    if (!SpellBelowTrillion(trillions, out)) return false;
    out->append(icu::UnicodeString::fromUTF8(" trillones"));
  }
  if (rest == 0) return true;
  out->append(static_cast<UChar>(' '));
  return SpellBelowTrillion(rest, out);
}

}  // namespace

std::string SpanishAmountInWords(std::int64_t amount, const std::string& singular,
                                 const std::string& plural) {
  // The magnitude as unsigned, so that the most negative amount has one too.
  std::uint64_t magnitude =
      amount < 0 ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
  icu::UnicodeString words;
  if (amount < 0) words.append(icu::UnicodeString(u"menos "));
  if (!Spell(magnitude, &words)) {
    // No spellout rules available: the digits still say the amount.
    return IntText(amount) + " " + (magnitude == 1 ? singular : plural);
  }
  // "un millón de pesos", "dos mil millones de pesos": a whole number of
  // millions ends in millón, millones, billón(es) or trillón(es), and those
  // take "de" before the noun; "un millón doscientos mil pesos" does not.
  if (magnitude != 0 && magnitude % 1000000 == 0) words.append(icu::UnicodeString(u" de"));
  words.append(static_cast<UChar>(' '));
  words.append(icu::UnicodeString::fromUTF8(magnitude == 1 ? singular : plural));
  words.toUpper(icu::Locale("es"));
  std::string text;
  words.toUTF8String(text);
  return text;
}

}  // namespace kvd27
