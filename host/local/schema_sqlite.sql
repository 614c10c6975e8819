-- The host database of the invoicing run.
--
-- One table per host file, named by the file's label; one column per field,
-- named by the field without its prefix (MLC:CONVENIO -> MLC.CONVENIO).
-- Texts are TEXT, whole numbers and day numbers INTEGER, amounts REAL.
-- Texts are stored without trailing blanks, so that comparing them in SQL
-- agrees with the host's rule (trailing blanks ignored). A text stays TEXT
-- even when it looks like a number (ANO '2021', MES '09').
--
-- Every statement is idempotent: the script may run on a database that
-- already holds the tables.

-- Settlement movements. Rows of one agreement and period come in ID order
-- when a query has no ORDER BY: the index holds (its columns, rowid) and ID
-- is the rowid.
CREATE TABLE IF NOT EXISTS MLC (
  ID        INTEGER PRIMARY KEY,
  CONVENIO  TEXT,
  ANO       TEXT,
  MES       TEXT,
  PERIODO   TEXT,
  NIT       TEXT,
  CONCEPTO  TEXT,
  VALOR     REAL
);
CREATE INDEX IF NOT EXISTS MLC_PERIODO ON MLC (CONVENIO, ANO, MES, PERIODO);

-- Invoice format lines. The index delivers the rows of one format by line
-- number and, within a line number, in ID order, without a sort.
CREATE TABLE IF NOT EXISTS CRG (
  ID           INTEGER PRIMARY KEY,
  INFORME      TEXT,
  RENGLON      INTEGER,
  AGRNGR       TEXT,
  AGRGRV       TEXT,
  DESCRIPCION  TEXT,
  CUENTA       TEXT,
  IND_NETO     INTEGER,
  NATURALEZA   TEXT
);
CREATE INDEX IF NOT EXISTS CRG_INFORME ON CRG (INFORME, RENGLON);

-- Sign table (group, concept, sign, percentage); on a duplicate group and
-- concept the first row in ID order counts.
CREATE TABLE IF NOT EXISTS CAD (
  ID          INTEGER PRIMARY KEY,
  AGRUPACION  TEXT,
  CONCEPTO    TEXT,
  SIGNO       TEXT,
  PORCENTAJE  REAL
);

-- Concept-variable records: a concept configured for an agreement.
CREATE TABLE IF NOT EXISTS CPTV (
  CONCEPTO  TEXT NOT NULL,
  CONVENIO  TEXT NOT NULL,
  PRIMARY KEY (CONCEPTO, CONVENIO)
);
-- An invoice reads its agreement's concepts at once.
CREATE INDEX IF NOT EXISTS CPTV_CONVENIO ON CPTV (CONVENIO, CONCEPTO);

-- Named variables of a concept of an agreement ('LCV:factor', ...).
CREATE TABLE IF NOT EXISTS VCP (
  CONVENIO  TEXT NOT NULL,
  CONCEPTO  TEXT NOT NULL,
  VARIABLE  TEXT NOT NULL,
  VALOR     TEXT,
  PRIMARY KEY (CONVENIO, CONCEPTO, VARIABLE)
);

-- Agreement periods, with the period's message and invoice date.
CREATE TABLE IF NOT EXISTS CPV (
  CONVENIO  TEXT NOT NULL,
  ANO       TEXT NOT NULL,
  MES       TEXT NOT NULL,
  PRD       TEXT NOT NULL,
  MENSAJE   TEXT,
  FECHA     INTEGER,
  PRIMARY KEY (CONVENIO, ANO, MES, PRD)
);

-- Third parties.
CREATE TABLE IF NOT EXISTS PRO (
  NIT        TEXT NOT NULL PRIMARY KEY,
  NOMBRE     TEXT,
  NITNUM     TEXT,
  DV         TEXT,
  DIRECCION  TEXT,
  TELEFONO   TEXT
);

-- Coded data (TIPO 'Grupo': the cost centre of an agreement).
CREATE TABLE IF NOT EXISTS DTS (
  TIPO         TEXT NOT NULL,
  CODIGO       TEXT NOT NULL,
  DESCRIPCION  TEXT,
  PRIMARY KEY (TIPO, CODIGO)
);

-- Agreements.
CREATE TABLE IF NOT EXISTS CNV (
  CONVENIO  TEXT NOT NULL PRIMARY KEY,
  NOMBRE    TEXT
);

-- Code tables opened by the run and not read by it.
CREATE TABLE IF NOT EXISTS CPR (
  CODIGO       TEXT NOT NULL PRIMARY KEY,
  DESCRIPCION  TEXT
);
CREATE TABLE IF NOT EXISTS CPT (
  CODIGO       TEXT NOT NULL PRIMARY KEY,
  DESCRIPCION  TEXT
);

-- Registered invoices, one row each, ID in insert order.
CREATE TABLE IF NOT EXISTS FCT (
  ID         INTEGER PRIMARY KEY,
  CNSFCT     TEXT,
  CIA        TEXT,
  TIPO       TEXT,
  NIT        TEXT,
  N_FACTURA  TEXT,
  FECHA      INTEGER,
  FECHA_VEN  INTEGER,
  DIAS       INTEGER,
  USUARIO    TEXT,
  GRUPO      TEXT,
  ANO        TEXT,
  MES        TEXT,
  PRD        TEXT
);

-- The last number drawn per module.
CREATE TABLE IF NOT EXISTS CNS (
  MODULO       TEXT NOT NULL PRIMARY KEY,
  CONSECUTIVO  INTEGER
);

-- One row: the invoice format code.
CREATE TABLE IF NOT EXISTS LGJ (
  INFORME  TEXT
);

-- Settings.
CREATE TABLE IF NOT EXISTS VSV (
  CLAVE        TEXT NOT NULL PRIMARY KEY,
  VALOR        TEXT,
  DESCRIPCION  TEXT,
  TIPO         TEXT
);

-- Trace lines in write order.
CREATE TABLE IF NOT EXISTS RRU (
  ID     INTEGER PRIMARY KEY,
  TEXTO  TEXT
);

-- How often the sign table, the format code and the format lines have
-- changed, kept by triggers: a host may keep what it loaded from them for as
-- long as these stay the same, whoever changes the tables.
CREATE TABLE IF NOT EXISTS KVD27_VERSION (
  TABLA    TEXT NOT NULL PRIMARY KEY,
  VERSION  INTEGER NOT NULL
);
INSERT OR IGNORE INTO KVD27_VERSION (TABLA, VERSION) VALUES ('CAD', 0), ('LGJ', 0), ('CRG', 0);
CREATE TRIGGER IF NOT EXISTS CAD_VERSION_INS AFTER INSERT ON CAD
  BEGIN UPDATE KVD27_VERSION SET VERSION = VERSION + 1 WHERE TABLA = 'CAD'; END;
CREATE TRIGGER IF NOT EXISTS CAD_VERSION_UPD AFTER UPDATE ON CAD
  BEGIN UPDATE KVD27_VERSION SET VERSION = VERSION + 1 WHERE TABLA = 'CAD'; END;
CREATE TRIGGER IF NOT EXISTS CAD_VERSION_DEL AFTER DELETE ON CAD
  BEGIN UPDATE KVD27_VERSION SET VERSION = VERSION + 1 WHERE TABLA = 'CAD'; END;
CREATE TRIGGER IF NOT EXISTS LGJ_VERSION_INS AFTER INSERT ON LGJ
  BEGIN UPDATE KVD27_VERSION SET VERSION = VERSION + 1 WHERE TABLA = 'LGJ'; END;
CREATE TRIGGER IF NOT EXISTS LGJ_VERSION_UPD AFTER UPDATE ON LGJ
  BEGIN UPDATE KVD27_VERSION SET VERSION = VERSION + 1 WHERE TABLA = 'LGJ'; END;
CREATE TRIGGER IF NOT EXISTS LGJ_VERSION_DEL AFTER DELETE ON LGJ
  BEGIN UPDATE KVD27_VERSION SET VERSION = VERSION + 1 WHERE TABLA = 'LGJ'; END;
CREATE TRIGGER IF NOT EXISTS CRG_VERSION_INS AFTER INSERT ON CRG
  BEGIN UPDATE KVD27_VERSION SET VERSION = VERSION + 1 WHERE TABLA = 'CRG'; END;
CREATE TRIGGER IF NOT EXISTS CRG_VERSION_UPD AFTER UPDATE ON CRG
  BEGIN UPDATE KVD27_VERSION SET VERSION = VERSION + 1 WHERE TABLA = 'CRG'; END;
CREATE TRIGGER IF NOT EXISTS CRG_VERSION_DEL AFTER DELETE ON CRG
  BEGIN UPDATE KVD27_VERSION SET VERSION = VERSION + 1 WHERE TABLA = 'CRG'; END;

-- ---- the run's ledger ----
-- Made by the host on first use as well, inside the transaction of the
-- first invoice it registers: a database made without them keeps working.
--
-- A period is invoiced when an FCT row holds its key; the run looks for it
-- before it registers an invoice of the period.
CREATE INDEX IF NOT EXISTS FCT_CNSFCT ON FCT (CNSFCT);
-- An invoice number is registered once per company and kind, as the
-- registration writes them (N_FACTURA right-aligned in nine positions); a
-- row without a number holds none.
CREATE UNIQUE INDEX IF NOT EXISTS FCT_N_FACTURA ON FCT (CIA, TIPO, N_FACTURA)
  WHERE N_FACTURA <> '';
-- The runs that registered invoices: the export file each wrote (host and
-- absolute path), in the order they began.
CREATE TABLE IF NOT EXISTS KVD27_CORRIDA (
  ID       INTEGER PRIMARY KEY,
  CORRIDA  TEXT NOT NULL UNIQUE,
  ARCHIVO  TEXT,
  INICIO   TEXT
);
-- The accounting export records of each registered invoice, committed with
-- its number and its FCT row: TEXTO holds them as the export file does,
-- each ended by CR LF (REGISTROS of them, possibly none).
CREATE TABLE IF NOT EXISTS KVD27_ARC (
  ID           INTEGER PRIMARY KEY,
  CONSECUTIVO  INTEGER NOT NULL,
  CNSFCT       TEXT,
  CORRIDA      TEXT,
  REGISTROS    INTEGER,
  TEXTO        TEXT
);
CREATE INDEX IF NOT EXISTS KVD27_ARC_CONSECUTIVO ON KVD27_ARC (CONSECUTIVO);
CREATE INDEX IF NOT EXISTS KVD27_ARC_CORRIDA ON KVD27_ARC (CORRIDA);
-- The page of each registered invoice, committed with it, so that it can be
-- drawn again as its run drew it (`kvd27 reprint`): its texts, one line per
-- control, and the layout they fill (platform/page_text.h), which every page
-- of a run shares and is kept once under its hash. NETO is the invoice's net
-- total (LOC:TOTALNETO).
CREATE TABLE IF NOT EXISTS KVD27_DISENO (
  CLAVE  TEXT NOT NULL PRIMARY KEY,
  TEXTO  TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS KVD27_PAGINA (
  ID           INTEGER PRIMARY KEY,
  CONSECUTIVO  INTEGER NOT NULL,
  CNSFCT       TEXT,
  DISENO       TEXT,
  TEXTOS       TEXT,
  NETO         REAL
);
CREATE INDEX IF NOT EXISTS KVD27_PAGINA_CONSECUTIVO ON KVD27_PAGINA (CONSECUTIVO);
