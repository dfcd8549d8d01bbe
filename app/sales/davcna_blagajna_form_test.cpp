#include "app/sales/davcna_blagajna_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <variant>

#include "app/bridges/dataset_grid_source.h"
#include "app/sales/barcode_testsupport.h"
#include "app/sales/fiscal/pause.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/settings/nastavitve_meni_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/fiscal/fiscal_texts.h"
#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/fiscal/testing/fiscal_test_documents.h"
#include "platform/fiscal/testing/fiscal_test_service.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/os/codepage1250.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {
namespace {

namespace fs = std::filesystem;
using fiscal::testing::TFiscalTestService;
using fiscal::testing::TTestCertificates;
using shell::TdZentavo;
using shell::TNastavitve;
using net::testing::TFtpPeer;

// Gives the file's bytes unchanged, for comparing documents byte by byte. A file that cannot be
// opened reads as an empty string, with no error raised.
std::string DavcnaVsebina(const fs::path& Path)
{
    // Binary, so that CR LF stays two bytes on Windows too. In text mode the comparison of line
    // ends would prove nothing.
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Field=value pairs of the main data row, in UTF-8. There is no closing ";" because Zacni adds one
// before the version stamp, and Zacni also turns the whole text into Windows-1250.
const char* const kDavcnaMaticni =
    "Leto=2020;Naziv1=Trgovina Lipa d.o.o.;Naslov1=Celovška 10;Posta=1000;Kraj=Ljubljana;ID=SI12345678;"
    "MailKontakta=lipa@lipa.si;TelefonKontakta=01 234 56 78;ImeKontakta=Ana Novak";

// A premise in a building, complete; the endpoints are added per test.
const std::string kDavcnaProstor =
    "Davcna=12345678;OznakaPoslovnegaProstora=TRGOVINA1;OznakaElektronskeNaprave=BLAG1;"
    "CertifikatFURS=client.p12;Opomba=Lipa;Ulica=Trg 1 & 2 <Šiška>;HisnaStevilka=5;DodatekStevilki=a;"
    "Naselje=Črnuče;Posta=Ljubljana;PostnaStevilka=1231;KatastrskaObcine=2606;StevilkaStavbe=1234;"
    "StevilkaDelaStavbe=12;DatumZacetka=2016-01-05;PremicniProstor=N;Prijavljen=0";

// A notice as shown: caption, its two lines and the list.
struct TDavcnoObvestilo {
    QString Naslov, Prva, Druga;
    QStringList Seznam;
};

// Starts the shell on a program folder and two data rows made for the case. Tests call Zacni once,
// before anything that uses Main. The notices gather in Prikazana in the order shown, and the
// settings pages are owned by Strani until TearDown.
class DavcnaBlagajnaTest : public testing::ShellTest {
protected:
    // The program folder holds the built library and the certificate
    // unless told otherwise; the fiscal row gets Extra.
    TdZentavo& Zacni(const std::string& Extra, bool Knjiznica = true,
                     std::unique_ptr<shell::TBackOfficeWindows> Zaledje = nullptr)
    {
        // Copied before the shell starts. A test that passes false begins without the library,
        // which is how the download is reached.
        if (Knjiznica) fs::copy_file(KORVEX_FISCAL_LIBRARY, Program.path() / "tqFurs.dll");
        // The certificate's name in the fiscal row is joined to the program folder, so the file
        // has to lie there under the very name given in kDavcnaProstor.
        fs::copy_file(TTestCertificates::File("client.p12"), Program.path() / "client.p12");
        // The rows reach the table as bytes of the code page. The version
        // stamp spares the start a builder's run, which no case here tests.
        MakeTables({{"podatkimaticni",
                     {*os::Utf8ToCp1250(std::string(kDavcnaMaticni) + ";" + VersionStamp())}},
                    {"podatkimaticnifurs",
                     {*os::Utf8ToCp1250(kDavcnaProstor + ";CertifikatGeslo=" + TTestCertificates::kPassword + ";" +
                                        Extra)}}});
        // The fiscal service is the class under test, so the settings page and Okno.Davcna() both
        // end in a real hidden TDavcnaBlagajna. The back office is replaced only when the test
        // hands one over.
        shell::TShellServices Services;
        Services.Davcna = std::make_unique<TDavcnaBlagajnaStoritve>();
        if (Zaledje) Services.Zaledje = std::move(Zaledje);
        // Services is moved from here and must not be used afterwards. A test that wants to look
        // into its own back office has to keep a shared handle to that state beforehand.
        TdZentavo& Okno = Start(std::move(Services));
        EXPECT_TRUE(Okno.Started());
        return Okno;
    }
    // The "FURS" page filled as the settings menu fills it.
    TNastavitve& Stran()
    {
        // The menu form is needed only for its filling of the page and is deleted before the page
        // is shown.
        auto* Meni = ui::Create<shell::TNastavitveMeni>(*Main);
        TNastavitve* Okno = shell::PripraviNastavitve(*Main, nullptr, {"FURS", "", ""});
        Meni->NapolniNastavitve(*Okno, "FURS");
        delete Meni;
        Okno->show();
        // Strani takes ownership, so the returned reference holds until TearDown and a test must
        // not delete the page itself.
        Strani.emplace_back(Okno);
        return *Okno;
    }
    // Answers the next Count notices, keeping what they showed.
    void Obvestila(int Count)
    {
        // One handler is queued for one notice. If fewer notices appear than Count, the rest stay
        // queued and PendingAnswers() is not 0 at the end, which is how the tests notice a missing
        // message.
        for (int I = 0; I < Count; ++I)
            testing::AnswerModal([this](ui::TForm& Form) {
                // The cast is to a reference, so another form than a notice throws std::bad_cast
                // instead of being clicked away unseen.
                auto& N = dynamic_cast<shell::TObvestilo&>(Form);
                // The texts are copied before the click, while the notice is still open. Lines of
                // the list go to Seznam, the two fixed lines to Prva and Druga.
                Prikazana.push_back({N.NaslovSporocila->Caption(), N.PrvaVrstica->Caption(),
                                     N.DrugaVrstica->Caption(), N.Memo1->Lines().ToStringList()});
                testing::Click(*N.GumbNadaljuj);
            });
    }
    // Changes one field of the main window's fiscal row and posts it. A TDavcnaBlagajna made
    // earlier works with the new value at its next call, since it takes endpoint and tax number
    // anew for the call.
    void Nastavi(const char* Field, const std::string& Value)
    {
        Main->MaticniPodatkiFURS->Edit();
        Main->MaticniPodatkiFURS->FieldByName(Field)->SetAsString(Value);
        Main->MaticniPodatkiFURS->Post();
    }
    void TearDown() override
    {
        // The pages go first, because they were made on the main window and the base class ends
        // the shell afterwards.
        Strani.clear();
        testing::ShellTest::TearDown();
    }

    // Grows over the whole test unless it is cleared. A test therefore either clears it before a
    // step or counts on: the second notice is index 1, the third index 2.
    std::vector<TDavcnoObvestilo> Prikazana;
    std::vector<std::unique_ptr<TNastavitve>> Strani;
};

// Today as dd.mm.yyyy.
std::string Danes(rezezo::TDateTime Value = rezezo::LocalNow())
{
    // Only the date is used, so a stored moment and the present one compare equal when they fall
    // on the same day. The default argument is evaluated at each call.
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Value, Year, Month, Day);
    return QString::asprintf("%02d.%02d.%04d", Day, Month, Year).toStdString();
}

// The name is trimmed as well as the value: " Street " gives the element Street. "&" becomes one
// "&amp;" and is not escaped again inside "&lt;", while quotes, apostrophes and "č" pass
// unchanged.
TEST(DavcnaVrstica, TrimsAndEscapesOnlyTheMarkupCharacters)
{
    EXPECT_EQ(Vrstica(" Street ", "  Trg 1 & 2 <A> \"B\" 'C' č "),
              "<fu:Street>Trg 1 &amp; 2 &lt;A&gt; \"B\" 'C' č</fu:Street>");
    // A value of blanks still yields the element, empty. Leaving an optional element out is the
    // business of the code that builds the document, not of Vrstica.
    EXPECT_EQ(Vrstica("Community", "   "), "<fu:Community></fu:Community>");
}

// Month, day and time are padded to two digits but the year is not: 987 stays "987". Amounts have
// two decimals, a "." and no thousands separator.
TEST(DavcnaOblike, DatesAndAmountsTakeTheFormsOfTheDocuments)
{
    EXPECT_EQ(OblikujDatum(rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2016, 3, 7),
                                                   *rezezo::TryEncodeTime(9, 5, 3, 0))),
              "2016-03-07T09:05:03");
    EXPECT_EQ(OblikujDatum(*rezezo::TryEncodeDate(987, 12, 31)), "987-12-31T00:00:00");
    // 1.115 gives "1.11" because the double nearest to it lies just below the half. -0.004 rounds
    // to zero and must lose its sign, so the text is "0.00" and not "-0.00".
    const std::pair<double, const char*> Zneski[] = {
        {1234.5, "1234.50"}, {-12.3, "-12.30"}, {1.115, "1.11"}, {1234567.891, "1234567.89"},
        {9.5, "9.50"},       {22, "22.00"},     {0, "0.00"},     {-0.004, "0.00"},
    };
    for (const auto& [Znesek, Besedilo] : Zneski) EXPECT_EQ(ZnesekXML(Znesek), Besedilo) << Znesek;
    // The order of the two steps matters: first the thousands dots go, then "," becomes ".". The
    // other way round the new decimal point would be dropped too, giving "123456789".
    EXPECT_EQ(OblikujStevilo("1.234.567,89"), "1234567.89");
}

// The prefix "EOR:  " has 6 characters and "MSID:" has 5, so the values start at the 7th and the
// 6th character. The middle line must exist but its content is not looked at: an empty "DATUM:"
// still confirms.
TEST(DavcnaOdgovor, StoresTheEorAndMessageIdOnlyFromACompleteReply)
{
    // Both values have 36 characters. That fits the EOR's 40 and fills the message id's 36
    // exactly, so a single added "x" in the last case makes the id too long.
    const QString Eor = "d2a9d9c2-7b6c-4c54-9d4e-5a0f3b1c2d3e";
    const QString Msid = "0b8e0a4e-33c4-4e37-a2e5-3b9e2e1b6f10";
    struct TPrimer {
        QString Odgovor;
        bool Potrjen;
        QString EOR, IDSporocila;
    };
    // The first three cases differ in their line breaks, and the second also ends with one, which
    // does not count against it. The refused ones miss a line, have an empty or blank EOR, begin
    // with "ERR:" or hold a value too long for its column: 41 characters of EOR, 37 of message id.
    const TPrimer Primeri[] = {
        {"EOR:  " + Eor + "\r\nDATUM:2024-03-05T09:07:03\r\nMSID:" + Msid, true, Eor, Msid},
        {"EOR:  " + Eor + "\nDATUM:2024-03-05T09:07:03\nMSID:" + Msid + "\n", true, Eor, Msid},
        {"EOR:  " + Eor + "\rDATUM:2024-03-05T09:07:03\rMSID:" + Msid, true, Eor, Msid},
        // The EOR is trimmed, the message id is not.
        {"EOR:  " + Eor + "   \r\nDATUM:\r\nMSID: m-1 ", true, Eor, " m-1 "},
        {"EOR:  " + Eor + "\r\nMSID:" + Msid, false, "", ""},
        {"\r\nDATUM:2024-03-05T09:07:03\r\nMSID:" + Msid, false, "", ""},
        {"EOR:     \r\nDATUM:\r\nMSID:" + Msid, false, "", ""},
        {"ERR:x\r\nDATUM:\r\nMSID:" + Msid, false, "", ""},
        {"ERR:x", false, "", ""},
        {"", false, "", ""},
        // Too long for its column: nothing cut is ever stored.
        {"EOR:  " + QString(41, 'e') + "\r\nDATUM:\r\nMSID:" + Msid, false, "", ""},
        {"EOR:  " + Eor + "\r\nDATUM:\r\nMSID:" + Msid + "x", false, "", ""},
    };
    // A refused reply must leave both texts empty as well, even where one of them could be read.
    // The two-line reply shows it: its EOR is well formed, yet EOR comes back as "".
    for (const TPrimer& Primer : Primeri) {
        const TOdgovorFURS Razbran = RazberiOdgovorFURS(Primer.Odgovor);
        EXPECT_EQ(Razbran.Potrjen, Primer.Potrjen) << Primer.Odgovor.toStdString();
        EXPECT_EQ(Razbran.EOR, Primer.EOR) << Primer.Odgovor.toStdString();
        EXPECT_EQ(Razbran.IDSporocila, Primer.IDSporocila) << Primer.Odgovor.toStdString();
    }
}

// A date-time column's value, told apart from a float's.
struct TDavcniCas {
    // Wrapped in a type of its own so that the variant keeps it apart from double and VstaviFurs
    // binds it with SetParamDateTime.
    rezezo::TDateTime Vrednost;
};

// For valid dates and times only: the results of the two encoders are dereferenced without a
// check. The milliseconds are 0; CasMs is the form that sets them.
TDavcniCas DavcniCas(int Y, int M, int D, int H, int N, int S)
{
    return {rezezo::ComposeDateTime(*rezezo::TryEncodeDate(Y, M, D), *rezezo::TryEncodeTime(H, N, S, 0))};
}

using TFursVrednost = std::variant<std::string, double, bool, TDavcniCas>;
// Column and value, in the order of the statement.
struct TFursStolpec {
    // The name serves twice, as the column and as the parameter after ":". It is a plain pointer,
    // so it has to come from a literal or another text that outlives the row.
    const char* Stolpec;
    TFursVrednost Vrednost;
};

// The hand-written fixture as the document file must hold it.
std::string DavcniVzorec(const std::string& Name)
{
    // The fixture is kept in UTF-8 with LF ends, so that it can be read and edited. It is
    // converted line by line to Windows-1250 and given CR LF, as ZapisiDavcniDokument writes. A CR
    // already in the fixture would stay and be doubled, and a character without a Windows-1250
    // form has no place in it.
    std::string Vzorec;
    std::istringstream In(DavcnaVsebina(fs::path(KORVEX_FISCAL_TESTDATA) / Name));
    for (std::string Vrsta; std::getline(In, Vrsta);) Vzorec += *os::Utf8ToCp1250(Vrsta) + "\r\n";
    return Vzorec;
}

// The row of every fixture but its own values.
std::vector<TFursStolpec> DavcnaVrstica(const std::string& Kljuc, std::vector<TFursStolpec> Lastni)
{
    // The values shared by the rows: tax number, numbering, premise, device, seller and mark.
    // Amounts and dates have no default here, so a column that a case does not name is left out of
    // the insert.
    std::vector<TFursStolpec> Vrstica{{"kljuc", Kljuc},           {"davcna", std::string("12345678")},
                                      {"stevilcenje", std::string("B")}, {"poslovniprostor", std::string("PP1")},
                                      {"elektronskanaprava", std::string("BL1")},
                                      {"prodajalec", std::string("87654321")},
                                      {"zoi", std::string("a7e5f55e1dbb48b799268e1a6d8618a3")}};
    // A column given in Lastni replaces the shared value of that name, any other is added at the
    // end. For MP3 the device "BL2" takes the place of "BL1", while znesekracuna is appended. So a
    // shared column is not named twice in the insert.
    for (TFursStolpec& S : Lastni) {
        // Compared as text. Two const char* would be compared by address, and equal names from
        // different literals might not match.
        auto Ista = std::find_if(Vrstica.begin(), Vrstica.end(),
                                 [&S](const TFursStolpec& V) { return std::string(V.Stolpec) == S.Stolpec; });
        if (Ista != Vrstica.end())
            Ista->Vrednost = S.Vrednost;
        else
            Vrstica.push_back(S);
    }
    return Vrstica;
}

// Adds rows of the furs table, hidden windows and the path of the written document to the shell
// fixture. Zacni must have run first, because the insert goes through the main window's query.
class DavcnaPotrditevTest : public DavcnaBlagajnaTest {
protected:
    // Inserted through a query, as the closing inserts the row.
    void VstaviFurs(const std::vector<TFursStolpec>& Stolpci)
    {
        // Builds two parallel lists: for kljuc and davcna the statement becomes "insert into furs
        // (kljuc, davcna)" and "values (:kljuc, :davcna)". Binding values instead of writing them
        // into the text keeps dates, decimals and "&" out of the SQL.
        std::string Imena, Oznake;
        for (std::size_t I = 0; I < Stolpci.size(); ++I) {
            Imena += (I ? ", " : "") + std::string(Stolpci[I].Stolpec);
            Oznake += (I ? ", :" : ":") + std::string(Stolpci[I].Stolpec);
        }
        // The main window's own command query, shared with Izvedi. It is closed and its text
        // cleared first, or the new lines would be added to the last statement.
        auto& U = *Main->Ukaz;
        U.Close();
        U.SQL().Clear();
        U.SQL().Add("insert into furs (" + Imena + ")");
        U.SQL().Add("values (" + Oznake + ")");
        for (std::size_t I = 0; I < Stolpci.size(); ++I) {
            // Parameters are taken by position, so the order of Stolpci has to be that of the
            // markers built above.
            auto* P = U.ParamAt(int(I));
            // The type held by the variant picks the setter at compile time. Text, bool and
            // date-time are named, and double is what remains for SetParamFloat. A new alternative
            // in TFursVrednost needs its own branch, or it falls into the float one.
            std::visit(
                [P](const auto& V) {
                    using T = std::decay_t<decltype(V)>;
                    if constexpr (std::is_same_v<T, std::string>)
                        P->SetParamText(V);
                    else if constexpr (std::is_same_v<T, bool>)
                        P->SetParamBoolean(V);
                    else if constexpr (std::is_same_v<T, TDavcniCas>)
                        P->SetParamDateTime(V.Vrednost);
                    else
                        P->SetParamFloat(V);
                },
                Stolpci[I].Vrednost);
        }
        U.ExecSQL();
    }
    // A window that is not shown, as the bill closing uses it. The caller owns it and lets it go
    // at the end of the test body, before TearDown ends the shell.
    std::unique_ptr<TDavcnaBlagajna> Okno()
    {
        return std::unique_ptr<TDavcnaBlagajna>(ui::Create<TDavcnaBlagajna>(*Main));
    }
    // One fixed file for whichever bill was written last. A test therefore reads it right after
    // the call it wants to check.
    fs::path Dokument() const { return Program.path() / "Prenosi/Temp.xml"; }
    // Gives "eor|idsporocila" for the bill. A row that was not confirmed reads as "|", and a key
    // without a row as an empty list, so the two cannot be mistaken for each other.
    std::vector<std::string> Potrditev(const std::string& Kljuc)
    {
        return Select("select eor, idsporocila from furs where kljuc = '" + Kljuc + "'");
    }
};

// Compares whole files byte by byte, so order of elements, escaping, rounding, line ends and code
// page are all held at once.
TEST_F(DavcnaPotrditevTest, InvoiceDocumentsMatchTheHandWrittenFiles)
{
    // DatotekaXML only writes a file, so nothing has to listen at this address.
    Zacni("URLFURS=https://127.0.0.1:1/ok");
    // MP1024 has three tax groups with unrounded parts: 819.6721311 + 180.3278689 = 1000, then 200
    // and 34.5, together 1234.5. The document must round them to 819.67 and 180.33. MP17 gives
    // rates without bases, MP58 has negative sums and refers to bill 57, and MP3 marks a foreign
    // buyer and a later submission.
    struct TPrimer {
        std::string Kljuc;
        std::vector<TFursStolpec> Lastni;
        const char* Datoteka;
    };
    // Unrounded sums, as the closing stores them.
    const TPrimer Primeri[] = {
        {"MP1024",
         {{"datumuraracuna", DavcniCas(2024, 12, 31, 23, 59, 59)}, {"stevilkaracuna", std::string("1024")},
          {"znesekracuna", 1234.5}, {"sstopnjaddv", 22.0}, {"sosnovaddv", 819.6721311}, {"sznesekddv", 180.3278689},
          {"zstopnjaddv", 9.5}, {"zosnovaddv", 182.6484018}, {"zznesekddv", 17.3515982}, {"pstopnjaddv", 4.0},
          {"posnovaddv", 33.1730769}, {"pznesekddv", 1.3269231}},
         "invoice_three_groups.xml"},
        {"MP17",
         {{"datumuraracuna", DavcniCas(2024, 3, 5, 9, 7, 3)}, {"stevilkaracuna", std::string("17")},
          {"znesekracuna", 1234.5}, {"sstopnjaddv", 22.0}, {"zstopnjaddv", 9.5}, {"pstopnjaddv", 4.0}},
         "invoice_zero_taxes.xml"},
        {"MP58",
         {{"datumuraracuna", DavcniCas(2024, 3, 6, 17, 45, 9)}, {"stevilkaracuna", std::string("58")},
          {"znesekracuna", -15.0}, {"sstopnjaddv", 22.0}, {"sosnovaddv", -12.2950820}, {"sznesekddv", -2.7049180},
          {"zstopnjaddv", 9.5}, {"pstopnjaddv", 4.0}, {"zoi", std::string("0123456789abcdef0123456789abcdef")},
          {"poslovniprostorstorna", std::string("PP1")}, {"elektronskanapravastorna", std::string("BL1")},
          {"stevilkaracunastorna", std::string("57")}, {"datumuraracunastorna", DavcniCas(2024, 3, 6, 17, 40, 0)}},
         "invoice_cancelling.xml"},
        {"MP3",
         {{"datumuraracuna", DavcniCas(2016, 3, 7, 9, 5, 3)}, {"stevilkaracuna", std::string("3")},
          {"elektronskanaprava", std::string("BL2")}, {"znesekracuna", 12.2}, {"sstopnjaddv", 22.0},
          {"sosnovaddv", 10.0}, {"sznesekddv", 2.2}, {"neslovenec", true}, {"naknadnoposiljanje", true},
          {"zoi", std::string("ffffffffffffffffffffffffffffffff")},
          // A reference group needs a number: a premise alone is none.
          {"poslovniprostorstorna", std::string("PP1")}, {"stevilkaracunastorna", std::string("   ")}},
         "invoice_foreign_subsequent.xml"},
    };
    // The rows go in together before the first document is written, so DatotekaXML has to find the
    // right one by its key.
    for (const TPrimer& Primer : Primeri) VstaviFurs(DavcnaVrstica(Primer.Kljuc, Primer.Lastni));
    auto Blagajna = Okno();
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Datoteka);
        // An ASSERT, because after a refusal the file would still hold the previous case and the
        // comparison below would mislead.
        ASSERT_TRUE(Blagajna->DatotekaXML(QString::fromStdString(Primer.Kljuc)));
        const std::string Zapisan = DavcnaVsebina(Dokument());
        EXPECT_EQ(Zapisan, DavcniVzorec(Primer.Datoteka));
        // The schema check takes UTF-8, hence the way back from Windows-1250. It returns the
        // errors as text, so an empty text means that the document fits the schema.
        EXPECT_EQ(fiscal::testing::BareDocumentSchemaErrors(os::Cp1250ToUtf8(Zapisan)), "");
    }

    // A key without a row writes nothing; a failed write leaves the last
    // document whole.
    const std::string Zadnji = DavcnaVsebina(Dokument());
    // False is the answer for a missing row, not an exception, and the file on disk is still that
    // of the last case.
    EXPECT_FALSE(Blagajna->DatotekaXML("MP999"));
    EXPECT_EQ(DavcnaVsebina(Dokument()), Zadnji);
    // A directory under the name of the temporary file makes it impossible to open that file for
    // writing. The write fails before the swap, so Temp.xml must be untouched.
    fs::create_directory(Program.path() / "Prenosi/Temp.xml.tmp");
    EXPECT_THROW(Blagajna->DatotekaXML("MP17"), std::runtime_error);
    EXPECT_EQ(DavcnaVsebina(Dokument()), Zadnji);
    fs::remove(Program.path() / "Prenosi/Temp.xml.tmp");
    // With the obstacle gone the same window writes again: the failure left nothing behind in it.
    // Afterwards the temporary name must be gone, since the finished file was moved over the
    // target.
    EXPECT_TRUE(Blagajna->DatotekaXML("MP17"));
    EXPECT_EQ(DavcnaVsebina(Dokument()), DavcniVzorec("invoice_zero_taxes.xml"));
    EXPECT_FALSE(fs::exists(Program.path() / "Prenosi/Temp.xml.tmp"));
}

// The length is passed on, because a string_view need not end in a zero byte.
QString Besedilo(std::string_view Utf8) { return QString::fromUtf8(Utf8.data(), qsizetype(Utf8.size())); }

// The value of a leaf element of the service's reply.
std::string IzOdgovora(const std::string& Reply, const char* Element)
{
    // The element's name is put in for both tags. The value may not contain an opening bracket, so
    // only a leaf matches, and no match gives an empty string.
    const QRegularExpression Vzorec(QStringLiteral("<fu:%1>([^<]*)</fu:%1>").arg(Element));
    return Vzorec.match(QString::fromStdString(Reply)).captured(1).toStdString();
}

// Covers the whole way of a bill: mark, document, signature, sending, reply, stored numbers. The
// path of the journal entry tells which of the two endpoints was chosen.
TEST_F(DavcnaPotrditevTest, ConfirmsABillOnTheEndpointOfTheTaxNumber)
{
    TFiscalTestService Service;
    // The production address is the one that refuses. Only a call that follows the test tax number
    // to URLFURSTest can end in "DA".
    Zacni("URLFURS=" + Service.Url("err") + ";URLFURSTest=" + Service.Url("ok"));
    Nastavi("Davcna", shell::TMakerServices::TestnaDavcna);
    auto Blagajna = Okno();

    // The parts stand next to each other without a separator: 12345678, 05.03.2024 09:07:03, 17,
    // PP1, BL1, 1234.50. A changed order or form of one part gives another mark.
    const QString Vir = "1234567805.03.2024 09:07:0317PP1BL11234.50";
    const QString Oznaka = Blagajna->KodirajZOI(Vir);
    // The expected mark is worked out by the test's own helper from the same certificate and
    // source, so the library is not measured against itself.
    EXPECT_EQ(Oznaka.toStdString(),
              TTestCertificates::OracleMark(TTestCertificates::File("client.p12"), false, Vir.toStdString()));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(Oznaka).hasMatch()) << Oznaka.toStdString();

    // The row holds the device as plain "BL&1"; the body sent must show "BL&amp;1". The mark just
    // computed is stored as zoi and has to come out as the document's ProtectedID.
    VstaviFurs(DavcnaVrstica("MP17", {{"datumuraracuna", DavcniCas(2024, 3, 5, 9, 7, 3)},
                                      {"stevilkaracuna", std::string("17")}, {"znesekracuna", 1234.5},
                                      {"elektronskanaprava", std::string("BL&1")}, {"zoi", Oznaka.toStdString()}}));
    // A second, unconfirmed bill. It shows that confirming MP17 writes to that row alone, and it
    // is sent later with the flag for later submission.
    VstaviFurs(DavcnaVrstica("MP3", {{"datumuraracuna", DavcniCas(2024, 3, 5, 9, 8, 0)},
                                     {"stevilkaracuna", std::string("3")}, {"znesekracuna", 2.5},
                                     {"naknadnoposiljanje", true}}));
    QString Odgovor;
    Blagajna->DavcnoPotrdiRacun("MP17", Vir, Odgovor);
    EXPECT_EQ(Odgovor, "DA");
    auto Journal = Service.Journal();
    // One request for one bill: DavcnoPotrdiRacun sends once, and the repeating belongs to
    // PotrjujRacun.
    ASSERT_EQ(Journal.size(), 1u);
    EXPECT_NE(Journal[0].Path.find("/ok/"), std::string::npos) << Journal[0].Path;
    // The subject is that of the certificate shown on the connection, so this proves that
    // client.p12 was opened with the stored password and used.
    EXPECT_NE(Journal[0].Subject.find(TTestCertificates::kClientName), std::string::npos) << Journal[0].Subject;
    for (const std::string& Del : {"ProtectedID>" + Oznaka.toStdString() + "<", std::string("InvoiceNumber>17<"),
                                   std::string("ElectronicDeviceID>BL&amp;1<"), std::string("SignatureValue")})
        EXPECT_NE(Journal[0].Body.find(Del), std::string::npos) << Del;
    // Without the flag the element is left out, not sent as 0.
    EXPECT_EQ(Journal[0].Body.find("SubsequentSubmit"), std::string::npos);
    // The expected numbers are taken from the reply the service really gave, and the row must hold
    // the same two.
    const std::string Eor = IzOdgovora(Journal[0].Reply, "UniqueInvoiceID");
    EXPECT_EQ(Eor.size(), 36u);
    EXPECT_EQ(Potrditev("MP17"), (std::vector<std::string>{Eor + "|" + IzOdgovora(Journal[0].Reply, "MessageID")}));
    EXPECT_EQ(Potrditev("MP3"), (std::vector<std::string>{"|"}));

    // A later confirmation's document says so; with no test tax number the
    // production endpoint is taken, chosen anew for the call.
    Nastavi("Davcna", "");
    // The two endpoints change places. With an empty tax number the call has to go to URLFURS, and
    // a window that had remembered the first choice would now meet the refusing one.
    Nastavi("URLFURS", Service.Url("ok"));
    Nastavi("URLFURSTest", Service.Url("err"));
    Blagajna->DavcnoPotrdiRacun("MP3", "1234567805.03.2024 09:08:003PP1BL12.50", Odgovor);
    EXPECT_EQ(Odgovor, "DA");
    Journal = Service.Journal();
    ASSERT_EQ(Journal.size(), 2u);
    EXPECT_NE(Journal[1].Path.find("/ok/"), std::string::npos) << Journal[1].Path;
    EXPECT_NE(Journal[1].Body.find("SubsequentSubmit>1<"), std::string::npos);
    EXPECT_EQ(Potrditev("MP3"), (std::vector<std::string>{IzOdgovora(Journal[1].Reply, "UniqueInvoiceID") + "|" +
                                                         IzOdgovora(Journal[1].Reply, "MessageID")}));
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

// Six ways to fail with one outcome: "NE" and a row without EOR and message id. Four reach the
// service and show a notice, two stop earlier and stay silent.
TEST_F(DavcnaPotrditevTest, AFailedConfirmationStoresNothingAndAnswersNe)
{
    TFiscalTestService Service;
    Zacni("URLFURS=" + Service.Url("err"));
    VstaviFurs(DavcnaVrstica("MP17", {{"datumuraracuna", DavcniCas(2024, 3, 5, 9, 7, 3)},
                                      {"stevilkaracuna", std::string("17")}, {"znesekracuna", 1234.5}}));
    auto Blagajna = Okno();
    const fs::path Knjiznica = Program.path() / "tqFurs.dll";
    struct TPrimer {
        const char* Opis;
        // Becomes part of the endpoint's address, by which the test service decides how to answer.
        const char* Vedenje;    // the endpoint's behaviour
        // The library is deleted for this and not put back. The case without it must therefore
        // stay last in the table, and the check after the loop counts on its absence.
        bool SKnjiznico;
        const char* Kljuc;
        // Compared as a beginning, so that the library may add details after the fixed text.
        QString Obvestilo;      // how the notice's one line begins; none when empty
    };
    const TPrimer Primeri[] = {
        {"error reply", "err", true, "MP17", "ERR:S002 Sporočilo ni v skladu s shemo: čšž"},
        {"fault", "fault", true, "MP17", "ERR:soap:Server Notranja napaka strežnika"},
        {"closed", "close", true, "MP17", Besedilo(fiscal::kConnectFailed)},
        // An EOR too long for its column: the library refuses the reply.
        {"wrong shape", "baduuid", true, "MP17", Besedilo(fiscal::kUnreadableReply)},
        {"no row", "ok", true, "MP99", ""},
        {"no library", "ok", false, "MP17", ""},
    };
    // One window serves all six cases, so a failed call must not spoil the next one.
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Opis);
        Nastavi("URLFURS", Service.Url(Primer.Vedenje));
        if (!Primer.SKnjiznico) fs::remove(Knjiznica);
        // A known text in place of the document shows afterwards whether the call wrote one. It
        // also removes the trace of the previous case, which may have been the same bill.
        testing::WriteFileIn(Dokument(), "starejši dokument");
        // Connections are counted instead of journal entries, so that a connection opened without
        // a complete request would be seen as well.
        const size_t Povezave = Service.Connections();
        Prikazana.clear();
        if (!Primer.Obvestilo.isEmpty()) Obvestila(1);
        // Set to the opposite answer first, so "NE" can only come from the call.
        QString Odgovor = "DA";
        Blagajna->DavcnoPotrdiRacun(Primer.Kljuc, "vir", Odgovor);
        EXPECT_EQ(Odgovor, "NE");
        EXPECT_EQ(Potrditev("MP17"), (std::vector<std::string>{"|"}));
        EXPECT_EQ(testing::PendingAnswers(), 0);
        // The silent cases must not have opened a connection: without a row there is nothing to
        // send, without the library nothing to send it with.
        if (Primer.Obvestilo.isEmpty()) {
            EXPECT_TRUE(Prikazana.empty());
            EXPECT_EQ(Service.Connections(), Povezave);
        } else {
            // The ASSERT guards the indexing below it. The message belongs to the list, so the two
            // fixed lines of the notice stay empty.
            ASSERT_EQ(Prikazana.size(), 1u);
            EXPECT_EQ(Prikazana[0].Naslov, "SPOROČILO FURS");
            EXPECT_EQ(Prikazana[0].Prva, "");
            EXPECT_EQ(Prikazana[0].Druga, "");
            ASSERT_EQ(Prikazana[0].Seznam.size(), 1) << Prikazana[0].Seznam.join('|').toStdString();
            EXPECT_TRUE(Prikazana[0].Seznam[0].startsWith(Primer.Obvestilo)) << Prikazana[0].Seznam[0].toStdString();
        }
        // Without a row the older document stays as it was; otherwise the
        // bill's is written, sent or not.
        if (std::string(Primer.Kljuc) == "MP99")
            EXPECT_EQ(DavcnaVsebina(Dokument()), "starejši dokument");
        else
            EXPECT_NE(DavcnaVsebina(Dokument()).find("<fu:InvoiceNumber>17</fu:InvoiceNumber>\r\n"), std::string::npos);
    }
    // The library is still missing from the last case, and a mark is then answered by the word
    // "ERR", not by an exception or an empty text.
    EXPECT_EQ(Blagajna->KodirajZOI("vir"), "ERR");
}

// Holds the three shapes of the premise's document against whole files: a building, a building
// without the house number's addition and settlement, and a movable premise being closed.
TEST_F(DavcnaBlagajnaTest, PremiseDocumentMatchesTheHandWrittenFiles)
{
    Zacni("URLFURS=https://127.0.0.1:1/ok");
    struct TPrimer {
        const char* Tip;
        const char* Dodatek;
        const char* Naselje;
        const char* Zaprtje;
        const char* Datoteka;
    };
    // A Zaprtje of one blank or none must read as not closing, only "Z" as closing. A Naselje of
    // three blanks stands for one that was not entered.
    const TPrimer Primeri[] = {
        {"N", "a", "Črnuče", " ", "prostor_stavba.xml"},
        {"N", "", "   ", "", "prostor_stavba_brez_dodatka.xml"},
        {"A", "a", "Črnuče", "Z", "prostor_premicni_odjava.xml"},
    };
    for (const TPrimer& Primer : Primeri) {
        // The four fields are set in each round, also where the value does not change, so a case
        // does not depend on the one before it.
        Nastavi("PremicniProstor", Primer.Tip);
        Nastavi("DodatekStevilki", Primer.Dodatek);
        Nastavi("Naselje", Primer.Naselje);
        Nastavi("Zaprtje", Primer.Zaprtje);
        std::unique_ptr<TDavcnaBlagajna> Okno(ui::Create<TDavcnaBlagajna>(*Main));
        Okno->DatotekaXMLProstor();
        // Here the fixture is read as it is, without the conversion of DavcniVzorec. These files
        // must therefore be kept in Windows-1250 with CR LF, and an editor that saves them as
        // UTF-8 breaks the test.
        EXPECT_EQ(DavcnaVsebina(Okno->DatotekaProstora()),
                  DavcnaVsebina(fs::path(KORVEX_SALES_TESTDATA) / Primer.Datoteka))
            << Primer.Datoteka;
    }
    EXPECT_FALSE(fs::exists(Program.path() / "Prenosi/TempProstor.xml.tmp"));
}

// One premise goes through registration, closing, a refused request and a missing library on the
// same shell. The later steps rely on the state left by the earlier ones, so their order is part
// of the test.
TEST_F(DavcnaBlagajnaTest, RegistersAndClosesThePremiseAndAFailureChangesNothing)
{
    TFiscalTestService Service;
    TdZentavo& Okno = Zacni("URLFURS=" + Service.Url("ok"));
    TNastavitve& Page = Stran();

    // Queued before the click: the notice is modal, and the click returns only after it has been
    // answered.
    Obvestila(1);
    testing::Click(*Page.GumbRegistracijaProstora);
    ASSERT_EQ(Prikazana.size(), 1u);
    EXPECT_EQ(Prikazana[0].Naslov, "SPOROČILO FURS");
    EXPECT_EQ(Prikazana[0].Prva, "Poslovni prostor TRGOVINA1");
    EXPECT_EQ(Prikazana[0].Druga, "je bil uspešno registiran!");
    // A copy of the journal at this moment. It has to be fetched again after the next request.
    auto Journal = Service.Journal();
    ASSERT_EQ(Journal.size(), 1u);
    EXPECT_NE(Journal[0].Path.find("/ok/"), std::string::npos) << Journal[0].Path;
    EXPECT_NE(Journal[0].Body.find("BusinessPremiseRequest"), std::string::npos);
    EXPECT_NE(Journal[0].Body.find("TRGOVINA1"), std::string::npos);
    // The street is stored as plain text with "&" and escaped once on its way into the request.
    EXPECT_NE(Journal[0].Body.find("Trg 1 &amp; 2"), std::string::npos);
    EXPECT_NE(Journal[0].Body.find("SignatureValue"), std::string::npos);
    EXPECT_EQ(Journal[0].Body.find("ClosingTag"), std::string::npos);
    EXPECT_NE(Journal[0].Subject.find(TTestCertificates::kClientName), std::string::npos) << Journal[0].Subject;

    // Read from the table, while the next lines read the main window's copy. Both must change,
    // because the page and the documents work from the copy and the next start from the table.
    EXPECT_EQ(Select("select prijavljen, datumprijave from podatkimaticnifurs"),
              (std::vector<std::string>{"True|" + Danes()}));
    EXPECT_TRUE(Okno.MaticniPodatkiFURS->FieldByName("Prijavljen")->AsBoolean());
    EXPECT_EQ(Danes(Okno.MaticniPodatkiFURS->FieldByName("DatumPrijave")->AsDateTime()), Danes());
    // The stored moment is a bare date, which is why the caption ends in 00:00:00.
    EXPECT_EQ(Page.NapisRegistracije->Caption(), "Registracija: " + QString::fromStdString(Danes()) + " 00:00:00");
    EXPECT_EQ(Page.GumbRegistracijaProstora->Caption(), "ODJAVA");
    // A registered premise may not be altered under its registration: the type is disabled and the
    // text fields become read-only until it is closed.
    EXPECT_FALSE(Page.VnosTipProstora->Enabled());
    for (ui::TEdit* Polje : {Page.VnosProstor, Page.VnosNaprava, Page.VnosDavcna, Page.VnosCertifikat,
                             Page.VnosGesloCert, Page.VnosOpomba, Page.VnosUlica, Page.VnosHisnaStevilka,
                             Page.VnosDodatekStevilki, Page.VnosNaselje, Page.VnosPostaProstora,
                             Page.VnosKrajProstora, Page.VnosObcina, Page.VnosStavba, Page.VnosDelStavbe})
        EXPECT_TRUE(Polje->ReadOnly()) << Polje->objectName().toStdString();
    testing::ExpectNotBlank(testing::Grab(Page, "nastavitve_furs_registriran"), Page.size());

    // Closing.
    Obvestila(1);
    // The same button now closes the premise, chosen by the Prijavljen field that the registration
    // has just set.
    testing::Click(*Page.GumbRegistracijaProstora);
    ASSERT_EQ(Prikazana.size(), 2u);
    EXPECT_EQ(Prikazana[1].Druga, "je bil uspešno odjavljen!");
    Journal = Service.Journal();
    ASSERT_EQ(Journal.size(), 2u);
    // The closing sends the premise's document again with the tag "Z" added. The registration
    // above had to go out without it.
    EXPECT_NE(Journal[1].Body.find("ClosingTag>Z<"), std::string::npos);
    // The closing mark is gone from the row after success. If it stayed, the next registration
    // would be sent as another closing.
    EXPECT_EQ(Select("select prijavljen, zaprtje from podatkimaticnifurs"), (std::vector<std::string>{"False|"}));
    EXPECT_FALSE(Okno.MaticniPodatkiFURS->FieldByName("Prijavljen")->AsBoolean());
    EXPECT_EQ(Page.NapisRegistracije->Caption(), "Registracija: še ni");
    EXPECT_EQ(Page.GumbRegistracijaProstora->Caption(), "REGISTRACIJA");
    EXPECT_TRUE(Page.VnosTipProstora->Enabled());
    EXPECT_FALSE(Page.VnosUlica->ReadOnly());

    // An error reply is shown as it came and changes nothing.
    const auto Prej = Select("select prijavljen, datumprijave, zaprtje from podatkimaticnifurs");
    // Switched on the running shell. The service call below makes a new hidden window, and the
    // refusal is reached without passing the page's checks.
    Nastavi("URLFURS", Service.Url("err"));
    Obvestila(1);
    EXPECT_FALSE(Okno.Davcna().RegistrirajPoslovniProstor(Okno));
    ASSERT_EQ(Prikazana.size(), 3u);
    EXPECT_EQ(Prikazana[2].Naslov, "SPOROČILO FURS");
    EXPECT_EQ(Prikazana[2].Prva, "");
    ASSERT_FALSE(Prikazana[2].Seznam.isEmpty());
    EXPECT_TRUE(Prikazana[2].Seznam[0].startsWith("ERR:")) << Prikazana[2].Seznam.join('|').toStdString();
    // The refused request is in the journal too, so it was really sent and the unchanged row is
    // not due to a call that stopped early.
    EXPECT_EQ(Service.Journal().size(), 3u);
    EXPECT_EQ(Select("select prijavljen, datumprijave, zaprtje from podatkimaticnifurs"), Prej);
    EXPECT_FALSE(Okno.MaticniPodatkiFURS->FieldByName("Prijavljen")->AsBoolean());

    // No library, and none to fetch: false without a word.
    fs::remove(Program.path() / "tqFurs.dll");
    // A missing library would be downloaded. A port on which nobody listens makes that attempt
    // fail, so the call has to end in false.
    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    EXPECT_FALSE(Okno.Davcna().RegistrirajPoslovniProstor(Okno));
    EXPECT_EQ(Prikazana.size(), 3u);
    EXPECT_EQ(Service.Journal().size(), 3u);
    EXPECT_EQ(Select("select prijavljen, datumprijave, zaprtje from podatkimaticnifurs"), Prej);
    EXPECT_EQ(testing::PendingAnswers(), 0);
}


// The page's own checks stand before the service call. Each failed check shows its notice, and one
// failure is enough for nothing to be sent.
TEST_F(DavcnaBlagajnaTest, PageChecksShowOneNoticeEachInOrderAndNeverCallTheService)
{
    TFiscalTestService Service;
    Zacni("URLFURS=" + Service.Url("ok"));
    struct TPrimer {
        // Pointers to members, so that the table can name the fields before a page exists.
        std::vector<std::pair<ui::TEdit* TNastavitve::*, QString>> Vnosi;
        QStringList Sporocila;
    };
    // The messages are listed in the order of the checks. A premise of one blank breaks two rules
    // and shows two notices, but a blank tax number shows only that it is missing, not that it
    // lacks 8 digits. The ending ".P12" in capitals is refused where ".p12" passes.
    const std::vector<TPrimer> Primeri = {
        {{{&TNastavitve::VnosProstor, "P-1"}, {&TNastavitve::VnosDavcna, "1234567"},
          {&TNastavitve::VnosKrajProstora, ""}},
         {"Oznaka prostora vsebuje pomišljaj!", "Davčna številka nima 8 mest!", "Kraj ni vnešen!"}},
        {{{&TNastavitve::VnosProstor, "P 1"}}, {"Oznaka prostora vsebuje presledek!"}},
        {{{&TNastavitve::VnosProstor, " "}}, {"Oznaka prostora ni vnešena!", "Oznaka prostora vsebuje presledek!"}},
        {{{&TNastavitve::VnosDavcna, "   "}}, {"Davčna številka ni vnešena!"}},
        {{{&TNastavitve::VnosCertifikat, "cert.P12"}}, {"Ime datoteke ni certifikat!"}},
    };
    // Each case starts from the complete premise on the same page; what a
    // case typed stays stored and is typed over by the next.
    std::vector<ui::TEdit* TNastavitve::*> Polja{
        &TNastavitve::VnosProstor, &TNastavitve::VnosNaprava,        &TNastavitve::VnosDavcna,
        &TNastavitve::VnosCertifikat, &TNastavitve::VnosOpomba,      &TNastavitve::VnosKrajProstora};
    TNastavitve& Page = Stran();
    // The good texts as the page opened with them, index by index with Polja. A field typed into
    // by a case must stand in Polja, or its bad value stays for the following cases.
    QStringList Dobra;
    for (auto Polje : Polja) Dobra << (Page.*Polje)->Text();
    for (const TPrimer& Primer : Primeri) {
        for (std::size_t I = 0; I < Polja.size(); ++I) (Page.*Polja[I])->SetText(Dobra[int(I)]);
        for (const auto& Vnos : Primer.Vnosi) (Page.*Vnos.first)->SetText(Vnos.second);
        Prikazana.clear();
        // As many answers are queued as messages are expected. The order in which they appeared is
        // compared below.
        Obvestila(int(Primer.Sporocila.size()));
        testing::Click(*Page.GumbRegistracijaProstora);
        QStringList Videna;
        for (const TDavcnoObvestilo& N : Prikazana) {
            EXPECT_EQ(N.Naslov, "SPOROČILO KORVEX");
            EXPECT_EQ(N.Druga, "Registracija ni mogoča!");
            Videna << N.Prva;
        }
        EXPECT_EQ(Videna, Primer.Sporocila);
        EXPECT_EQ(Page.GumbRegistracijaProstora->Caption(), "Registracija");
        // The page was saved before the checks.
        if (&Primer == &Primeri.front()) {
            // The first case's texts are in the table although the registration was refused. The
            // place typed as empty is the column posta, hence nothing after the last bar.
            EXPECT_EQ(Select("select oznakaposlovnegaprostora, davcna, posta from podatkimaticnifurs"),
                      (std::vector<std::string>{"P-1|1234567|"}));
        }
    }
    // Across the five cases not one request reached the service.
    EXPECT_TRUE(Service.Journal().empty());
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

// A missing library is fetched over FTP from a local peer within the call that needs it. An
// existing one is replaced only on demand.
TEST_F(DavcnaBlagajnaTest, TheLibraryIsFetchedWhenMissingOrForced)
{
    TFiscalTestService Service;
    TdZentavo& Okno = Zacni("URLFURS=" + Service.Url("ok"), false);
    TFtpPeer Peer;
    // The peer offers the built library under the path that the download asks for. The name is
    // written tqFURS.dll here and tqFurs.dll elsewhere, which works because the window looks for
    // it whatever the case.
    testing::WriteFileIn(Peer.Root() / "Halmira/Tamberic/tqFURS.dll", DavcnaVsebina(KORVEX_FISCAL_LIBRARY));
    testing::PointMakerAccountsAt(Peer.Port());
    const fs::path Lokalna = Program.path() / "tqFURS.dll";

    Obvestila(1);
    // One call does it all: finds no library, fetches it, loads it and registers the premise.
    EXPECT_TRUE(Okno.Davcna().RegistrirajPoslovniProstor(Okno));
    ASSERT_EQ(Prikazana.size(), 1u);
    EXPECT_EQ(Prikazana[0].Druga, "je bil uspešno registiran!");
    EXPECT_EQ(Service.Journal().size(), 1u);
    EXPECT_TRUE(fs::exists(Lokalna));

    // Present: kept as it is unless forced.
    testing::WriteFileIn(Lokalna, "stara knjižnica");
    // Only the presence counts. A file that is no library at all is left as it is, since its
    // content is not examined.
    Okno.Davcna().PreveriKnjiznico(Okno, false);
    EXPECT_EQ(DavcnaVsebina(Lokalna), "stara knjižnica");
    // Forced, the local file is overwritten although it exists, and must then equal the peer's
    // copy byte for byte.
    Okno.Davcna().PreveriKnjiznico(Okno, true);
    EXPECT_EQ(DavcnaVsebina(Lokalna), DavcnaVsebina(KORVEX_FISCAL_LIBRARY));
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

// With the library present the test of the connection sends an echo and reports it. Without it the
// page turns to the installer of the signing component.
TEST_F(DavcnaBlagajnaTest, ConnectionTestEchoesOrInstallsTheSigningComponent)
{
    TFiscalTestService Service;
    // The two endpoints behave differently on purpose, so the path in the journal shows which one
    // the test of the connection used.
    Zacni("URLFURS=" + Service.Url("ok") + ";URLFURSTest=" + Service.Url("fault"));
    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    TNastavitve& Page = Stran();
    Obvestila(1);
    testing::Click(*Page.GumbTestPovezave);
    ASSERT_EQ(Prikazana.size(), 1u);
    EXPECT_EQ(Prikazana[0].Naslov, "SPOROČILO FURS");
    EXPECT_EQ(Prikazana[0].Seznam, QStringList{"Povezava na FURS deluje!"});
    ASSERT_EQ(Service.Journal().size(), 1u);
    EXPECT_NE(Service.Journal()[0].Path.find("/ok/"), std::string::npos);

    // The designated test tax number goes to the test endpoint.
    Nastavi("Davcna", shell::TMakerServices::TestnaDavcna);
    // The text of this notice is not checked, only the address reached. The notice still needs its
    // answer, or the click would not return.
    Obvestila(1);
    testing::Click(*Page.GumbTestPovezave);
    ASSERT_EQ(Service.Journal().size(), 2u);
    EXPECT_NE(Service.Journal()[1].Path.find("/fault/"), std::string::npos) << Service.Journal()[1].Path;

    // Without the library and with nothing to fetch, the installer is
    // looked for and found missing.
    fs::remove(Program.path() / "tqFurs.dll");
    Prikazana.clear();
    // Two notices follow one another: first that the component is missing and will be installed,
    // then that the installer itself is not there.
    Obvestila(2);
    testing::Click(*Page.GumbTestPovezave);
    ASSERT_EQ(Prikazana.size(), 2u);
    EXPECT_EQ((QStringList{Prikazana[0].Naslov, Prikazana[0].Prva, Prikazana[0].Druga}),
              (QStringList{"SPOROČILO ZENTAVO", "Sistem nima nameščeno Capicom.dll.",
                           "Klikni in POČAKAJ za zagon namestitve!"}));
    EXPECT_EQ((QStringList{Prikazana[1].Naslov, Prikazana[1].Prva, Prikazana[1].Druga}),
              (QStringList{"SPOROČILO KORVEX", "Instalacija Capicom ni mogoča!", "Manjka tqCapicom.exe"}));
    // Still two: without the library no echo was sent.
    EXPECT_EQ(Service.Journal().size(), 2u);
    EXPECT_EQ(testing::PendingAnswers(), 0);
}



using TDelovi = std::vector<std::string>;

// A date-time with its milliseconds.
TDavcniCas CasMs(int Y, int M, int D, int H, int N, int S, int Ms)
{
    // For records on the edge of a day, where whole seconds would not show whether 23:59:59.500
    // still belongs to it. Like DavcniCas it takes valid parts only.
    return {rezezo::ComposeDateTime(*rezezo::TryEncodeDate(Y, M, D), *rezezo::TryEncodeTime(H, N, S, Ms))};
}

// The grid's reads of row texts, counted.
struct TStetjeBranj : bridges::TDataSetGridSource {
    using TDataSetGridSource::TDataSetGridSource;
    // Counts the read and passes it on, so the grid shows the same text as with the plain source.
    QString DisplayText(int RecNo, const QString& FieldName) const override
    {
        ++Branja;
        return TDataSetGridSource::DisplayText(RecNo, FieldName);
    }
    // Mutable because DisplayText is const in the base class and still has to count.
    mutable int Branja = 0;
};

// The fiscal records window, shown as the general menu shows it but not
// modally, on the clock of 20 March 2026 at noon; the waits recorded.
class DavcnoPotrjevanjeTest : public DavcnaPotrditevTest {
protected:
    // Clock and pause are replaced before a window exists, since a window takes its first period
    // from the clock when it is made.
    void SetUp() override
    {
        DavcnaPotrditevTest::SetUp();
        // A date plus 0.5 is noon, as the fraction of a TDateTime is the part of the day. The
        // former clock is kept for TearDown.
        StaraUra = rezezo::SetLocalClock([] { return *rezezo::TryEncodeDate(2026, 3, 20) + 0.5; });
        // The pause is recorded and not waited for, so nine refusals cost no seconds. The handler
        // holds its own shares of the vectors and not the fixture itself.
        SetPause([Pavze = Pavze, Branja = Branja, Stevec = Stevec](int Ms) {
            Pavze->push_back(Ms);
            // Notes how many texts the grid had read when the pause began, or -1 while no counting
            // source is attached.
            Branja->push_back(*Stevec ? (*Stevec)->Branja : -1);
        });
    }
    // Undoes SetUp backwards: the recorder is taken out, the window freed while the shell still
    // stands, the clock put back, and then the base class ends the shell.
    void TearDown() override
    {
        SetPause({});
        Prikaz.reset();
        *Stevec = nullptr;
        rezezo::SetLocalClock(StaraUra);
        DavcnaPotrditevTest::TearDown();
    }
    // Does what the general menu does, but shows the window without a modal loop so that the test
    // can act on it. The list is not filled yet. The fixture owns the window, and a second call
    // frees the first.
    TDavcnaBlagajna& Prikazi()
    {
        auto* Okno = ui::Create<TDavcnaBlagajna>(*Main);
        Okno->Razporedi(1024, 768);
        Okno->RegistrirajObdobje();
        Okno->NastaviObdobje(QDate(2026, 3, 20), QDate(2026, 3, 20));
        Okno->show();
        Prikaz.reset(Okno);
        return *Okno;
    }
    // A fiscal record of bill Stevilka closed at Cas; the source of a mark
    // (empty: "ORGZOI", as outside fiscal mode) and its mark.
    void Racun(const std::string& Stevilka, TDavcniCas Cas, const std::string& Vir, const std::string& Eor = "",
               double Znesek = 12.4)
    {
        // A record without a source has no mark either. Otherwise the stored mark is the correct
        // one, so a later confirmation that computes it anew must arrive at the same text.
        const std::string Oznaka =
            Vir.empty() ? "" : TTestCertificates::OracleMark(TTestCertificates::File("client.p12"), false, Vir);
        // The amount includes 22 % tax and is split without rounding: 12.4 gives a base of about
        // 10.1639 and a tax of about 2.2361. The text "ORGZOI" stands in orgzoi when no source
        // exists.
        VstaviFurs(DavcnaVrstica("MP" + Stevilka, {{"datumuraracuna", Cas},
                                                  {"stevilkaracuna", Stevilka},
                                                  {"znesekracuna", Znesek},
                                                  {"sstopnjaddv", 22.0},
                                                  {"sosnovaddv", Znesek / 1.22},
                                                  {"sznesekddv", Znesek - Znesek / 1.22},
                                                  {"orgzoi", Vir.empty() ? std::string("ORGZOI") : Vir},
                                                  {"zoi", Oznaka},
                                                  {"eor", Eor}}));
    }
    // For changes to stored rows that no window would make. The list does not see them until it is
    // filled again.
    void Izvedi(const std::string& Sql)
    {
        auto& U = *Main->Ukaz;
        U.Close();
        U.SQL().Clear();
        U.SQL().Add(Sql);
        U.ExecSQL();
    }
    // The bill numbers listed, in the list's order.
    static TDelovi Seznam(TDavcnaBlagajna& Okno)
    {
        // Reads through the grid's present source, so it gives what the user sees and not what the
        // table holds. Record numbers start at 1. With TStetjeBranj attached these reads are
        // counted too.
        TDelovi Stevilke;
        const ui::TGridDataSource& Vir = *Okno.DBAdvGrid2->DataSource();
        for (int I = 1; I <= Vir.RecordCount(); ++I)
            Stevilke.push_back(Vir.DisplayText(I, "StevilkaRacuna").toStdString());
        return Stevilke;
    }
    // The source holds the bill's digit, so two bills get different marks. The 12.40 at its end is
    // the default amount of Racun.
    static std::string Vir(const std::string& Stevilka)
    {
        // The source the closing composes: tax number, date, time, number,
        // premise, device, amount.
        return "1234567820.03.2026 14:00:0" + Stevilka + "PP1BL112.40";
    }
    // Shared with the recorder installed in SetUp. The member initialisers run before SetUp, so
    // the pointers are valid when it copies them.
    std::shared_ptr<std::vector<int>> Pavze = std::make_shared<std::vector<int>>();
    // The grid's reads at each wait.
    std::shared_ptr<std::vector<int>> Branja = std::make_shared<std::vector<int>>();
    // A shared cell holding a plain pointer: a test can attach its counter long after the recorder
    // was installed. The counter belongs to the test, so the cell must be set back to null before
    // the counter goes.
    std::shared_ptr<TStetjeBranj*> Stevec = std::make_shared<TStetjeBranj*>(nullptr);
    std::unique_ptr<TDavcnaBlagajna> Prikaz;
    rezezo::TLocalClock StaraUra;
};

// The period's bounds hold both days whole; the extent picks the records by
// their EOR; the list is ordered by the bill number as text.
TEST_F(DavcnoPotrjevanjeTest, ListsThePeriodsRecordsOfTheChosenExtent)
{
    // Five records around three day limits: 23:59:59.500 is still 20 March, midnight is already 21
    // March, and 23:59:59.999 on 28 February is not yet March.
    Zacni("URLFURS=https://127.0.0.1:1/ok");
    Racun("1", DavcniCas(2026, 3, 20, 14, 0, 0), "", "", 1234.5);
    Racun("2", CasMs(2026, 3, 20, 23, 59, 59, 500), "", "eor-2");
    Racun("3", CasMs(2026, 3, 21, 0, 0, 0, 0), "");
    Racun("10", DavcniCas(2026, 3, 1, 0, 0, 0), "", "eor-10");
    Racun("11", CasMs(2026, 2, 28, 23, 59, 59, 999), "");
    TDavcnaBlagajna& Okno = Prikazi();

    // Ordered as text, "10" stands before "2". The same period is asked for with all three
    // extents, so 1 without an EOR and 2 with one must change places and appear together in the
    // last. A period that ends before it starts gives an empty list, not an error.
    const struct {
        QDate Od, Do;
        int Obseg;
        TDelovi Stevilke;
    } Primeri[] = {
        {QDate(2026, 3, 20), QDate(2026, 3, 20), orNepotrjeni, {"1"}},
        {QDate(2026, 3, 20), QDate(2026, 3, 20), orPotrjeni, {"2"}},
        {QDate(2026, 3, 20), QDate(2026, 3, 20), orVsi, {"1", "2"}},
        {QDate(2026, 3, 21), QDate(2026, 3, 21), orVsi, {"3"}},
        {QDate(2026, 3, 1), QDate(2026, 3, 20), orVsi, {"1", "10", "2"}},
        {QDate(2026, 3, 1), QDate(2026, 3, 21), orNepotrjeni, {"1", "3"}},
        {QDate(2026, 2, 28), QDate(2026, 2, 28), orVsi, {"11"}},
        // An end before the start.
        {QDate(2026, 3, 20), QDate(2026, 3, 19), orVsi, {}},
    };
    for (const auto& P : Primeri) {
        SCOPED_TRACE(P.Od.toString("dd.MM.yyyy").toStdString() + " " + P.Do.toString("dd.MM.yyyy").toStdString() +
                     " " + std::to_string(P.Obseg));
        // Setting the period or the extent alone does not refill the list; the click on the
        // refresh button does.
        Okno.NastaviObdobje(P.Od, P.Do);
        Okno.VnosObsegRacunov->SetItemIndex(P.Obseg);
        testing::Click(*Okno.GumbOsvezi);
        EXPECT_EQ(Seznam(Okno), P.Stevilke);
    }

    Okno.NastaviObdobje(QDate(2026, 3, 20), QDate(2026, 3, 20));
    Okno.VnosObsegRacunov->SetItemIndex(orVsi);
    Okno.NapolniTabelo();
    QStringList Glave;
    for (int I = 0; I < Okno.DBAdvGrid2->ColumnCount(); ++I) Glave << Okno.DBAdvGrid2->Columns(I)->Header();
    EXPECT_EQ(Glave, (QStringList{"", "Datum/ura", "Prostor", "Blagajna", QString::fromUtf8("Račun"), "Znesek", "EOR"}));
    // The first column has no header and no width, so it takes part in the grid without being
    // visible.
    EXPECT_EQ(Okno.DBAdvGrid2->Columns(0)->Width(), 0);
    const ui::TGridDataSource& Vir = *Okno.DBAdvGrid2->DataSource();
    const QStringList Polja{"PoslovniProstor", "ElektronskaNaprava", "StevilkaRacuna", "ZnesekRacuna", "EOR"};
    QStringList Vrstici;
    for (int I = 1; I <= 2; ++I) {
        QStringList Celice;
        for (const QString& Polje : Polja) Celice << Vir.DisplayText(I, Polje);
        Vrstici << Celice.join('|');
    }
    // The cells show the Slovene form "1.234,50", not the "1234.50" of the documents. A record
    // without an EOR ends in an empty cell.
    EXPECT_EQ(Vrstici, (QStringList{"PP1|BL1|1|1.234,50|", "PP1|BL1|2|12,40|eor-2"}));
    EXPECT_EQ(Okno.NaslovniTekstObdobja->Caption(), "Obdobje od 20.03.2026 do 20.03.2026");
}

// "Potrdi" with the real library against the test service: the refusals
// that send nothing, a confirmed record, records refused nine times, and a
// record closed outside fiscal mode, which is never submitted.
TEST_F(DavcnoPotrjevanjeTest, ConfirmsTheUnconfirmedRecordsLater)
{
    TFiscalTestService Service;
    Zacni("Produkcija=1;URLFURS=" + Service.Url("ok"));
    // Checked first, because outside fiscal mode the button only shows a notice and the steps
    // below would fail for the wrong reason.
    ASSERT_TRUE(Main->AliZaresFURS());
    TDavcnaBlagajna& Okno = Prikazi();
    // The four columns a later confirmation may touch, as "zoi|orgzoi|eor|flag". Comparing the
    // whole text also shows that orgzoi stays as it was.
    const auto Vrstica = [this](const std::string& Stevilka) {
        return Select("select zoi, orgzoi, eor, naknadnoposiljanje from furs where stevilkaracuna = '" + Stevilka +
                      "'");
    };

    // Another extent, or outside fiscal mode: nothing sent, nothing changed.
    Racun("1", DavcniCas(2026, 3, 20, 14, 0, 1), Vir("1"));
    const TDelovi Prej = Vrstica("1");
    // With all records chosen, bill 1 is on the list and has no EOR, yet it is not sent: only the
    // extent of the unconfirmed allows it. The third case has the right extent but is outside
    // fiscal mode, and it alone shows a notice.
    const struct {
        int Obseg;
        const char* Produkcija;
        QString Obvestilo;
    } Zavrnjeni[] = {
        {orPotrjeni, "True", ""},
        {orVsi, "True", ""},
        {orNepotrjeni, "False", QString::fromUtf8("SPOROČILO FURS|Potrjevanje ni aktivirano! |Potrjevanje ni mogoče!")},
    };
    for (const auto& Z : Zavrnjeni) {
        SCOPED_TRACE(Z.Obseg);
        Nastavi("Produkcija", Z.Produkcija);
        Okno.VnosObsegRacunov->SetItemIndex(Z.Obseg);
        // The confirmation works on the listed records, so the list has to match the extent before
        // the click.
        Okno.NapolniTabelo();
        Prikazana.clear();
        if (!Z.Obvestilo.isEmpty()) Obvestila(1);
        testing::Click(*Okno.GumbRocnoPotrdi);
        EXPECT_EQ(testing::PendingAnswers(), 0);
        QStringList Videna;
        for (const TDavcnoObvestilo& O : Prikazana) Videna << O.Naslov + "|" + O.Prva + "|" + O.Druga;
        EXPECT_EQ(Videna, Z.Obvestilo.isEmpty() ? QStringList{} : QStringList{Z.Obvestilo});
        EXPECT_EQ(Vrstica("1"), Prej);
    }
    Nastavi("Produkcija", "True");
    Okno.VnosObsegRacunov->SetItemIndex(orNepotrjeni);

    // An empty list sends nothing and is filled again.
    Okno.NastaviObdobje(QDate(2026, 3, 21), QDate(2026, 3, 21));
    // The list is filled while the day is still empty, and bill 5 is inserted only afterwards. The
    // click finds nothing listed, sends nothing and then fills the list, where 5 appears.
    Okno.NapolniTabelo();
    Racun("5", DavcniCas(2026, 3, 21, 9, 0, 0), Vir("5"));
    testing::Click(*Okno.GumbRocnoPotrdi);
    EXPECT_EQ(Seznam(Okno), TDelovi{"5"});
    // Counts from the start of the test, so the three refused clicks are covered as well.
    EXPECT_EQ(Service.Connections(), 0u);
    EXPECT_TRUE(Pavze->empty());

    // Against "ok": a fresh mark equal to the printed one, the flag, the
    // EOR, and the record leaves the list; the record without a source is
    // skipped and stays.
    Racun("2", DavcniCas(2026, 3, 20, 15, 0, 0), "");
    // Back to the day with bill 1, which can be sent, and bill 2, which has no source for a mark.
    Okno.NastaviObdobje(QDate(2026, 3, 20), QDate(2026, 3, 20));
    Okno.NapolniTabelo();
    ASSERT_EQ(Seznam(Okno), (TDelovi{"1", "2"}));
    const TDelovi Brez = Vrstica("2");
    testing::Click(*Okno.GumbRocnoPotrdi);
    auto Dnevnik = Service.Journal();
    // Two records were listed and one was sent: the one without a source does not reach the
    // service.
    ASSERT_EQ(Dnevnik.size(), 1u);
    const std::string Oznaka = TTestCertificates::OracleMark(TTestCertificates::File("client.p12"), false, Vir("1"));
    const std::string Eor = IzOdgovora(Dnevnik[0].Reply, "UniqueInvoiceID");
    // The mark is computed anew from orgzoi and equals the printed one. The flag is now True, and
    // the EOR is the one from the reply.
    EXPECT_EQ(Vrstica("1"), TDelovi{Oznaka + "|" + Vir("1") + "|" + Eor + "|True"});
    EXPECT_NE(Dnevnik[0].Body.find("<fu:ProtectedID>" + Oznaka + "</fu:ProtectedID>"), std::string::npos);
    EXPECT_NE(DavcnaVsebina(Dokument()).find("<fu:SubsequentSubmit>1</fu:SubsequentSubmit>"), std::string::npos);
    EXPECT_EQ(Vrstica("2"), Brez);
    EXPECT_EQ(Seznam(Okno), TDelovi{"2"});
    // There was no refusal, so this one wait belongs to the confirmed record itself. The skipped
    // record adds none.
    EXPECT_EQ(*Pavze, std::vector<int>{1000});
    EXPECT_FALSE(Okno.AdvProgressBar1->isVisible());
    // The bar counts the listed records, the skipped one included, and is hidden again at the end.
    EXPECT_EQ(Okno.AdvProgressBar1->Max(), 2);
    EXPECT_EQ(Okno.AdvProgressBar1->Position(), 2);

    // Against "err": both records are tried nine times, each refusal shown
    // once, and stay in the list with the new mark and the flag; the grid
    // reads no row while the run goes on.
    Nastavi("URLFURS", Service.Url("err"));
    Racun("3", DavcniCas(2026, 3, 20, 16, 0, 0), Vir("3"));
    Racun("4", DavcniCas(2026, 3, 20, 17, 0, 0), Vir("4"));
    // Bill 3 loses its stored mark and bill 4 keeps its own. Both must have the right one
    // afterwards, so the mark is computed and not merely carried over.
    Izvedi("update furs set zoi = '' where stevilkaracuna = '3'");
    Okno.NapolniTabelo();
    ASSERT_EQ(Seznam(Okno), (TDelovi{"2", "3", "4"}));
    // A second source over the same records takes the place of the window's own in the grid, so
    // that the grid's reads can be counted.
    TStetjeBranj Stetje(Okno.VirDokumentov);
    Okno.DBAdvGrid2->SetDataSource(&Stetje);
    // Lets the grid paint itself with the new source first. Those reads are then wiped from the
    // count.
    QApplication::processEvents();
    Stetje.Branja = 0;
    *Stevec = &Stetje;
    Pavze->clear();
    Branja->clear();
    Prikazana.clear();
    // Two records with nine refusals each. Bill 2 is on the list too but is skipped and shows
    // nothing.
    Obvestila(18);
    testing::Click(*Okno.GumbRocnoPotrdi);
    EXPECT_EQ(testing::PendingAnswers(), 0);
    ASSERT_EQ(Prikazana.size(), 18u);
    for (const TDavcnoObvestilo& O : Prikazana) {
        EXPECT_EQ(O.Naslov, QString::fromUtf8("SPOROČILO FURS"));
        EXPECT_TRUE(O.Seznam.join('/').startsWith("ERR:S002")) << O.Seznam.join('/').toStdString();
    }
    std::vector<int> Pricakovane(9, 1000);
    Pricakovane.push_back(1000);
    Pricakovane.insert(Pricakovane.end(), Pricakovane.begin(), Pricakovane.end());
    // Ten waits for each of the two records, nine after the refusals and one after the record, so
    // 20 in all.
    EXPECT_EQ(*Pavze, Pricakovane);
    // A 0 at each wait: the grid does not read while the records are being worked through,
    // although the run itself moves over them.
    EXPECT_EQ(*Branja, std::vector<int>(Pricakovane.size(), 0));
    // One request from the first run and 18 from this one.
    EXPECT_EQ(Service.Journal().size(), 19u);
    // Mark and flag are stored even though the sending failed; the EOR between the two bars is
    // empty. The records therefore remain unconfirmed and can be tried again.
    for (const char* Stevilka : {"3", "4"}) {
        const std::string V = Vir(Stevilka);
        EXPECT_EQ(Vrstica(Stevilka),
                  TDelovi{TTestCertificates::OracleMark(TTestCertificates::File("client.p12"), false, V) + "|" + V +
                          "||True"});
    }
    EXPECT_EQ(Seznam(Okno), (TDelovi{"2", "3", "4"}));
    EXPECT_GT(Stetje.Branja, 0);
    // The counting source lives in this test body, but the window lives on until TearDown. The
    // grid must let go of it before it is destroyed.
    Okno.DBAdvGrid2->SetDataSource(nullptr);
    *Stevec = nullptr;
}

// The period dialog as the back office's shows it: it writes the first and
// the fifteenth of March through the opener's registered controls.
struct TZaledjeObdobja : shell::TBackOfficeWindows {
    // Shared, because the object itself is moved into the shell and the test still wants to read
    // the calls.
    std::shared_ptr<QStringList> Klici = std::make_shared<QStringList>();
    // Notes the name of the caller, whether the opener is the fiscal window and whether a refresh
    // function came with the call.
    void IzbiraObdobja(TdZentavo& /*Main*/, const QString& IzvorVnosa, ui::TForm* Opener,
                       const std::function<void()>& Osvezi) override
    {
        *Klici << IzvorVnosa + "|" + (dynamic_cast<TDavcnaBlagajna*>(Opener) != nullptr ? "okno" : "drugo") + "|" +
                      (Osvezi ? "osvezi" : "");
        // The dates are written by the registered names, so this works only after
        // RegistrirajObdobje of a shown window. No reference to the window's controls is needed.
        shell::ZapisiCilj("TDavcnaBlagajna.DatumOd", QDate(2026, 3, 1));
        shell::ZapisiCilj("TDavcnaBlagajna.DatumDo", QDate(2026, 3, 15));
    }
};

// The window as the general menu opens it: maximised, the period today,
// the header labels, the list; the period dialog, the connection test and
// closing.
TEST_F(DavcnoPotrjevanjeTest, OpensOnTodayAndTakesThePeriodFromTheDialog)
{
    TFiscalTestService Service;
    auto Zaledje = std::make_unique<TZaledjeObdobja>();
    // Taken before the back office is moved into Zacni; afterwards Zaledje is empty.
    const auto Klici = Zaledje->Klici;
    Zacni("URLFURS=" + Service.Url("ok"), true, std::move(Zaledje));
    // Bill 1 lies on today's date and bill 7 ten days earlier. The first bill on the list thus
    // tells which period was last loaded.
    Racun("1", DavcniCas(2026, 3, 20, 14, 0, 0), Vir("1"));
    Racun("7", DavcniCas(2026, 3, 10, 9, 0, 0), Vir("7"));

    // Made hidden, it holds the year so far and registers nothing.
    {
        // The block frees the hidden window before the shown one opens. Its period runs from 1
        // January to the day of the test clock, and it must not have put its date fields under the
        // shared names.
        auto Skrito = Okno();
        EXPECT_EQ(Skrito->DatumOd->Date(), QDate(2026, 1, 1));
        EXPECT_EQ(Skrito->DatumDo->Date(), QDate(2026, 3, 20));
        EXPECT_EQ(shell::Cilj("TDavcnaBlagajna.DatumOd"), nullptr);
    }

    auto Videno = std::make_shared<QStringList>();
    // Queued first, since OdpriDavcnoPotrjevanje returns only when the window is closed. The
    // handler plays the whole visit and closes the window at its end.
    testing::AnswerModal([this, Videno, Klici](ui::TForm& Form) {
        auto& O = dynamic_cast<TDavcnaBlagajna&>(Form);
        // One text for the state: both dates, the caption and the first bill on the list. It is
        // taken three times, and the results are compared after the window has closed.
        const auto Opis = [&O] {
            return O.DatumOd->Date().toString("dd.MM.yyyy") + "|" + O.DatumDo->Date().toString("dd.MM.yyyy") + "|" +
                   O.NaslovniTekstObdobja->Caption() + "|" + QString::fromStdString(Seznam(O).empty() ? "" : Seznam(O)[0]);
        };
        *Videno << Opis();
        EXPECT_EQ(O.WindowState(), ui::wsMaximized);
        EXPECT_EQ(O.Caption(), QString::fromUtf8("DAVČNO POTRJEVANJE RAČUNOV"));
        // No opener is passed, so the header labels must be copied from the main window.
        EXPECT_EQ(O.LabelUporabnik->Caption(), Main->findChild<ui::TLabel*>("LabelUporabnik")->Caption());
        EXPECT_EQ(O.LabelVerzija->Caption(), Main->findChild<ui::TLabel*>("LabelVerzija")->Caption());
        EXPECT_FALSE(O.AdvProgressBar1->isVisible());
        EXPECT_TRUE(O.GumbRocnoPotrdi->isEnabled());
        for (ui::TTouchButton* Skrit : {O.GumbTestFURS, O.GumbKopijeRacunov, O.GumbSkupine})
            EXPECT_FALSE(Skrit->isVisible());
        EXPECT_EQ(O.DBAdvGrid2->DefaultRowHeight(), 40);
        EXPECT_TRUE(O.DBAdvGrid2->RowSelect() && O.DBAdvGrid2->ScrollBarAlways() && O.DBAdvGrid2->StretchLastColumn());
        testing::SaveArtifact(O.grab().toImage(), "davcno_potrjevanje.png");

        // Opens the period dialog, here answered by TZaledjeObdobja. Dates and caption change at
        // once, but the list keeps bill 1 until the refresh button is clicked.
        testing::Click(*O.AdvGlowButton2);
        *Videno << Opis();
        testing::Click(*O.GumbOsvezi);
        *Videno << Opis();

        // Queued inside the handler, because the test of the connection raises its notice while
        // the fiscal window is itself still modal.
        Obvestila(1);
        testing::Click(*O.GumbTestPovezave);
        testing::Click(*O.GumbNE);
    });
    OdpriDavcnoPotrjevanje(*Main);
    EXPECT_EQ(testing::PendingAnswers(), 0);
    // The middle entry is the point: the new period stands beside the old bill 1, and only the
    // third entry shows bill 7.
    EXPECT_EQ(*Videno, (QStringList{"20.03.2026|20.03.2026|Obdobje od 20.03.2026 do 20.03.2026|1",
                                    "01.03.2026|15.03.2026|Obdobje od 01.03.2026 do 15.03.2026|1",
                                    "01.03.2026|15.03.2026|Obdobje od 01.03.2026 do 15.03.2026|7"}));
    // The last part is empty: the window hands over no refresh function, so the dialog cannot
    // reload the list by itself.
    EXPECT_EQ(Klici->value(0), "NAKNADNIFURS|okno|");
    ASSERT_EQ(Prikazana.size(), 1u);
    EXPECT_EQ(Prikazana[0].Naslov, QString::fromUtf8("SPOROČILO FURS"));
    EXPECT_TRUE(Prikazana[0].Seznam.contains("Povezava na FURS deluje!")) << Prikazana[0].Seznam.join('/').toStdString();
    // Closed, the window is gone with its registered controls.
    QApplication::processEvents();
    // The window frees itself on close, so the pending events are run before this lookup. A name
    // still registered would lead to a control that no longer exists.
    EXPECT_EQ(shell::Cilj("TDavcnaBlagajna.DatumOd"), nullptr);
}

}  // namespace
}  // namespace korvex::sales
