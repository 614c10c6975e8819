#!/usr/bin/env bash
# Checks that the benchmark works, on a database far too small for its
# figures to mean anything: generate, run, the outputs are there, the
# floor sends the queries the run sends, and `all` goes through.
# Usage: smoke_test.sh KVD27_BENCH KVD27 WORK_DIR
set -euo pipefail
bench="$1"
kvd27="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "bench smoke test: $*" >&2
  exit 1
}

db="$work/small.db"
"$bench" generate --db "$db" --agreements 20 --movements 5 --seed 7
"$bench" run --db "$db" --out "$work/out" --result "$work/figures.txt"

figure() { sed -n "s/^$1=//p" "$work/figures.txt"; }
[ "$(figure invoices)" = 20 ] || fail "expected 20 invoices, got '$(figure invoices)'"
[ "$(figure registered)" = 20 ] || fail "expected 20 registered, got '$(figure registered)'"
records="$(figure export_records)"
[ "$records" -gt 0 ] || fail "no export records"
[ -s "$work/out/contabilidad.txt" ] || fail "no export file in $work/out"
[ "$(figure export_bytes)" -gt 0 ] || fail "the export file is empty"
if compgen -G "$work/out/FACT*.wmf" >/dev/null; then
  [ -s "$work/out/FACT.wsy" ] || fail "page files but no page list"
  [ "$(figure page_copies)" -gt 0 ] || fail "page files but no page copies counted"
fi

# A second run measures the same database as the first: what the first
# registered is gone before it starts.
registered() {
  sqlite3 "$db" "SELECT (SELECT COUNT(*) FROM FCT), (SELECT COUNT(*) FROM KVD27_ARC),
                        (SELECT COUNT(*) FROM KVD27_PAGINA), (SELECT COUNT(*) FROM KVD27_CORRIDA)"
}
first="$(registered)"
"$bench" run --db "$db" --out "$work/out" --no-floor >/dev/null
[ "$(registered)" = "$first" ] \
  || fail "FCT, KVD27_ARC, KVD27_PAGINA, KVD27_CORRIDA grow from run to run: $first, then $(registered)"

# The same generation twice gives the same data.
"$bench" generate --db "$work/again.db" --agreements 20 --movements 5 --seed 7 --quiet
for t in MLC PRO CAD VCP CPV; do
  a="$(sqlite3 "$db" "SELECT * FROM $t ORDER BY rowid" | md5sum)"
  b="$(sqlite3 "$work/again.db" "SELECT * FROM $t ORDER BY rowid" | md5sum)"
  [ "$a" = "$b" ] || fail "table $t differs between two generations with one seed"
done

# The floor's query texts are the run's, as its trace shows them.
"$bench" queries --db "$db" | sort >"$work/floor-queries.txt"
"$kvd27" settings --db "$db" KVD27:Debug 1
(cd "$work" && "$kvd27" run --db "$db" --date 2026-11-30 --destination Pantalla GLOBAL \
  </dev/null >/dev/null)
sqlite3 "$db" "SELECT substr(TEXTO, 15) FROM RRU WHERE TEXTO LIKE ' FILTRADO MLC %'" \
  | sort -u >"$work/run-queries.txt"
[ -s "$work/floor-queries.txt" ] || fail "the floor sends no queries"
diff -u "$work/run-queries.txt" "$work/floor-queries.txt" \
  || fail "the floor's queries differ from the run's"

# The whole benchmark at a toy size, each measurement in its own process.
"$bench" all --sizes 5,10 --movements 3 --work "$work/all" >"$work/all.txt" \
  || { cat "$work/all.txt"; fail "kvd27-bench all failed"; }
grep -q "^sqlite .*full .* 10 " "$work/all.txt" || { cat "$work/all.txt"; fail "no table row for N=10"; }
grep -q "^sqlite .*bare .* 10 " "$work/all.txt" \
  || { cat "$work/all.txt"; fail "no bare-schema table row for N=10"; }

# A bare database has the host tables only and a format of 24 group slots.
"$bench" generate --db "$work/bare.db" --agreements 20 --movements 5 --seed 7 --bare --quiet
[ "$(sqlite3 "$work/bare.db" "SELECT COUNT(*) FROM sqlite_master WHERE name IN \
  ('KVD27_VERSION', 'CPTV_CONVENIO', 'CRG_INFORME') OR type = 'trigger'")" = 0 ] \
  || fail "the bare database has what kvd27 init adds"
[ "$(sqlite3 "$work/bare.db" "SELECT COUNT(*) FROM CRG WHERE INFORME = 'FAC1' AND \
  AGRNGR <> '' AND AGRGRV <> ''")" = 12 ] || fail "the bare format does not use 24 group slots"
"$bench" run --db "$work/bare.db" --out "$work/bare-out" --result "$work/bare-figures.txt"
[ "$(sed -n "s/^invoices=//p" "$work/bare-figures.txt")" = 20 ] || fail "bare: not 20 invoices"
echo "bench smoke test passed"
