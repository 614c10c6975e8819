// A printed invoice page built from the real invoice layout with realistic
// texts: the page the render tests and the render benchmark work on.
#ifndef KVD27_TESTS_RENDER_INVOICE_PAGE_H_
#define KVD27_TESTS_RENDER_INVOICE_PAGE_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/report.h"

namespace kvd27::render_test {

// The texts of one invoice band in control order: the left half's 57, then
// the same 57 for the copy on the right half.
std::vector<std::string> InvoiceTexts();

// The page the report engine makes of one band of those texts, with the
// font override and landscape applied as the run applies them.
PageModel InvoicePage(bool landscape = false, std::optional<FontSpec> override_font = {});

// Texts worth finding on the page.
inline constexpr const char* kClient = "COMPAÑÍA ANDINA DE ALIMENTOS S.A.";
inline constexpr const char* kFactorLine = "ADMINISTRACIÓN 10%";
inline constexpr const char* kWords1 = "DOS MILLONES SEISCIENTOS CUARENTA Y UN MIL";
inline constexpr const char* kWords2 = "DOSCIENTOS TREINTA Y DOS PESOS M/CTE.";
inline constexpr const char* kUser = "mpeña";
// A description longer than its 2938-wide box.
inline constexpr const char* kLongLine =
    "DOTACIÓN Y CAPACITACIÓN DEL PERSONAL EN MISIÓN TEMPORADA ALTA";

}  // namespace kvd27::render_test

#endif  // KVD27_TESTS_RENDER_INVOICE_PAGE_H_
