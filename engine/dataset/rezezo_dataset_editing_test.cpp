// Editing through the dataset over a real table's cursor: edit, insert,
// post, cancel and delete, the old values, copying on append, and BLOB
// values written through streams, including what a cancel leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/records/blob_chain_checker_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/stream.h"
#include "engine/dataset/cursor_dataset_testsupport.h"
#include "engine/dataset/rezezo_dataset.h"
#include "engine/dataset/trigger_table_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::DatabaseErrorMessage;
using korvex::testing::TCursorDataSetForTests;

// Every test gets a fresh fixture whose constructor fills the table by posting thirty records, and
// then works through a dataset of its own. As the records go in in order, record number, Id and
// Kolicina agree until a test adds, deletes or changes records, which is why tests go to a record
// by the number they later expect in its fields. What was posted is read back from the dataset, in
// places after closing and opening it again. ExpectSoundTable comes last where it is used, because
// it frees the dataset before the files are audited.
class DataSetEditing : public korvex::testing::TriggerTableTest {
protected:
    // Thirty records appended through the dataset, so that the table's
    // auto-increment value follows them: Id and Kolicina I, Naziv
    // "Artikel I" (five digits).
    DataSetEditing() {
        auto D = OpenArtikli();
        for (const korvex::testing::TArtikelRow& Row : korvex::testing::NumberedArtikli(30)) {
            // Id is never set here: the engine assigns it at Post, so thirty posts give 1 to 30
            // and the next insert in a test gets 31.
            D->Append();
            D->FieldByName("Naziv")->SetAsString(Row.Naziv);
            D->FieldByName("Kolicina")->SetAsInteger(Row.Kolicina);
            D->Post();
        }
    }
    std::unique_ptr<TCursorDataSetForTests> OpenArtikli() {
        auto D = std::make_unique<TCursorDataSetForTests>(*Baza, "Artikli");
        D->Open();
        return D;
    }
    static std::string Memo(TCursorDataSetForTests& D) {
        std::string Bytes;
        // The returned size decides the value's length, so the string is cut to it before any
        // comparison.
        const std::int64_t Size = D.GetBlobFieldData(D.FieldByName("Opis")->FieldNo(), Bytes);
        Bytes.resize(std::size_t(Size));
        return Bytes;
    }
    static void WriteMemo(TCursorDataSetForTests& D, const std::string& Text, TBlobStreamMode Mode = bmWrite) {
        // The stream is freed when this function returns, so a Post or Cancel that follows meets
        // no stream still open from here.
        std::unique_ptr<TStream> S = D.CreateBlobStream(D.FieldByName("Opis"), Mode);
        S->WriteBuffer(Text.data(), std::int64_t(Text.size()));
    }
    static std::string Naziv(TCursorDataSetForTests& D) { return D.FieldByName("Naziv")->AsString(); }
    // The table's files are sound: the dataset is closed, the fixture's
    // cursor too.
    void ExpectSoundTable(std::unique_ptr<TCursorDataSetForTests>& D) {
        // An ASSERT leaves only this helper, so after a failure here the dataset stays open and
        // the calling test goes on.
        ASSERT_EQ(D->Cursor()->OpenBlobCount(), 0u);
        EXPECT_EQ(korvex::testing::JoinProblems(korvex::testing::BlobChainChecker::Check(*D->Cursor())), "");
        // The BLOB check above needs the dataset's cursor, while the audit below goes by directory
        // and table name with both cursors closed. The pointer comes by reference, so the caller's
        // own is null from here on and must not be used again.
        D.reset();
        CloseCursor();
        EXPECT_EQ(korvex::testing::JoinProblems(korvex::testing::TableAudit::Check(*Baza->DataDirectory(), "Artikli")),
                  "");
        OpenCursor();
    }
    static TErrorCode EngineCode(const std::function<void()>& Fn) {
        try {
            Fn();
        } catch (const EREZEZOEngineError& E) {
            // The result 0 means that nothing was raised. Only engine errors are caught; another
            // exception passes through and fails the test.
            return E.ErrorCode;
        }
        return 0;
    }
};

TEST_F(DataSetEditing, EditPostsTheShownRecordAndCancelRestoresIt) {
    auto D = OpenArtikli();
    D->SetRecNo(7);
    D->Edit();
    EXPECT_EQ(D->State(), dsEdit);
    D->FieldByName("Naziv")->SetAsString("Čebula in šunka");
    D->FieldByName("Cena")->SetAsFloat(2.5);
    // Longer than Naziv holds: the memo takes the whole text.
    D->FieldByName("Opis")->SetAsString("Čebula, šunka, žganci");
    EXPECT_EQ(D->FieldByName("Naziv")->OldValue().AsString(), "Artikel 00007") << "the old values buffer";
    D->Post();
    EXPECT_EQ(D->State(), dsBrowse);
    EXPECT_EQ(D->RecNo(), 7);

    // Refused text: the edit keeps what it had and nothing reaches the table.
    D->Edit();
    EXPECT_EQ(DatabaseErrorMessage([&] { D->FieldByName("Naziv")->SetAsString("Smørrebrød"); }),
              "Character 'ø' (U+00F8) of field 'Naziv' has no Windows-1250 form");
    // The refused text did not end the edit, so a valid change can still be made. It gives Cancel
    // something to undo: Kolicina goes from 7 to 999 and back to 7.
    D->FieldByName("Kolicina")->SetAsInteger(999);
    D->Cancel();
    EXPECT_EQ(D->FieldByName("Kolicina")->AsInteger(), 7);

    // Reopening makes the checks below read what reached the table, not what the record buffers
    // still hold.
    D->Close();
    D->Open();
    D->SetRecNo(7);
    EXPECT_EQ(Naziv(*D), "Čebula in šunka");
    EXPECT_EQ(D->FieldByName("Opis")->AsString(), "Čebula, šunka, žganci");
    EXPECT_DOUBLE_EQ(D->FieldByName("Cena")->AsFloat(), 2.5);
    EXPECT_EQ(D->FieldByName("Kolicina")->AsInteger(), 7);
    for (int Other : {6, 8}) {
        D->SetRecNo(Other);
        EXPECT_EQ(D->FieldByName("Id")->AsInteger(), Other);
        EXPECT_EQ(D->FieldByName("Kolicina")->AsInteger(), Other) << "no other record changed";
    }
    ExpectSoundTable(D);
}

TEST_F(DataSetEditing, InsertDuplicateKeyAndDelete) {
    auto D = OpenArtikli();
    D->Insert();
    D->FieldByName("Naziv")->SetAsString("artikel 00003");  // the index ignores case
    D->FieldByName("Kolicina")->SetAsInteger(5);
    // The refused post keeps the insert pending with its values, so correcting Naziv alone is
    // enough for the second Post; Kolicina stays 5.
    EXPECT_EQ(EngineCode([&] { D->Post(); }), REZEZO_KEYVIOL);
    EXPECT_EQ(D->State(), dsInsert);
    EXPECT_EQ(Naziv(*D), "artikel 00003");
    D->FieldByName("Naziv")->SetAsString("Žganci");
    D->Post();
    EXPECT_EQ(D->State(), dsBrowse);
    EXPECT_EQ(Naziv(*D), "Žganci");
    // The fill used 1 to 30, and the refused post used up no number, otherwise this would be 32.
    EXPECT_EQ(D->FieldByName("Id")->AsInteger(), 31) << "the auto-increment value was assigned";
    EXPECT_EQ(D->RecordCount(), 31);

    D->SetRecNo(3);
    D->Delete();
    EXPECT_EQ(D->RecordCount(), 30);
    // After the delete the dataset stands on the record that followed, so Id is 4; the count goes
    // from 31 back to 30.
    EXPECT_EQ(D->FieldByName("Id")->AsInteger(), 4);
    ExpectSoundTable(D);
}

// Another session changes (Kolicina 777) or deletes the record the dataset
// stands on.
TEST_F(DataSetEditing, AnEditOrDeleteOfARecordAnotherSessionChangedRaises8708) {
    auto D = OpenArtikli();
    D->Cursor()->GetSession().SetStrictChangeDetection(true);
    enum { Edit, EditDeleted, DeleteDeleted };
    for (int Case : {Edit, EditDeleted, DeleteDeleted}) {
        // The dataset and the other cursor both go to this value as a record number, so each case
        // uses a different record and no case meets the changes of an earlier one.
        const std::int32_t Id = Case == Edit ? 5 : Case == EditDeleted ? 9 : 12;
        D->SetRecNo(Id);
        TDataSession* Session = nullptr;
        Engine().CreateSession(Session);
        {
            TDataDirectory* Directory = Session->OpenDataDirectory({"Druga", Dir.path().string() + "/"});
            // Other and its record buffer live only in this block, so they are gone before their
            // session is freed.
            TDataCursor Other(*Directory, false);
            Other.SetTableName("Artikli");
            Other.OpenCursor();
            auto Record = korvex::testing::NewRecordBuffer(Other);
            ASSERT_TRUE(Other.SetToRecNo(Id));
            ASSERT_EQ(Other.GetCurRecord(*Record, false), 0);
            if (Case == Edit) {
                ASSERT_EQ(Other.GetCurRecord(*Record, true), 0);
                const std::int32_t Changed = 777;
                Other.PutField(3, *Record, &Changed);
                Other.ModifyRecord(*Record, true, true, false);
            } else {
                Other.DeleteRecord(*Record, true);
            }
        }
        Engine().FreeSession(Session);
        // A changed record and a deleted one give the same code, and the dataset is back in browse
        // without a Cancel.
        EXPECT_EQ(EngineCode([&] { Case == DeleteDeleted ? D->Delete() : D->Edit(); }), REZEZO_KEYORRECDELETED);
        EXPECT_EQ(D->State(), dsBrowse);
        if (Case == Edit) {
            EXPECT_EQ(D->FieldByName("Kolicina")->AsInteger(), 777) << "the refused edit shows the stored record";
            // The refused edit has already brought in the stored record, so a second Edit
            // succeeds. Posting only Cena must then leave the other session's 777 in place.
            D->Edit();
            D->FieldByName("Cena")->SetAsFloat(9);
            D->Post();
            EXPECT_EQ(D->FieldByName("Kolicina")->AsInteger(), 777);
        }
        D->First();
    }
    // Cases two and three removed one record each, so 30 becomes 28; the edited record still
    // counts.
    EXPECT_EQ(D->RecordCount(), 28);
    ExpectSoundTable(D);
}

TEST_F(DataSetEditing, CopyOnAppendCopiesTheRecordAndItsMemo) {
    auto D = OpenArtikli();
    D->SetRecNo(4);
    D->Edit();
    WriteMemo(*D, "Sveže iz Prekmurja");
    D->Post();
    D->SetCopyOnAppend(true);
    D->Insert();
    EXPECT_TRUE(D->FieldByName("Id")->IsNull()) << "no auto-increment value is copied";
    EXPECT_EQ(Naziv(*D), "Artikel 00004");
    // During the insert the old values are those of the copied record, so Kolicina answers 4
    // before anything is posted.
    EXPECT_EQ(D->FieldByName("Kolicina")->OldValue().AsInteger(), 4);
    D->FieldByName("Naziv")->SetAsString("Kopija");
    D->Post();
    EXPECT_EQ(Memo(*D), "Sveže iz Prekmurja");
    const int Copy = D->FieldByName("Id")->AsInteger();
    EXPECT_EQ(Copy, 31);
    // The copy's memo is its own value.
    D->Edit();
    WriteMemo(*D, "drugo");
    D->Post();
    D->SetRecNo(4);
    EXPECT_EQ(Memo(*D), "Sveže iz Prekmurja");
    ExpectSoundTable(D);
}

TEST_F(DataSetEditing, CopyOnAppendOnAnEmptyDatasetKeepsTheInitialValues) {
    CloseCursor();
    auto D = OpenArtikli();
    // Each Delete moves on to a remaining record, so the loop needs no navigation and ends when
    // none is left.
    D->First();
    while (!D->IsEmpty()) D->Delete();
    D->SetCopyOnAppend(true);
    D->Insert();
    // Without a current record there is nothing to copy, so the insert starts with empty fields
    // although copying is on.
    EXPECT_TRUE(D->FieldByName("Naziv")->IsNull());
    D->FieldByName("Naziv")->SetAsString("Prvi");
    D->FieldByName("Kolicina")->SetAsInteger(1);
    D->Post();
    EXPECT_EQ(D->RecordCount(), 1);
    EXPECT_EQ(Naziv(*D), "Prvi");
}

TEST_F(DataSetEditing, MemoStreamsWriteReadAndRefuseBrowse) {
    auto D = OpenArtikli();
    D->SetRecNo(2);
    EXPECT_EQ(DatabaseErrorMessage([&] { D->CreateBlobStream(D->FieldByName("Opis"), bmReadWrite); }),
              "Table is not in edit or insert mode");
    std::string Big(100 * 1024, '\0');
    // The pattern starts 0, 131, 11 and repeats every 251 bytes. As 251 is odd and prime, a block
    // moved by a power of two would not match.
    for (std::size_t I = 0; I < Big.size(); ++I) Big[I] = char((I * 131) % 251);
    D->Edit();
    WriteMemo(*D, Big);
    // A second stream of the same edit works on the first one's bytes.
    {
        std::unique_ptr<TStream> S = D->CreateBlobStream(D->FieldByName("Opis"), bmReadWrite);
        EXPECT_EQ(S->Size(), std::int64_t(Big.size()));
        // Without the seek the five bytes would overwrite the start of the value; with it the
        // length grows from 102400 to 102405.
        S->Seek(0, TSeekOrigin::soEnd);
        S->WriteBuffer("konec", 5);
    }
    D->Post();
    EXPECT_EQ(D->Cursor()->OpenBlobCount(), 0u);
    D->Close();
    D->Open();
    D->SetRecNo(2);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
    EXPECT_TRUE(Memo(*D) == Big + "konec");
    // Bytes above 0x7F in a graphic field are not text: they stay as they are.
    std::string Picture;
    // B is an int so that the loop can pass 0xFF and end; the value gets 128 bytes.
    for (int B = 0x80; B <= 0xFF; ++B) Picture.push_back(char(B));
    D->Edit();
    D->FieldByName("Slika")->SetAsBytes(Picture);
    D->Post();
    D->Close();
    D->Open();
    D->SetRecNo(2);
    EXPECT_EQ(D->FieldByName("Slika")->AsBytes(), Picture);
    ExpectSoundTable(D);
}

// A memo changed in a cancelled edit or insert must reach neither a later
// post nor a later record.
TEST_F(DataSetEditing, CancelledMemoChangesReachNoLaterPost) {
    auto D = OpenArtikli();
    D->SetRecNo(1);
    D->Edit();
    WriteMemo(*D, "prvi");
    D->Post();
    D->SetRecNo(2);
    D->Edit();
    WriteMemo(*D, "drugi");
    D->Post();

    // The first pass leaves the memo of record 2 alone, so a leftover of the cancelled text would
    // show up there. The second pass writes that memo too, so the leftover would compete with a
    // real change.
    for (bool AlsoMemo : {false, true}) {
        D->SetRecNo(1);
        D->Edit();
        WriteMemo(*D, "preklicano");
        D->Cancel();
        EXPECT_EQ(D->Cursor()->OpenBlobCount(), 0u);
        D->SetRecNo(2);
        D->Edit();
        D->FieldByName("Naziv")->SetAsString(AlsoMemo ? "Drugi z opisom" : "Drugi");
        if (AlsoMemo) WriteMemo(*D, "drugi opis");
        D->Post();
        EXPECT_EQ(Memo(*D), AlsoMemo ? "drugi opis" : "drugi");
        D->SetRecNo(1);
        EXPECT_EQ(Memo(*D), "prvi");
    }

    // A copied memo is changed in the cursor without a stream behind it.
    D->SetRecNo(1);
    D->SetCopyOnAppend(true);
    D->Insert();
    D->Cancel();
    EXPECT_EQ(D->Cursor()->OpenBlobCount(), 0u);
    D->SetCopyOnAppend(false);
    D->SetRecNo(2);
    D->Edit();
    D->FieldByName("Naziv")->SetAsString("Drugi spet");
    D->Post();
    // This is the text the second pass of the loop left; only Naziv was posted since.
    EXPECT_EQ(Memo(*D), "drugi opis");
    D->SetRecNo(1);
    EXPECT_EQ(Memo(*D), "prvi");

    D->Insert();
    D->FieldByName("Naziv")->SetAsString("Preklican");
    D->FieldByName("Kolicina")->SetAsInteger(1);
    WriteMemo(*D, "ne sme ostati");
    D->Cancel();
    // The new record sets no memo, so Opis must be null and not hold the text of the cancelled
    // insert.
    D->Append();
    D->FieldByName("Naziv")->SetAsString("Brez opisa");
    D->FieldByName("Kolicina")->SetAsInteger(1);
    D->Post();
    EXPECT_TRUE(D->FieldByName("Opis")->IsNull());
    EXPECT_EQ(Memo(*D), "");
    ExpectSoundTable(D);
}

}  // namespace
}  // namespace rezezo::dataset

namespace rezezo::dataset {
namespace {

// The key operations the table component calls.
class KeyEditingDataSet : public TCursorDataSetForTests {
public:
    using TCursorDataSetForTests::TCursorDataSetForTests;
    using TREZEZODataSet::SetKeyBuffer;
};

TEST_F(DataSetEditing, PostKeepsAKeyAndCancelRestoresIt) {
    KeyEditingDataSet D(*Baza, "Artikli");
    D.Open();
    TField* Id = D.FieldByName("Id");
    D.SetKeyBuffer(1, true);
    EXPECT_EQ(D.State(), dsSetKey);
    EXPECT_TRUE(Id->IsNull()) << "a cleared key";
    Id->SetAsInteger(5);
    D.Post();
    // In dsSetKey, Post keeps the key and leaves the state; it writes no record.
    EXPECT_EQ(D.State(), dsBrowse);
    EXPECT_EQ(D.FieldByName("Id")->AsInteger(), 1) << "browse shows the record again";

    D.SetKeyBuffer(1, false);
    // Without clearing, the buffer still holds the 5 that Post kept.
    EXPECT_EQ(Id->AsInteger(), 5);
    EXPECT_TRUE(D.Modified()) << "the kept key's modified flag";
    Id->SetAsInteger(9);
    D.Cancel();
    EXPECT_EQ(D.State(), dsBrowse);
    // Entering the same buffer again shows what Cancel put back: 5, not the 9 typed before it.
    D.SetKeyBuffer(1, false);
    EXPECT_EQ(Id->AsInteger(), 5) << "the cancelled key is the one before";
    D.Cancel();
    // Closing in dsSetKey cancels the key.
    D.SetKeyBuffer(2, true);
    D.Close();
    EXPECT_FALSE(D.Active());
}

}  // namespace
}  // namespace rezezo::dataset
