-- Pictures and descriptions of two sample goods: a PNG with transparent corners and a BMP
-- stored packed (zlib) as Optima keeps larger pictures; both reach Nemro as JPEG. The
-- descriptions are plain text that reaches Nemro as RTF in the configured font.

INSERT INTO cdn.towary (twr_kod, twr_nazwa, twr_ean, twr_sww, twr_numerkat, twr_opis, twr_jm,
    twr_stawka, twr_kursl, twr_kursm)
VALUES
    ('APARAT-01', 'Aparat fotograficzny', '', '', '', 'Aparat kompaktowy, zoom 5×.' || chr(13) ||
     chr(10) || 'W zestawie: futerał, ładowarka i pasek {na szyję}.', 'szt.', 23, 1, 1),
    ('LAMPA-01', 'Lampa biurkowa', '', '', '', 'Lampa LED z regulacją jasności – żółte światło.',
     'szt.', 23, 1, 1);

INSERT INTO cdn.defatrybuty (dea_kod, dea_nazwa, dea_typ) VALUES ('ZDJECIE', 'Zdjęcie', 1);

INSERT INTO cdn.danebinarne (dab_nazwa, dab_nazwapliku, dab_rozmiar, dab_rozmiarwartosci,
    dab_wartosc)
VALUES
    ('Aparat fotograficzny', 'aparat.png', 0, 170,
     decode('89504e470d0a1a0a0000000d4948445200000008000000060806000000fe05dffb000000714944415478da15ceb10dc030084451c6f11ad920351bb86603d76c909a0d5c53d3a4669ce4bb783ae97442c8b84baebb3e85c11174493664ccfa2e280c3e4b824cf43c83c5000a5b254e0612bdcee061007d4a8c7404124d276333d8254a1a1c81a4eb7d2ebc3cf972010647d025d9f801b5017dfbd3b488b70000000049454e44ae426082', 'hex')),
    ('Lampa biurkowa', 'lampa.bmp', 198, 131,
     decode('78da3dcb210e02410c46e16208c94a0caa9a13a0aaf024a3ab7b88778811a8ea39c49c6133c7a2b0092ff94cf3f7f9dae5e851eee552cee524b7dffd5daedbe1df422632908e8004d21043173ad181761434d0861ab6b0890dac63608135ccf0854f7ce01d070fbce1b558306140e75b40ab377291931c642721836ca4f101d2783f97', 'hex'));

INSERT INTO cdn.twratrybuty (twa_twrid, twa_deaid, twa_dabid)
SELECT t.twr_twrid, a.dea_deaid, d.dab_dabid
  FROM cdn.towary t
  JOIN cdn.danebinarne d ON d.dab_nazwa = t.twr_nazwa
  JOIN (SELECT max(dea_deaid) AS dea_deaid FROM cdn.defatrybuty WHERE dea_kod = 'ZDJECIE') a
    ON true
 WHERE t.twr_kod IN ('APARAT-01', 'LAMPA-01');
