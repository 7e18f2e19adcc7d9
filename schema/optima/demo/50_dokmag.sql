-- Sample warehouse documents of the demonstration company, one of each kind: a receipt from the
-- supplier BETA, an issue to ALFA (tied to its invoice when the sample has one) with its
-- correction, a transfer between warehouses, an internal receipt and an internal issue, all of
-- the current month, with their lines. They name the warehouses, goods and contractors of the
-- other sample files; what is missing is made here, so that the file also stands alone.

INSERT INTO cdn.magazyny (mag_symbol, mag_nazwa, mag_nieaktywny)
SELECT 'MAG', 'Magazyn główny', 0
 WHERE NOT EXISTS (SELECT 1 FROM cdn.magazyny WHERE mag_nieaktywny = 0);

INSERT INTO cdn.towary (twr_kod, twr_nazwa, twr_ean, twr_sww, twr_numerkat, twr_opis, twr_jm,
    twr_stawka, twr_kursl, twr_kursm)
SELECT 'PALETA-01', 'Paleta drewniana', '', '', '', '', 'szt.', 23, 1, 1
 WHERE NOT EXISTS (SELECT 1 FROM cdn.towary);

INSERT INTO cdn.dokdefinicje (ddf_symbol) VALUES ('PZ'), ('WZ'), ('MM'), ('PW'), ('RW'), ('KWZ');

CREATE TEMPORARY TABLE demo_dokmag (
    numer varchar(30), typ integer, rodzaj integer, symbol varchar(20), kontrahent varchar(20),
    korekta varchar(30), docelowy boolean, netto numeric(15, 2), vat numeric(15, 2),
    opis text);

INSERT INTO demo_dokmag VALUES
    ('PZ/1/DEMO', 307, 307000, 'PZ', 'BETA', NULL, false, 1200, 276, 'Dostawa towaru'),
    ('WZ/1/DEMO', 306, 306000, 'WZ', 'ALFA', NULL, false, 450, 103.5, 'Wydanie do faktury'),
    ('KWZ/1/DEMO', 306, 306001, 'KWZ', 'ALFA', 'WZ/1/DEMO', false, -150, -34.5,
     'Zwrot uszkodzonej sztuki'),
    ('MM/1/DEMO', 312, 312000, 'MM', NULL, NULL, true, 300, 69, 'Przesunięcie do hurtowni'),
    ('PW/1/DEMO', 303, 303000, 'PW', NULL, NULL, false, 80, 18.4, 'Przyjęcie z produkcji'),
    ('RW/1/DEMO', 304, 304000, 'RW', NULL, NULL, false, 40, 9.2, 'Zużycie własne');

INSERT INTO cdn.tranag (trn_typdokumentu, trn_rodzaj, trn_numernr, trn_numerpelny, trn_ddfid,
    trn_bufor, trn_anulowany, trn_datadok, trn_datawys, trn_dataope, trn_podmiottyp, trn_podid,
    trn_faid, trn_opis, trn_razemnetto, trn_razemvat, trn_opezalid, trn_magzrdid, trn_magdocid)
SELECT d.typ, d.rodzaj, 1, d.numer,
       (SELECT min(ddf_ddfid) FROM cdn.dokdefinicje WHERE ddf_symbol = d.symbol), 0, 0,
       localtimestamp, localtimestamp, localtimestamp, CASE WHEN k.knt_kntid IS NOT NULL THEN 1 END,
       k.knt_kntid,
       CASE WHEN d.typ = 306 THEN (SELECT min(f.trn_trnid) FROM cdn.tranag f
                                    WHERE f.trn_typdokumentu = 302 AND f.trn_podid = k.knt_kntid)
       END,
       d.opis, d.netto, d.vat, (SELECT min(ope_opeid) FROM cdn.operatorzy),
       (SELECT min(mag_magid) FROM cdn.magazyny WHERE mag_nieaktywny = 0),
       CASE WHEN d.docelowy THEN (SELECT max(mag_magid) FROM cdn.magazyny WHERE mag_nieaktywny = 0)
       END
  FROM demo_dokmag d
  LEFT JOIN cdn.kontrahenci k ON k.knt_kod = d.kontrahent
 ORDER BY d.numer = 'KWZ/1/DEMO', d.numer;

UPDATE cdn.tranag n SET trn_zwrid = (SELECT o.trn_trnid FROM cdn.tranag o
                                      WHERE o.trn_numerpelny = d.korekta)
  FROM demo_dokmag d
 WHERE n.trn_numerpelny = d.numer AND d.korekta IS NOT NULL;

-- Two lines per document: the first sample goods item, then the second (or the first again).
INSERT INTO cdn.traelem (tre_trnid, tre_typdokumentu, tre_lp, tre_datadok, tre_twrid,
    tre_twrnazwa, tre_twropis, tre_twrsww, tre_jm, tre_stawka, tre_typnb, tre_ilosc,
    tre_iloscjmkw, tre_ilosckw, tre_jmprzelicznikl, tre_jmprzelicznikm, tre_waluta, tre_kursl,
    tre_kursm, tre_cena0, tre_cenat, tre_wartoscnetto, tre_wartoscbrutto, tre_wartosczakupu)
SELECT n.trn_trnid, n.trn_typdokumentu, l.lp, localtimestamp, t.twr_twrid, t.twr_nazwa, '', '',
       'szt.', 23, 1, l.ilosc * sign(n.trn_razemnetto), l.ilosc, l.ilosc, 1, 1, 'PLN', 1, 1,
       abs(n.trn_razemnetto) / 2 / l.ilosc, abs(n.trn_razemnetto) / 2 / l.ilosc,
       n.trn_razemnetto / 2, n.trn_razemnetto / 2 * 1.23, n.trn_razemnetto / 2 * 0.7
  FROM cdn.tranag n
  JOIN demo_dokmag d ON d.numer = n.trn_numerpelny
  CROSS JOIN (VALUES (1, 1), (2, 3)) AS l(lp, ilosc)
  JOIN cdn.towary t ON t.twr_twrid = CASE
       WHEN l.lp = 1 THEN (SELECT min(twr_twrid) FROM cdn.towary)
       ELSE (SELECT max(twr_twrid) FROM cdn.towary) END;

DROP TABLE demo_dokmag;
