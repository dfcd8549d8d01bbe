#include <gtest/gtest.h>

#include <string>

#include "engine/core/engine_error.h"
#include "engine/dataset/base/blob_field.h"
#include "engine/dataset/base/memory_dataset_testsupport.h"

namespace rezezo::dataset {
namespace {

struct TBlobFixture {
    TMemoryDataSetForTests DataSet;
    TBlobField* Opis = nullptr;
    TBlobField* Slika = nullptr;
    TBlobField* Podatki = nullptr;

    TBlobFixture() {
        DataSet.FieldDefs().Add("Id", ftInteger);
        DataSet.FieldDefs().Add("Opis", ftMemo);
        DataSet.FieldDefs().Add("Slika", ftGraphic);
        DataSet.FieldDefs().Add("Podatki", ftBlob);
        DataSet.Open();
        Opis = dynamic_cast<TBlobField*>(DataSet.FieldByName("Opis"));
        Slika = dynamic_cast<TBlobField*>(DataSet.FieldByName("Slika"));
        Podatki = dynamic_cast<TBlobField*>(DataSet.FieldByName("Podatki"));
    }
};

std::string AllHighBytes() {
    std::string Bytes;
    for (int B = 0x80; B <= 0xFF; ++B) Bytes.push_back(char(B));
    return Bytes;
}

TEST(BlobFields, MemoIsTextAndBlobBytesStayAsTheyAre) {
    TBlobFixture F;
    ASSERT_NE(F.Opis, nullptr);
    EXPECT_EQ(F.Opis->ClassName(), "TMemoField");
    EXPECT_EQ(F.Slika->ClassName(), "TGraphicField");
    // "Čaj in šmorn" in Windows-1250, stored behind the dataset's back.
    const std::string Cp1250 = "\xC8" "aj in \x9Amorn";
    F.DataSet.AddStoredRecord({TVariant::Integer(1), TVariant::Null(), TVariant::Bytes(AllHighBytes())});
    F.DataSet.First();
    F.DataSet.Edit();
    TMemoryStream Raw;
    Raw.WriteBuffer(Cp1250.data(), std::int64_t(Cp1250.size()));
    Raw.SetPosition(0);
    F.Opis->LoadFromStream(Raw);
    EXPECT_TRUE(F.Opis->Modified());
    F.DataSet.Post();
    EXPECT_FALSE(F.Opis->Modified());
    EXPECT_EQ(F.Opis->AsString(), "Čaj in šmorn");
    EXPECT_EQ(F.Opis->AsBytes(), "Čaj in šmorn");  // a memo's value is its text
    EXPECT_EQ(F.Slika->AsBytes(), AllHighBytes());
    EXPECT_TRUE(F.Podatki->IsNull());

    // A character without a Windows-1250 form: D01's message, nothing written.
    F.DataSet.Edit();
    try {
        F.Opis->SetAsString("Smørrebrød");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Character 'ø' (U+00F8) of field 'Opis' has no Windows-1250 form");
    }
    EXPECT_FALSE(F.Opis->Modified());
    TMemoryStream Saved;
    F.Opis->SaveToStream(Saved);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Saved.Memory()), std::size_t(Saved.Size())), Cp1250);

    // Graphic and BLOB bytes are written unconverted; old and current values
    // see the stored BLOB until Post.
    F.Slika->SetAsBytes(AllHighBytes() + "\x01");
    F.Podatki->SetAsString("\xFF\xFE");
    EXPECT_EQ(F.Slika->OldValue().AsBytes(), AllHighBytes());
    EXPECT_EQ(F.Slika->CurValue().AsBytes(), AllHighBytes());
    EXPECT_EQ(F.Slika->AsBytes(), AllHighBytes() + "\x01");
    F.DataSet.Post();
    EXPECT_EQ(F.Slika->AsBytes(), AllHighBytes() + "\x01");
    EXPECT_EQ(F.Podatki->AsBytes(), "\xFF\xFE");

    // Cancel drops a changed BLOB; Clear empties one.
    F.DataSet.Edit();
    F.Podatki->Clear();
    EXPECT_TRUE(F.Podatki->IsNull());
    F.DataSet.Cancel();
    EXPECT_EQ(F.Podatki->AsBytes(), "\xFF\xFE");
    EXPECT_FALSE(F.Podatki->Modified());

    // Outside edit or insert the BLOB refuses a write.
    EXPECT_THROW(F.Podatki->SetAsBytes("x"), EDatabaseError);
    EXPECT_EQ(F.Podatki->AsBytes(), "\xFF\xFE");
}

}  // namespace
}  // namespace rezezo::dataset
