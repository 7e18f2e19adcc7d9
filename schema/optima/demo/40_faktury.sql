-- Sample sales documents of the demonstration company, all of the current month: an invoice to
-- ALFA with a document discount, its correction, an invoice to a private customer with a gross
-- price, a purchase invoice from BETA in euro, a cancelled invoice, a pro forma, a receipt of a
-- walk-in customer and a receipt that became an invoice; their lines and their settlements
-- (bank transfer, cash, card, an outgoing payment). They name the warehouses, goods and
-- contractors of the other sample files by their codes.

CREATE TEMPORARY TABLE demo_faktury (
    numer varchar(30), typ integer, rodzaj integer, kontrahent varchar(20), magazyn varchar(20),
    forma smallint, waluta varchar(3), rabat numeric(5, 2), netto numeric(15, 2),
    vat numeric(15, 2), anulowany smallint, opis text);

INSERT INTO demo_faktury VALUES
    ('FS 1/DEMO', 302, 302000, 'ALFA', 'HURT', 2, '', 5, 414.20, 95.27, 0,
     'Rabat stałego odbiorcy'),
    ('FSK 1/DEMO', 302, 302002, 'ALFA', 'HURT', 2, '', 0, -30.40, -6.99, 0,
     'Zwrot jednego młotka'),
    ('FS 2/DEMO', 302, 302000, '00417', 'MAG', 1, '', 0, 300.00, 69.00, 0, NULL),
    ('FZ 1/DEMO', 301, 301000, 'BETA', 'MAG', 2, 'EUR', 0, 967.50, 222.53, 0,
     'Dostawa wkrętarek'),
    ('FS 3/DEMO', 302, 302000, 'ALFA', 'MAG', 3, '', 0, 80.00, 18.40, 0,
     'Faktura do paragonu PA 2/DEMO'),
    ('FS 4/DEMO', 302, 302000, 'ALFA', 'MAG', 2, '', 0, 0, 0, 1, 'Wystawiona omyłkowo'),
    ('FPF 1/DEMO', 320, 320000, 'ALFA', 'HURT', 2, '', 0, 260.00, 59.80, 0, 'Oferta'),
    ('PA 1/DEMO', 305, 305000, NULL, 'MAG', 1, '', 0, 45.00, 3.60, 0, NULL),
    ('PA 2/DEMO', 305, 305000, NULL, 'MAG', 3, '', 0, 80.00, 18.40, 0, NULL);

INSERT INTO cdn.tranag (trn_typdokumentu, trn_rodzaj, trn_numernr, trn_numerpelny,
    trn_numerobcy, trn_bufor, trn_anulowany, trn_datadok, trn_datawys, trn_dataope, trn_termin,
    trn_podmiottyp, trn_podid, trn_podnazwa1, trn_podnazwa2, trn_podulica, trn_podnrdomu,
    trn_podnrlokalu, trn_podmiasto, trn_podkraj, trn_podkodpocztowy, trn_podnipkraj, trn_podnipe,
    trn_odbiorcatyp, trn_odbid, trn_odbnazwa1, trn_odbulica, trn_odbnrdomu, trn_odbnrlokalu,
    trn_odbmiasto, trn_odbkodpocztowy, trn_odebral, trn_opis, trn_razemnetto, trn_razemvat,
    trn_rabat, trn_opezalid, trn_magzrdid, trn_fplid, trn_waluta, trn_nrksef)
SELECT f.typ, f.rodzaj, 1, f.numer, CASE WHEN f.typ = 301 THEN 'B/2024/0815' END, 0,
       f.anulowany, localtimestamp::date, localtimestamp::date, localtimestamp::date,
       localtimestamp::date + 14, 1, k.knt_kntid, COALESCE(k.knt_nazwa1, 'Klient detaliczny'),
       k.knt_nazwa2, k.knt_ulica, k.knt_nrdomu, k.knt_nrlokalu, k.knt_miasto, k.knt_kraj,
       k.knt_kodpocztowy, k.knt_nipkraj, k.knt_nipe,
       CASE WHEN k.knt_kntid IS NOT NULL THEN 1 END, k.knt_kntid, k.knt_nazwa1, k.knt_ulica,
       k.knt_nrdomu, k.knt_nrlokalu, k.knt_miasto, k.knt_kodpocztowy,
       CASE WHEN f.typ = 302 THEN 'Odebrał: magazynier' END, f.opis, f.netto, f.vat, f.rabat,
       (SELECT min(ope_opeid) FROM cdn.operatorzy),
       (SELECT min(mag_magid) FROM cdn.magazyny WHERE mag_symbol = f.magazyn),
       (SELECT min(fpl_fplid) FROM cdn.formyplatnosci WHERE fpl_typ = f.forma), f.waluta,
       CASE WHEN f.typ IN (301, 302) AND f.anulowany = 0 THEN
            '5832001122-' || to_char(localtimestamp, 'YYYYMMDD') || '-' || f.numer END
  FROM demo_faktury f
  LEFT JOIN cdn.kontrahenci k ON k.knt_kod = f.kontrahent
 ORDER BY f.numer LIKE 'PA%', f.numer;

-- The correction names the invoice it corrects; the second receipt became invoice FS 3.
UPDATE cdn.tranag SET trn_zwrid = (SELECT trn_trnid FROM cdn.tranag WHERE trn_numerpelny = 'FS 1/DEMO')
 WHERE trn_numerpelny = 'FSK 1/DEMO';
UPDATE cdn.tranag SET trn_faid = (SELECT trn_trnid FROM cdn.tranag WHERE trn_numerpelny = 'FS 3/DEMO')
 WHERE trn_numerpelny = 'PA 2/DEMO';

-- Lines: goods by code, quantity, start and transaction price (net unless gross), VAT rate.
CREATE TEMPORARY TABLE demo_pozycje (
    numer varchar(30), lp integer, towar varchar(30), ilosc numeric(15, 4), cena0 numeric(15, 4),
    cenat numeric(15, 4), stawka numeric(5, 2), brutto boolean, waluta varchar(3),
    kurs numeric(15, 4));

INSERT INTO demo_pozycje VALUES
    ('FS 1/DEMO', 1, 'MLOTEK-500', 10, 32.00, 30.40, 23, false, 'PLN', 1),
    ('FS 1/DEMO', 2, 'KLUCZE-8', 2, 58.00, 55.10, 23, false, 'PLN', 1),
    ('FSK 1/DEMO', 1, 'MLOTEK-500', -1, 32.00, 30.40, 23, false, 'PLN', 1),
    ('FS 2/DEMO', 1, 'WKRETARKA-18V', 1, 369.00, 369.00, 23, true, 'PLN', 1),
    ('FZ 1/DEMO', 1, 'WKRETARKA-18V', 5, 45.00, 45.00, 23, false, 'EUR', 4.30),
    ('FS 3/DEMO', 1, 'SZLIFIERKA-125', 1, 98.40, 98.40, 23, true, 'PLN', 1),
    ('FPF 1/DEMO', 1, 'WKRETARKA-18V', 1, 260.00, 260.00, 23, false, 'PLN', 1),
    ('PA 1/DEMO', 1, 'WKRETY-4X40', 3, 16.20, 16.20, 8, true, 'PLN', 1),
    ('PA 2/DEMO', 1, 'SZLIFIERKA-125', 1, 98.40, 98.40, 23, true, 'PLN', 1);

INSERT INTO cdn.traelem (tre_trnid, tre_typdokumentu, tre_lp, tre_datadok, tre_twrid,
    tre_twrnazwa, tre_twropis, tre_twrsww, tre_jm, tre_stawka, tre_typnb, tre_ilosc,
    tre_iloscjmkw, tre_ilosckw, tre_jmprzelicznikl, tre_jmprzelicznikm, tre_waluta, tre_kursl,
    tre_kursm, tre_cena0, tre_cenat, tre_wartoscnetto, tre_wartoscbrutto, tre_wartosczakupu)
SELECT n.trn_trnid, n.trn_typdokumentu, p.lp, n.trn_datadok, t.twr_twrid, t.twr_nazwa,
       t.twr_opis, t.twr_sww, t.twr_jm, p.stawka, CASE WHEN p.brutto THEN 2 ELSE 1 END, p.ilosc,
       abs(p.ilosc), abs(p.ilosc), 1, 1, p.waluta, p.kurs, 1, p.cena0, p.cenat,
       round(p.ilosc * p.cenat * p.kurs / CASE WHEN p.brutto THEN 1 + p.stawka / 100 ELSE 1 END, 2),
       round(p.ilosc * p.cenat * p.kurs * CASE WHEN p.brutto THEN 1 ELSE 1 + p.stawka / 100 END, 2),
       round(p.ilosc * p.cena0 * p.kurs * 0.7, 2)
  FROM demo_pozycje p
  JOIN cdn.tranag n ON n.trn_numerpelny = p.numer
  JOIN cdn.towary t ON t.twr_kod = p.towar
 ORDER BY n.trn_trnid, p.lp;

-- Settlements: the bank event of the document, the bank or cash record (1 cash, 2 transfer,
-- 3 card), and the amount settled between them. The purchase invoice is paid out (direction -1).
CREATE TEMPORARY TABLE demo_wplaty (
    numer varchar(30), zapis varchar(30), typ smallint, kierunek smallint, kwota numeric(15, 2),
    opis text);

INSERT INTO demo_wplaty VALUES
    ('FS 1/DEMO', 'WB 1/DEMO', 2, NULL, 300.00, 'Przelew od Alfa, część'),
    ('FS 2/DEMO', 'KP 1/DEMO', 1, NULL, 369.00, 'Gotówka'),
    ('FZ 1/DEMO', 'WB 2/DEMO', 2, -1, 1190.03, 'Przelew do Beta'),
    ('PA 1/DEMO', 'KP 2/DEMO', 1, NULL, 48.60, 'Gotówka'),
    ('PA 2/DEMO', 'KP 3/DEMO', 3, NULL, 98.40, 'Karta płatnicza');

INSERT INTO cdn.bnkzdarzenia (bzd_typdokumentukb, bzd_dokumenttyp, bzd_dokumentid, bzd_kierunek,
    bzd_dataroz)
SELECT 1, 1, n.trn_trnid, w.kierunek, localtimestamp::date
  FROM demo_wplaty w JOIN cdn.tranag n ON n.trn_numerpelny = w.numer;

INSERT INTO cdn.bnkzapisy (bzp_typdokumentukb, bzp_typ, bzp_numernr, bzp_numerpelny, bzp_opis,
    bzp_dataroz)
SELECT 2, w.typ, row_number() OVER (ORDER BY w.zapis), w.zapis, w.opis, localtimestamp::date
  FROM demo_wplaty w;

INSERT INTO cdn.bnkrozkwoty (brk_ldoktyp, brk_ldokid, brk_pdoktyp, brk_pdokid, brk_kwotasysl,
    brk_kwotasysp, brk_datadok)
SELECT 1, z.bzd_bzdid, 2, p.bzp_bzpid, w.kwota, w.kwota, localtimestamp::date
  FROM demo_wplaty w
  JOIN cdn.tranag n ON n.trn_numerpelny = w.numer
  JOIN cdn.bnkzdarzenia z ON z.bzd_dokumentid = n.trn_trnid AND z.bzd_dokumenttyp = 1
  JOIN cdn.bnkzapisy p ON p.bzp_numerpelny = w.zapis;

DROP TABLE demo_wplaty;
DROP TABLE demo_pozycje;
DROP TABLE demo_faktury;
