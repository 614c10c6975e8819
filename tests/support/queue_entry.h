// An agreement queue entry, by default of the worked example's period.
#ifndef KVD27_TESTS_SUPPORT_QUEUE_ENTRY_H_
#define KVD27_TESTS_SUPPORT_QUEUE_ENTRY_H_

#include <string_view>

#include "host/host.h"

namespace kvd27::testing {

inline QcnvEntry QueueEntry(std::string_view convenio, std::string_view ano = "2021",
                            std::string_view mes = "09", std::string_view prd = "01") {
  QcnvEntry q;
  q.convenio = convenio;
  q.ano = ano;
  q.mes = mes;
  q.prd = prd;
  return q;
}

}  // namespace kvd27::testing

#endif  // KVD27_TESTS_SUPPORT_QUEUE_ENTRY_H_
