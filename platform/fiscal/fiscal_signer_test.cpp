/*
 * Tests signing from the caller's side: fixture documents go through the overload that takes a
 * path and password, and the result is checked both by the xmlsec1 command-line program and by
 * walking the parsed tree. Further tests change signed text, use other certificates and pass
 * malformed documents to see that each is refused. A last test exercises the schema check itself,
 * because the signing tests rely on it reporting errors. The xmlsec1 program must be installed for
 * the verifying tests to pass.
 */
#include "platform/fiscal/fiscal_signer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fiscal/fiscal_runtime.h"
#include "platform/fiscal/fiscal_xml.h"
#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/fiscal/testing/fiscal_test_documents.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::fiscal {
namespace {

using testing::CallerDocument;
using testing::TTestCertificates;
using korvex::testing::RunProgram;

struct SignerFixture {
    const char* File;
    TDocumentKind Kind;
};
// Both document kinds are represented, so the kind-dependent element names in SignRequest are
// exercised on each side.
const SignerFixture kSignerFixtures[] = {
    {"invoice_zero_taxes.xml", TDocumentKind::Invoice},
    {"invoice_cancelling.xml", TDocumentKind::Invoice},
    {"invoice_foreign_subsequent.xml", TDocumentKind::Invoice},
    {"invoice_three_groups.xml", TDocumentKind::Invoice},
    {"premise_building.xml", TDocumentKind::BusinessPremise},
    {"premise_movable.xml", TDocumentKind::BusinessPremise},
    {"premise_closing.xml", TDocumentKind::BusinessPremise},
};

// SignRequest refuses to work until the runtime is started, so every test holds one for its whole
// length, along with a directory for the file handed to xmlsec1.
class FiscalSigner : public ::testing::Test {
protected:
    TFiscalRuntime Runtime;
    korvex::testing::TempDir Dir;

    std::string Sign(TDocumentKind Kind, const std::string& Document, const std::string& P12 = "client.p12") {
        // The temporary strings behind both c_str() calls live until the full expression ends,
        // which is after SignRequest has returned.
        return SignRequest(Kind, Document, TTestCertificates::File(P12).c_str(),
                           TTestCertificates::PasswordCp1250().c_str());
    }

    // xmlsec1's own verification against the test CA. --enabled-key-data x509
    // makes it use the certificate: without it, a bare key value would do.
    korvex::testing::ProgramResult Verify(TDocumentKind Kind, const std::string& Request) {
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before xmlsec1 opens it. Binary mode keeps the signed bytes as they are, and
        // truncation matters because a test may verify several requests under the same file name.
        std::ofstream(Dir.file("request.xml"), std::ios::binary | std::ios::trunc) << Request;
        // xmlsec1 wants the element as namespace, colon, name. Like the signer it has to be told
        // that Id is an ID attribute, or the "#data" reference would not resolve.
        std::string Id = std::string(kFuNamespace) +
                         (Kind == TDocumentKind::Invoice ? ":InvoiceRequest" : ":BusinessPremiseRequest");
        return RunProgram({"xmlsec1", "--verify", "--enabled-key-data", "x509", "--id-attr:Id", Id, "--trusted-pem",
                           TTestCertificates::File("ca.pem"), Dir.file("request.xml")});
    }
};

// Spelled out here as literals, so a changed element name in the signer makes the tests fail.
const char* SignerRequestName(TDocumentKind Kind) {
    return Kind == TDocumentKind::Invoice ? "InvoiceRequest" : "BusinessPremiseRequest";
}

xmlNode* SignerRequestElement(xmlDoc* Doc, TDocumentKind Kind) {
    xmlNode* Body = ChildElement(xmlDocGetRootElement(Doc), kSoapNamespace, "Body");
    return ChildElement(Body, kFuNamespace, SignerRequestName(Kind));
}

// Starts with Node itself, not its successor, so callers pass ->next or ->children. Null is
// accepted and returned, which is how a test sees that no further element follows.
xmlNode* SignerNextElement(xmlNode* Node) {
    while (Node != nullptr && Node->type != XML_ELEMENT_NODE) Node = Node->next;
    return Node;
}

// Each character of Text against its mask: 'd' a digit, 'x' a lower-case
// hexadecimal digit, anything else itself.
bool SignerMatchesMask(const std::string& Text, const std::string& Mask) {
    // Equal lengths are settled first, which also keeps Mask[I] within range in the loop.
    if (Text.size() != Mask.size()) return false;
    for (size_t I = 0; I < Text.size(); ++I) {
        char C = Text[I];
        bool Ok = Mask[I] == 'd'   ? (C >= '0' && C <= '9')
                  : Mask[I] == 'x' ? ((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'))
                                   : C == Mask[I];
        if (!Ok) return false;
    }
    return true;
}

std::string SignerAttribute(xmlNode* Node, const char* Name) {
    xmlChar* Value = xmlGetProp(Node, reinterpret_cast<const xmlChar*>(Name));
    // A missing attribute and an empty one both give an empty string. The text is copied before
    // the library's buffer is freed.
    std::string Result = Value != nullptr ? reinterpret_cast<const char*>(Value) : "";
    xmlFree(Value);
    return Result;
}

TEST_F(FiscalSigner, EveryFixtureValidatesSignsAndVerifies) {
    for (const auto& F : kSignerFixtures) {
        SCOPED_TRACE(F.File);
        const std::string Document = CallerDocument(F.File);
        // Makes sure the fixture really has Windows line ends. An XML parser turns them into
        // single line feeds, so this covers a document whose bytes differ from what ends up being
        // signed.
        ASSERT_NE(Document.find("\r\n"), std::string::npos);
        EXPECT_EQ(testing::BareDocumentSchemaErrors(Document), "");

        const std::string Request = Sign(F.Kind, Document);
        // rfind with position 0 looks only at the start of the string, so a result of 0 means the
        // text begins with "ERR:".
        ASSERT_NE(Request.rfind("ERR:", 0), 0u) << Request;
        auto Verified = Verify(F.Kind, Request);
        EXPECT_TRUE(Verified.Ok()) << Verified.Err;

        std::string Error;
        TXmlDocPtr Doc = ParseXml(Request, Error);
        ASSERT_TRUE(Doc) << Error;
        xmlNode* Request_ = SignerRequestElement(Doc.get(), F.Kind);
        ASSERT_NE(Request_, nullptr);
        EXPECT_EQ(SignerAttribute(Request_, "Id"), "data");
        // Header, then the document, then the signature, and nothing else.
        xmlNode* Header = SignerNextElement(Request_->children);
        ASSERT_TRUE(IsElement(Header, kFuNamespace, "Header"));
        std::string MessageId = NodeText(ChildElement(Header, kFuNamespace, "MessageID"));
        EXPECT_TRUE(SignerMatchesMask(MessageId, "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxxx")) << MessageId;
        // The mask accepts any hexadecimal digit at index 19, the first one of the fourth group
        // (8+1+4+1+4+1 = 19). The variant bits set by NewMessageId narrow it to these four.
        EXPECT_NE(std::string("89ab").find(MessageId.at(19)), std::string::npos) << MessageId;
        EXPECT_TRUE(SignerMatchesMask(NodeText(ChildElement(Header, kFuNamespace, "DateTime")), "dddd-dd-ddTdd:dd:dd"));
        xmlNode* Inner = SignerNextElement(Header->next);
        ASSERT_NE(Inner, nullptr);
        EXPECT_EQ(testing::SchemaErrors(Inner), "");
        // The bare document uses the fu: prefix without having to declare it, so a throwaway
        // wrapper declares it for parsing. The two outlines are then compared to show that signing
        // left the document's elements as the caller wrote them.
        std::string Wrapped = std::string("<w xmlns:fu=\"") + kFuNamespace + "\">" + Document + "</w>";
        TXmlDocPtr Original = ParseXml(Wrapped, Error);
        ASSERT_TRUE(Original);
        EXPECT_EQ(testing::ElementOutline(Inner),
                  testing::ElementOutline(SignerNextElement(xmlDocGetRootElement(Original.get())->children)));
        xmlNode* Signature = SignerNextElement(Inner->next);
        ASSERT_TRUE(IsElement(Signature, kDsigNamespace, "Signature"));
        EXPECT_EQ(SignerNextElement(Signature->next), nullptr);
    }
}

// Pins the algorithm identifiers literally, since xmlsec1 would verify a request signed with other
// supported algorithms just as well and the verifying tests would not notice.
TEST_F(FiscalSigner, SignatureHasTheAgreedAlgorithmsAndCertificateData) {
    const std::string Request = Sign(TDocumentKind::Invoice, CallerDocument("invoice_three_groups.xml"));
    std::string Error;
    TXmlDocPtr Doc = ParseXml(Request, Error);
    ASSERT_TRUE(Doc) << Request;
    xmlNode* Signature = ChildElement(SignerRequestElement(Doc.get(), TDocumentKind::Invoice), kDsigNamespace, "Signature");
    xmlNode* SignedInfo = ChildElement(Signature, kDsigNamespace, "SignedInfo");
    EXPECT_EQ(SignerAttribute(ChildElement(SignedInfo, kDsigNamespace, "CanonicalizationMethod"), "Algorithm"),
              "http://www.w3.org/TR/2001/REC-xml-c14n-20010315");
    EXPECT_EQ(SignerAttribute(ChildElement(SignedInfo, kDsigNamespace, "SignatureMethod"), "Algorithm"),
              "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
    xmlNode* Reference = ChildElement(SignedInfo, kDsigNamespace, "Reference");
    EXPECT_EQ(SignerAttribute(Reference, "URI"), "#data");
    EXPECT_EQ(SignerAttribute(ChildElement(ChildElement(Reference, kDsigNamespace, "Transforms"), kDsigNamespace,
                                           "Transform"),
                              "Algorithm"),
              "http://www.w3.org/2000/09/xmldsig#enveloped-signature");
    EXPECT_EQ(SignerAttribute(ChildElement(Reference, kDsigNamespace, "DigestMethod"), "Algorithm"),
              "http://www.w3.org/2001/04/xmlenc#sha256");

    xmlNode* X509Data = ChildElement(ChildElement(Signature, kDsigNamespace, "KeyInfo"), kDsigNamespace, "X509Data");
    // The template's certificate element starts out empty. More than 500 base64 characters stand
    // for over 370 bytes, enough to show that a certificate was written there.
    EXPECT_GT(NodeText(ChildElement(X509Data, kDsigNamespace, "X509Certificate")).size(), 500u);
    // This name and the issuer data below come from AddCertificateNames, not from xmlsec1, so a
    // successful verification alone would not prove them present.
    EXPECT_EQ(NodeText(ChildElement(X509Data, kDsigNamespace, "X509SubjectName")),
              std::string("O=Korvex,CN=") + TTestCertificates::kClientName);
    xmlNode* IssuerSerial = ChildElement(X509Data, kDsigNamespace, "X509IssuerSerial");
    EXPECT_EQ(NodeText(ChildElement(IssuerSerial, kDsigNamespace, "X509IssuerName")), "O=Korvex,CN=Korvex testni CA");
    EXPECT_EQ(NodeText(ChildElement(IssuerSerial, kDsigNamespace, "X509SerialNumber")), "1002");

    // A second signing is a new message.
    const std::string Again = Sign(TDocumentKind::Invoice, CallerDocument("invoice_three_groups.xml"));
    auto MessageIdOf = [](const std::string& Text) {
        size_t At = Text.find("<fu:MessageID>");
        // "<fu:MessageID>" is 14 characters long and the identifier 36. Without the tag the result
        // is empty, which the size check below would catch.
        return At == std::string::npos ? std::string() : Text.substr(At + 14, 36);
    };
    EXPECT_NE(MessageIdOf(Request), MessageIdOf(Again));
    EXPECT_EQ(MessageIdOf(Again).size(), 36u);
}

TEST_F(FiscalSigner, ChangedAmountOrForeignCertificateFailsVerification) {
    const std::string Request = Sign(TDocumentKind::Invoice, CallerDocument("invoice_three_groups.xml"));
    // The untouched request must verify first; otherwise the failures below could have some other
    // cause than the change.
    ASSERT_TRUE(Verify(TDocumentKind::Invoice, Request).Ok());
    std::string Changed = Request;
    size_t At = Changed.find("<fu:TaxAmount>180.33<");
    ASSERT_NE(At, std::string::npos);
    // One cent more, in a replacement of the same 21 bytes, so the amount is the only thing that
    // differs.
    Changed.replace(At, 21, "<fu:TaxAmount>180.34<");
    EXPECT_FALSE(Verify(TDocumentKind::Invoice, Changed).Ok());

    // Signing with this certificate succeeds, as the next line requires. The refusal therefore
    // comes from verification against the test CA.
    const std::string Foreign = Sign(TDocumentKind::Invoice, CallerDocument("invoice_three_groups.xml"), "client2.p12");
    ASSERT_NE(Foreign.rfind("ERR:", 0), 0u) << Foreign;
    EXPECT_FALSE(Verify(TDocumentKind::Invoice, Foreign).Ok());

    const std::string Premise = Sign(TDocumentKind::BusinessPremise, CallerDocument("premise_building.xml"));
    std::string ChangedPremise = Premise;
    At = ChangedPremise.find("Čopova ulica");
    ASSERT_NE(At, std::string::npos);
    // "Č" takes two bytes in UTF-8 and is replaced by a one-byte "C", which shows that letters
    // outside ASCII are covered by the signature too. The unchanged form of this fixture is
    // verified in EveryFixtureValidatesSignsAndVerifies.
    ChangedPremise.replace(At, 2, "C");
    EXPECT_FALSE(Verify(TDocumentKind::BusinessPremise, ChangedPremise).Ok());
}

TEST_F(FiscalSigner, LegacyCertificateSignsToo) {
    const std::string Request = Sign(TDocumentKind::Invoice, CallerDocument("invoice_zero_taxes.xml"), "client-legacy.p12");
    auto Verified = Verify(TDocumentKind::Invoice, Request);
    // The request is printed as well, because a signing error would show up there as its "ERR:"
    // text.
    EXPECT_TRUE(Verified.Ok()) << Request << Verified.Err;
}

TEST_F(FiscalSigner, MalformedOrWrongDocumentsAreRefused) {
    std::string Ampersand = CallerDocument("premise_building.xml");
    // "Čopova ulica" is 12 characters but 13 bytes. The bare ampersand that replaces part of it is
    // not well-formed XML.
    Ampersand.replace(Ampersand.find("Čopova ulica"), 13, "Copova & Co");
    std::string Premise = CallerDocument("premise_movable.xml");
    std::string Invoice = CallerDocument("invoice_zero_taxes.xml");
    // The cases reach different checks in SignRequest. Doubled documents and stray text are
    // stopped by SoleDocument, swapped kinds by the element name, and the text that closes the
    // envelope by the second request left beside the first. The entity is declared nowhere, and
    // \xE8 opens a three-byte UTF-8 sequence that "<" cannot continue, so those two fail in
    // parsing.
    struct Case {
        const char* Name;
        TDocumentKind Kind;
        std::string Document;
    } Cases[] = {
        {"ampersand", TDocumentKind::BusinessPremise, Ampersand},
        {"empty", TDocumentKind::Invoice, ""},
        {"blank", TDocumentKind::Invoice, "\r\n  \r\n"},
        {"premise as invoice", TDocumentKind::Invoice, Premise},
        {"invoice as premise", TDocumentKind::BusinessPremise, Invoice},
        {"two documents", TDocumentKind::Invoice, Invoice + Invoice},
        {"stray text", TDocumentKind::Invoice, Invoice + "x"},
        {"closes the envelope", TDocumentKind::Invoice,
         Invoice + "</fu:InvoiceRequest><fu:InvoiceRequest Id=\"data\"><fu:Header/>" + Invoice},
        {"external entity", TDocumentKind::Invoice, "<fu:Invoice>&xxe;</fu:Invoice>"},
        {"not UTF-8", TDocumentKind::Invoice, "<fu:Invoice>\xE8</fu:Invoice>"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Result = Sign(C.Kind, C.Document);
        // The detail between the parentheses differs from case to case, so only the fixed start
        // and the closing parenthesis are compared.
        EXPECT_EQ(Result.rfind("ERR:Dokument ni veljaven (", 0), 0u) << Result;
        EXPECT_EQ(Result.back(), ')');
    }
}

// The error shows the path with forward slashes although it was passed with backslashes. The
// second file is given the usual test password and is still refused with the same wording, so a
// caller learns which file failed but not why.
TEST_F(FiscalSigner, UnusableCertificateNamesThePath) {
    std::string Result = SignRequest(TDocumentKind::Invoice, CallerDocument("invoice_zero_taxes.xml"),
                                     "C:\\Blagajna\\ni.p12", "geslo");
    EXPECT_EQ(Result, "ERR:Digitalnega potrdila ni mogoče odpreti (C:/Blagajna/ni.p12)");
    const std::string Ec = TTestCertificates::File("ec.p12");
    Result = SignRequest(TDocumentKind::Invoice, CallerDocument("invoice_zero_taxes.xml"), Ec.c_str(),
                         TTestCertificates::PasswordCp1250().c_str());
    EXPECT_EQ(Result, "ERR:Digitalnega potrdila ni mogoče odpreti (" + Ec + ")");
}

// Shows that the schema check can fail at all; if it accepted everything, the empty error lists
// expected by the signing test would prove nothing. It signs nothing and so needs neither the
// fixture class nor a runtime.
TEST(FiscalSchema, BrokenDocumentsDoNotValidate) {
    const std::string Good = CallerDocument("invoice_cancelling.xml");
    ASSERT_EQ(testing::BareDocumentSchemaErrors(Good), "");
    // Works on a fresh copy of Good and changes the first match only. A missing From is recorded
    // as a failure and the text comes back unchanged; ASSERT cannot be used here because it
    // returns without a value.
    auto Replaced = [&](const std::string& From, const std::string& To) {
        std::string Text = Good;
        size_t At = Text.find(From);
        EXPECT_NE(At, std::string::npos) << From;
        if (At != std::string::npos) Text.replace(At, From.size(), To);
        return Text;
    };
    // Both constants include the line end, so removing or swapping them moves whole lines. The
    // swap finds its text only while the two elements stand next to each other in this order in
    // the fixture.
    const std::string Operator = "<fu:OperatorTaxNumber>87654321</fu:OperatorTaxNumber>\r\n";
    const std::string Protected = "<fu:ProtectedID>0123456789abcdef0123456789abcdef</fu:ProtectedID>\r\n";
    struct Case {
        const char* Name;
        std::string Document;
    } Cases[] = {
        {"out of order", Replaced(Operator + Protected, Protected + Operator)},
        {"decimal comma", Replaced("<fu:TaxableAmount>-12.30<", "<fu:TaxableAmount>12,30<")},
        {"no ProtectedID", Replaced(Protected, "")},
        {"seven-digit tax number", Replaced("<fu:TaxNumber>12345678<", "<fu:TaxNumber>1234567<")},
        {"date with one-digit day", Replaced("2024-03-06T17:45:09", "2024-03-6T17:45:09")},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_NE(testing::BareDocumentSchemaErrors(C.Document), "");
    }
    std::string Premise = CallerDocument("premise_building.xml");
    // The 20 bytes replaced are the 15 of the opening tag, the four digits and the "<" that
    // follows. If the fixture lost this code, replace would throw instead of letting the test
    // pass.
    Premise.replace(Premise.find("<fu:PostalCode>3310<"), 20, "<fu:PostalCode>SI-3310<");
    EXPECT_NE(testing::BareDocumentSchemaErrors(Premise), "");
}

}  // namespace
}  // namespace korvex::fiscal
