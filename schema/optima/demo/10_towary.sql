-- Sample warehouses and goods of the demonstration company: two active warehouses and a closed
-- one, goods in three groups with a retail price (gross, PLN), a wholesale price (net, PLN) and
-- a purchase price (net, in euro for the power tools bought abroad), and their stock in both
-- active warehouses, with an older stock row that no longer holds.

INSERT INTO cdn.magazyny (mag_symbol, mag_nazwa, mag_nieaktywny) VALUES
    ('MAG', 'Magazyn główny', 0),
    ('HURT', 'Hurtownia', 0),
    ('STARY', 'Magazyn zamknięty', 1);

INSERT INTO cdn.twrgrupy (twg_gidtyp, twg_gidnumer, twg_kod, twg_nazwa) VALUES
    (-16, 1, 'NARZĘDZIA', 'Narzędzia ręczne'),
    (-16, 2, 'ELEKTRO', 'Elektronarzędzia'),
    (-16, 3, 'ZŁĄCZNE', 'Elementy złączne');

-- Power tools carry the euro rate of their purchase (4,30 zł).
INSERT INTO cdn.towary (twr_kod, twr_nazwa, twr_ean, twr_sww, twr_numerkat, twr_opis, twr_jm,
    twr_produkt, twr_nieaktywny, twr_wagakg, twr_stawka, twr_iloscmin, twr_typminimum,
    twr_mincenamarza, twr_kursl, twr_kursm, twr_twggidnumer)
VALUES
    ('MLOTEK-500', 'Młotek ślusarski 500 g', '5901234123457', '', 'MS-500',
     'Trzonek z włókna szklanego.', 'szt.', 0, 0, 0.5, 23, 5, 0, 0, 1, 1, 1),
    ('KLUCZE-8', 'Zestaw kluczy płaskich' || chr(13) || chr(10) || '8 sztuk', '5901234123464', '',
     'KP-8', '', 'kpl.', 0, 0, 1.2, 23, 2, 2, 15, 1, 1, 1),
    ('WKRETARKA-18V', 'Wkrętarka akumulatorowa 18 V', '5901234123471', '', 'WA-18', '', 'szt.',
     0, 0, 1.6, 23, 1, 0, 0, 4.3, 1, 2),
    ('SZLIFIERKA-125', 'Szlifierka kątowa 125 mm', '5901234123488', '', 'SK-125', '', 'szt.', 0,
     0, 2.1, 23, 0, 0, 0, 4.3, 1, 2),
    ('WKRETY-4X40', 'Wkręty do drewna 4x40, 200 szt.', '', '', 'WD-440', '', 'op.', 0, 0, 0.4, 8,
     10, 0, 0, 1, 1, 3),
    ('KOLKI-8', 'Kołki rozporowe 8 mm, 100 szt.', '', '', '', '', 'op.', 0, 1, 0.2, 23, 0, 0, 0,
     1, 1, 3);

-- Price 1 retail (gross), 2 wholesale (net), 3 purchase (net).
INSERT INTO cdn.twrceny (twc_twrid, twc_twcnumer, twc_typ, twc_waluta, twc_wartosc)
SELECT t.twr_twrid, c.numer, c.typ, c.waluta, c.wartosc
  FROM (VALUES
        ('MLOTEK-500', 1, 2, 'PLN', 49.20), ('MLOTEK-500', 2, 1, 'PLN', 32.00),
        ('MLOTEK-500', 3, 1, 'PLN', 21.50),
        ('KLUCZE-8', 1, 2, 'PLN', 86.10), ('KLUCZE-8', 2, 1, 'PLN', 58.00),
        ('KLUCZE-8', 3, 1, 'PLN', 39.90),
        ('WKRETARKA-18V', 1, 2, 'PLN', 369.00), ('WKRETARKA-18V', 2, 1, 'PLN', 260.00),
        ('WKRETARKA-18V', 3, 1, 'EUR', 45.00),
        ('SZLIFIERKA-125', 1, 2, 'PLN', 246.00), ('SZLIFIERKA-125', 2, 1, 'PLN', 170.00),
        ('SZLIFIERKA-125', 3, 1, 'EUR', 29.90),
        ('WKRETY-4X40', 1, 2, 'PLN', 16.20), ('WKRETY-4X40', 2, 1, 'PLN', 11.00),
        ('KOLKI-8', 1, 2, 'PLN', 9.84)) AS c(kod, numer, typ, waluta, wartosc)
  JOIN cdn.towary t ON t.twr_kod = c.kod;

INSERT INTO cdn.twrilosci (twi_twrid, twi_magid, twi_data, twi_ilosc, twi_rezerwacje)
SELECT t.twr_twrid, m.mag_magid, current_date - s.dni, s.ilosc, s.rezerwacje
  FROM (VALUES
        ('MLOTEK-500', 'MAG', 10, 30, 0), ('MLOTEK-500', 'MAG', 1, 25, 2),
        ('MLOTEK-500', 'HURT', 1, 100, 0),
        ('KLUCZE-8', 'MAG', 1, 8, 0),
        ('WKRETARKA-18V', 'MAG', 1, 3, 0), ('WKRETARKA-18V', 'HURT', 1, 12, 4),
        ('SZLIFIERKA-125', 'HURT', 1, 6, 0),
        ('WKRETY-4X40', 'MAG', 1, 40, 0),
        ('KOLKI-8', 'STARY', 1, 500, 0)) AS s(kod, symbol, dni, ilosc, rezerwacje)
  JOIN cdn.towary t ON t.twr_kod = s.kod
  JOIN cdn.magazyny m ON m.mag_symbol = s.symbol;
