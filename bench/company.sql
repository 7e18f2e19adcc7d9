-- A generated Optima company for the scale benchmark, deterministic from a seed: psql -v seed=N
-- -v goods=N -v contractors=N -v invoices=N -v invoice_lines=N -v docs=N -v doc_lines=N
-- [-v company=N]. Companies 1 and up (bench/companies puts several into one Nemro) carry their
-- number in every code, name, NIP and EAN that Nemro matches across sources, so that one
-- company's goods and contractors never take over another's; company 0, the default, is the
-- company of bench/run.
-- Everything is set-based; every choice is pg_temp.r(id, salt, n), a number from 1 to n hashed
-- from the seed, the row and a salt. Pictures come from bench_run pictures (danebinarne) and are
-- tied to goods here. Dates lie in the last four weeks, inside the import period.
\set ON_ERROR_STOP 1
\if :{?company}
\else
\set company 0
\endif
SELECT CASE WHEN :company = 0 THEN '' ELSE 'F' || :company || '-' END AS prefix \gset
SELECT format('CREATE FUNCTION pg_temp.r(k bigint, salt int, n int) RETURNS int LANGUAGE sql '
              'IMMUTABLE AS %L',
              format('SELECT (1 + abs(hashint8extended(k * 131 + salt, %s)) %% n)::int', :seed))
\gexec

-- The keys Optima has on the tables the import reads by key.
CREATE INDEX IF NOT EXISTS twrilosci_towar_magazyn ON cdn.twrilosci (twi_twrid, twi_magid, twi_data);
CREATE INDEX IF NOT EXISTS twrceny_towar ON cdn.twrceny (twc_twrid, twc_twcnumer);
CREATE INDEX IF NOT EXISTS twrgrupy_gid ON cdn.twrgrupy (twg_gidnumer, twg_gidtyp);
CREATE INDEX IF NOT EXISTS twratrybuty_towar ON cdn.twratrybuty (twa_twrid, twa_deaid);
CREATE INDEX IF NOT EXISTS kntosoby_kontrahent ON cdn.kntosoby (kno_kntid);
CREATE INDEX IF NOT EXISTS traelem_dokument ON cdn.traelem (tre_trnid, tre_treid);
CREATE INDEX IF NOT EXISTS tranag_typ ON cdn.tranag (trn_typdokumentu, trn_trnid);
CREATE INDEX IF NOT EXISTS bnkzdarzenia_dokument ON cdn.bnkzdarzenia (bzd_dokumentid);
CREATE INDEX IF NOT EXISTS bnkrozkwoty_lewa ON cdn.bnkrozkwoty (brk_ldokid, brk_ldoktyp);
CREATE INDEX IF NOT EXISTS bnkrozkwoty_prawa ON cdn.bnkrozkwoty (brk_pdokid, brk_pdoktyp);

-- Five warehouses, the last one closed; forms of payment; document definitions.
INSERT INTO cdn.magazyny (mag_magid, mag_symbol, mag_nazwa, mag_nieaktywny)
VALUES (1, 'MAG', 'Magazyn główny', 0), (2, 'HURT', 'Hurtownia', 0), (3, 'SKLEP', 'Sklep', 0),
       (4, 'SERWIS', 'Serwis', 0), (5, 'STARY', 'Magazyn zamknięty', 1);
INSERT INTO cdn.formyplatnosci (fpl_fplid, fpl_nazwa, fpl_typ)
VALUES (1, 'gotówka', 1), (2, 'przelew', 2), (3, 'karta', 3);
INSERT INTO cdn.dokdefinicje (ddf_ddfid, ddf_symbol)
VALUES (1, 'PZ'), (2, 'WZ'), (3, 'MM'), (4, 'PW'), (5, 'RW');

-- Operators (the database serves as the configuration database too) and employees.
INSERT INTO cdn.operatorzy (ope_opeid, ope_kod, ope_nazwisko)
SELECT g, 'OP' || g, 'Operator ' || g FROM generate_series(1, 30) g;
INSERT INTO cdn.prackod (pra_praid, pra_kod) SELECT g, 'PRAC' || g FROM generate_series(1, 20) g;

-- Goods in 40 groups, a tenth with a description, every hundredth inactive.
INSERT INTO cdn.twrgrupy (twg_twgid, twg_gidtyp, twg_gidnumer, twg_kod, twg_nazwa)
SELECT g, -16, g, 'GRUPA' || g, 'Grupa towarowa ' || g FROM generate_series(1, 40) g;
INSERT INTO cdn.towary (twr_twrid, twr_kod, twr_nazwa, twr_ean, twr_sww, twr_numerkat, twr_opis,
  twr_jm, twr_produkt, twr_nieaktywny, twr_wagakg, twr_stawka, twr_iloscmin, twr_typminimum,
  twr_mincenamarza, twr_kursl, twr_kursm, twr_twggidnumer)
SELECT g, :'prefix' || 'TW' || g, :'prefix' || 'Towar ' || (ARRAY['śruba', 'młotek', 'klucz', 'wiertło', 'żarówka'])[pg_temp.r(g, 1, 5)]
       || ' nr ' || g, lpad((590000000000 + :company * 10000000 + g)::text, 13, '0'), '',
  :'prefix' || 'KAT-' || g,
  CASE WHEN pg_temp.r(g, 2, 10) = 1 THEN 'Opis towaru ' || g || ': wytrzymały, z gwarancją {24 mies.}.' END,
  (ARRAY['szt.', 'kg', 'm', 'opak.'])[pg_temp.r(g, 3, 4)], (pg_temp.r(g, 4, 20) = 1)::int,
  (pg_temp.r(g, 5, 100) = 1)::int, pg_temp.r(g, 6, 500) / 100.0,
  (ARRAY[23, 23, 8, 5])[pg_temp.r(g, 7, 4)], pg_temp.r(g, 8, 10), pg_temp.r(g, 9, 2) - 1, 0,
  4.3, 1, pg_temp.r(g, 10, 40)
FROM generate_series(1, :goods) g;
-- Six price kinds: net and gross PLN, a purchase price, two in euro and one in dollars.
INSERT INTO cdn.twrceny (twc_twrid, twc_twcnumer, twc_typ, twc_waluta, twc_wartosc)
SELECT g, p.nr, p.typ, p.waluta, round((pg_temp.r(g, 20 + p.nr, 50000) / 100.0 * p.mnoznik)::numeric, 2)
FROM generate_series(1, :goods) g
CROSS JOIN (VALUES (1, 1, 'PLN', 1.0), (2, 2, 'PLN', 1.23), (3, 1, 'PLN', 0.7),
                   (4, 1, 'EUR', 0.23), (5, 2, 'EUR', 0.28), (6, 1, 'USD', 0.25))
  AS p(nr, typ, waluta, mnoznik);
-- Stock in one to three of the open warehouses; every fifth pair with an older row too.
INSERT INTO cdn.twrilosci (twi_twrid, twi_magid, twi_data, twi_ilosc, twi_rezerwacje)
SELECT g, m, current_date - pg_temp.r(g * 8 + m, 30, 20), pg_temp.r(g * 8 + m, 31, 500) - 1,
       pg_temp.r(g * 8 + m, 32, 5) - 1
FROM generate_series(1, :goods) g CROSS JOIN generate_series(1, 4) m
WHERE m <= pg_temp.r(g, 33, 3) OR m = 4 AND pg_temp.r(g, 34, 7) = 1;
INSERT INTO cdn.twrilosci (twi_twrid, twi_magid, twi_data, twi_ilosc, twi_rezerwacje)
SELECT twi_twrid, twi_magid, twi_data - interval '60 days', twi_ilosc + 10, 0 FROM cdn.twrilosci
WHERE pg_temp.r(twi_twiid, 35, 5) = 1;
-- One goods item in fifty has a picture, taken from the generated set.
INSERT INTO cdn.defatrybuty (dea_deaid, dea_kod, dea_nazwa, dea_typ)
VALUES (1, 'ZDJECIE', 'Zdjęcie', 1), (2, 'INSTRUKCJA', 'Instrukcja', 1);
INSERT INTO cdn.twratrybuty (twa_twrid, twa_deaid, twa_dabid)
SELECT g, 1, (SELECT min(dab_dabid) FROM cdn.danebinarne) + pg_temp.r(g, 40, d.n) - 1
FROM generate_series(1, :goods) g, (SELECT count(*)::int AS n FROM cdn.danebinarne) d
WHERE d.n > 0 AND pg_temp.r(g, 41, 50) = 1;

-- Contractors: a third with a correspondence address, a fifth suppliers, one in ten looked after
-- by an operator and one in twenty by an employee, one in fifty inactive.
INSERT INTO cdn.kontrahenci (knt_kntid, knt_kod, knt_grupa, knt_nazwa1, knt_nazwa2, knt_ulica,
  knt_nrdomu, knt_nrlokalu, knt_miasto, knt_poczta, knt_kodpocztowy, knt_kraj, knt_wojewodztwo,
  knt_korulica, knt_kornrdomu, knt_kormiasto, knt_korkodpocztowy, knt_nipkraj, knt_nipe, knt_nip,
  knt_regon, knt_telefon1, knt_email, knt_opis, knt_nieaktywny, knt_opiekuntyp, knt_opiekunid,
  knt_rodzaj_dostawca, knt_rodzaj_odbiorca, knt_rodzaj_konkurencja, knt_rodzaj_partner,
  knt_rodzaj_potencjalny, knt_limitkredytu, knt_ceny, knt_termin, knt_fplid, knt_ts_zal,
  knt_ts_mod)
SELECT g, :'prefix' || 'K' || g, (ARRAY['HURT', 'DETAL', 'SERWIS'])[pg_temp.r(g, 50, 3)],
  :'prefix' || (ARRAY['Przedsiębiorstwo Handlowe', 'Zakład Usługowy', 'Hurtownia', 'Sklep'])[pg_temp.r(g, 51, 4)]
       || ' ' || g, 'spółka z o.o.',
  (ARRAY['Długa', 'Złota', 'Polna', 'Łąkowa'])[pg_temp.r(g, 52, 4)], pg_temp.r(g, 53, 200)::text,
  CASE WHEN pg_temp.r(g, 54, 4) = 1 THEN pg_temp.r(g, 55, 30)::text END,
  (ARRAY['Gdańsk', 'Kraków', 'Łódź', 'Poznań', 'Wrocław'])[pg_temp.r(g, 56, 5)], 'Poczta',
  lpad(pg_temp.r(g, 57, 99)::text, 2, '0') || '-' || lpad(pg_temp.r(g, 58, 999)::text, 3, '0'),
  'Polska', 'pomorskie',
  CASE WHEN g % 3 = 0 THEN 'Skrytka' END, CASE WHEN g % 3 = 0 THEN (g % 50)::text END,
  CASE WHEN g % 3 = 0 THEN 'Gdynia' END, CASE WHEN g % 3 = 0 THEN '81-300' END, 'PL',
  (5830000000 + :company * 1000000 + g)::text, (5830000000 + :company * 1000000 + g)::text,
  (190000000 + :company * 1000000 + g)::text, '58 300 ' || g,
  'biuro' || g || '@firma.example', 'Kontrahent wygenerowany', (pg_temp.r(g, 59, 50) = 1)::int,
  CASE WHEN g % 10 = 0 THEN 8 WHEN g % 20 = 5 THEN 3 END,
  CASE WHEN g % 10 = 0 THEN pg_temp.r(g, 60, 30) WHEN g % 20 = 5 THEN pg_temp.r(g, 61, 20) END,
  (g % 5 = 0)::int, 1, 0, (g % 7 = 0)::int, 0, pg_temp.r(g, 62, 100) * 1000, 1,
  (ARRAY[7, 14, 30])[pg_temp.r(g, 63, 3)], pg_temp.r(g, 64, 3), localtimestamp, localtimestamp
FROM generate_series(1, :contractors) g;
-- Contact persons: none to three per contractor, one in a hundred without a name.
INSERT INTO cdn.kntosoby (kno_kntid, kno_tytul, kno_nazwisko, kno_kraj, kno_ulica, kno_nrdomu,
  kno_miasto, kno_kodpocztowy, kno_telefon, kno_gsm, kno_email, kno_plec, kno_domyslny)
SELECT g, (ARRAY['kierownik', 'księgowa', 'handlowiec'])[n],
  CASE WHEN pg_temp.r(g * 4 + n, 70, 100) > 1 THEN
       (ARRAY['Anna', 'Jan', 'Małgorzata', 'Piotr'])[pg_temp.r(g * 4 + n, 71, 4)] || ' Nowak-' || g || '/' || n
  END, 'Polska', 'Długa', '1', 'Gdańsk', '80-001', '58 1' || n, '600 1' || g,
  'osoba' || n || '@k' || g || '.example', 1 + n % 2, (n = 1)::int
FROM generate_series(1, :contractors) g CROSS JOIN generate_series(1, 3) n
WHERE n <= pg_temp.r(g, 72, 4) - 1;

-- Invoices (ids 1 to invoices): mostly sales invoices, one in twenty a purchase invoice in euro,
-- one in twenty a receipt, one in fifty a pro forma, one in twenty-five a correction of the
-- document before it, one in a hundred cancelled; a tenth with a document discount.
INSERT INTO cdn.tranag (trn_trnid, trn_typdokumentu, trn_rodzaj, trn_numernr, trn_numerpelny,
  trn_zwrid, trn_bufor, trn_anulowany, trn_datadok, trn_datawys, trn_dataope, trn_termin,
  trn_podmiottyp, trn_podid, trn_podnazwa1, trn_podulica, trn_podnrdomu, trn_podmiasto,
  trn_podkodpocztowy, trn_podnipkraj, trn_podnipe, trn_odbiorcatyp, trn_odbid, trn_odbnazwa1,
  trn_odbulica, trn_odbnrdomu, trn_odbmiasto, trn_opis, trn_razemnetto, trn_razemvat, trn_rabat,
  trn_opezalid, trn_magzrdid, trn_fplid, trn_waluta)
SELECT g, t.typ, t.typ * 1000 + CASE WHEN kor THEN 2 ELSE 0 END, g,
  :'prefix' || t.sym || CASE WHEN kor THEN 'K' ELSE '' END || ' ' || g || '/2024',
  CASE WHEN kor THEN g - 1 END, 0, (pg_temp.r(g, 80, 100) = 1)::int,
  localtimestamp::date - d, localtimestamp::date - d, localtimestamp::date - d,
  localtimestamp::date - d + 14, 1, CASE WHEN t.typ <> 305 THEN k END, 'Nabywca ' || k, 'Długa',
  (k % 200)::text, 'Gdańsk', '80-001', 'PL', (5830000000 + :company * 1000000 + k)::text, 1,
  CASE WHEN t.typ <> 305 THEN k END, 'Odbiorca ' || k, 'Polna', '7', 'Gdynia', 'Faktura ' || g,
  CASE WHEN kor THEN -1 ELSE 1 END * (400 + g % 300), CASE WHEN kor THEN -1 ELSE 1 END * (92 + g % 69),
  CASE WHEN g % 10 = 3 THEN 5 ELSE 0 END, pg_temp.r(g, 81, 30), pg_temp.r(g, 82, 4),
  pg_temp.r(g, 83, 3), CASE WHEN t.typ = 301 THEN 'EUR' ELSE '' END
FROM (SELECT g, pg_temp.r(g, 84, :contractors) AS k, pg_temp.r(g, 85, 28) - 1 AS d,
             g % 25 = 0 AND g % 20 NOT IN (0, 1) AND g % 50 <> 2 AS kor,
             CASE WHEN g % 20 = 0 THEN 0 WHEN g % 20 = 1 THEN 1 WHEN g % 50 = 2 THEN 2 ELSE 3 END AS n
      FROM generate_series(1, :invoices) g) s
JOIN (VALUES (0, 301, 'FZ'), (1, 305, 'PA'), (2, 320, 'FPF'), (3, 302, 'FS')) AS t(n, typ, sym)
  ON t.n = s.n;
-- Their lines (ids 1 to invoice_lines), spread evenly; every fifth priced gross.
INSERT INTO cdn.traelem (tre_treid, tre_trnid, tre_typdokumentu, tre_lp, tre_datadok, tre_twrid,
  tre_twrnazwa, tre_twropis, tre_twrsww, tre_jm, tre_stawka, tre_typnb, tre_ilosc, tre_iloscjmkw,
  tre_ilosckw, tre_jmprzelicznikl, tre_jmprzelicznikm, tre_waluta, tre_kursl, tre_kursm,
  tre_cena0, tre_cenat, tre_wartoscnetto, tre_wartoscbrutto, tre_wartosczakupu)
SELECT g, n.trn_trnid, n.trn_typdokumentu, 1 + (g - 1) / :invoices, n.trn_datadok, s.tw,
  'Towar ' || s.tw, 'Opis pozycji ' || g, '', 'szt.', 23, CASE WHEN g % 5 = 0 THEN 2 ELSE 1 END,
  s.il, s.il, s.il, 1, 1, CASE WHEN n.trn_typdokumentu = 301 THEN 'EUR' ELSE 'PLN' END,
  CASE WHEN n.trn_typdokumentu = 301 THEN 4.3 ELSE 1 END, 1, s.c, s.c * 0.95, s.il * s.c * 0.95,
  s.il * s.c * 1.1685, s.il * s.c * 0.6
FROM (SELECT g, pg_temp.r(g, 90, :goods) AS tw, pg_temp.r(g, 91, 9) AS il,
             9 + pg_temp.r(g, 92, 90) AS c
      FROM generate_series(1, :invoice_lines) g) s
JOIN cdn.tranag n ON n.trn_trnid = 1 + (s.g - 1) % :invoices;
-- Settlements for two documents in three: a bank or cash record, some outgoing.
INSERT INTO cdn.bnkzdarzenia (bzd_bzdid, bzd_typdokumentukb, bzd_dokumenttyp, bzd_dokumentid,
  bzd_kierunek, bzd_dataroz)
SELECT g, 1, 1, g, CASE WHEN g % 20 = 0 THEN -1 END, localtimestamp::date
FROM generate_series(1, :invoices) g WHERE g % 3 <> 0;
INSERT INTO cdn.bnkzapisy (bzp_bzpid, bzp_typdokumentukb, bzp_typ, bzp_numernr, bzp_numerpelny,
  bzp_opis, bzp_dataroz)
SELECT g, 2, 1 + g % 3, g, 'KP ' || g || '/2024', 'Zapłata ' || g, localtimestamp::date
FROM generate_series(1, :invoices) g WHERE g % 3 <> 0;
INSERT INTO cdn.bnkrozkwoty (brk_brkid, brk_ldoktyp, brk_ldokid, brk_pdoktyp, brk_pdokid,
  brk_kwotasysl, brk_kwotasysp, brk_datadok)
SELECT g, 1, g, 2, g, 50 + g % 200, 50 + g % 200, localtimestamp::date
FROM generate_series(1, :invoices) g WHERE g % 3 <> 0;

-- Warehouse documents of the five types in turn (ids after the invoices), each with a
-- contractor; every tenth a correction of the one before; their lines (ids after the invoice
-- lines) spread evenly.
INSERT INTO cdn.tranag (trn_trnid, trn_typdokumentu, trn_rodzaj, trn_numernr, trn_numerpelny,
  trn_zwrid, trn_ddfid, trn_bufor, trn_datawys, trn_podid, trn_opis, trn_razemnetto,
  trn_razemvat, trn_magzrdid, trn_magdocid)
SELECT :invoices + g, t.typ, t.typ * 1000 + (g % 3), g, :'prefix' || t.sym || '/' || g || '/2024',
  CASE WHEN g % 10 = 0 THEN :invoices + g - 1 END, t.ddf, 0,
  localtimestamp - (pg_temp.r(g, 100, 28) - 1) * interval '1 day',
  pg_temp.r(g, 101, :contractors), 'Dokument magazynowy ' || g, 100 + g % 500, 23 + g % 115,
  pg_temp.r(g, 102, 4), CASE WHEN t.typ = 312 THEN 1 + pg_temp.r(g, 103, 3) END
FROM generate_series(1, :docs) g
JOIN (VALUES (0, 307, 'PZ', 1), (1, 306, 'WZ', 2), (2, 312, 'MM', 3), (3, 303, 'PW', 4),
             (4, 304, 'RW', 5)) AS t(n, typ, sym, ddf) ON t.n = g % 5;
INSERT INTO cdn.traelem (tre_treid, tre_trnid, tre_typdokumentu, tre_lp, tre_twrid, tre_twropis,
  tre_jm, tre_stawka, tre_typnb, tre_ilosc, tre_jmprzelicznikl, tre_jmprzelicznikm, tre_kursl,
  tre_kursm, tre_cena0, tre_cenat, tre_wartoscnetto, tre_wartoscbrutto)
SELECT :invoice_lines + g, n.trn_trnid, n.trn_typdokumentu, 1 + (g - 1) / :docs, s.tw,
  'Pozycja ' || g, 'szt.', 23, 1, s.il, 1, 1, 1, 1, s.c, s.c, s.il * s.c, s.il * s.c * 1.23
FROM (SELECT g, pg_temp.r(g, 110, :goods) AS tw, pg_temp.r(g, 111, 9) AS il,
             9 + pg_temp.r(g, 112, 90) AS c
      FROM generate_series(1, :doc_lines) g) s
JOIN cdn.tranag n ON n.trn_trnid = :invoices + 1 + (s.g - 1) % :docs;

ANALYZE;
