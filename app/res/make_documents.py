#!/usr/bin/python3
"""Writes the two documents of the manual dialog as Rich Text Format (code page 1250).

  res/manual_title.rtf  the title line above the manual
  res/manual.rtf        the user manual

The text is kept here in UTF-8 with a small markup: "# " starts a heading, "- " a bullet,
"1. " a numbered step, "> " a note, **x** bold, an empty line ends a paragraph. Letters outside
ASCII are written as \\'hh escapes of code page 1250.

Run from app/res: /usr/bin/python3 make_documents.py
"""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "res")

HEADER = (
    r"{\rtf1\ansi\ansicpg1250\deff0\deflang1060"
    r"{\fonttbl{\f0\fswiss\fprq2\fcharset238 Arial;}{\f1\fmodern\fprq1\fcharset238 Courier New;}}"
    "\r\n"
    r"{\colortbl ;\red16\green52\blue110;\red153\green0\blue0;\red64\green64\blue64;}"
    "\r\n"
    r"{\*\generator make_documents.py;}"
    r"{\info{\title %s}{\author Kovrin}{\operator Kovrin}}"
    "\r\n"
    r"\viewkind4\uc1\pard\lang1060\f0\fs20 ")


def escape(text):
    """Plain text to RTF: specials escaped, non-ASCII as \\'hh in code page 1250."""
    out = []
    for ch in text:
        if ch in "\\{}":
            out.append("\\" + ch)
        elif ch == "\t":
            out.append("\\tab ")
        elif ord(ch) < 0x80:
            out.append(ch)
        else:
            try:
                b = ch.encode("cp1250")
                out.append("".join("\\'%02x" % x for x in b))
            except UnicodeEncodeError:
                code = ord(ch)
                out.append("\\u%d?" % (code - 65536 if code > 32767 else code))
    return "".join(out)


def inline(text):
    """**bold** and `code` inside a paragraph."""
    parts = re.split(r"(\*\*[^*]+\*\*|`[^`]+`)", text)
    out = []
    for p in parts:
        if p.startswith("**"):
            out.append(r"{\b " + escape(p[2:-2]) + "}")
        elif p.startswith("`"):
            out.append(r"{\f1 " + escape(p[1:-1]) + "}")
        else:
            out.append(escape(p))
    return "".join(out)


def paragraphs(source):
    """Groups the source lines into (kind, text) blocks."""
    blocks, current = [], None
    for raw in source.strip("\n").split("\n"):
        line = raw.rstrip()
        if not line:
            current = None
            continue
        m = re.match(r"^(# |- |\d+\. |> )(.*)$", line)
        if m:
            marker = m.group(1)
            kind = {"# ": "h", "- ": "b", "> ": "n"}.get(marker, "s")
            label = marker.strip() if kind == "s" else ""
            current = [kind, m.group(2), label]
            blocks.append(current)
        elif current is not None:
            current[1] += " " + line.strip()
        else:
            current = ["p", line.strip(), ""]
            blocks.append(current)
    return blocks


def render(title, source):
    body = []
    for kind, text, label in paragraphs(source):
        if kind == "h":
            body.append(r"\pard\sb240\sa120\keepn\cf1\b\fs26 " + inline(text) +
                        r"\cf0\b0\fs20\par")
        elif kind == "b":
            body.append(r"\pard\fi-240\li480\sa60 \bullet\tab " + inline(text) + r"\par")
        elif kind == "s":
            body.append(r"\pard\fi-240\li480\sa80 {\b " + escape(label) + r"}\tab " +
                        inline(text) + r"\par")
        elif kind == "n":
            body.append(r"\pard\li240\sa120\cf2\i " + inline(text) + r"\cf0\i0\par")
        else:
            body.append(r"\pard\sa120 " + inline(text) + r"\par")
    return HEADER % escape(title) + "\r\n" + "\r\n".join(body) + "\r\n}\r\n"


TITLE = (HEADER % escape("Navodila za uporabo") +
         r"\pard\qc\sb40\cf1\b\fs28 " + escape("Navodila za uporabo") + r"\cf0\b0\fs20\par" +
         "\r\n}\r\n")

MANUAL = """
# Čemu je namenjen program

Program Trelvik digitalnega potrdila prevzame vaše kvalificirano digitalno potrdilo, ki ga je za
vas pripravil overitelj. Na vašem računalniku ustvari nov par ključev (zasebni in javni ključ),
overitelju pošlje zahtevek za potrdilo in prejeto potrdilo skupaj z zasebnim ključem namesti v
osebno shrambo potrdil. Na koncu potrdilo z zasebnim ključem izvozi še v zaščiteno datoteko
PKCS#12 (s končnico .p12), ki je vaša varnostna kopija.

Zasebni ključ nastane na vašem računalniku in ga overitelj nikoli ne dobi. Zato sta datoteka .p12
in geslo, ki jo ščiti, edina pot do vašega ključa, če bi računalnik zamenjali ali ga ponovno
namestili. Datoteko shranite na varno mesto in gesla ne pozabite.

# Kaj potrebujete za prevzem

- **Referenčno številko**: 27 znakov, ki jih sestavljajo številke in vezaji, kot jih je navedel
overitelj (na primer v pismu ali elektronskem sporočilu ob odobritvi naročilnice).
- **Geslo za prevzem**: geslo, ki ste ga od overitelja prejeli ločeno od referenčne številke.
Polje za geslo sprejme največ 12 znakov.
- **Povezavo z internetom**. Program se s strežnikom overitelja poveže po varni povezavi HTTPS.
Če vaše omrežje do interneta dostopa prek posredniškega strežnika (proxy), potrebujete še
njegove podatke (glejte poglavje Nastavitve).
- **Geslo za zaščito ključev**, ki si ga izberete sami med prevzemom (glejte poglavje Pravila za
geslo za zaščito ključev).
- Nekaj minut časa. Med prevzemom programa ne zapirajte in računalnika ne izklapljajte.

# Postopek prevzema, korak za korakom

1. Zaženite program. Odpre se okno Trelvik digitalnega potrdila z dvema poljema in gumbi
Navodila, Nastavitve, Zapri in Trelviki.
2. Če uporabljate posredniški strežnik, najprej kliknite **Nastavitve** in vpišite njegove
podatke (glejte poglavje Nastavitve).
3. V polje **Referenčna številka** vpišite ali prilepite referenčno številko. Ko je vpisan 27.
znak, se kazalec sam premakne v polje Geslo.
4. V polje **Geslo** vpišite geslo za prevzem. Znaki gesla so prikriti.
5. Kliknite gumb **Trelviki** (ali pritisnite tipko Enter).
6. Program preveri vnos. Če je polje prazno ali referenčna številka ni pravilne oblike, vas na to
opozori in postopek se ustavi; popravite vnos in znova kliknite Trelviki.
7. Program ustvari nov par ključev in zahtevek za potrdilo. Nato se odpre okno **Izbira gesla**:
dvakrat vpišite geslo za zaščito ključev in kliknite OK. Če okno zaprete s Cancel, se prevzem
konča brez sporočila in ga lahko začnete znova.
8. Program zasebni ključ zašifrira z vašim geslom in shrani varnostno kopijo ključa, nato pošlje
zahtevek strežniku overitelja. Med čakanjem na odgovor je kazalec miške v obliki peščene ure in
okno se ne odziva. To je pričakovano; počakajte.
9. Ko strežnik potrdilo izda, ga program namesti v osebno shrambo potrdil skupaj z zasebnim
ključem.
10. Odpre se okno za izbiro datoteke. Izberite mapo in ime datoteke za varnostno kopijo potrdila
in potrdite izbiro. Predlagano ime je ime iz potrdila, končnica je vedno .p12. Izbira datoteke je
obvezna: če okno prekličete ali izberete datoteko, ki že obstaja, vas program na to opozori in
okno odpre znova.
11. Program potrdilo in zasebni ključ zapiše v izbrano datoteko .p12, zaščiteno z istim geslom,
ki ste ga izbrali v 7. koraku, in vam sporoči, kam je datoteko shranil. Po potrditvi sporočila se
program zapre. Prevzem je končan.

> Vsako referenčno številko lahko uporabite samo enkrat. Po uspešnem prevzemu je naročilnica
obdelana in ponovni prevzem z isto številko ni mogoč.

# Pravila za geslo za zaščito ključev

Geslo za zaščito ključev ščiti varnostno kopijo ključa med prevzemom in datoteko .p12 po njem.
Izberete si ga sami; overitelj ga ne pozna in ga ne more obnoviti.

- Geslo mora biti dolgo najmanj 6 znakov in največ 255 znakov.
- Vsebuje lahko samo črke angleške abecede (A do Z in a do z) in števke (0 do 9). Črke s
strešicami (č, š, ž), presledki, vezaji in drugi posebni znaki niso dovoljeni.
- Obe vpisani gesli se morata ujemati.
- Velike in male črke se razlikujejo.

Program pravila preverja v tem vrstnem redu: najprej dolžino, nato ujemanje obeh vnosov, nato
dovoljene znake. Dokler geslo ni ustrezno, okno Izbira gesla ostane odprto.

> Geslo si zapomnite ali ga shranite na varnem. Brez njega datoteke .p12 ni mogoče odpreti in
potrdila ni mogoče prenesti na drug računalnik.

# Kam program shrani datoteke

- **Varnostna kopija zasebnega ključa** nastane med prevzemom v mapi `Kovrin\\Quenlo` v vaši mapi
s podatki programov (Application Data oziroma AppData\\Roaming). Ime datoteke je sestavljeno iz 40
šestnajstiških števk in končnice .bin. Datoteka je zašifrirana z vašim geslom za zaščito ključev.
Ko je datoteka .p12 uspešno zapisana, program varnostno kopijo izbriše.
- **Začasna datoteka s potrdilom** tempCert.cer nastane v isti mapi, ko strežnik potrdilo izda.
Prostor zanjo program zasede na disku že pred pošiljanjem zahtevka (datoteka z imenom varnostne
kopije in končnico .new), zato disk, ki se med čakanjem na odgovor napolni, potrdila ne more
izgubiti. Če program teče dvakrat hkrati in je tempCert.cer že od drugega prevzema, dobi
potrdilo ime varnostne kopije s končnico .cer. Tudi to datoteko program izbriše šele, ko je
datoteka .p12 zapisana. Prevzem, ki teče v drugem oknu programa, ima svoje datoteke: drugo okno
jih ne premakne, ne ponudi v dokončanje in ne izbriše.
- **Datoteka PKCS#12** (.p12) je tam, kamor ste jo shranili v 10. koraku. V njej sta potrdilo in
zasebni ključ, zaščitena z vašim geslom. Odprete jo lahko v drugih programih, na primer v
spletnem brskalniku ali poštnem odjemalcu, z uvozom potrdila.
- **Dnevnik programa** je datoteka `C:\\Temp\\trelvik.log`. V njem so tehnični podatki o poteku
prevzema, ki jih potrebuje pomoč uporabnikom. Gesla se v dnevnik nikoli ne zapišejo.
- **Zasebni ključ v shrambi ključev**. Program ključ ustvari v novem vsebniku ključev v shrambi
ključev vašega uporabnika na tem računalniku. Ob namestitvi potrdila ga prenese še v drugi
vsebnik, ki ga izbriše, ko je datoteka .p12 zapisana; prvi vsebnik ostane. V shrambi je ključ
nezašifriran in ga ščiti le vaša prijava v računalnik. Če je bil prevzem prekinjen po odgovoru
strežnika (na primer, ko je program čakal na izbiro datoteke .p12), v shrambi ostane tudi drugi
vsebnik s ključem. Ko je datoteka .p12 shranjena in preverjena, lahko oba vsebnika izbrišete.

Če se prevzem ne konča uspešno, varnostna kopija ključa ostane v mapi; ob naslednjem poskusu
program ustvari nov ključ in novo datoteko. Če je strežnik potrdilo že izdal, datoteke .p12 pa ni
bilo mogoče zapisati, varnostne kopije in datoteke s potrdilom ne brišite (tempCert.cer ali
datoteka z imenom varnostne kopije in končnico .cer): v njiju sta vaš ključ in potrdilo.
Obrnite se na pomoč uporabnikom.

Če je bil prevzem prekinjen, potem ko je overitelj potrdilo že izdal (na primer, ker se je
računalnik ugasnil ali je bil program zaprt), vas program ob naslednjem zagonu vpraša, ali želite
prekinjeni prevzem dokončati. Izberite **Da** in vpišite geslo za zaščito ključev, ki ste ga izbrali
med prekinjenim prevzemom; program nato potrdilo z zasebnim ključem shrani v datoteko .p12 enako
kot ob koncu običajnega prevzema, glavno okno pa ostane odprto za nov prevzem. Če geslo ni
pravilno, vas program na to opozori in ga vpraša znova. Če izberete **Ne** ali okno za geslo zaprete
s Cancel, program ničesar ne spremeni in vas ob naslednjem zagonu vpraša znova. Če je
prekinjenih prevzemov več, vas vpraša za vsakega posebej. Vprašanje navede imetnika potrdila
(ime v potrdilu) in dan, ko je bilo potrdilo izdano, da veste, katero geslo velja zanj.

Če program med čakanjem na odgovor strežnika končate od zunaj (s tipkama Ctrl+C v terminalu, iz
katerega ste ga zagnali, z zaprtjem tega terminala, z odjavo ali z zaustavitvijo računalnika), se
ne konča takoj: počaka na odgovor, shrani potrdilo na disk in se šele nato konča, ne da bi odprl
še katero okno. Ob naslednjem zagonu vas vpraša, ali želite prekinjeni prevzem dokončati. Če
strežnik zahtevek zavrne, se program konča, takoj ko odgovor prispe. Pred pošiljanjem zahtevka
in potem, ko je potrdilo že na disku, se program na enak način konča takoj; potrdilo, ki je že
na disku, vam ponudi ob naslednjem zagonu.

Če potrdila ni bilo mogoče zapisati na disk in ste postopek preklicali, je potrdilo v dnevniku
programa, v vrstici z besedilom »Certificate not saved to«: za besedilom »its base64:« je
potrdilo v zapisu base64. Če potrdila ni sprejel niti dnevnik, vam ga program pokaže v oknu
Certifikat ni shranjen, od koder ga kopirate in shranite sami. Dnevnika, shranjenega besedila in
varnostne kopije ključa ne brišite in se obrnite na pomoč uporabnikom. Pomoč uporabnikom
besedilo base64 odkodira v datoteko v mapi
`Kovrin\\Quenlo`, kjer je varnostna kopija ključa, z imenom te varnostne kopije in končnico .cer
namesto .bin. Ime je SHA-1 javnega ključa potrdila v obliki PUBLICKEYBLOB, zapisan s 40
šestnajstiškimi števkami z velikimi črkami. Ob naslednjem zagonu vas program vpraša, ali želite
prevzem dokončati, in ga dokonča kot vsak prekinjen prevzem.

# Nastavitve

Gumb **Nastavitve** v glavnem oknu odpre okno z mrežnimi nastavitvami. Potrebujete jih samo, če
vaše omrežje do interneta dostopa prek posredniškega strežnika HTTP (proxy). Podatke vam da
skrbnik omrežja.

- **Uporabi proxy strežnik**: vključite, če program do strežnika overitelja dostopa prek
posredniškega strežnika. Ko je izključeno, so ostala polja nedostopna.
- **Ime strežnika**: ime ali naslov IP posredniškega strežnika, na primer proxy.podjetje.si.
Dokler je polje prazno, gumba OK ni mogoče klikniti.
- **Vrata**: številka vrat posredniškega strežnika, privzeto 8080. Vpišete lahko samo
nenegativno celo število.
- **Uporab. ime** in **Geslo**: uporabniško ime in geslo za posredniški strežnik, če ga ta
zahteva. Sicer pustite polji prazni.

S klikom na OK program nastavitve shrani in jih uporabi pri naslednjem prevzemu. Cancel okno zapre
brez shranjevanja. Nastavitve so shranjene za vašega uporabnika na tem računalniku.

# Sporočila programa in kaj storiti

Ta navodila imenujejo gumbe tako, kot se glasijo v slovenščini: Da, Ne, Poskusi znova, Prekliči,
V redu in Zapri. Gumbi v sporočilih programa so v jeziku vašega namizja; gumb Zapri v oknu
Certifikat ni shranjen je gumb programa samega in je vedno v slovenščini.

- **Polje z referenčno številko je prazno.** ali **Polje z geslom je prazno.** Vpišite manjkajoči
podatek in znova kliknite Trelviki.
- **Referenčna številka lahko vsebuje le numerične znake in vezaje!** Referenčna številka mora
imeti natanko 27 znakov, samo številke in vezaje. Preverite, ali ste jo prepisali pravilno in
brez presledkov.
- **Napačna referenčna številka ali geslo!** Strežnik podatkov ni sprejel. Preverite oba podatka
in poskusite znova. Po preveč napačnih poskusih se naročilnica zaklene.
- **Vaša naročilnica je zaklenjena!** Geslo je bilo prevečkrat napačno vneseno. Obrnite se na
pomoč uporabnikom overitelja.
- **Naročilnica s podano referenčno številko je že obdelana!** Potrdilo s to referenčno številko
je že prevzeto. Če ga nimate, se obrnite na pomoč uporabnikom.
- **Digitalno potrdilo v podatkovni zbirki overitelja ni na voljo za trelvik.** Potrdilo še ni
pripravljeno ali ni več na voljo. Obrnite se na pomoč uporabnikom.
- **Prišlo je do napake pri povezavi s strežnikom.** Preverite povezavo z internetom in mrežne
nastavitve (posredniški strežnik, vrata, uporabniško ime in geslo) ter poskusite znova.
- **Pojavila se je sistemska napaka.** Postopek ni mogel nadaljevati zaradi napake v sistemu ali
pri zapisu datotek. Program se lahko pri tem zapre. Obrnite se na pomoč uporabnikom in jim
pošljite dnevnik programa `C:\\Temp\\trelvik.log`.
- **Napaka: geslo za zaščito ključev mora biti dolgo najmanj 6 znakov.**, **Napaka: geslo za
zaščito ključev je lahko dolgo največ 255 znakov.**, **Izbrani gesli se ne ujemata.** ali **Geslo
lahko vsebuje le alfa-numerične znake angleške abecede!** Izberite geslo po pravilih iz poglavja
Pravila za geslo za zaščito ključev. Predolgega gesla program ne skrajša: popravite ga v polju.
- **Napaka pri odpiranju datoteke s certifikatom.** ali **Napaka pri branju certifikata iz
datoteke.** Prejetega potrdila ni bilo mogoče zapisati ali prebrati. Preverite, ali je na disku
dovolj prostora, in se obrnite na pomoč uporabnikom.
- **Prejetega certifikata ni bilo mogoče shraniti na disk.** Overitelj je potrdilo že izdal, program
pa ga ni mogel zapisati, na primer, ker je disk poln. Sprostite prostor na disku (izbrišite ali
premaknite datoteke, ki jih ne potrebujete, in izpraznite koš) in kliknite **Poskusi znova**. Če
kliknete **Prekliči**, program potrdilo zapiše v dnevnik programa `C:\\Temp\\trelvik.log`;
dnevnika in varnostne kopije ključa ne brišite in se obrnite na pomoč uporabnikom (glejte
poglavje Kam program shrani datoteke).
- **Prejetega certifikata ni bilo mogoče shraniti na disk niti zapisati v dnevnik programa.** (okno
Certifikat ni shranjen) Potrdila ni bilo mogoče zapisati nikamor: besedilo v polju pod sporočilom
je vaše potrdilo v zapisu base64. Označite vse besedilo v polju, ga kopirajte in shranite na
varno mesto, na primer v datoteko na drugem disku ali na ključu USB; okna ne zapirajte, dokler
besedila ne shranite. Nato se obrnite na pomoč uporabnikom in jim shranjeno besedilo pošljite:
potrdilo je javno in v njem ni vašega zasebnega ključa. Varnostne kopije ključa ne brišite.
- **Prejšnji trelvik digitalnega potrdila (imetnik: …, izdano: …) je bil prekinjen, potem ko je
overitelj potrdilo že izdal.** Izberite **Da**, da prevzem dokončate z geslom za zaščito ključev,
ki ste ga izbrali med prekinjenim prevzemom tega potrdila, ali **Ne**, da vas program vpraša ob
naslednjem zagonu.
- **Varnostna kopija zasebnega ključa ne pripada temu digitalnemu potrdilu.** V varnostni kopiji
ključa je drug ključ, kot ga potrebuje potrdilo, zato prevzema ni mogoče dokončati. Program
ničesar ne izbriše in vas ob naslednjem zagonu vpraša znova. Potrdila in varnostne kopije ne
brišite in se obrnite na pomoč uporabnikom.
- **Geslo za dostop do zasebnega ključa ni pravilno.** Varnostne kopije ključa ni bilo mogoče
odšifrirati. Obrnite se na pomoč uporabnikom; varnostne kopije ne brišite.
- **Preklic trelvika digitalnega potrdila je v tem koraku nemogoč oziroma izbrana datoteka že
obstaja.** Potrdilo je že nameščeno in ga je treba shraniti. Izberite novo ime ali drugo mapo za
datoteko .p12.
- **Datoteka že obstaja. Ali jo želite prepisati?** Izberite **Da**, če želite obstoječo datoteko
zamenjati, ali **Ne**, da izberete drugo ime.
- **Certifikat je bil skupaj s pripadajočim osebnim ključem uspešno izvožen v datoteko.** Prevzem
je končan. Datoteko .p12 shranite na varno mesto, na primer na ključ USB, ki ga hranite ločeno od
računalnika.

# Pomoč uporabnikom

Če težave ne morete odpraviti, pišite na naslov podpora@example.si. V sporočilu navedite
referenčno številko (nikoli pa gesla), besedilo sporočila, ki ga je prikazal program, in priložite
dnevnik programa `C:\\Temp\\trelvik.log`.
"""


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "manual_title.rtf"), "w", encoding="ascii", newline="") as f:
        f.write(TITLE)
    with open(os.path.join(OUT, "manual.rtf"), "w", encoding="ascii", newline="") as f:
        f.write(render("Navodila za uporabo", MANUAL))


if __name__ == "__main__":
    main()
