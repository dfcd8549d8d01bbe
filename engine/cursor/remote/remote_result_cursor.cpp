// A remote statement's result cursor: its description and field
// definitions as the statement's reply carries them.
#include <memory>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/expr/exp_operator_codes.h"
#include "engine/expr/exp_stream.h"

namespace rezezo {

namespace {

// The stream carries no table names: the columns of a received tree take
// the cursor as their table, so that a custom function sees the names a
// local cursor's expression gives it.
void BindColumns(TExpToken* Token, TSourceTable& Table) {
    if (Token == nullptr) return;
    if (Token->Kind == TokenKind::ColumnName) Token->SourceTable = &Table;
    BindColumns(Token->Left, Table);
    BindColumns(Token->Right, Table);
    for (TExpToken* Argument : Token->Arguments) BindColumns(Argument, Table);
}

}  // namespace

void TDataCursor::ReadCursorInfo(TRemoteItemReader& Reader) {
    const TCursorInfo Info = rezezo::ReadCursorInfo(Reader);
    RemoteHandle = Info.Handle;
    TableName = Info.TableName;
    Exclusive = Info.Exclusive;
    Options.TemporaryExtensions = Info.TemporaryExtensions;
    Options.ResultCursor = Info.ResultCursor;
    Options.SourceCursor = Info.SourceCursor;
}

void TDataCursor::ReadFieldDefs(TRemoteItemReader& Reader) {
    const std::vector<TFieldDef> Defs = rezezo::ReadFieldDefs(Reader);
    const bool OldKinds = GetSession().ServerVersion() <= RemoteOldTokenKindsVersion;
    std::vector<TFieldDescriptor> Fields;
    std::vector<std::shared_ptr<TExpToken>> Trees(Defs.size());
    // Every tree is checked before anything of the cursor changes.
    for (std::size_t i = 0; i < Defs.size(); ++i) {
        Fields.push_back(Defs[i].Descriptor);
        if (!Defs[i].Descriptor.Computed()) continue;
        TExpTreePtr Tree;
        const TTreeStreamRead Read = ReadExpressionTree(Defs[i].Tree, Tree);
        if (!Read.Accepted() || Read.BytesRead != Defs[i].Tree.size()) RaiseRemoteItemError();
        if (OldKinds) TokenKindsFromStream(Tree.get());
        if (CheckExpressionTreeShape(Tree.get()) != TTreeShapeError::None) RaiseRemoteItemError();
        BindColumns(Tree.get(), OwnSourceTable);
        Trees[i] = std::shared_ptr<TExpToken>(Tree.release(), TExpTreeDeleter());
    }
    SetFieldDefs(std::move(Fields));
    for (std::size_t i = 0; i < Trees.size(); ++i)
        if (Trees[i]) SetCalcFieldExpression(int(i + 1), Trees[i]);
}

void TDataCursor::ReadResultState(TRemoteItemReader& Reader) {
    FreeAllBlobs(true, true);
    DropFilter(nullptr, true);
    RecordBlock.clear();
    BlockReader = {};
    // The state is read whole before the mirror changes.
    TakeCursorState(ReadCursorState(Reader, KeyLength()));
}

}  // namespace rezezo
