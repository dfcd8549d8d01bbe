// TREZEZOQuery: the dataset through which the application runs SQL. Its SQL
// is a script of statements separated by ";"; executing it runs each
// statement in turn through a statement handle of its own, with the
// component's parameters, progress events and error event, and when the
// last statement is a SELECT the component opens on that statement's result
// cursor.
//
// Text: SQL holds UTF-8 lines. A change converts the whole script to
// Windows-1250 once; the statements are cut from that form, so positions,
// lines and columns count its characters. A character without a
// Windows-1250 form makes only the statement that holds it unconvertible:
// preparing that statement raises the conversion error naming its line and
// column in the script.
//
// Usage flags (TREZEZODBDataSet): 0 while a run or the open dataset holds
// the database, 1 while Prepare holds it. Clearing the last flag unprepares.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/dataset/base/string_list.h"
#include "engine/dataset/rezezo_db_dataset.h"
#include "engine/dataset/rezezo_params.h"

namespace rezezo::sql {
class TQueryStatement;
}

namespace rezezo::dataset {

class TREZEZOQuery;

// The master link of a query: a move or an opening of the master refreshes
// the query when it is active.
class TREZEZOQueryDataLink : public TDetailDataLink {
public:
    explicit TREZEZOQueryDataLink(TREZEZOQuery* Query) : Query(Query) {}
    TDataSet* GetDetailDataSet() const override;

protected:
    void ActiveChanged() override;
    void RecordChanged(TField* Field) override;
    void CheckBrowseMode() override;

private:
    TREZEZOQuery* Query;
};

// What a failed statement does to the rest of its script.
using TAbortAction = std::int32_t;
inline constexpr TAbortAction aaContinue = 0;  // go on with the next statement
inline constexpr TAbortAction aaRetry = 1;     // run the failed statement again
inline constexpr TAbortAction aaAbort = 2;     // stop the script silently

// The binary properties a component writes beside its published ones.
// Ancestor is the inherited component whose values a stored one differs
// from, or nullptr.
class TPropertyFiler {
public:
    virtual ~TPropertyFiler() = default;
    using TReader = std::function<void(std::span<const std::uint8_t> Data)>;
    using TWriter = std::function<std::vector<std::uint8_t>()>;
    virtual const TPersistent* Ancestor() const = 0;
    virtual void DefineBinaryProperty(const std::string& Name, const TReader& Read, const TWriter& Write,
                                      bool HasData) = 0;
};

// Most parameters a statement hands to the engine.
inline constexpr int MaxStatementParams = 1023;

class TREZEZOQuery : public TREZEZODBDataSet {
public:
    explicit TREZEZOQuery(TComponent* Owner = nullptr);
    ~TREZEZOQuery() override;
    std::string ClassName() const override { return "TREZEZOQuery"; }

    // The script. Changing its lines closes and unprepares the query.
    TStrings& SQL() { return *Script; }
    const TStrings& SQL() const { return *Script; }
    void SetSQL(const TStrings& Value);
    TREZEZOParams& Params() { return *QueryParams; }
    const TREZEZOParams& Params() const { return *QueryParams; }
    // Copies the values by parameter name.
    void SetParams(const TREZEZOParams& Value);
    TREZEZOParam* ParamByName(const std::string& Name) const { return QueryParams->ParamByName(Name); }
    TREZEZOParam* ParamAt(int Index) const { return QueryParams->ParamAt(Index); }
    int ParamCount() const { return QueryParams->Count(); }
    // The plan text of the last executed statement (with GeneratePlan).
    TStrings& Plan() { return *PlanLines; }
    bool GeneratePlan = false;

    bool Prepared() const { return PreparedFlag; }
    // Prepares the current statement and holds the database with flag 1;
    // UnPrepare frees the statement and lets the flag go.
    void Prepare();
    void UnPrepare();
    void SetPrepared(bool Value);

    bool RequestLive() const { return RequestLiveFlag; }
    void SetRequestLive(bool Value) { RequestLiveFlag = Value; }
    std::int32_t MaxRowCount() const { return MaxRows; }
    void SetMaxRowCount(std::int32_t Value);
    bool ParamCheck() const { return ParamCheckFlag; }
    void SetParamCheck(bool Value) { ParamCheckFlag = Value; }
    bool ReadOnly() const { return ReadOnlyFlag; }
    void SetReadOnly(bool Value);
    std::string EngineVersion() const { return "4.26 Build 3"; }
    void SetEngineVersion(const std::string&) {}
    // Sums over the statements of the last execution.
    std::int32_t RowsAffected() const { return Rows; }
    double ExecutionTime() const { return Time; }
    // The text of the statement about to run, its markers as "?"
    // (Windows-1250).
    const std::string& StatementText() const { return CurrentText; }

    // The master whose fields give unbound parameters their values.
    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* Value);
    TDataSource* GetDataSource() const override { return DataSource(); }

    // Runs the script as a command; an open query refuses.
    void ExecuteStatement();
    void ExecSQL() { ExecuteStatement(); }

    bool CanModify() const override { return TREZEZODataSet::CanModify() && !ReadOnlyFlag; }
    void CloseForDatabase();
    void CloseForDatabase(TREZEZODatabase& Database) override;
    bool SetDBFlag(int Flag, bool Value) override;

    void ImportTable(const std::string& FileName, char Delimiter) override;
    void ExportTable(const std::string& FileName, char Delimiter) override;
    void LoadFromStream(TStream& Source) override;
    void SaveToStream(TStream& Dest) override;

    // For each parameter naming a field of the master: that field, and the
    // query's field of the same name when it has one.
    void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);
    // "ParamData": the parameters in their binary form.
    void DefineProperties(TPropertyFiler& Filer);

    // Provider operations.
    std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
    TParams* PSGetParams() override;
    void PSSetParams(TParams* Params) override;
    std::string PSGetTableName() override;
    void PSExecute() override { ExecuteStatement(); }
    void PSSetCommandText(const std::string& Text) override;

    // Events.
    using TQueryProgressEvent = std::function<void(TDataSet* Sender, std::uint16_t PercentDone, bool& Abort)>;
    using TNotifyEvent = std::function<void(TDataSet* Sender)>;
    using TQueryErrorEvent = std::function<void(TDataSet* Sender, const std::exception& E, TAbortAction& Action)>;
    TQueryProgressEvent OnQueryProgress;
    TProgressEvent OnSaveProgress;  // nothing raises it
    TNotifyEvent OnGetParams;
    TNotifyEvent BeforeExecute;
    TNotifyEvent AfterExecute;
    TQueryErrorEvent OnQueryError;

protected:
    TDataCursor* CreateEngineCursor() override;
    // Runs the script; the last statement's result cursor, nullptr unless
    // it was a SELECT.
    TDataCursor* GetResultCursor();
    TDataCursor* ExecuteScript();
    void CreateStatement(const std::string& Text);
    void ParseNextStatement(bool CreateParams);
    void QueryChanged();
    // The master's field values for the parameters not given one.
    void SetParamsFromMaster();
    void RefreshForMaster();

private:
    friend class TREZEZOQueryDataLink;

    // Where the scanner is in the script and where the current statement
    // started.
    struct TScriptPosition {
        std::int32_t Position = 1;
        TSQLLineCounters Counters;
    };
    // A character of the script without a Windows-1250 form.
    struct TUnconvertible {
        std::int32_t Position;  // 1-based, in the converted script
        std::int32_t Line;
        std::int32_t Column;
        std::string Character;  // its UTF-8 bytes
    };
    void ConvertScript();
    void ResetPosition();
    bool AtScriptEnd() const { return std::size_t(Pos.Position) > Converted.size(); }
    // Raises the conversion error of the first unconvertible character
    // of the current statement.
    void CheckStatementConvertible() const;
    void ConnectCallbacks(bool& ProgressWanted, bool& DataLostWanted, bool& LogWanted, bool& StartedTransaction);
    void ClearCallbacks();
    void RunStatement(TDataCursor*& Result, bool ProgressWanted, bool DataLostWanted, bool LogWanted);

    static void QueryProgressBridge(void* Owner, std::uint16_t Percent, bool& Abort);
    static void AlterProgressBridge(void* Owner, std::uint16_t Percent);
    static void IndexProgressBridge(void* Owner, std::uint16_t Percent);
    static void OptimizeProgressBridge(void* Owner, std::uint16_t Percent);
    static void ExportProgressBridge(void* Owner, std::uint16_t Percent);
    static void ImportProgressBridge(void* Owner, std::uint16_t Percent);
    static void VerifyStepBridge(void* Owner, std::string_view Step, std::uint16_t Percent);
    static void RepairStepBridge(void* Owner, std::string_view Step, std::uint16_t Percent);
    static void UpgradeStepBridge(void* Owner, std::string_view Step, std::uint16_t Percent);
    static void DataLostBridge(void* Owner, std::uint8_t Cause, std::string_view Context, bool& Continue,
                               bool& StopAsking);

    std::unique_ptr<sql::TQueryStatement> Statement;
    std::unique_ptr<TStringList> PlanLines;
    std::unique_ptr<TStringList> Script;
    bool PreparedFlag = false;
    std::unique_ptr<TREZEZOParams> QueryParams;
    std::unique_ptr<TParams> ProviderParams;
    std::string CurrentText;
    std::string Converted;
    std::vector<TUnconvertible> Unconvertible;
    TScriptPosition Pos;
    TScriptPosition SavedPos;
    std::unique_ptr<TREZEZOQueryDataLink> Link;
    bool RequestLiveFlag = false;
    std::int32_t MaxRows = -1;
    std::int32_t Rows = 0;
    double Time = 0;
    bool ParamCheckFlag = true;
    bool ReadOnlyFlag = false;
    bool OpeningOnResult = false;
    TDataCursor* JustProduced = nullptr;
    bool Destroying = false;
};

}  // namespace rezezo::dataset
