// The sales screen's operations that the main window calls: the current
// bill, the customer display and the printing of a retail receipt. The
// program entry installs it; what is not built here keeps the interim
// behaviour of TSalesScreen.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/sales/bill/document_storage.h"
#include "app/sales/raw_printer.h"
#include "app/sales/receipt_layouts.h"
#include "app/shell/neighbour_services.h"
#include "engine/core/values/date_time.h"
#include "platform/serial/com_port.h"

namespace korvex::sales {

class TArticleGrid;
class TBillClosing;
class TCodeEntry;
class TCurrentBill;

class TSalesOperations : public shell::TSalesScreen {
public:
    explicit TSalesOperations(std::unique_ptr<TReceiptLayouts> Layouts = std::make_unique<TReceiptLayouts>());
    ~TSalesOperations() override;

    // Makes the sales screen's objects for Main and connects its controls.
    void PoveziZaslon(shell::TdZentavo& Main) override;
    // The current bill of the connected main window.
    TCurrentBill& Racun();
    // The code entry of the connected main window.
    TCodeEntry& Kode();
    // The article-button grid of the connected main window.
    TArticleGrid& Mreza();

    void NapolniPrvoVrsto(shell::TdZentavo& Main) override;
    void NapolniPrviStolpec(shell::TdZentavo& Main) override;
    void IzbiraNoveVrstice(shell::TdZentavo& Main, ui::TTouchButton& GroupButton) override;
    // Fits the grid to the screen once per main window.
    void KorekcijaMrezeGumbov(shell::TdZentavo& Main) override;
    void PripraviPrazenDokument(shell::TdZentavo& Main, const QString& Kind) override;
    void DolociStranko(shell::TdZentavo& Main, const QString& Stranka) override;

    // Numbers the current bill as the next document of the kind Dokument
    // and stores its lines and header (TDocumentStorage), with Cas as the
    // time of every row, or one reading of the clock; the progress bar
    // AdvProgressBar1 shows while the lines are written.
    void ShraniDokument(shell::TdZentavo& Main, const QString& Dokument);
    void ShraniDokument(shell::TdZentavo& Main, const QString& Dokument, rezezo::TDateTime Cas);
    // What the storing of Main's bill reads and writes, and the progress
    // bar it shows.
    static TDocumentStorage::TViri ViriShranjevanja(shell::TdZentavo& Main);
    static TDocumentStorage::TNapredek NapredekShranjevanja(shell::TdZentavo& Main);

    // The payment dialog over the current bill ("T", "UREDI" and the total
    // panel); nothing on a bill without lines. The code panel hides and the
    // clock rests while it is open.
    void OdpriZakljucekRacuna(shell::TdZentavo& Main);
    void GumbUrediClick(shell::TdZentavo& Main);
    // The dialog, then the login when every bill asks for one.
    void AdvPanel7DblClick(shell::TdZentavo& Main);
    // Closes the current bill paid by Nacin, or reprints a stored one
    // (TBillClosing).
    void ZakljuciRacun(shell::TdZentavo& Main, const QString& Nacin);
    // The table map over the current bill ("MIZE"), modal; the main
    // window's clock rests while it is open.
    void GumbMizeClick(shell::TdZentavo& Main);
    // The kitchen order of the current bill; Miza is the table, "0" none.
    virtual void TiskajKuhinjo(shell::TdZentavo& Main, const QString& Miza);

    // The display's port; it is open only while an update is written.
    serial::TComPort ComPort1;
    // The cash drawer's pulse.
    TRAWPrinter RAWPrinter1;

    void NastaviPortDisplay(shell::TdZentavo& Main, const QString& Port) override;
    QString PortDisplay() const override { return ComPort1.Port; }
    // "COM1" .. "COM6" for 1 .. 6; any other number leaves the port.
    void VpisPortaDisplay(shell::TdZentavo& Main, int Number) override;
    void IzpisNaDisplay(shell::TdZentavo& Main, const QStringList& Lines) override;

    // The Slovene letters folded to plain ones, which the display lacks.
    static QString DisplaySumniki(QString Text);
    // Blanks on the right up to Width characters, then the first Width.
    static QString DSirina(const QString& Text, int Width);

    // One update of the display: both lines folded and made 20 characters,
    // written in one open of the port. Nothing is opened when POSDisplay
    // is "Brez"; a failing display never disturbs the sale.
    void IzpisNaPOSDisplay(shell::TdZentavo& Main, const QString& Vrstica1, const QString& Vrstica2);

    // The retail receipt of the current bill, after the drawer's pulse when
    // the drawer hangs on the receipt printer.
    void TiskajMPRacun(shell::TdZentavo& Main) override;

    TReceiptLayouts& Racuni() { return *Layouts_; }

private:
    std::unique_ptr<TReceiptLayouts> Layouts_;
    std::unique_ptr<TCurrentBill> Racun_;
    // Use the bill: go first.
    std::unique_ptr<TCodeEntry> Kode_;
    std::unique_ptr<TArticleGrid> Mreza_;
    // The main window the grid was fitted for.
    const shell::TdZentavo* Prilagojeno_ = nullptr;
    std::unique_ptr<TBillClosing> Zakljucek_;
};

// The display's bytes of a line: Windows-1250, a character the code page
// lacks sent as "?".
QByteArray DisplayBytes(const QString& Text);

}  // namespace korvex::sales
