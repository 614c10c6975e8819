// The key under which an invoice is registered (FCT:CNSFCT): the company,
// the agreement and the period. A period is invoiced when an FCT row holds
// its key; the run builds it when it registers an invoice, and a host that
// must know beforehand whether a period is invoiced builds the same text.
#ifndef KVD27_HOST_INVOICE_KEY_H_
#define KVD27_HOST_INVOICE_KEY_H_

#include <string>
#include <string_view>

namespace kvd27 {

// "01#CNV001#2021#09#01": company and agreement without trailing blanks,
// then year, month and period as numbers zero-filled to 4, 2 and 2 digits,
// cut to the 40 bytes FCT:CNSFCT holds, as it is stored.
std::string InvoiceKey(std::string_view cia, std::string_view convenio, std::string_view ano,
                       std::string_view mes, std::string_view prd);

}  // namespace kvd27

#endif  // KVD27_HOST_INVOICE_KEY_H_
