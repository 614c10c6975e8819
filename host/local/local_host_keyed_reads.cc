// Reads by key: a concept of an agreement (CPTV), a period (CPV), a third
// party (PRO, read together with its agreement's group and period) and a
// code (DTS).
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "base/messages.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "host/local/local_host_impl.h"

namespace kvd27 {

// Answers the run's reads by key, filling the host's records and leaving the outcome in the shared
// error state through Ok, NotFound or Fail. A read first tries what an earlier request brought:
// concepts held by agreement or fetched jointly, and the group and period that GetPRO reads along
// with the third party. When nothing kept answers, it reads its one row with GetByKey, so results
// do not depend on the order of calls, only the number of requests does. When GetPRO, GetCPV or
// FetchDTS finds nothing, it blanks its output fields, so values of the row before cannot pass for
// this one's.
bool LocalHost::GetCPTV() {
  Impl& m = *impl_;
  if (!m.agreement.ByAgreement(m.db)) {
    // A server answers each request in a round trip: the concepts the
    // invoice before asked for come in one.
    if (m.db.Backend() == "postgresql") {
      const std::string_view conv = TrimRight(cptv.convenio.str());
      const std::string_view concepto = TrimRight(cptv.concepto.str());
      m.ReadConcepts(conv);
      m.concepts.Asked(concepto);
      switch (m.concepts.Find(conv, concepto)) {
        case 1:
          m.Ok();
          return true;
        case 0:
          m.NotFound("CPTV");
          return false;
        // Neither found nor known to be missing: control leaves the switch for the read by key,
        // which also tells the failure a joint read keeps to itself.
        default:
          break;
      }
    }
    // The record has no fields besides its key.
    return m
        .GetByKey(Kept::kConcept, "SELECT CONCEPTO FROM CPTV WHERE CONCEPTO = ? AND CONVENIO = ?",
                  "CPTV", {cptv.concepto.str(), cptv.convenio.str()}, [](Statement&) {})
        .ok();
  }
  const std::string_view conv = TrimRight(cptv.convenio.str());
  // LoadAgreement runs only when this agreement is not held yet. When it fails it has set the
  // error texts, so false is returned without touching them.
  if (!m.agreement.HasConceptsOf(conv) &&
      !m.LoadAgreement(conv, What(KVD27_TR_MARK("%s: get by key"), "CPTV, VCP"))) {
    return false;
  }
  if (m.agreement.HasConcept(TrimRight(cptv.concepto.str()))) {
    m.Ok();
    return true;
  }
  // With the agreement loaded, a concept absent from it is a definite answer and needs no request.
  m.NotFound("CPTV");
  return false;
}

// Hands its outcome to concepts.Read on failure too, with an empty list and false, so the set can
// tell a failed read from one that found nothing.
void LocalHost::Impl::ReadConcepts(std::string_view convenio) {
  const std::vector<std::string>& wanted = concepts.Wanted(convenio);
  if (wanted.empty()) return;
  std::vector<std::string> found;
  // The statement's text depends on how many concepts are wanted, so it is kept only while that
  // number stays the same. Three concepts need "IN (?, ?, ?)" and four bound values, the agreement
  // first.
  if (!concepts_request || concepts_request_size != wanted.size()) {
    // By CPTV's key (CONCEPTO, CONVENIO): one probe for each concept.
    std::string sql = "SELECT CONCEPTO FROM CPTV WHERE CONVENIO = ? AND CONCEPTO IN (?";
    for (std::size_t i = 1; i < wanted.size(); ++i) sql += ", ?";
    sql += ")";
    concepts_request.reset();
    concepts_request_size = 0;
    if (!db.Prepare(sql, &concepts_request).ok()) {
      concepts.Read(convenio, {}, false);
      return;
    }
    concepts_request_size = wanted.size();
  }
  Statement& s = *concepts_request;
  ResetOnExit reset(&s);
  int i = 1;
  s.BindText(i++, convenio);
  for (const std::string& c : wanted) s.BindText(i++, c);
  Statement::StepResult r;
  while ((r = s.Step()) == Statement::StepResult::kRow) found.emplace_back(s.ColumnText(0));
  // Rows that came before an error are dropped: in a partial list, a concept not yet returned
  // would look unregistered.
  const bool ok = r == Statement::StepResult::kDone;
  concepts.Read(convenio, ok ? std::move(found) : std::vector<std::string>{}, ok);
}

bool LocalHost::GetCPV() {
  const ThirdPartyCache::Row* k = impl_->third_party.TakePeriod(
      {cpv.convenio.str(), cpv.ano.str(), cpv.mes.str(), cpv.prd.str()});
  impl_->third_party.Forget();
  if (k) {
    // A kept row with `found` false is an answer too: the joint read ended without a period for
    // these keys, so no second request is made.
    if (!k->found) {
      cpv.mensaje.clear();
      cpv.fecha = 0;
      impl_->NotFound("CPV");
      return false;
    }
    cpv.mensaje.assign(k->text);
    cpv.fecha = static_cast<Date>(k->date);
    impl_->Ok();
    return true;
  }
  const Status r = impl_->GetByKey(
      Kept::kPeriod,
      "SELECT MENSAJE, FECHA FROM CPV WHERE CONVENIO = ? AND ANO = ? AND MES = ? AND PRD = ?",
      "CPV", {cpv.convenio.str(), cpv.ano.str(), cpv.mes.str(), cpv.prd.str()},
      [this](Statement& s) {
        cpv.mensaje.assign(s.ColumnText(0));
        cpv.fecha = static_cast<Date>(s.ColumnInt(1));
      });
  if (!r.ok()) {
    cpv.mensaje.clear();
    cpv.fecha = 0;
  }
  return r.ok();
}

bool LocalHost::GetPRO() {
  Impl& m = *impl_;
  // What was kept for the third party before must not answer for this one, even if the joint read
  // below is skipped or fails.
  m.third_party.Forget();
  // The record's fields from the columns from `first` on, or cleared.
  auto fill = [this](Statement& s, int first) {
    pro.nombre.assign(s.ColumnText(first));
    pro.nitnum.assign(s.ColumnText(first + 1));
    pro.dv.assign(s.ColumnText(first + 2));
    pro.direccion.assign(s.ColumnText(first + 3));
    pro.telefono.assign(s.ColumnText(first + 4));
  };
  auto clear = [this] {
    pro.nombre.clear();
    pro.nitnum.clear();
    pro.dv.clear();
    pro.direccion.clear();
    pro.telefono.clear();
  };
  const std::string_view convenio = TrimRight(mlc.convenio.str());
  if (!convenio.empty()) {
    // The group and the period the run asks for next, from the movement
    // row it is on. A request that fails here (a table missing, say) is
    // left to the reads one by one, so each reports its own failure.
    Statement* s = m.CachedOrNull(
        Kept::kThirdParty,
        "SELECT 0, NOMBRE, NITNUM, DV, DIRECCION, TELEFONO, CAST(NULL AS BIGINT) FROM PRO "
        "WHERE NIT = ? "
        "UNION ALL SELECT 1, DESCRIPCION, NULL, NULL, NULL, NULL, CAST(NULL AS BIGINT) FROM DTS "
        "WHERE TIPO = ? AND CODIGO = ? "
        "UNION ALL SELECT 2, MENSAJE, NULL, NULL, NULL, NULL, FECHA FROM CPV "
        "WHERE CONVENIO = ? AND ANO = ? AND MES = ? AND PRD = ?");
    if (s) {
      ResetOnExit reset(s);
      const std::string_view dts_keys[] = {"Grupo", convenio};
      const std::string_view cpv_keys[] = {convenio, TrimRight(mlc.ano.str()),
                                           TrimRight(mlc.mes.str()), TrimRight(mlc.periodo.str())};
      // The binds follow the order of the markers: 1 is the NIT, 2 and 3 the group's keys, 4 to 7
      // the period's.
      int i = 1;
      s->BindText(i++, TrimRight(pro.nit.str()));
      for (std::string_view k : dts_keys) s->BindText(i++, k);
      for (std::string_view k : cpv_keys) s->BindText(i++, k);
      // Must stand after the binds and before the first Step, since this statement goes out in the
      // same exchange.
      m.ReadAheadOfInvoice(convenio, s);
      ThirdPartyCache::Row dts_row, cpv_row;
      dts_row.keys.assign(std::begin(dts_keys), std::end(dts_keys));
      cpv_row.keys.assign(std::begin(cpv_keys), std::end(cpv_keys));
      bool pro_found = false;
      Statement::StepResult r;
      // Column 0 tells which table a row is from, because UNION ALL promises no order. Only the
      // first row of each kind counts, as in a read by key, which steps once.
      while ((r = s->Step()) == Statement::StepResult::kRow) {
        const std::int64_t kind = s->ColumnInt(0);
        if (kind == 0 && !pro_found) {
          pro_found = true;
          fill(*s, 1);
        } else if (kind == 1 && !dts_row.found) {
          dts_row.found = true;
          dts_row.text = std::string(s->ColumnText(1));
        } else if (kind == 2 && !cpv_row.found) {
          cpv_row.found = true;
          cpv_row.text = std::string(s->ColumnText(1));
          cpv_row.date = s->ColumnInt(6);
        }
      }
      // Only a read that ran to its end is kept. After an error, control falls to the plain read
      // of PRO, which overwrites or clears the fields filled so far.
      if (r == Statement::StepResult::kDone) {
        // Valid even where `found` is false, so that a missing group or period is remembered as
        // missing. Both are kept even when the third party itself is not found.
        dts_row.valid = cpv_row.valid = true;
        m.third_party.Keep(std::move(dts_row), std::move(cpv_row));
        if (!pro_found) {
          clear();
          m.NotFound("PRO");
          return false;
        }
        m.Ok();
        return true;
      }
    }
  }
  // Reached with a blank agreement, or when the joint request could not be prepared or failed
  // midway. The fields start at column 0 here, as there is no leading kind.
  const Status r = m.GetByKey(
      Kept::kPro, "SELECT NOMBRE, NITNUM, DV, DIRECCION, TELEFONO FROM PRO WHERE NIT = ?", "PRO",
      {pro.nit.str()}, [&](Statement& s) { fill(s, 0); });
  if (!r.ok()) clear();
  return r.ok();
}

// GetPRO keeps a group only under the type "Grupo" and the movement's agreement; other codes are
// read from the table. GetCPV tells the cache to forget, so the kept group is of use only if asked
// for before the period.
bool LocalHost::FetchDTS() {
  if (const ThirdPartyCache::Row* k =
          impl_->third_party.TakeGroup({dts.tipo.str(), dts.codigo.str()})) {
    if (!k->found) {
      dts.descripcion.clear();
      impl_->NotFound("DTS");
      return false;
    }
    dts.descripcion.assign(k->text);
    impl_->Ok();
    return true;
  }
  const Status r =
      impl_->GetByKey(Kept::kDts, "SELECT DESCRIPCION FROM DTS WHERE TIPO = ? AND CODIGO = ?",
                      "DTS", {dts.tipo.str(), dts.codigo.str()},
                      [this](Statement& s) { dts.descripcion.assign(s.ColumnText(0)); });
  if (!r.ok()) dts.descripcion.clear();
  return r.ok();
}

}  // namespace kvd27
