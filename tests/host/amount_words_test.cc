// Amounts in Spanish words as invoices write them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "host/local/local_host.h"

namespace kvd27::testing {
namespace {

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

TEST(AmountInWordsTest, InvoiceForms) {
  for (const Case& c : kCases) EXPECT_EQ(Words(c.amount), c.words) << "amount " << c.amount;
}

TEST(AmountInWordsTest, TheWholeSixtyFourBitRange) {
  EXPECT_EQ(Words(std::numeric_limits<std::int64_t>::max()),
            "NUEVE TRILLONES DOSCIENTOS VEINTITRÉS MIL TRESCIENTOS SETENTA Y DOS BILLONES "
            "TREINTA Y SEIS MIL OCHOCIENTOS CINCUENTA Y CUATRO MILLONES SETECIENTOS SETENTA Y "
            "CINCO MIL OCHOCIENTOS SIETE PESOS");
  EXPECT_EQ(Words(std::numeric_limits<std::int64_t>::min()),
            "MENOS NUEVE TRILLONES DOSCIENTOS VEINTITRÉS MIL TRESCIENTOS SETENTA Y DOS BILLONES "
            "TREINTA Y SEIS MIL OCHOCIENTOS CINCUENTA Y CUATRO MILLONES SETECIENTOS SETENTA Y "
            "CINCO MIL OCHOCIENTOS OCHO PESOS");
}

TEST(AmountInWordsTest, NoSoftHyphensRemain) {
  for (std::int64_t n : {600, 800, 1896, 666666}) {
    EXPECT_EQ(Words(n).find("\xC2\xAD"), std::string::npos) << n;
  }
}

TEST(AmountInWordsTest, CurrencyWordsAreTheCallersAndUpperCased) {
  EXPECT_EQ(SpanishAmountInWords(1, "dólar", "dólares"), "UN DÓLAR");
  EXPECT_EQ(SpanishAmountInWords(3, "EURO", "EUROS"), "TRES EUROS");
}

}  // namespace
}  // namespace kvd27::testing
