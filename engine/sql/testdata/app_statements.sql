# SELECT statements the application sends, as its query component builds
# them: each line below is one line of the component's text, and the lines
# are joined with CR LF. ":name" markers are already "?"; the header of each
# entry names the query and then its markers in order. Entries are separated
# by a blank line; lines starting with "#" are comments.

-- MizeNazivi: st
select * from mizenazivi where stevilka = ?

-- VseMize:
select * from mizenazivi

-- NapolniTabelo: stevilka status
select * from mize where stevilka = ? and status = ? and kolicina <> 0

-- SeznamMize: stevilka status
select * from mize where stevilka = ? and status = ?

-- VrsticaMize: zapst1
select * from mize where zapst = ?

-- DokMemDokument: dokument
select * from dokumenti where dokument = ?

-- MemPozicije: dokument
select cast(sifra as char(20)) as sifra, kolicina, pc, rabat, opis1, cena, ddv, marza, dokument, stevilka, staracena, zapst, status, leto, vhcena, embalaza, tip, stanje,
cast(0 as float) as naknada, superrabat, drugiopis, vpc1, vpc2, tujiddv, kalkrazlika, cast(0 as float) as nazalogi, cast(0 as float) as kriticna, cast('   ' as char(3)) as Enota, paket, dodatentekst from pozicije where dokument = ?

-- Artikli: sifr1
select sifra, opis1, ean, pc,ddv, enota, kratko, barva, slika, status, hhcena, lastnacena from artikli where sifra = ?

-- ArtikliPoKodi: sifr1 sifr2
select sifra, opis1, ean, pc,ddv, enota, kratko, barva, slika, status, HHcena, lastnaCena from artikli where sifra = ? or ean = ?

-- PoisciStevilko: dokument leto
select max(cast(stevilka as Integer)) as stevilka, dokument from dokumenti where dokument = ? and leto = ? and status < 6 group by dokument

-- ShranjenaStevilkaMP:
select stevilkamp from podatkimaticni

-- DolociStranko: stranka1
select * from stranke where stranka = ?

-- StrankaPoKodi: str1
select * from stranke where stranka = ?

-- FURSPodatki: kl1
select zoi, datumuraracuna, eor from furs where kljuc = ?

-- SestavaHrane: sif1
select proteini, hidrati, mascobe, kalorije from artikli where sifra = ?

-- NacinPlacila:
select * from nacinplacila
where vrstaplacila = 'XX'

-- Kuponi: obl1
select zapst, sifrakupona as vrstaplacila, opiskupona as opiskartice, slikica, oblika, aktiven, popust, cast(0 as Float) as znesek, opiskupona as kodakartice, opiskupona as kodakartice1, opiskupona as sifraPOSPartnerja from kuponi where oblika = ?

-- NaciniPlacilaOblike: obl1
select * from nacinplacila where oblika = ?

-- IzbranNacinPlacila:
select * from nacinplacila where oblika = 'X'

-- NapolniPrvoVrsto:
select sifra, opis1, mesto, barva from blagovneskupine
where tip = 'Glavna' 
order by mesto

-- TipkovnicaArtiklov: izbira
select tipka, sifra, opis1, slika, barva from tipkovnicaartiklov
where tipka like ?

-- Podskupine: dad1
select sifra, opis1, mesto, barva from blagovneskupine
where tip = 'Podskupina' and nadrejena = ?
order by mesto

-- TipkaGumba: tipka
select * from tipkovnicaartiklov where tipka = ?

-- NaciniPlacila: dokument datum
select datum,
round(sum(gotovina),2) as gotovina,
round(sum(kartica1+kartica2),2) as kartice,
round(sum(negotovina),2) as negotovina,
round(sum(obroki),2) as obroki,
round(sum(boni),2) as boni,
round(sum(ostalo),2) as ostalo
from dokumenti where dokument = ? and datum = ?
group by datum

-- Promet: dokument datum
select d.datum,
sum(round(if(p.ddv = 20 or p.ddv = 22 or p.ddv = 23 or p.ddv = 18 then p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj20,
sum(round(if(p.ddv = 8.5 or p.ddv = 10 or p.ddv = 8 or p.ddv = 9.5 then p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj85,
sum(round(if(p.ddv = 0 then p.kolicina*(p.pc-p.povracilo)*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj0,
sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as skupaj,
sum(round(p.kolicina*p.pc*(1-(1-p.rabat/100)*(1 - p.superrabat/100)),2)) as popusti
from pozicije p, dokumenti d
where p.kljuc = d.kljuc
and dokument = ? and d.datum = ?
group by d.datum

-- StevilkaZakljucka: datum
select stevilka + '-' + leto as stevilka from zakljuckiblagajne where datum = ?

-- PrometZavezancev: datum ali
select d.datum,
sum(round(if(p.ddv = 20 or p.ddv = 22 or p.ddv = 23 or p.ddv = 18 then p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj20,
sum(round(if(p.ddv = 8.5 or p.ddv = 10 or p.ddv = 8 or p.ddv = 9.5 then p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj85,
sum(round(if(p.ddv = 0 then p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100) else cast(0 as Float)),2)) as skupaj0,
sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as skupaj,
sum(round(p.kolicina*p.pc*(1-(1-p.rabat/100)*(1 - p.superrabat/100)),2)) as popusti
from pozicije p, dokumenti d, stranke s
where p.kljuc = d.kljuc
and d.datum = ? and d.dokument = 'MP'
and d.stranka = s.stranka and s.alizavezanec = ?
group by d.datum

-- ZbirPoGrupah: datum
select d.datum, b.sifra, b.opis1, p.ddv,
sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as znesek
from pozicije p, dokumenti d, artikli a, blagovneskupine b
where p.kljuc = d.kljuc and d.datum = ?  and d.dokument = 'MP'and p.sifra = a.sifra and a.skupina = b.sifra
group by b.sifra

-- ZbirPoProdajalcih: datum
select d.datum, d.sifrauporabnika, u.naziv1,
sum(round(p.kolicina*p.pc*(1-p.rabat/100)*(1-p.superrabat/100),2)) as znesek
from pozicije p, dokumenti d, uporabniki u
where p.kljuc = d.kljuc
and d.sifrauporabnika = u.sifrauporabnika
and d.datum = ?  and d.dokument = 'MP'
group by d.sifrauporabnika

-- PrviZadnji: datum dokument
select cast(min(cast(d.stevilka as integer)) as char(10)) as stevilka, d.dokument
from dokumenti d
where d.datum = ? and d.dokument = ?
group by d.dokument

-- VrsteKartic:
select * from nacinplacila
where aktiven and oblika = 'K'

-- SeznamKuponov: dokument datum
select d.ostalo, d.vrstakupona, d.stevilkakupona, k.opiskupona
from dokumenti d left join kuponi k on d.vrstakupona = k.sifrakupona
where dokument = ? and d.datum = ?  and d.ostalo <> 0 and d.vrstakupona <> null

-- PoKarticah: dokument datum leto vrsta1
select datum,
sum(round(kartica1,2)) as kartica1, dokument
from dokumenti where dokument = ? and datum = ? and leto = ? and vrstakartice1 = ?
group by datum

-- PoKarticah1: dokument datum vrsta1
select datum,
sum(round(kartica2,2)) as kartica2, dokument
from dokumenti where dokument = ? and datum = ?  and vrstakartice2 = ?
group by datum

-- Zakljucki: dat1 dat2 upor1
select datum, sum(znesek) as znesek, sum(gotovina) as gotovina, sum(kartice) as kartice, sum(ostalo) as ostalo, sum(negotovina) as negotovina, sum(boni) as boni from dokumenti
where datum >= ? and datum <= ?
and sifrauporabnika = ?
group by datum
order by datum desc

-- ZakljuckiVsi: dat1 dat2
select datum, sum(znesek) as znesek, sum(gotovina) as gotovina, sum(kartice) as kartice, sum(ostalo) as ostalo, sum(negotovina) as negotovina, sum(boni) as boni from dokumenti
where datum >= ? and datum <= ?
group by datum
order by datum desc

-- DnevniUporabniki: dat1 dat2
select sum(d.znesek) as skupaj, d.sifrauporabnika, u.naziv1
from dokumenti d
left join uporabniki u on d.sifrauporabnika = u.sifrauporabnika
where d.datum >= ? and d.datum <= ?
group by d.sifrauporabnika

-- ProstaSifra:
select max(cast(sifra as int)) as zadnja from artikli

-- IsciMaterial: opis1
select * from artikli where upper(opis1) like ?

-- ZadnjaSifraSkupine:
select count(*) as zadnja from blagovneskupine where tip = 'Glavna' 

-- ZadnjaSifraPodskupine:
select count(*) as zadnja from blagovneskupine where tip = 'Podskupina'

-- NapolniSkupine:
select sifra, opis1, tip, nadrejena, mesto, barva from blagovneskupine
where tip = 'Glavna' 
order by mesto

-- NapolniPodSkupine: nad1
select sifra, opis1, tip, nadrejena, mesto, barva from blagovneskupine
where tip = 'Podskupina' and nadrejena = ?
order by mesto

-- SeznamStrank: naziv1 id1
select * from stranke where true
and naziv1 like ? or ID like ?
order by naziv1

-- ProstaSifraStranke:
select max(cast(stranka as int)) as zadnja from stranke

-- KrajPoste: posta
select * from poste where posta = ?

-- PostaKraja: nazivposta
select * from poste where nazivposte like ?

-- StrankaNaDokumentih: stranka1
select * from dokumenti where stranka = ?

-- PostavkeRacunov: dat1 dat2
select f.davcna, f.datumuraracuna, f.poslovniprostor, f.elektronskanaprava, f.stevilkaracuna, p.sifra, p.opis1, p.kolicina, a.enota, p.pc, p.ddv, p.rabat
from pozicije p
left join furs f on p.kljuc = f.kljuc
left join artikli a on p.sifra = a.sifra
where datumuraracuna >= ? and datumuraracuna <= ?
order by stevilkaracuna

-- PrometPoDnevih: dat1 dat2 doku1
select d.datum,
sum(round(p.kolicina*p.pc*(1-p.rabat/100),2)) as mpvrednost,
sum(round(if(p.ddv = 22 then p.kolicina*p.pc*(1-p.rabat/100)/(1+p.ddv/100) else cast(0 as Float)),2)) as osnova22,
sum(round(if(p.ddv = 9.5 then p.kolicina*p.pc*(1-p.rabat/100)/(1+p.ddv/100) else cast(0 as Float)),2)) as osnova95,
sum(round(if(p.ddv = 0 then p.kolicina*p.pc*(1-p.rabat/100)/(1+p.ddv/100) else cast(0 as Float)),2)) as osnova0,
sum(round(if(p.ddv = 22 then p.kolicina*p.pc*(1-p.rabat/100)*p.ddv/(100+p.ddv) else cast(0 as Float)),2)) as ddv22,
sum(round(if(p.ddv = 9.5 then p.kolicina*p.pc*(1-p.rabat/100)*p.ddv/(100+p.ddv) else cast(0 as Float)),2)) as ddv95,
sum(round(p.kolicina*p.pc*(p.rabat/100),2)) as popusti,
sum(round(p.kolicina,2)) as kolicine
from pozicije p left join dokumenti d on p.kljuc = d.kljuc where d.datum >= ? and d.datum <= ? and p.dokument = ? 
group by d.datum
order by d.datum

-- SKUPINE: dat1 dat2 doku1
select b.sifra, b.opis1, sum(round(p.pc*p.kolicina,2)) as znesek, sum(p.kolicina) as kolicina, sum(round(p.kolicina*pc*(rabat/100),2)) as rabat
from pozicije p 
left join dokumenti d on p.kljuc = d.kljuc
left join artikli a on p.sifra = a.sifra
left join blagovneskupine b on b.sifra = a.skupina
where d.datum >= ? and d.datum <= ? and p.dokument = ? and b.tip = 'Glavna'
group by b.sifra
order by b.opis1

-- UPORABNIKI: dat1 dat2 doku1
select u.sifrauporabnika, u.naziv1 as opis1, sum(round(p.pc*p.kolicina,2)) as znesek, sum(p.kolicina) as kolicina, sum(round(p.kolicina*pc*(rabat/100),2)) as rabat
from pozicije p 
left join dokumenti d on p.kljuc = d.kljuc
left join uporabniki u on d.sifrauporabnika = u.sifrauporabnika
where d.datum >= ? and d.datum <= ? and p.dokument = ?  
group by u.sifrauporabnika
order by opis1

-- POSAMEZNO: dat1 dat2 doku1
select p.sifra, p.opis1, round(p.pc*p.kolicina,2) as znesek, p.kolicina, round(p.kolicina*pc*(rabat/100),2) as rabat
from pozicije p left join dokumenti d on p.kljuc = d.kljuc where d.datum >= ? and d.datum <= ? and p.dokument = ? 
order by p.opis1

-- ZBIRNO: dat1 dat2 doku1
select p.sifra, p.opis1, sum(round(p.pc*p.kolicina,2)) as znesek, sum(p.kolicina) as kolicina, sum(round(p.kolicina*pc*(rabat/100),2)) as rabat
from pozicije p left join dokumenti d on p.kljuc = d.kljuc where d.datum >= ? and d.datum <= ? and p.dokument = ? 
group by p.sifra
order by p.opis1

-- PODSKUPINE: dat1 dat2 doku1
select b.sifra, b.opis1, sum(round(p.pc*p.kolicina,2)) as znesek, sum(p.kolicina) as kolicina, sum(round(p.kolicina*pc*(rabat/100),2)) as rabat
from pozicije p 
left join dokumenti d on p.kljuc = d.kljuc
left join artikli a on p.sifra = a.sifra
left join blagovneskupine b on b.sifra = a.podskupina
where d.datum >= ? and d.datum <= ? and p.dokument = ? and b.tip = 'Podskupina' 
group by b.sifra
order by b.opis1

-- DelovniCas: dat1 dat2 zapo1
select p.zaposleni, u.naziv1, sum(odhod-prihod) as cas
from prijave p
left join uporabniki u on p.zaposleni = u.davcna
where p.datum >= ? and p.datum <= ?
and p.zaposleni = ?
group by zaposleni
order by u.naziv1

-- SeznamUr: dat1 dat2
select p.zapst, p.zaposleni, p.datum, p.prihod, p.odhod, u.naziv1,
if(odhod <> null then
if(extract(minute from odhod) >= extract(minute from prihod) then
  if(extract(hour from odhod) >= extract(hour from prihod) then
    cast(extract(hour from odhod) - extract(hour from prihod) as char(10)) + 'h ' + cast(extract(minute from odhod) - extract(minute from prihod) as char(10)) + 'min'
  else
    cast(extract(hour from odhod) - extract(hour from prihod) + 24 as char(10)) + 'h ' + cast(extract(minute from odhod) - extract(minute from prihod) as char(10)) + 'min')
else
  if(extract(hour from odhod) > extract(hour from prihod) then
    cast(extract(hour from odhod) - extract(hour from prihod) - 1 as char(10)) + 'h ' + cast(extract(minute from odhod) - extract(minute from prihod) + 60 as char(10)) + 'min'
  else
    cast(extract(hour from odhod) - extract(hour from prihod) - 1 + 24 as char(10)) + 'h ' + cast(extract(minute from odhod) - extract(minute from prihod) + 60 as char(10)) + 'min')
)
else '') as ure
from prijave p left join uporabniki u on p.zaposleni = u.davcna
where p.datum >= ? and p.datum <= ?
order by p.datum, prihod

-- SeznamUrZaposlenega: dat1 dat2 dav1
select p.zapst, p.zaposleni, p.datum, p.prihod, p.odhod, u.naziv1,
if(odhod <> null then
if(extract(minute from odhod) >= extract(minute from prihod) then
  if(extract(hour from odhod) >= extract(hour from prihod) then
    cast(extract(hour from odhod) - extract(hour from prihod) as char(10)) + 'h ' + cast(extract(minute from odhod) - extract(minute from prihod) as char(10)) + 'min'
  else
    cast(extract(hour from odhod) - extract(hour from prihod) + 24 as char(10)) + 'h ' + cast(extract(minute from odhod) - extract(minute from prihod) as char(10)) + 'min')
else
  if(extract(hour from odhod) > extract(hour from prihod) then
    cast(extract(hour from odhod) - extract(hour from prihod) - 1 as char(10)) + 'h ' + cast(extract(minute from odhod) - extract(minute from prihod) + 60 as char(10)) + 'min'
  else
    cast(extract(hour from odhod) - extract(hour from prihod) - 1 + 24 as char(10)) + 'h ' + cast(extract(minute from odhod) - extract(minute from prihod) + 60 as char(10)) + 'min')
)
else '') as ure
from prijave p left join uporabniki u on p.zaposleni = u.davcna
where p.datum >= ? and p.datum <= ?
and p.zaposleni = ?
order by p.datum, prihod

-- UreZaposlenega: dat1 dat2 zaposl1
select p.zaposleni, u.naziv1, p.izvoz,
sum(
if(extract(minute from odhod) >= extract(minute from prihod) then
  if(extract(hour from odhod) >= extract(hour from prihod) then
    extract(hour from odhod) - extract(hour from prihod)
  else
    extract(hour from odhod) - extract(hour from prihod) + 24)
else
  if(extract(hour from odhod) > extract(hour from prihod) then
    extract(hour from odhod) - extract(hour from prihod) - 1
  else
    extract(hour from odhod) - extract(hour from prihod) - 1 + 24)
)) as ure,
sum(
if(extract(minute from odhod) >= extract(minute from prihod) then
  if(extract(hour from odhod) >= extract(hour from prihod) then
    extract(minute from odhod) - extract(minute from prihod)
  else
    extract(minute from odhod) - extract(minute from prihod))
else
  if(extract(hour from odhod) > extract(hour from prihod) then
    extract(minute from odhod) - extract(minute from prihod) + 60
  else
    extract(minute from odhod) - extract(minute from prihod) + 60)
)) as minute
from prijave p
left join uporabniki u on p.zaposleni = u.davcna
where p.datum >= ? and p.datum <= ? and zaposleni = ?
group by zaposleni

-- UreVsehZaposlenih: dat1 dat2
select p.zaposleni, u.naziv1, p.izvoz,
sum(
if(extract(minute from odhod) >= extract(minute from prihod) then
  if(extract(hour from odhod) >= extract(hour from prihod) then
    extract(hour from odhod) - extract(hour from prihod)
  else
    extract(hour from odhod) - extract(hour from prihod) + 24)
else
  if(extract(hour from odhod) > extract(hour from prihod) then
    extract(hour from odhod) - extract(hour from prihod) - 1
  else
    extract(hour from odhod) - extract(hour from prihod) - 1 + 24)
)) as ure,
sum(
if(extract(minute from odhod) >= extract(minute from prihod) then
  if(extract(hour from odhod) >= extract(hour from prihod) then
    extract(minute from odhod) - extract(minute from prihod)
  else
    extract(minute from odhod) - extract(minute from prihod))
else
  if(extract(hour from odhod) > extract(hour from prihod) then
    extract(minute from odhod) - extract(minute from prihod) + 60
  else
    extract(minute from odhod) - extract(minute from prihod) + 60)
)) as minute
from prijave p
left join uporabniki u on p.zaposleni = u.davcna
where p.datum >= ? and p.datum <= ?
group by izvoz

-- DelovniCasVsi: dat1 dat2
select p.zaposleni, u.naziv1, sum(odhod-prihod) as cas
from prijave p
left join uporabniki u on p.zaposleni = u.davcna
where p.datum >= ? and p.datum <= ?
group by zaposleni
order by u.naziv1

-- OdprtjeDneva: dat1
select * from zakljuckiblagajne where datum = ?

-- StevilkaDneva: leto
select max(cast(stevilka as Integer)) as stevilka from zakljuckiblagajne where leto = ?

-- OdprtaPrijava: zaposleni1 dat1
select * from prijave where zaposleni = ?
and (odhod = null) and (datum = ?)

-- Prijava: geslo1 geslo2
select * from uporabniki
where geslo = ? or kartica = ?

-- ArtikliPodskupine: skupina podskupina
select sifra, kratko, slika, barva from artikli where gumbBlagajne and skupina = ? and podskupina = ? and status <> 'M' order by kratko

-- IzvozGlave: dok1 st1 leto1
select zapst, dokument, stevilka, datum, datumdok, znesek, stranka, nabznesek,
gotovina, kartice, negotovina, ostalo, boni, opis, status, zaporednastevilka,
leto, kreirano, zakljuceno, sifrauporabnika, vrstakartice1, kartica1, vrstakartice2, kartica2,
izvoz, poslovalnica, kljuc, tekst1, tekst2, strankabon, strankaostalo, minimaxid, fakturirano, datumdob, izvorkljuc,
false as oznaka from dokumenti where dokument = ? and stevilka = ? and leto = ?

-- Zadetki:
select naziv1, naslov1, kraj, posta, id, ALIzavezanec, DRZAVA
from stranke
where naziv1 = 'XXX'

-- FiskRacun: kl1
select * from furs where kljuc = ?

-- NarociloKuhinja: si1
select kolicina, opis1, kuhinja from artikli where sifra = ?

-- DavcniNepotrjeni: dat1 dat2
select * from furs
where datumuraracuna >= ? and datumuraracuna <= ?
and EOR = null
order by stevilkaracuna

-- DavcniPotrjeni: dat1 dat2
select * from furs
where datumuraracuna >= ? and datumuraracuna <= ?
and EOR <> null
order by stevilkaracuna

-- DavcniVsi: dat1 dat2
select * from furs
where datumuraracuna >= ? and datumuraracuna <= ?
order by stevilkaracuna

-- SeznamArtiklov:
select sifra, opis1, pc, ddv, skupina, podskupina, status, enota, kratko, slika, barva, ean, gumbblagajne, lastnacena, kuhinja, gostinec, proteini, hidrati, mascobe, kalorije from artikli where true
order by opis1

-- SeznamArtiklovIskanje: iskanje1
select sifra, opis1, pc, ddv, skupina, podskupina, status, enota, kratko, slika, barva, ean, gumbblagajne, lastnacena, kuhinja, gostinec, proteini, hidrati, mascobe, kalorije from artikli where true
and upper(opis1) like ?
order by opis1

-- SeznamArtiklovFiltri: skupina1 podskupina1 iskanje1
select sifra, opis1, pc, ddv, skupina, podskupina, status, enota, kratko, slika, barva, ean, gumbblagajne, lastnacena, kuhinja, gostinec, proteini, hidrati, mascobe, kalorije from artikli where true
and skupina = ?
and podskupina = ?
and upper(opis1) like ?
order by opis1

-- ImeBlagovneSkupine: sif
select sifra, opis1 from blagovneskupine
where sifra = ?

-- SifraBlagovneSkupine: opis
select sifra, opis1 from blagovneskupine
where opis1 = ?

-- NormativArtikla: sifra
select s.sifra, s.siframateriala, s.kolicina, a.opis1  from sestavnice s
left join artikli a on s.siframateriala = a.sifra
where s.sifra = ? order by a.opis1

-- ArtikelNaPozicijah: sifra
select * from pozicije where sifra = ?

-- ArtikelVSestavnicah: sifra
select * from sestavnice where sifra = ?

-- SestavaArtikla: sifra
select s.sifra, s.siframateriala, s.kolicina, a.opis1  from sestavnice s
left join artikli a on s.siframateriala = a.sifra
where s.sifra = ?

-- PozicijeRacuna: kl1
select cast(sifra as char(20)) as sifra, kolicina, pc, rabat, opis1, cena, ddv, marza, dokument, stevilka, staracena, zapst, status, leto, vhcena, embalaza, tip, stanje,
cast(0 as float) as naknada, superrabat, drugiopis, vpc1, vpc2, tujiddv, kalkrazlika, cast(0 as float) as nazalogi, cast(0 as float) as kriticna, cast('   ' as char(3)) as Enota, paket, dodatentekst from pozicije where kljuc = ?

-- DokumentRacuna: kl1
select * from dokumenti where kljuc = ?

-- PlacilaRacuna: kl1
select dokument, stevilka, datum, znesek, gotovina, kartice, negotovina, ostalo, boni, vrstakartice1, kartica1, vrstakartice2, kartica2, kljuc from dokumenti
where kljuc = ?

-- KopijeRacuna: kl1
select * from dokumentikopije where kljuc = ? order by kopija

-- SeznamDokumentov: dat1 dat2 dok1
select * from dokumenti
where datum >= ? and datum <= ?
and dokument = ? 
order by zapst desc

-- IskaniDokument: st1 dok1
select * from dokumenti
where stevilka = ?
and dokument = ? 
order by zapst desc

-- VsebinaDokumenta: kl1
select * from pozicije where kljuc = ?

# INSERT, UPDATE and DELETE statements the application sends.

-- PreveriMize: stevilka naziv
insert into mizenazivi
(stevilka, naziv)
values(?, ?)

-- NovaStranka: stranka naziv1 email drzava naslov1 kraj gsm
insert into stranke
(stranka, naziv1, email, drzava, naslov1, kraj, gsm)
values (?, ?, ?, ?, ?, ?, ?)

-- HitraStevilkaMP:
update podatkimaticni set stevilkamp = stevilkamp + 1

-- StevilkaMP: stmp1
update podatkimaticni set stevilkamp = ?

-- VpisVrsticePozicije: dokument sifra opis1 kolicina vhcena rabat cena pc ddv marza staracena leto kre zak kljuc1 stevilka povracilo inventura stanje poslovalnica tip supr1 drug2 vppc1 vppc2 tujddv1 kalkraz1 paket1 dodatentekst1
insert into pozicije
(dokument, sifra, opis1, kolicina, vhcena, rabat, cena, pc, ddv, marza, staracena, leto, status,  kreirano, zakljuceno, kljuc, stevilka,
  povracilo, inventura, stanje, poslovalnica, tip, superrabat, drugiopis, vpc1, vpc2, tujiddv, kalkrazlika, paket, dodatentekst ) 
values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?,
 ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) 

-- VpisDokumenta: dokument datum datumdok znesek nabznesek gotovina kartice negotovina ostalo boni stranka opis status stevilka leto zaporednastevilka kre zak sifrauporabnika kartica1 kartica2 vrstakartice1 vrstakartice2 poslovalnica kljuc1 tekst11 tekst21 strankabon1 strankaostalo1 datumdob1 tekst31 tekst41 vrstalastnerabe naslovnik vrstacene odprema placilo skladisce potnik lkw pariteta bruto neto narocilo vrstakupona stevilkakupona obroki stornoracun stornodatumura poslovniprostor1 ekeltronskanaprava1
insert into dokumenti
(dokument, datum, datumdok, znesek, nabznesek, gotovina, kartice, negotovina, ostalo, boni, stranka, opis, status, stevilka, leto, zaporednastevilka, kreirano, zakljuceno, sifrauporabnika, kartica1, kartica2, 
vrstakartice1, vrstakartice2, poslovalnica, kljuc, tekst1, tekst2, strankabon, strankaostalo, datumdob, tekst3, tekst4, vrstalastnerabe, naslovnik, vrstacene, odprema, placilo, skladisce, potnik,
lkw, pariteta, bruto, neto, narocilo, vrstakupona, stevilkakupona, obroki, stornoracun, stornodatumura, poslovniprostor, elektronskanaprava)  
values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 
?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,
?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) 

-- ZOI: zaskod1 zaskod2 kl1
update furs
set ZOI = ?,
    OrgZOI = ?
where kljuc = ?

-- VpisFurs: kljuc zoi datumuraposiljanja davcna datumuraracuna stevilcenje poslovniprostor elektronskanaprava stevilkaracuna idkupca znesekracuna znesekpovracil znesekzaplacilo sstopnjaddv sosnovaddv sznesekddv zstopnjaddv zosnovaddv zznesekddv pstopnjaddv posnovaddv pznesekddv oproscenedobave dobave76clen neobdavcljivedobave posebnaureditev prodajalec neslovenec naknadnoposiljanje orgzoi vsistemu poslovniprostorstorna elektronskanapravastorna stevilkaracunastorna datumuraracunastorna
insert into furs
(kljuc, zoi, datumuraposiljanja, davcna, datumuraracuna, stevilcenje, poslovniprostor, elektronskanaprava, stevilkaracuna, idkupca, znesekracuna, znesekpovracil, znesekzaplacilo,
 sstopnjaddv, sosnovaddv, sznesekddv, zstopnjaddv, zosnovaddv, zznesekddv, pstopnjaddv, posnovaddv, pznesekddv, oproscenedobave, dobave76clen, neobdavcljivedobave, posebnaureditev,
 prodajalec, neslovenec, naknadnoposiljanje, orgzoi, vsistemu, poslovniprostorstorna, elektronskanapravastorna, stevilkaracunastorna, datumuraracunastorna)
values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,
 ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,
 ?, ?, ?, ?, ?, ?, ?, ?, ?)

-- KopijaVDokumentu: kopija1 kl1
update dokumenti set kopija = ?
where kljuc = ?

-- KopijaDokumenta: kopija dokument stevilka leto izpisano sifrauporabnika poslovalnica kljuc poslovniprostor elektronskanaprava
insert into dokumentikopije
(kopija, dokument, stevilka, leto, izpisano, sifrauporabnika, poslovalnica, kljuc, poslovniprostor, elektronskanaprava)
values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)

-- EOR: jir1 por1 kl1
update furs
set eor = ?,
    idsporocila = ?
where kljuc = ?

-- PrijavaFurs: dat1
update podatkimaticnifurs
set prijavljen = true, datumprijave = ?

-- NaknadniZOI: zaskod1 zaskod2 kl1
update furs
set ZOI = ?,
    OrgZOI = ?,
    naknadnoposiljanje = true
where kljuc = ?

-- BrisiPlacila: kl1
update dokumenti
set gotovina = 0, kartice = 0, boni = 0, ostalo = 0, negotovina = 0, kartica1 = 0 where kljuc = ?

-- PlaciloKartica: kar1 kar2 kar3 kl1
update dokumenti
set kartice = ?, kartica1 = ?, vrstakartice1 = ? where kljuc = ?

-- PlaciloGotovina: got1 kl1
update dokumenti
set gotovina = ? where kljuc = ?

-- PlaciloNegotovina: negot1 kl1
update dokumenti
set negotovina = ? where kljuc = ?

-- PlaciloBoni: bon1 kl1
update dokumenti
set boni = ? where kljuc = ?

-- PlaciloOstalo: ost1 kl1
update dokumenti
set ostalo = ? where kljuc = ?

-- OdstraniStranko: kljuc1
update dokumenti
set stranka = null
where kljuc = ?

-- NovaTipka: tipka
insert into tipkovnicaartiklov
(tipka)
values(?)

-- TipkaArtikla: sifra opis1 slika barva tipka
update tipkovnicaartiklov
set sifra = ?,
    opis1 = ?,
    slika = ?,
    barva = ?
where tipka = ?

-- DajNaMizo: stevilka sifra opis1 kolicina vhcena cena pc ddv tip kr zak dodtekst
insert into mize
(stevilka, sifra, opis1, kolicina, vhcena, cena, pc, ddv, tip, kreirano, zakljuceno, dodatentekst)
values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)

-- CenaMize: vr1 stevilka
update mizenazivi set cena = cena + ? where stevilka = ?

-- PlacanaMiza: st1
update mize set status = 1 where stevilka = ?

-- CenaMizeNic: st1
update mizenazivi set cena = 0 where stevilka = ?

-- CenaMizeManj: vr1 stevilka
update mizenazivi set cena = cena - ? where stevilka = ?

-- ImeMize: naziv1 stevilka
update mizenazivi
set naziv = ?
where stevilka = ?

-- IzklopMize: stevilka
update mizenazivi
set status = 0,
    naziv = 'NEAKTIVNA'
where stevilka = ?

-- VklopMize: naziv1 stevilka
update mizenazivi
set status = 1,
    naziv = ?
where stevilka = ?

-- ImeProstora1: naziv1
update podatkimaticni
set zavihek1 = ?

-- ImeProstora2: naziv1
update podatkimaticni
set zavihek2 = ?

-- ImeProstora3: naziv1
update podatkimaticni
set zavihek3 = ?

-- ImeProstora4: naziv1
update podatkimaticni
set zavihek4 = ?

-- KolicinaManj: zapst1
update mize set kolicina = kolicina - 1
where zapst = ?

-- KolicinaVec: zapst1
update mize set kolicina = kolicina + 1
where zapst = ?

-- ZakljucekBlagajne: gotovina kartice boni negotovina ostalo obroki promet urazakljucka datum
update zakljuckiblagajne
set gotovina = ?,
    kartice = ?,
    boni = ?,
    negotovina = ?,
    ostalo = ?,
    obroki = ?,
    promet = ?,
    urazakljucka = ?
where datum = ?

-- NovArtikel: opis1 enota ddv pc skupina podskupina status kratko slika barva ean gumbblagajne lastnacena kuhinja gostinec sifra
insert into artikli
(opis1, enota, ddv, pc, skupina, podskupina, status, kratko, slika, barva, ean, gumbblagajne, lastnacena, kuhinja, gostinec, sifra)
values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)

-- ShraniNovoStranko: naziv1 naziv2 naslov1 kraj posta telefon id alizavezanec email1 stranka
insert into stranke
(naziv1, naziv2, naslov1, kraj, posta, telefon, id, alizavezanec, email, stranka)
values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)

-- PopraviStranko: opis1 enota1 ddv pc1 skupina1 podskupina1 status1 zave1 email1 sifra1
update stranke
set naziv1 = ?,
    naziv2 = ?,
    naslov1 = ?,
    kraj = ?,
    posta = ?,
    telefon = ?,
    id = ?,
    alizavezanec = ?,
    email = ?
    where stranka = ?

-- StrankaDokumenta: stranka kljuc1
update dokumenti
set stranka = ?
where kljuc = ?

-- BrisiSestavnico: sifra
delete from sestavnice where sifra = ?

-- NovaSestavina: sifra1 siframateriala1 kolicina1
insert into sestavnice
(sifra, siframateriala, kolicina)
values(?, ?, ?)

-- PopraviArtikel: opis1 enota1 ddv pc1 skupina1 podskupina1 status1 kratko1 slika1 barva1 ean1 gumbblagajne1 lastnacena1 kuhinja1 gostinec1 sifra1
update artikli
set opis1 = ?,
    enota = ?,
    ddv = ?,
    pc = ?,
    skupina = ?,
    podskupina = ?,
    status = ?,
    kratko = ?,
    slika = ?,
    barva = ?,
    ean = ?,
    gumbblagajne = ?,
    lastnacena = ?,
    kuhinja = ?,
    gostinec = ?
    where sifra = ?

-- DrugiPodatkiArtikla: proteini hidrati mascobe kalorije sifra1
update artikli
set proteini = ?,
    hidrati = ?,
    mascobe = ?,
    kalorije = ?
    where sifra = ?

-- BarvaTipkArtikla: barva1 sifra
update tipkovnicaartiklov
set barva = ?
where sifra = ?

-- BrisiArtikel: sifra
delete from artikli where sifra = ?

-- BrisiStranko: stranka1
delete from stranke where stranka = ?

-- BarvaSkupin:
update blagovneskupine set barva = '$00FFAE1F' where barva = '0094E6FB' 

-- NovaSkupina: opis11 tip nadrejena mesto barva sifra
insert into blagovneskupine
(opis1, tip, nadrejena, mesto, barva, sifra)
values(?, ?, ?, ?, ?, ?)

-- PopraviSkupino: opis11 tip1 nadrejena1 mesto1 barva1 sifra1
update blagovneskupine
set opis1 = ?,
    tip = ?,
    nadrejena = ?,
    mesto = ?,
    barva = ?
    where sifra = ?

-- OdpriDan: datum uraotvoritve stevilka leto
insert into zakljuckiblagajne
(datum, uraotvoritve, stevilka, leto)
values(?, ?, ?, ?)

-- OdhodPrijave: odhod1 zapst1
update prijave
set odhod = ?,
dejanskeminute = abs((odhod - prihod)/60000),
odbitkiminutemalica = if((abs((odhod - prihod)/60000) > 30) and vrstaure = '200' then abs((odhod - prihod)/60000) - 30 else 0)
where zapst = ?

-- BrisiKratkeTipke:
delete from tipkovnicaartiklov where length(tipka) > 3

-- BrisiDokumente:
delete from dokumenti

-- VerzijaPodatkov: ver1
update podatkimaticni set verzija = ?

-- ImeStranke: str1
select naziv1 from stranke where stranka = ?

-- ProdajalecPoDavcni: dv1
select * from uporabniki where davcna = ?
