/*
 * Lets a data grid show and move a dataset: requests come in by record number, and the dataset's
 * events go back out as grid notices. TLink receives the events, drops the cached row and passes
 * the notice on through its owner. DisplayText fills that cache through ReadRow, which tries the
 * link's window of records first and ReadRecordAt second; Picture reads the same way but keeps
 * nothing. MoveTo is the one method here that moves the dataset.
 */
#include "app/bridges/dataset_grid_source.h"

#include <string>

#include "engine/dataset/base/blob_field.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/field.h"

namespace korvex::bridges {

using namespace rezezo::dataset;

// The source's ears on the dataset.
class TDataSetGridSource::TLink : public TDataLink {
public:
    explicit TLink(TDataSetGridSource& Owner) : Owner(Owner) {}

protected:
    void ActiveChanged() override {
        Owner.Forget();
        Owner.NotifyDataSetChanged();
    }
    void DataSetChanged() override {
        Owner.Forget();
        // While MoveTo is moving the dataset, changes to its window are not passed on; MoveTo
        // sends its own notice at the end. The cache is dropped in either case.
        if (!Owner.Moving)
            Owner.NotifyDataSetChanged();
    }
    void DataSetScrolled(int) override {
        Owner.Forget();
        Owner.NotifyScrolled(Owner.RecNo());
    }
    void RecordChanged(TField*) override {
        Owner.Forget();
        Owner.NotifyRecordChanged(Owner.RecNo());
    }
    void LayoutChanged() override {
        Owner.Forget();
        Owner.NotifyDataSetChanged();
    }
    void ControlsDisabledChanged(bool On) override {
        Owner.Forget();
        // SetDataSource may have told the grid of this state already, so only a real change is
        // passed on.
        if (On == Owner.Disabled)
            return;
        Owner.Disabled = On;
        Owner.NotifyControlsDisabled(On);
    }

private:
    TDataSetGridSource& Owner;
};

TDataSetGridSource::TDataSetGridSource(TDataSource* Source) : Link(std::make_unique<TLink>(*this)) {
    // Attached in the body, when Link and the flags are all initialised, because attaching can
    // send notices that use them.
    SetDataSource(Source);
}

TDataSetGridSource::~TDataSetGridSource() { Link->SetDataSource(nullptr); }

TDataSource* TDataSetGridSource::DataSource() const { return Link->DataSource(); }

void TDataSetGridSource::SetDataSource(TDataSource* Source) {
    Forget();
    Link->SetDataSource(Source);
    // A source counts as enabled until it says otherwise.
    TDataSet* Set = DataSet();
    const bool Now = Set != nullptr && Set->ControlsDisabled();
    if (Now != Disabled) {
        Disabled = Now;
        NotifyControlsDisabled(Now);
    }
}

TDataSet* TDataSetGridSource::DataSet() const { return Link->DataSet(); }

bool TDataSetGridSource::IsActive() const { return DataSet() != nullptr && DataSet()->Active(); }

int TDataSetGridSource::RecordCount() const { return IsActive() ? DataSet()->RecordCount() : 0; }

int TDataSetGridSource::RecNo() const {
    if (!IsActive() || DataSet()->IsEmpty())
        return 0;
    return DataSet()->RecNo();
}

void TDataSetGridSource::MoveTo(int Wanted) {
    if (!IsActive())
        return;
    TDataSet* Set = DataSet();
    Moving = true;
    try {
        Set->SetRecNo(Wanted);
    } catch (...) {
        // Cleared before the notice goes out, or later changes would stay unheard. The one
        // DataSetChanged makes up for those held back during the failed move.
        Moving = false;
        NotifyDataSetChanged();
        throw;
    }
    Moving = false;
    // Told before the check, so the grid follows the dataset to where it really landed even when
    // the error is raised.
    NotifyScrolled(RecNo());
    if (RecNo() != Wanted)
        DatabaseError("Record not found", Set);
}

bool TDataSetGridSource::ReadRow(int Wanted, const std::function<void()>& Read) const {
    if (!IsActive() || DataSet()->IsEmpty() || Wanted < 1)
        return false;
    TDataSet* Set = DataSet();
    if (Set->State() == dsBrowse || Set->State() == dsEdit || Set->State() == dsInsert) {
        // The window the link holds: its records lie in order around the
        // current one.
        const int Saved = Link->ActiveRecord();
        // With the current record 500 at window row 4, record 502 is row 6 and can be read there;
        // record 495 would be row -1 and goes to ReadRecordAt.
        const int Row = Saved + (Wanted - Set->RecNo());
        if (Row >= 0 && Row < Link->RecordCount()) {
            Link->SetActiveRecord(Row);
            try {
                // The row is used only if it proves to hold the wanted record. Saved is put back
                // on each way out, as the fields would otherwise go on showing a neighbour.
                if (Set->RecNo() == Wanted) {
                    Read();
                    Link->SetActiveRecord(Saved);
                    return true;
                }
            } catch (...) {
                Link->SetActiveRecord(Saved);
                throw;
            }
            Link->SetActiveRecord(Saved);
        }
    }
    if (Wanted > Set->RecordCount())
        return false;
    Set->ReadRecordAt(Wanted, Read);
    return true;
}

QString TDataSetGridSource::DisplayText(int Wanted, const QString& FieldName) const {
    TField* Field = IsActive() ? DataSet()->FindField(FieldName.toStdString()) : nullptr;
    if (Field == nullptr)
        return {};
    const std::vector<TField*>& Fields = DataSet()->Fields();
    if (CachedRow != Wanted || CachedTexts.size() != Fields.size()) {
        Forget();
        // Collected aside, so a read that fails or throws leaves no half-filled row in the cache.
        std::vector<std::string> Texts;
        if (!ReadRow(Wanted, [&] {
                for (TField* Each : Fields) Texts.push_back(Each->DisplayText());
            }))
            return {};
        CachedTexts = std::move(Texts);
        CachedRow = Wanted;
    }
    for (std::size_t Index = 0; Index < Fields.size(); ++Index)
        if (Fields[Index] == Field)
            return QString::fromStdString(CachedTexts[Index]);
    return {};
}

QImage TDataSetGridSource::Picture(int Wanted, const QString& FieldName) const {
    TField* Field = IsActive() ? DataSet()->FindField(FieldName.toStdString()) : nullptr;
    if (Field == nullptr || Field->DataType() != ftGraphic)
        return {};
    std::string Bytes;
    ReadRow(Wanted, [&] {
        if (!Field->IsNull())
            DataSet()->GetBlobFieldData(Field->FieldNo(), Bytes);
    });
    if (Bytes.empty())
        return {};
    return QImage::fromData(reinterpret_cast<const uchar*>(Bytes.data()), int(Bytes.size()));
}

}  // namespace korvex::bridges
