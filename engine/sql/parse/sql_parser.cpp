// The statement dispatch and the clause parsers every statement kind shares.
#include <array>
#include <string_view>

#include "engine/core/short_string.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "platform/os/codepage1250.h"

namespace rezezo::sql {

namespace {

// The kinds whose keyword must be followed by TABLE.
struct TTableKeyword {
    std::string_view Keyword;
    std::uint8_t Kind;
};
// Searched only after the other keywords of ParseStatement have failed to match. CREATE and DROP
// are missing here because more than TABLE may follow them. The size must equal the number of
// rows: a larger one would add entries with an empty keyword.
constexpr std::array<TTableKeyword, 9> TableKeywords = {{
    {"ALTER", StatementKind::AlterTable},
    {"EMPTY", StatementKind::EmptyTable},
    {"OPTIMIZE", StatementKind::OptimizeTable},
    {"EXPORT", StatementKind::ExportTable},
    {"IMPORT", StatementKind::ImportTable},
    {"VERIFY", StatementKind::VerifyTable},
    {"REPAIR", StatementKind::RepairTable},
    {"UPGRADE", StatementKind::UpgradeTable},
    {"RENAME", StatementKind::RenameTable},
}};

// A nested statement moves the lexer's one statement mark and the one
// context of parser and verifier; the enclosing statement gets them back
// however the nested one ends, so its own text and messages stay its own.
class TEnclosingStatement {
public:
    // Saves nothing for a top-level statement, as there is no outer one to return to; its mark and
    // contexts then stay in parser and verifier after the parse.
    TEnclosingStatement(TExpressionParser& Parser, TExpressionVerifier& Verifier, bool Nested)
        : Parser_(Parser), Verifier_(Verifier), Nested_(Nested) {
        if (!Nested_) return;
        Mark_ = Parser.StatementMark();
        ParserContext_ = Parser.Context;
        VerifierContext_ = Verifier.Context;
    }
    // Runs on a normal return as well as while an exception passes through. The saved strings can
    // be moved out because they are needed just once.
    ~TEnclosingStatement() {
        if (!Nested_) return;
        Parser_.SetStatementMark(Mark_);
        Parser_.Context = std::move(ParserContext_);
        Verifier_.Context = std::move(VerifierContext_);
    }
    // A copy would put the saved state back a second time, so copying is ruled out.
    TEnclosingStatement(const TEnclosingStatement&) = delete;
    TEnclosingStatement& operator=(const TEnclosingStatement&) = delete;

private:
    TExpressionParser& Parser_;
    TExpressionVerifier& Verifier_;
    bool Nested_;
    TExpressionParser::TPosition Mark_ = TExpressionParser::NoPosition;
    std::string ParserContext_;
    std::string VerifierContext_;
};

}  // namespace

// Expects the parser at the first token of the statement. The leading keywords set StatementKind,
// the keywords read so far become the context for messages, and the clause parser of that kind
// reads the rest. ParentQuery is the enclosing statement, or null at the top level. Errors leave
// by exception, in which case Text is not set.
void TDataQuery::ParseStatement(rezezo::TDataQuery* ParentQuery) {
    // A statement that has been executed keeps what it was parsed into.
    if (Executed) return;
    Parent = AsSqlQuery(ParentQuery);
    TExpressionParser& P = Parser();
    TExpressionVerifier& V = Verifier();
    // Has to stand before the marks below are set, since it saves the outer statement's mark and
    // contexts as they are now.
    const TEnclosingStatement Enclosing(P, V, Parent != nullptr);

    if (P.IsToken('(')) {
        // The marks are set after stepping over "(", so the parenthesis belongs neither to the
        // statement's text nor to the context. An error in "(SELECT a FROM t" thus ends with "in
        // SELECT SQL statement".
        P.NextToken();
        P.MarkStatementStart();
        P.MarkExpressionStart();
        Parenthesised = true;
        if (!P.IsKeyword("SELECT")) P.RaiseExpected("SELECT", false);
        StatementKind = StatementKind::Select;
        KeywordLine_ = static_cast<std::int32_t>(P.LineNo());
        KeywordColumn_ = P.GetTokenColumn();
    } else {
        P.MarkStatementStart();
        P.MarkExpressionStart();
        KeywordLine_ = static_cast<std::int32_t>(P.LineNo());
        KeywordColumn_ = P.GetTokenColumn();
        // Unknown lets the check behind the keyword table see that nothing matched, even if the
        // object held another kind before.
        StatementKind = StatementKind::Unknown;
        if (P.IsKeyword("SELECT")) {
            StatementKind = StatementKind::Select;
        } else if (P.IsKeyword("INSERT")) {
            StatementKind = StatementKind::Insert;
        } else if (P.IsKeyword("UPDATE")) {
            StatementKind = StatementKind::Update;
        } else if (P.IsKeyword("DELETE")) {
            StatementKind = StatementKind::Delete;
        } else if (P.IsKeyword("CREATE")) {
            P.NextToken();
            if (P.IsKeyword("TABLE")) {
                StatementKind = StatementKind::CreateTable;
            } else if (P.IsKeyword("INDEX")) {
                StatementKind = StatementKind::CreateIndex;
            } else if (P.IsKeyword("UNIQUE")) {
                // Only the first of the words before INDEX is taken here. ParseCreateIndex reads a
                // second one and INDEX itself.
                StatementKind = StatementKind::CreateIndex;
                CreateIndexUnique = true;
            } else if (P.IsKeyword("NOCASE")) {
                StatementKind = StatementKind::CreateIndex;
                CreateIndexNoCase = true;
            } else {
                P.RaiseExpected("TABLE, INDEX, UNIQUE, or NOCASE", false);
            }
        } else if (P.IsKeyword("DROP")) {
            P.NextToken();
            if (P.IsKeyword("TABLE"))
                StatementKind = StatementKind::DropTable;
            else if (P.IsKeyword("INDEX"))
                StatementKind = StatementKind::DropIndex;
            else
                P.RaiseExpected("TABLE or INDEX", false);
        } else if (P.IsKeyword("START")) {
            P.NextToken();
            if (!P.IsKeyword("TRANSACTION")) P.RaiseExpected("TRANSACTION", false);
            StatementKind = StatementKind::StartTransaction;
        } else if (P.IsKeyword("ROLLBACK")) {
            StatementKind = StatementKind::Rollback;
        } else if (P.IsKeyword("COMMIT")) {
            StatementKind = StatementKind::Commit;
        } else {
            for (const TTableKeyword& Entry : TableKeywords) {
                if (!P.IsKeyword(Entry.Keyword)) continue;
                // From here on the statement can only be of this kind, so another word than TABLE
                // raises at once instead of trying further entries.
                P.NextToken();
                if (!P.IsKeyword("TABLE")) P.RaiseExpected("TABLE", false);
                StatementKind = Entry.Kind;
                break;
            }
            if (StatementKind == StatementKind::Unknown)
                P.RaiseExpected("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
                                "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT",
                                false);
        }
    }
    // Each branch stops on its last keyword, and this steps over it. The expression text then
    // covers just the keywords: "create table t" gives "CREATE TABLE SQL statement", and "CREATE
    // UNIQUE INDEX i" gives "CREATE UNIQUE SQL statement". Errors raised before this point still
    // carry the earlier context.
    P.NextToken();
    P.Context = korvex::os::Cp1250Upper(P.GetExpressionText()) + " SQL statement";
    // The verifier raises errors of its own while clauses are parsed, and they should name the
    // statement in the same way.
    V.Context = P.Context;

    switch (StatementKind) {
    case StatementKind::Select: ParseSelect(); break;
    case StatementKind::Insert: ParseInsert(); break;
    case StatementKind::Update: ParseUpdate(); break;
    case StatementKind::Delete: ParseDelete(); break;
    case StatementKind::CreateTable: ParseCreateTable(); break;
    case StatementKind::AlterTable: ParseAlterTable(); break;
    case StatementKind::EmptyTable: ParseEmptyTable(); break;
    case StatementKind::OptimizeTable: ParseOptimizeTable(); break;
    case StatementKind::ExportTable: ParseExportTable(); break;
    case StatementKind::ImportTable: ParseImportTable(); break;
    case StatementKind::VerifyTable: ParseVerifyTable(); break;
    case StatementKind::RepairTable: ParseRepairTable(); break;
    case StatementKind::UpgradeTable: ParseUpgradeTable(); break;
    case StatementKind::DropTable: ParseDropTable(); break;
    case StatementKind::RenameTable: ParseRenameTable(); break;
    case StatementKind::CreateIndex: ParseCreateIndex(); break;
    case StatementKind::DropIndex: ParseDropIndex(); break;
    case StatementKind::StartTransaction: ParseStartTransaction(); break;
    case StatementKind::Rollback: ParseRollback(); break;
    case StatementKind::Commit: ParseCommit(); break;
    default: break;
    }
    // Taken while the mark is still this statement's own. Enclosing gives the outer mark back only
    // when the function returns.
    Text = P.GetStatementText();
}

// Parses Inner as a statement inside this one, with the same parser. During that time the parser's
// Query must be Inner, so that expressions are read on its behalf and not on that of the outer
// statement.
void TDataQuery::ParseNested(TDataQuery& Inner) {
    TExpressionParser& P = Parser();
    struct TQuerySwitch {
        TExpressionParser& Parser;
        TExpContext Saved;
        // Being a destructor, this also restores the outer query when the inner statement raises
        // an error.
        ~TQuerySwitch() { Parser.Query = Saved; }
    } Switch{P, P.Query};
    P.Query = TExpContext(static_cast<rezezo::TDataQuery*>(&Inner));
    Inner.ParseStatement(this);
}

// Reads a table name with an optional database in front and returns them joined by a backslash,
// such as "db\t". The parser is left behind the name.
std::string TDataQuery::ParseTableName() {
    TExpressionParser& P = Parser();
    // A longer name would be cut into another table's name.
    if (!P.IsNameToken()) P.RaiseExpected("table name", false);
    std::string Name = P.GetTokenString();
    // Checked before NextToken, so that the error points at the name and not at what follows it.
    if (Name.size() > ShortStringMax) P.RaiseExpected("table name", false);
    P.NextToken();
    if (P.IsToken('\\')) {
        P.NextToken();
        if (!P.IsNameToken()) P.RaiseExpected("table name", false);
        Name += '\\';
        Name += P.GetTokenString();
        // The limit applies to both parts and the backslash together. With a database of 250
        // characters only 4 remain for the table.
        if (Name.size() > ShortStringMax) P.RaiseExpected("table name", false);
        P.NextToken();
    }
    return Name;
}

void TDataQuery::ParseEndOfStatement() {
    TExpressionParser& P = Parser();
    if (P.IsToken(';')) {
        // What follows the ";" is never read, not even as tokens.
        P.FinishAtToken();
        return;
    }
    // A statement has to end at ";" or at the end of the text; a left-over clause such as a second
    // TOP is refused here.
    if (!P.IsToken(ExpTokenType::End)) P.RaiseExpected("end of statement", false);
}

}  // namespace rezezo::sql
