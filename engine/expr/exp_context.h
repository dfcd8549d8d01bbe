// TExpContext: what an expression is parsed, verified or evaluated for. It
// refers to nothing, to an SQL statement, to one of its query objects, or to
// a cursor (a filter's), and says which. It owns nothing; the object must
// outlive every token and parser that holds it.
#pragma once

#include <cstdint>

namespace rezezo {

class TDataCursor;
class TDataQuery;
class TQueryStatement;

class TExpContext {
public:
    enum class TKind : std::uint8_t { None, Statement, Query, Cursor };

    TExpContext() = default;
    // A null pointer gives the empty context.
    TExpContext(TQueryStatement* Statement)
        : Kind_(Statement ? TKind::Statement : TKind::None), Statement_(Statement) {}
    TExpContext(TDataQuery* Query) : Kind_(Query ? TKind::Query : TKind::None), Query_(Query) {}
    TExpContext(TDataCursor* Cursor)
        : Kind_(Cursor ? TKind::Cursor : TKind::None), Cursor_(Cursor) {}

    TKind Kind() const { return Kind_; }
    bool IsNone() const { return Kind_ == TKind::None; }
    bool IsStatement() const { return Kind_ == TKind::Statement; }
    bool IsQuery() const { return Kind_ == TKind::Query; }
    bool IsCursor() const { return Kind_ == TKind::Cursor; }

    // Each is null unless the context is of its kind.
    TQueryStatement* Statement() const { return IsStatement() ? Statement_ : nullptr; }
    TDataQuery* Query() const { return IsQuery() ? Query_ : nullptr; }
    TDataCursor* Cursor() const { return IsCursor() ? Cursor_ : nullptr; }

    friend bool operator==(const TExpContext& A, const TExpContext& B) {
        return A.Kind_ == B.Kind_ && A.Statement() == B.Statement() && A.Query() == B.Query() &&
               A.Cursor() == B.Cursor();
    }

private:
    TKind Kind_ = TKind::None;
    union {
        TQueryStatement* Statement_ = nullptr;
        TDataQuery* Query_;
        TDataCursor* Cursor_;
    };
};

}  // namespace rezezo
