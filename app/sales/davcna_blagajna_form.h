// The fiscal window, TDavcnaBlagajna. The shell makes it hidden as a service
// object for one call (DavcnaBlagajnaStoritve) and closes it after: the
// premise's registration or closing, the connection test and the presence
// of the fiscal-service library. Every call loads the library by its full
// path and frees it again.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "app/shell/neighbour_services.h"
#include "platform/ui/form.h"

namespace korvex::ui {
class TMemo;
}

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

// A leaf line of a fiscal document: "<fu:" + name + ">" + value + "</fu:"
// + name + ">", both trimmed and the value's "&", "<" and ">" escaped, so
// that a lawful name such as "Trg 1 & 2" keeps the document well formed.
QString Vrstica(const QString& Name, const QString& Value);

// What every library call takes from the fiscal row.
struct TDavcneVrednosti {
    std::string Certifikat;   // the program folder + CertifikatFURS
    std::string Geslo;        // CertifikatGeslo in Windows-1250, as stored
    std::string Naslov;       // URLFURSTest for the test tax number, else URLFURS
};

class TDavcnaBlagajna : public ui::TForm {
public:
    explicit TDavcnaBlagajna(shell::TdZentavo& Main);
    ~TDavcnaBlagajna() override;

    TDavcneVrednosti DavcneVrednosti() const;

    bool RegistrirajPoslovniProstor();
    // Writes Prenosi/TempProstor.xml of the program folder from the main
    // window's copy of the fiscal row; a write error is raised.
    void DatotekaXMLProstor();
    void PreveriOdzivFURS();
    void PreveriKnjiznico(bool Force);
    // The fiscal-service library's full path when the program folder holds
    // it (signing is done inside it), else "".
    QString PreveriCAPICOMDLL() const;

    std::string DatotekaProstora() const;

    // The document before signing, and the reply after sending.
    ui::TMemo* Memo1;

private:
    // tqFurs.dll in the program folder whatever the case of its name, or "".
    std::string PotKnjiznice() const;

    shell::TdZentavo& Main_;
};

// The fiscal window's service calls as the shell reaches them; each makes a
// hidden window and frees it after the call.
class TDavcnaBlagajnaStoritve : public shell::TFiscalWindow {
public:
    bool RegistrirajPoslovniProstor(shell::TdZentavo& Main) override;
    void PreveriOdzivFURS(shell::TdZentavo& Main) override;
    void PreveriKnjiznico(shell::TdZentavo& Main, bool Force) override;
    QString PreveriCAPICOMDLL(shell::TdZentavo& Main) override;
};

}  // namespace korvex::sales
