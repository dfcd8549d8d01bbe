/*
 * Calls the sending layer directly, with a TFiscalRuntime held by the fixture, against local
 * services that answer according to the path in the address. Requests are signed first and then
 * sent, and the service's journal shows what arrived, under which action and from which
 * certificate. Replies are compared with the texts callers see, in full where the text is fixed
 * and by their beginning where libcurl supplies the detail. The later tests cover refused client
 * certificates under two TLS versions, time limits, and requests that must not reach the network.
 */
#include "platform/fiscal/fiscal_sender.h"

#include <gtest/gtest.h>

#include "platform/fiscal/fiscal_runtime.h"
#include "platform/fiscal/fiscal_signer.h"
#include "platform/fiscal/fiscal_xml.h"
#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/fiscal/testing/fiscal_test_documents.h"
#include "platform/fiscal/testing/fiscal_test_service.h"

namespace korvex::fiscal {
namespace {

using testing::CallerDocument;
using testing::TFiscalTestService;
using testing::TTestCertificates;

// Connection limit first, then the limit for the whole exchange.
const TSendLimits kSenderLimits{std::chrono::seconds(5), std::chrono::seconds(10)};

// The reply split as its callers split it: at CR, LF or CR LF.
std::vector<std::string> SenderLines(const std::string& Text) {
    // "a\r\nb" gives two lines, and two line feeds in a row give an empty line between them. A
    // break at the very end adds no empty line, while an unfinished last line is kept.
    std::vector<std::string> Lines;
    std::string Line;
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '\r' || Text[I] == '\n') {
            Lines.push_back(Line);
            Line.clear();
            if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
        } else {
            Line += Text[I];
        }
    }
    if (!Line.empty()) Lines.push_back(Line);
    return Lines;
}

// Reads a value out of the reply the service recorded. Passing the same name for Parent and Name
// asks for an element directly under InvoiceResponse; otherwise Name is sought inside Parent, as
// MessageID is inside Header.
std::string SenderReplyField(const std::string& Reply, const char* Parent, const char* Name) {
    std::string Error;
    TXmlDocPtr Doc = ParseXml(Reply, Error);
    // A text no real field would hold, so a reply that cannot be parsed fails the comparison and
    // shows the reason.
    if (!Doc) return "unparsed: " + Error;
    xmlNode* Body = ChildElement(xmlDocGetRootElement(Doc.get()), kSoapNamespace, "Body");
    xmlNode* Node = ChildElement(ChildElement(Body, kFuNamespace, "InvoiceResponse"), kFuNamespace, Parent);
    // Wrapping Name in a string compares characters; two const char pointers would compare by
    // address.
    return NodeText(Parent == std::string(Name) ? Node : ChildElement(Node, kFuNamespace, Name));
}

class FiscalSender : public ::testing::Test {
protected:
    // Without a holder, Started() would be false and SendRequest would end with a connection error
    // before connecting.
    TFiscalRuntime Runtime;
    const std::string Client = TTestCertificates::File("client.p12");
    const std::string Password = TTestCertificates::PasswordCp1250();

    std::string SignedInvoice() {
        return SignRequest(TDocumentKind::Invoice, CallerDocument("invoice_three_groups.xml"), Client.c_str(),
                           Password.c_str());
    }
    // Goes through the overload that loads the certificate from its file, so each call covers the
    // loading too. The same password is used whichever file is named.
    std::string Send(TRequestKind Kind, const std::string& Request, const std::string& Endpoint,
                     const std::string& P12 = "client.p12", const TSendLimits& Limits = kSenderLimits) {
        return SendRequest(Kind, Request, Endpoint, TTestCertificates::File(P12).c_str(), Password.c_str(), Limits);
    }
    std::string Echo(const std::string& Endpoint, const std::string& P12 = "client.p12") {
        return SendEcho("Povezava na FURS deluje!", Endpoint, TTestCertificates::File(P12).c_str(), Password.c_str(),
                        kSenderLimits);
    }
};

TEST_F(FiscalSender, InvoiceGetsTheServiceIdsInThreeLines) {
    TFiscalTestService Service;
    const std::string Request = SignedInvoice();
    const std::string Reply = Send(TRequestKind::Invoice, Request, Service.Url("ok"));
    auto Lines = SenderLines(Reply);
    ASSERT_EQ(Lines.size(), 3u) << Reply;
    // Two line feeds, the first right behind the first carriage return, pin the separator to CR
    // LF, which SenderLines alone would not tell from a lone CR or LF.
    EXPECT_EQ(std::count(Reply.begin(), Reply.end(), '\n'), 2);
    EXPECT_EQ(Reply.find('\n'), Reply.find('\r') + 1);
    // Read as the callers read it: the EOR from the 7th character, the
    // message id from the 6th.
    const std::string Eor = Lines[0].substr(6, 50);
    // Asks for 50 characters where a UUID has 36, so trailing characters would show up in the
    // comparisons below.
    const std::string MessageId = Lines[2].substr(5, 50);
    EXPECT_EQ(Lines[0].substr(0, 6), "EOR:  ");
    EXPECT_EQ(Lines[1].substr(0, 6), "DATUM:");
    EXPECT_EQ(Lines[2].substr(0, 5), "MSID:");

    auto Journal = Service.Journal();
    ASSERT_EQ(Journal.size(), 1u);
    // The request has to arrive byte for byte, since changes to signed content can break its
    // signature.
    EXPECT_EQ(Journal[0].Body, Request);
    EXPECT_EQ(Journal[0].SoapAction, "/invoices");
    EXPECT_EQ(Journal[0].ContentType, "text/xml; charset=UTF-8");
    EXPECT_EQ(Journal[0].Path, "/ok/v1/cash_registers");
    // The subject the service saw proves that the client certificate was presented in the
    // handshake.
    EXPECT_NE(Journal[0].Subject.find(std::string("CN=") + TTestCertificates::kClientName), std::string::npos)
        << Journal[0].Subject;
    // Compared with the recorded reply, not with fixed values, so the ids must come from this very
    // exchange.
    EXPECT_EQ(Eor, SenderReplyField(Journal[0].Reply, "UniqueInvoiceID", "UniqueInvoiceID"));
    EXPECT_EQ(MessageId, SenderReplyField(Journal[0].Reply, "Header", "MessageID"));
    EXPECT_EQ(Lines[1].substr(6), SenderReplyField(Journal[0].Reply, "Header", "DateTime"));
    EXPECT_EQ(Eor.size(), 36u);
    EXPECT_EQ(MessageId.size(), 36u);
}

TEST_F(FiscalSender, PremiseAndEchoSucceed) {
    TFiscalTestService Service;
    const std::string Premise = SignRequest(TDocumentKind::BusinessPremise, CallerDocument("premise_building.xml"),
                                            Client.c_str(), Password.c_str());
    EXPECT_EQ(Send(TRequestKind::BusinessPremise, Premise, Service.Url("ok")), "OK");
    EXPECT_EQ(Echo(Service.Url("ok")), "Povezava na FURS deluje!");
    // Legacy certificates reach the service as well.
    EXPECT_EQ(Echo(Service.Url("ok", "localhost"), "client-legacy.p12"), "Povezava na FURS deluje!");
    auto Journal = Service.Journal();
    // One entry for each of the three calls, in the order they were made.
    ASSERT_EQ(Journal.size(), 3u);
    EXPECT_EQ(Journal[0].Body, Premise);
    EXPECT_EQ(Journal[0].SoapAction, "/invoices/register");
    EXPECT_EQ(Journal[1].SoapAction, "/echo");
    // The echo body is built by the sender itself, so its element is looked for here; the signed
    // requests are compared whole.
    EXPECT_NE(Journal[1].Body.find("<fu:EchoRequest>Povezava na FURS deluje!</fu:EchoRequest>"), std::string::npos);
}

TEST_F(FiscalSender, FailuresComeBackAsTheirTexts) {
    TFiscalTestService Service;
    // ForeignCa presents a certificate of a CA that client.p12 does not carry, and OtherHost one
    // issued for a different host name. Each breaks one half of the server check: the chain or the
    // name.
    TFiscalTestService ForeignCa("server2");
    TFiscalTestService OtherHost("otherhost");
    const std::string Request = SignedInvoice();
    const std::string Unreadable = "ERR:Odgovor strežnika FURS ni berljiv";
    const std::string NoConnection = "ERR:Povezava s strežnikom FURS ni uspela (";
    const std::string NotSecure = "ERR:Varna povezava s strežnikom FURS ni uspela (";
    // Uses a port that was just found free, so the connection is refused at once instead of
    // running into a time limit.
    const std::string Nobody = "https://127.0.0.1:" + std::to_string(korvex::testing::FreeLoopbackPort()) + "/ok/v1";
    struct Case {
        const char* Name;
        std::string Endpoint;
        std::string P12;
        std::string Expected;
        bool Prefix;  // Expected begins the reply
        // False for the bad UUID alone: ReadReply checks ids for invoices, and an echo returns
        // before that point.
        bool Echo;    // the echo fails the same way
    } Cases[] = {
        {"error", Service.Url("err"), "client.p12", "ERR:S002 Sporočilo ni v skladu s shemo: čšž", false, true},
        {"fault", Service.Url("fault"), "client.p12", "ERR:soap:Server Notranja napaka strežnika", false, true},
        {"not found", Service.Url("missing"), "client.p12", "ERR:Strežnik FURS je vrnil HTTP 404", false, true},
        {"garbage", Service.Url("garbage"), "client.p12", Unreadable, false, true},
        {"big", Service.Url("big"), "client.p12", Unreadable, false, true},
        {"bad uuid", Service.Url("baduuid"), "client.p12", Unreadable, false, false},
        {"closed", Service.Url("close"), "client.p12", NoConnection, true, true},
        {"nobody listens", Nobody, "client.p12", NoConnection, true, true},
        {"server of another CA", ForeignCa.Url("ok"), "client.p12", NotSecure, true, true},
        {"server for another host", OtherHost.Url("ok"), "client.p12", NotSecure, true, true},
        // The second CA's client trusts that server (its CA is in its PKCS#12),
        // and the server, which wants the test CA's clients, refuses it.
        {"client of another CA", ForeignCa.Url("ok"), "client2.p12", NotSecure, true, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Reply = Send(TRequestKind::Invoice, Request, C.Endpoint, C.P12);
        if (C.Prefix) {
            EXPECT_EQ(Reply.rfind(C.Expected, 0), 0u) << Reply;
            // The expected text ends with an open parenthesis. One more character could be just
            // the closing one, so at least two are required for a real detail.
            EXPECT_GT(Reply.size(), C.Expected.size() + 1) << "no detail: " << Reply;
            EXPECT_EQ(Reply.back(), ')');
        } else {
            EXPECT_EQ(Reply, C.Expected);
        }
        if (!C.Echo) continue;
        // The detail of a connection failure may differ between two calls
        // (libcurl counts the milliseconds), its text may not.
        std::string EchoReply = Echo(C.Endpoint, C.P12);
        // Cutting four characters removes "ERR:", as SendEcho does before it puts its own first
        // line in front.
        const std::string EchoExpected = "Povezava na FURS ne deluje!\r\n" + C.Expected.substr(4);
        if (C.Prefix)
            EXPECT_EQ(EchoReply.rfind(EchoExpected, 0), 0u) << EchoReply;
        else
            EXPECT_EQ(EchoReply, EchoExpected);
    }
}

TEST_F(FiscalSender, RefusedClientCertificateFailsTheSecureConnectionUnderEitherTlsVersion) {
    // Under TLS 1.3 the server judges the client's certificate after the
    // client's half of the handshake, and its close raced the alert: one
    // call in three to six came back as a plain connection failure, which
    // 30 calls show all but surely. Under TLS 1.2 the refusal comes inside
    // the handshake, with no race; a few calls show it holds.
    const std::pair<const char*, int> Versions[] = {{"1.3", 15}, {"1.2", 3}};
    const std::string Request = SignedInvoice();
    // Loaded once and passed to the overload that takes a certificate, while Echo loads the same
    // file anew at each call. Both ways in are covered.
    auto Certificate = TFiscalCertificate::Load(TTestCertificates::File("client2.p12"), TTestCertificates::kPassword);
    ASSERT_TRUE(Certificate);
    const std::string NotSecure = "ERR:Varna povezava s strežnikom FURS ni uspela (";
    const std::string EchoNotSecure = "Povezava na FURS ne deluje!\r\nVarna povezava s strežnikom FURS ni uspela (";
    // Same shape as in the failure table: the expected beginning, some detail, and the closing
    // parenthesis.
    const auto IsSecureFailure = [](const std::string& Reply, const std::string& Expected) {
        return Reply.rfind(Expected, 0) == 0 && Reply.size() > Expected.size() + 1 && Reply.back() == ')';
    };
    for (const auto& [Version, CallsOfEachKind] : Versions) {
        SCOPED_TRACE(Version);
        // client2.p12 carries the second CA, so it trusts server2; the
        // service wants a client of the test CA and refuses it.
        TFiscalTestService Service("server2", Version);
        // Wrong replies are collected rather than asserted one by one, so a failure shows how many
        // of the calls went astray, out of 30 under 1.3 and 6 under 1.2.
        std::vector<std::string> Wrong;
        for (int I = 0; I < CallsOfEachKind; ++I) {
            std::string Reply = SendRequest(TRequestKind::Invoice, Request, Service.Url("ok"), *Certificate, kSenderLimits);
            if (!IsSecureFailure(Reply, NotSecure)) Wrong.push_back(Reply);
            Reply = Echo(Service.Url("ok"), "client2.p12");
            if (!IsSecureFailure(Reply, EchoNotSecure)) Wrong.push_back(Reply);
        }
        EXPECT_EQ(Wrong.size(), 0u) << "of " << 2 * CallsOfEachKind << ", the first: " << (Wrong.empty() ? "" : Wrong[0]);
        // A refused client must not get its request through, whichever way the refusal reached us.
        EXPECT_TRUE(Service.Journal().empty());
        // The service speaks only the version asked for.
        TFiscalTestService Accepting("server", Version);
        // A client the service accepts succeeds under the same version. This rules out that the
        // refusals above came from the version and not from the certificate.
        EXPECT_EQ(Echo(Accepting.Url("ok")), "Povezava na FURS deluje!");
        auto Journal = Accepting.Journal();
        ASSERT_EQ(Journal.size(), 1u);
        // Confirms the version really negotiated, for example "TLSv1.3"; otherwise both rounds
        // might have tested the same protocol.
        EXPECT_EQ(Journal[0].Tls, std::string("TLSv") + Version);
    }
    // Nothing of TLS was exchanged: the plain message.
    const std::string Nobody = "https://127.0.0.1:" + std::to_string(korvex::testing::FreeLoopbackPort()) + "/ok/v1";
    EXPECT_EQ(SendRequest(TRequestKind::Invoice, Request, Nobody, *Certificate, kSenderLimits)
                  .rfind("ERR:Povezava s strežnikom FURS ni uspela (", 0),
              0u);
    EXPECT_EQ(Echo(Nobody, "client2.p12").rfind("Povezava na FURS ne deluje!\r\nPovezava s strežnikom FURS ni uspela (", 0),
              0u);
}

TEST_F(FiscalSender, SilentServerTimesOutAtTheGivenLimit) {
    TFiscalTestService Service;
    const std::string Request = SignedInvoice();
    // Request and certificate are prepared before the clock starts, so the time measured is that
    // of the sending alone.
    auto Certificate = TFiscalCertificate::Load(Client, TTestCertificates::kPassword);
    ASSERT_TRUE(Certificate);
    auto Start = std::chrono::steady_clock::now();
    // Both limits are one second, so the text says 1 s whether the connection was made or not:
    // 1000 ms rounds up to 1.
    std::string Reply = SendRequest(TRequestKind::Invoice, Request, Service.Url("hang"), *Certificate,
                                    TSendLimits{std::chrono::seconds(1), std::chrono::seconds(1)});
    EXPECT_EQ(Reply, "ERR:Strežnik FURS ni odgovoril v 1 s");
    // Well before the 10 s the library uses by itself, even on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(8));
}

TEST_F(FiscalSender, RefusedRequestsMakeNoConnection) {
    TFiscalTestService Service;
    const std::string Request = SignedInvoice();
    std::string Ampersand = CallerDocument("premise_building.xml");
    Ampersand.replace(Ampersand.find("Čopova ulica"), 13, "Copova & Co");
    const std::string Unsigned =
        SignRequest(TDocumentKind::BusinessPremise, Ampersand, Client.c_str(), Password.c_str());
    // Checked first because the "failed premise signing" case relies on this being a refusal text
    // and not a signed request.
    ASSERT_EQ(Unsigned.rfind("ERR:Dokument ni veljaven (", 0), 0u);
    // Points at the running service's own port, so a sender that ignored the scheme would connect
    // and be counted below.
    const std::string Http = "http://127.0.0.1:" + std::to_string(Service.Port()) + "/ok/v1/cash_registers";
    struct Case {
        const char* Name;
        TRequestKind Kind;
        std::string Request;
        std::string Endpoint;
        std::string Expected;
    } Cases[] = {
        {"http", TRequestKind::Invoice, Request, Http, "ERR:Povezava s strežnikom FURS ni uspela (naslov ni https: " + Http + ")"},
        {"file", TRequestKind::Invoice, Request, "file:///etc/passwd",
         "ERR:Povezava s strežnikom FURS ni uspela (naslov ni https: file:///etc/passwd)"},
        {"failed signing", TRequestKind::Invoice, "ERR:x", Service.Url("ok"), "ERR:x"},
        {"failed premise signing", TRequestKind::BusinessPremise, Unsigned, Service.Url("ok"), Unsigned},
        {"empty request", TRequestKind::Invoice, "", Service.Url("ok"), "ERR:Dokument ni veljaven (prazen zahtevek)"},
        {"premise request as invoice", TRequestKind::Invoice,
         SignRequest(TDocumentKind::BusinessPremise, CallerDocument("premise_movable.xml"), Client.c_str(),
                     Password.c_str()),
         Service.Url("ok"), "ERR:Dokument ni veljaven (pričakovan zahtevek fu:InvoiceRequest)"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Full equality, so the refused address must appear in the reply unchanged.
        EXPECT_EQ(Send(C.Kind, C.Request, C.Endpoint), C.Expected);
    }
    // An echo request skips the document check, which leaves the address check to stop it.
    EXPECT_EQ(Echo(Http), "Povezava na FURS ne deluje!\r\nPovezava s strežnikom FURS ni uspela (naslov ni https: " +
                              Http + ")");
    // Zero connections says more than an empty journal: a connection that broke off in the
    // handshake would leave no entry there either.
    EXPECT_EQ(Service.Connections(), 0u);
    EXPECT_TRUE(Service.Journal().empty());
}

}  // namespace
}  // namespace korvex::fiscal
