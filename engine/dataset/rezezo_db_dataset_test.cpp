// The database-bound dataset: usage flags holding the database, the names,
// the provider interface and the update objects, over the fixture's
// "Artikli" in the database "BAZA".
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/component_layer_testsupport.h"
#include "engine/dataset/rezezo_db_dataset.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/dataset/trigger_table_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::DatabaseErrorMessage;

// "Artikli" through the database the flags hold.
class BoundDataSet : public TREZEZODBDataSet {
public:
    using TREZEZODBDataSet::TREZEZODBDataSet;
    // None of the tests need these four operations, so a call that reaches one throws instead of
    // passing unnoticed.
    void ImportTable(const std::string&, char) override { throw std::logic_error("not here"); }
    void ExportTable(const std::string&, char) override { throw std::logic_error("not here"); }
    void LoadFromStream(TStream&) override { throw std::logic_error("not here"); }
    void SaveToStream(TStream&) override { throw std::logic_error("not here"); }

protected:
    // Database() is nullptr until a flag holds the database, so this relies on flag 0 being set
    // before the cursor is created. The unique_ptr frees the cursor if OpenCursor throws; after
    // that, release() leaves the caller to own it.
    TDataCursor* CreateEngineCursor() override {
        auto Cursor = std::make_unique<TDataCursor>(*Database()->DataDirectory(), false);
        Cursor->SetTableName("Artikli");
        Cursor->OpenCursor();
        return Cursor.release();
    }
};

// A recording update object: Served shows which dataset SetDataSet was last given, and GetSQL
// answers the same text for each update kind. SQL starts empty, which the tests use as the case of
// having no statement.
class TestUpdateObject : public TREZEZOSQLUpdateObject {
public:
    using TREZEZOSQLUpdateObject::TREZEZOSQLUpdateObject;
    TREZEZODBDataSet* GetDataSet() const override { return Served; }
    void SetDataSet(TREZEZODBDataSet* Value) override { Served = Value; }
    void Apply(TUpdateKind) override {}
    std::string GetSQL(TUpdateKind) const override { return SQL; }
    TREZEZODBDataSet* Served = nullptr;
    std::string SQL;
};

// Gives the tests two known rows, the first being "Prvi" with a Kolicina of 1. They are written
// through the fixture's own cursor, which is closed again before D exists. D gets a database name
// but no session name, so it works in the default session.
class DBDataSet : public korvex::testing::TriggerTableTest {
protected:
    DBDataSet() {
        CloseCursor();
        AppendRecords();
        D = std::make_unique<BoundDataSet>(nullptr);
        D->SetDatabaseName("BAZA");
    }
    void AppendRecords() {
        OpenCursor();
        AppendArtikel("Prvi", 1);
        AppendArtikel("Drugi", 2);
        CloseCursor();
    }
    std::unique_ptr<BoundDataSet> D;
};

TEST_F(DBDataSet, FlagsHoldTheDatabaseFromTheFirstToTheLast) {
    // The path is stored with forward slashes, so both spellings of it read back the same.
    // Renaming is allowed here because no flag is set yet.
    D->SetDatabaseName("c:\\trgovina\\podatki");
    EXPECT_EQ(D->DatabaseName(), "c:/trgovina/podatki");
    D->SetDatabaseName("c:/trgovina/podatki");
    EXPECT_EQ(D->DatabaseName(), "c:/trgovina/podatki");
    D->SetDatabaseName("BAZA");

    // The later counts are compared with this one, so the test does not depend on how many uses
    // the fixture already holds.
    const int UsesBefore = Baza->UseCount();
    D->Open();
    EXPECT_TRUE(D->DBFlag(0));
    ASSERT_EQ(D->Database(), Baza.get());
    EXPECT_EQ(Baza->DataSetCount(), 1);
    EXPECT_EQ(Baza->UseCount(), UsesBefore + 1);
    // A maintenance flag beside the open cursor opens nothing again.
    EXPECT_FALSE(D->SetDBFlag(3, true));
    // SetDBFlag answers the state before the call: false the first time, true now. Neither call
    // adds a use, since flag 0 already holds the database.
    EXPECT_TRUE(D->SetDBFlag(3, true)) << "already set: answered, nothing done";
    EXPECT_EQ(Baza->DataSetCount(), 1);
    EXPECT_EQ(Baza->UseCount(), UsesBefore + 1);
    // Renaming is refused for two different reasons: here because the cursor is open, and after
    // Close because flag 3 still holds the database. The messages tell the two apart.
    EXPECT_EQ(DatabaseErrorMessage([&] { D->SetDatabaseName("DRUGA"); }),
              "Cannot perform this operation on an open dataset");
    D->Close();
    EXPECT_FALSE(D->DBFlag(0));
    EXPECT_EQ(D->Database(), Baza.get()) << "flag 3 still holds it";
    EXPECT_EQ(DatabaseErrorMessage([&] { D->SetDatabaseName("DRUGA"); }),
              "Cannot perform this operation on an open database");
    EXPECT_EQ(D->DatabaseName(), "BAZA");
    // Clearing a flag that was not set answers false and releases nothing. Clearing flag 3, the
    // last one set, answers true and gives back both the client registration and the use.
    EXPECT_FALSE(D->SetDBFlag(5, false));
    EXPECT_TRUE(D->SetDBFlag(3, false));
    EXPECT_EQ(D->Database(), nullptr);
    EXPECT_EQ(Baza->DataSetCount(), 0);
    EXPECT_EQ(Baza->UseCount(), UsesBefore);

    // Closing the database component closes the datasets on it.
    D->Open();
    EXPECT_EQ(D->RecordCount(), 2);
    // Only flag 0 is set now, so closing the cursor from the database's side also clears the last
    // hold, and Database() returns to nullptr.
    Baza->Close();
    EXPECT_FALSE(D->Active());
    EXPECT_EQ(D->Database(), nullptr);
}

TEST_F(DBDataSet, APathGetsATemporaryDatabaseAndAnUnknownSessionIsRefused) {
    const std::string Folder = Dir.path().string();
    // A session that keeps no connection frees its temporary databases.
    GlobalSession().SetKeepConnections(false);
    BoundDataSet OnPath(nullptr);
    OnPath.SetDatabaseName(Folder);
    OnPath.Open();
    // The path is the fixture's own folder, so the same two records appear although the database
    // component is a different one from Baza.
    ASSERT_NE(OnPath.Database(), nullptr);
    EXPECT_NE(OnPath.Database(), Baza.get());
    EXPECT_TRUE(OnPath.Database()->Temporary());
    EXPECT_EQ(OnPath.RecordCount(), 2);
    OnPath.Close();
    EXPECT_EQ(GlobalSession().FindDatabase(Folder), nullptr) << "freed with its last user";

    D->SetSessionName("Nic");
    EXPECT_EQ(DatabaseErrorMessage([&] { D->Open(); }), "Session name 'Nic' is not valid");
    EXPECT_FALSE(D->Active());
    // Open fails while looking up the session, after a flag has been asked for. The whole bitset
    // is checked because a flag left behind would claim a database that was never opened.
    for (int Flag = 0; Flag < 16; ++Flag)
        EXPECT_FALSE(D->DBFlag(Flag));
    EXPECT_EQ(D->Database(), nullptr);
}

TEST_F(DBDataSet, ADatabaseMadeBeforeItsSessionIsFoundThere) {
    // Pos names a session that does not exist yet. Opening D has to bring Pos into "POS" before it
    // can be found by name there.
    TREZEZODatabase Pos(nullptr);
    Pos.SetSessionName("POS");
    Pos.SetDatabaseName("POSBAZA");
    Pos.SetDirectory(Dir.path().string());
    D->SetSessionName("POS");
    D->SetDatabaseName("POSBAZA");
    TREZEZOSession Session(nullptr);
    Session.SetSessionName("POS");
    D->Open();
    ASSERT_EQ(D->Database(), &Pos);
    EXPECT_EQ(Pos.Session(), &Session);
    EXPECT_EQ(D->RecordCount(), 2);
    // D belongs to the fixture and outlives Pos and Session, so it lets go of them before they are
    // destroyed.
    D->Close();
}

TEST_F(DBDataSet, TransactionsHoldFlagSix) {
    // D is closed here, so flag 6 alone holds the database for as long as the transaction lasts.
    D->PSStartTransaction();
    EXPECT_TRUE(D->DBFlag(6));
    EXPECT_TRUE(D->PSInTransaction());
    D->PSEndTransaction(true);
    EXPECT_FALSE(D->DBFlag(6));
    EXPECT_FALSE(D->PSInTransaction());
    // With the database held by the open cursor and no transaction.
    D->Open();
    // Ending a transaction that was never started raises, yet flag 6 comes back clear and flag 0
    // keeps its hold.
    EXPECT_EQ(DatabaseErrorMessage([&] { D->PSEndTransaction(true); }), "Database 'BAZA' has no active transaction");
    EXPECT_FALSE(D->DBFlag(6));
    EXPECT_TRUE(D->DBFlag(0));
    D->Close();

    // A second transaction on the database fails to start.
    BoundDataSet Other(nullptr);
    Other.SetDatabaseName("BAZA");
    Other.PSStartTransaction();
    // The failed start must undo flag 6. As no other flag is set, that also releases the database.
    EXPECT_THROW(D->PSStartTransaction(), EDatabaseError);
    EXPECT_FALSE(D->DBFlag(6));
    EXPECT_EQ(D->Database(), nullptr);
    Other.PSEndTransaction(false);
    EXPECT_FALSE(Other.DBFlag(6));
}

TEST_F(DBDataSet, UpdatesMapErrorsApplyRecordsAndFillParameters) {
    // The previous error's code, 9729, has to reappear as PreviousError of the mapped one. An
    // exception that is not an engine error maps to code 0.
    const EUpdateError Prev("prej", "", 9729, 0, nullptr);
    const auto Engine = std::make_exception_ptr(EREZEZOEngineError(REZEZO_KEYORRECDELETED, TErrorRecord{}));
    const EUpdateError Mapped = D->PSGetUpdateException(Engine, &Prev);
    EXPECT_EQ(Mapped.ErrorCode(), REZEZO_KEYORRECDELETED);
    EXPECT_EQ(Mapped.PreviousError(), 9729);
    EXPECT_EQ(Mapped.OriginalException(), Engine);
    EXPECT_EQ(D->PSGetUpdateException(std::make_exception_ptr(std::runtime_error("x")), nullptr).ErrorCode(), 0);

    D->Open();
    EXPECT_FALSE(D->PSUpdateRecord(ukModify, D.get())) << "no handler, no update object";
    TUpdateAction Answer = uaSkip;
    // The handler captures Answer by reference, so one handler gives both results: uaSkip makes
    // PSUpdateRecord answer false, uaApplied true. Action arrives as uaFail, so a handler that
    // leaves it alone reports a failure.
    D->OnUpdateRecord = [&](TDataSet*, TUpdateKind Kind, TUpdateAction& Action) {
        EXPECT_EQ(Kind, ukInsert);
        EXPECT_EQ(Action, uaFail);
        Action = Answer;
    };
    EXPECT_FALSE(D->PSUpdateRecord(ukInsert, D.get()));
    Answer = uaApplied;
    EXPECT_TRUE(D->PSUpdateRecord(ukInsert, D.get()));
    D->OnUpdateRecord = nullptr;
    // An update object's statement runs through a query; one on a missing
    // table fails.
    TestUpdateObject Statements(nullptr);
    D->SetUpdateObject(&Statements);
    EXPECT_FALSE(D->PSUpdateRecord(ukModify, D.get())) << "an empty statement applies nothing";
    Statements.SQL = "UPDATE Nima SET Naziv = :Naziv";
    EXPECT_THROW(D->PSUpdateRecord(ukModify, D.get()), EDatabaseError);

    // Edit separates old from new values on the first record: Naziv becomes "Čebula" over "Prvi",
    // while Kolicina gets no new value and so supplies its old one, 1.
    D->Edit();
    D->FieldByName("Naziv")->SetAsString("Čebula");
    TParams Params;
    Params.CreateParam(ftUnknown, "OLD_Naziv");
    Params.CreateParam(ftUnknown, "Naziv");
    Params.CreateParam(ftUnknown, "Kolicina");
    // The lower-case prefix is recognised too, but no field "Nima" remains after it, so the 77 set
    // here survives.
    Params.CreateParam(ftInteger, "old_Nima")->SetValue(TVariant::Integer(77));
    TREZEZODBDataSet::AssignParams(*D, Params);
    EXPECT_EQ(Params.ParamByName("OLD_Naziv")->Value().AsString(), "Prvi");
    EXPECT_EQ(Params.ParamByName("Naziv")->Value().AsString(), "Čebula");
    EXPECT_EQ(Params.ParamByName("Naziv")->DataType(), ftString);
    EXPECT_EQ(Params.ParamByName("Kolicina")->Value().AsInteger(), 1) << "no new value: the old one";
    EXPECT_EQ(Params.ParamByName("old_Nima")->Value().AsInteger(), 77) << "no such field: untouched";
    D->Cancel();
    // Statements is a local that goes before D does, so D must not keep pointing at it.
    D->SetUpdateObject(nullptr);
}

TEST_F(DBDataSet, AnUpdateObjectServesOneDataSet) {
    TestUpdateObject Shared(nullptr);
    D->SetUpdateObject(&Shared);
    EXPECT_EQ(Shared.Served, D.get());
    {
        // Giving the object to Other takes it away from D, so two datasets never share it. Other's
        // destructor at the end of this block then clears Served, which would otherwise point at a
        // destroyed dataset.
        BoundDataSet Other(nullptr);
        Other.SetUpdateObject(&Shared);
        EXPECT_EQ(D->UpdateObject(), nullptr) << "moved away";
        EXPECT_EQ(Shared.Served, &Other);
    }
    EXPECT_EQ(Shared.Served, nullptr) << "a dataset that goes lets go of it";
}

}  // namespace
}  // namespace rezezo::dataset
