/*
 * Joins the parts with # and passes the text through a field of the stored width, so a built key
 * equals the stored one.
 */
#include "host/invoice_key.h"

#include "base/numtext.h"
#include "base/types.h"

namespace kvd27 {

std::string InvoiceKey(std::string_view cia, std::string_view convenio, std::string_view ano,
                       std::string_view mes, std::string_view prd) {
  std::string key(TrimRight(cia));
  key += "#";
  key += TrimRight(convenio);
  // As numbers, months "9" and "09" both give "09".
  key += "#" + ZeroFilled(TextToInt(ano), 4) + "#" + ZeroFilled(TextToInt(mes), 2) + "#" +
         ZeroFilled(TextToInt(prd), 2);
  CString<41> stored;  // FCT:CNSFCT
  stored = key;
  return std::string(stored.trimmed());
}

}  // namespace kvd27
