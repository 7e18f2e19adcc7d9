-- Sample contractors of the demonstration company: with and without a correspondence address,
-- a supplier with a discount, guardians of both kinds, their contact persons, and the operators
-- of the configuration database (the reference database holds them too).

INSERT INTO cdn.operatorzy (ope_kod, ope_nazwisko) VALUES
    ('ADMIN', 'Administrator'),
    ('JKOWAL', 'Jan Kowalski'),
    ('ANOWAK', 'Anna Nowak');

INSERT INTO cdn.prackod (pra_kod) VALUES ('PH-PIOTR'), ('PH-EWA');

INSERT INTO cdn.formyplatnosci (fpl_nazwa, fpl_typ) VALUES
    ('gotówka', 1), ('przelew', 2), ('karta', 3), ('kompensata', 4);

INSERT INTO cdn.kontrahenci (knt_kod, knt_grupa, knt_nazwa1, knt_nazwa2, knt_nazwa3, knt_ulica,
    knt_nrdomu, knt_nrlokalu, knt_miasto, knt_poczta, knt_kodpocztowy, knt_kraj,
    knt_wojewodztwo, knt_powiat, knt_gmina, knt_korulica, knt_kornrdomu, knt_kornrlokalu,
    knt_kormiasto, knt_korpoczta, knt_korkodpocztowy, knt_korkraj, knt_nipkraj, knt_nipe, knt_nip,
    knt_regon, knt_telefon1, knt_telefon2, knt_fax, knt_email, knt_url, knt_opis, knt_nieaktywny,
    knt_opiekuntyp, knt_opiekunid, knt_rodzaj_dostawca, knt_rodzaj_odbiorca,
    knt_rodzaj_konkurencja, knt_rodzaj_partner, knt_rodzaj_potencjalny, knt_limitkredytu,
    knt_ceny, knt_termin, knt_fplid, knt_ts_zal, knt_ts_mod)
VALUES
    -- A company with a correspondence address of its own, looked after by an operator.
    ('ALFA', 'HURT', 'Alfa Handel', 'spółka z ograniczoną', 'odpowiedzialnością', 'Długa', '12',
     '3', 'Gdańsk', 'Gdańsk', '80-827', 'Polska', 'pomorskie', 'Gdańsk', 'Gdańsk', 'Skrytka pocztowa',
     '44', NULL, 'Gdynia', 'Gdynia', '81-300', 'Polska', 'PL', '5832001122', '583-200-11-22',
     '190001122', '58 301 11 22', '58 301 11 23', '58 301 11 24', 'biuro@alfa.example',
     'www.alfa.example', 'Stały odbiorca, płaci w terminie.', 0, 8,
     (SELECT ope_opeid FROM cdn.operatorzy WHERE ope_kod = 'JKOWAL'), 0, 1, 0, 1, 0, 20000, 2, 30,
     (SELECT fpl_fplid FROM cdn.formyplatnosci WHERE fpl_typ = 2), localtimestamp, localtimestamp),
    -- A supplier without a correspondence address, looked after by an employee.
    ('BETA', 'DOSTAWCY', 'Beta Zakłady Mięsne', NULL, NULL, 'Łąkowa', '7', NULL, 'Łódź', 'Łódź',
     '90-001', 'Polska', 'łódzkie', 'Łódź', 'Łódź', NULL, NULL, NULL, NULL, NULL, NULL, NULL, '',
     NULL, '727-100-20-30', '470001020', '42 630 10 20', NULL, NULL, 'zamowienia@beta.example',
     NULL, NULL, 0, 3, (SELECT pra_praid FROM cdn.prackod WHERE pra_kod = 'PH-PIOTR'), 1, 0, 0, 0,
     0, 0, 1, 14, (SELECT fpl_fplid FROM cdn.formyplatnosci WHERE fpl_typ = 2), localtimestamp,
     localtimestamp),
    -- A private customer paying cash; a correspondence street without a postal code does not
    -- count as a correspondence address.
    ('00417', 'DETAL', 'Zofia Wójcik', NULL, NULL, 'Polna', '5', '2', 'Kraków', '', '30-001',
     'Polska', 'małopolskie', 'Kraków', 'Kraków', 'Zielona', '1', NULL, 'Kraków', NULL, NULL,
     NULL, '', NULL, NULL, NULL, '600 100 200', NULL, NULL, NULL, NULL, NULL, 0, NULL, NULL, 0, 1,
     0, 0, 1, 0, 1, 0, (SELECT fpl_fplid FROM cdn.formyplatnosci WHERE fpl_typ = 1),
     localtimestamp, localtimestamp),
    -- A competitor that is no longer active.
    ('GAMMA', 'INNI', 'Gamma Trade', NULL, NULL, 'Szeroka', '1', NULL, 'Poznań', 'Poznań',
     '60-001', 'Polska', 'wielkopolskie', 'Poznań', 'Poznań', NULL, NULL, NULL, NULL, NULL, NULL,
     NULL, 'DE', '123456789', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'Tylko do obserwacji.', 1,
     NULL, NULL, 0, 0, 1, 0, 0, 0, 0, 0, NULL, localtimestamp, localtimestamp);

-- Alfa buys with a discount of 5 percent.
INSERT INTO cdn.rabaty (rab_typ, rab_podmiottyp, rab_podmiotid, rab_rabat)
SELECT 2, 1, knt_kntid, 5 FROM cdn.kontrahenci WHERE knt_kod = 'ALFA';

INSERT INTO cdn.kntosoby (kno_kntid, kno_tytul, kno_nazwisko, kno_kraj, kno_wojewodztwo,
    kno_ulica, kno_nrdomu, kno_miasto, kno_kodpocztowy, kno_telefon, kno_gsm, kno_email, kno_plec)
SELECT k.knt_kntid, o.tytul, o.nazwisko, 'Polska', o.woj, o.ulica, o.dom, o.miasto, o.pocztowy,
       o.telefon, o.gsm, o.email, o.plec
FROM (VALUES
        ('ALFA', 'Prezes zarządu', 'Marek Zieliński', 'pomorskie', 'Długa', '12', 'Gdańsk',
         '80-827', '58 301 11 20', '601 111 222', 'marek.zielinski@alfa.example', 1),
        ('ALFA', 'Główna księgowa', 'Barbara Lewandowska', 'pomorskie', 'Długa', '12', 'Gdańsk',
         '80-827', '58 301 11 21', NULL, 'ksiegowosc@alfa.example', 2),
        ('BETA', 'Kierownik zakupów', 'Łukasz Dąbrowski', 'łódzkie', 'Łąkowa', '7', 'Łódź',
         '90-001', NULL, '602 333 444', 'l.dabrowski@beta.example', 1),
        -- A person without a name: Nemro skips it.
        ('BETA', NULL, '  ', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)
     ) AS o(kontrahent, tytul, nazwisko, woj, ulica, dom, miasto, pocztowy, telefon, gsm, email,
            plec)
JOIN cdn.kontrahenci k ON k.knt_kod = o.kontrahent;
