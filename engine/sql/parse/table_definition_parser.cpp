// CREATE TABLE, ALTER TABLE and CREATE INDEX: columns, their constraints,
// index clauses and the table options. Values given as text (defaults,
// limits, descriptions) stay text; table creation converts them.
#include <array>
#include <string>
#include <string_view>

#include "engine/core/short_string.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/field_types.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/constant_string.h"
#include "engine/sql/data_query.h"

namespace rezezo::sql {

namespace {

// Words that end the column list of CREATE TABLE. A bracketed name is not a keyword, so a column
// called [USER] can be defined, while a bare USER starts an option.
constexpr std::array<std::string_view, 10> ColumnStopWords = {
    "CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION", "BLOB", "LOCALE", "ENCRYPTED", "USER",
};
// The words a table-level key clause can begin with: its name, its options or PRIMARY itself.
constexpr std::array<std::string_view, 4> IndexClauseWords = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"};
// What may follow a REDEFINE column's name and type other than a new name.
constexpr std::array<std::string_view, 22> RedefineStopWords = {
    "AT",   "DESCRIPTION", "NOT",   "NULLABLE", "DEFAULT", "MIN",   "MINIMUM",   "MAX",
    "MAXIMUM", "CHARCASE", "COMPRESS", "TEXT",   "STOP",    "SPACE", "INCLUDE",   "INDEX",
    "BLOB", "LOCALE",      "ENCRYPTED", "USER",  "LAST",    "NOBACKUP",
};

// Looks at the current token without consuming it. N is deduced, so word lists of different
// lengths can be passed.
template <std::size_t N>
bool AtKeyword(const TExpressionParser& P, const std::array<std::string_view, N>& Words) {
    for (std::string_view Word : Words)
        if (P.IsKeyword(Word)) return true;
    return false;
}

// Adds characters to a set of bits held in 64-bit words and leaves those already present. Byte 65
// ("A") goes to word 1, bit 1, since 65 = 64 + 1.
void AddToSet(TCharacterSet& Set, std::string_view Characters) {
    for (const char C : Characters) {
        // Plain char may be signed. Without the cast, characters above 127 could turn negative and
        // index outside the set.
        const auto Byte = static_cast<unsigned char>(C);
        Set[Byte >> 6] |= std::uint64_t{1} << (Byte & 63);
    }
}

}  // namespace

// Starts behind the word TABLE. The table options stand inside the parentheses, after the columns
// and at most one key clause, so ")" is expected only once they are read.
void TDataQuery::ParseCreateTable() {
    TExpressionParser& P = Parser();
    IfNotExists = ParseIfNotExists();
    TableName = ParseTableName();
    P.ExpectToken('(');
    // Tested again after each comma, which is how a key clause is told from a column. In "a
    // INTEGER, PRIMARY KEY (a)" the loop stops at PRIMARY, whereas in "a INTEGER PRIMARY KEY" the
    // words belong to the column and ParseColumnDefinition takes them.
    while (!AtKeyword(P, ColumnStopWords) && !P.IsToken(')')) {
        // The list owns the field before it is parsed, so nothing leaks when parsing raises. The
        // reference stays valid while the list grows, because only the pointers move.
        CreateFields.push_back(std::make_unique<TCreateField>(this));
        TCreateField& Field = *CreateFields.back();
        ParseColumnNameAndType(Field, true);
        if (!P.IsToken(',')) ParseColumnDefinition(Field);
        if (!P.SkipToken(',')) break;
    }
    if (AtKeyword(P, IndexClauseWords)) ParsePrimaryKeyClause();
    ParseCreateTableOptions();
    P.ExpectToken(')');
    ParseEndOfStatement();
}

// Reads a key clause such as "CONSTRAINT k NOCASE PRIMARY KEY (a) COMPRESS FULL". The new entry is
// returned so that ALTER TABLE can mark it as added or redefined; CreateIndexes keeps the
// ownership.
TCreateIndex& TDataQuery::ParsePrimaryKeyClause() {
    TExpressionParser& P = Parser();
    CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
    TCreateIndex& Index = *CreateIndexes.back();
    // The position is taken before any word of the clause is consumed, so it is that of the first
    // one, be it CONSTRAINT, an option or PRIMARY.
    Index.Line = static_cast<std::int32_t>(P.LineNo());
    Index.Column = P.GetTokenColumn();
    if (P.IsKeyword("CONSTRAINT")) {
        P.NextToken();
        P.NextToken();  // the constraint's name is not kept
    }
    ParseIndexOptions(Index);
    ExpectKeywords({"PRIMARY", "KEY"});
    Index.Primary = true;
    ParseIndexFields(Index);
    ParseIndexCompression(Index);
    return Index;
}

// Called while the name is still the current token, so the error points at it. The length is
// measured on the trimmed name. Tokens that are no names pass here and are left to the checks
// after parsing.
void TDataQuery::CheckColumnNameLength() {
    TExpressionParser& P = Parser();
    if (P.IsNameToken() && TrimmedView(P.GetTokenString()).size() > ShortStringMax)
        P.RaiseExpected("column name", false);
}

// Reads a column name and the type behind it. For REDEFINE it may run twice on one field: the
// first call fills NameToken, and a second one finds it set and fills NewNameToken. In "REDEFINE a
// b INTEGER" the column is a, its new name b and its new type INTEGER. TypeRequired is false where
// the type may be left out.
void TDataQuery::ParseColumnNameAndType(TCreateField& Field, bool TypeRequired) {
    TExpressionParser& P = Parser();
    TExpressionVerifier& V = Verifier();
    CheckColumnNameLength();
    P.MarkExpressionStart();
    TExpTreePtr Token = P.ParsePrimary(0);
    const bool NewName = Field.NameToken != nullptr;
    // Chosen after the token has been parsed, so an error in ParsePrimary leaves the field's
    // tokens as they were.
    TExpTreePtr& Slot = NewName ? Field.NewNameToken : Field.NameToken;
    Slot = std::move(Token);
    TExpToken& Name = *Slot;
    // The name as written; the type that follows is not part of it.
    if (!NewName) Field.Text = P.GetExpressionText();
    V.CheckColumnName(Field.NameToken.get());
    if (Field.NewNameToken) V.CheckColumnName(Field.NewNameToken.get());
    if (!NewName) Field.ColumnName = Field.NameToken->ColumnName();
    // The type goes onto the token it follows: a new name's type is the
    // column's new type.
    if (P.ParseDataType(Name, 0, !TypeRequired)) {
        V.VerifyDataTypeSize(&Name);
        Field.DataType = Name.DataType;
        Field.SubType = Name.SubType;
        switch (Name.DataType) {
        // For strings ValueSize is one larger than the size stored for the field: 21 gives 20. The
        // byte types below take it unchanged.
        case TypeString: Field.Size = static_cast<std::uint16_t>(Name.ValueSize() - 1); break;
        case TypeBytes:
        case TypeVarBytes: Field.Size = static_cast<std::uint16_t>(Name.ValueSize()); break;
        case TypeBCD: Field.Scale = Name.Scale; break;
        default: break;
        }
    }
    if (NewName) Field.NewColumnName = Field.NewNameToken->ColumnName();
}

// Each clause is optional, but the order is fixed. In "DEFAULT 1 NOT NULL" the test for NOT has
// already passed when DEFAULT is read, so NOT is left over and the caller refuses it. The Given
// flags tell a clause that was written from one that was left out, for instance NULLABLE from no
// word at all.
void TDataQuery::ParseColumnDefinition(TCreateField& Field) {
    TExpressionParser& P = Parser();
    if (P.IsKeyword("DESCRIPTION")) {
        P.NextToken();
        Field.Description = ParseShortText("description");
    }
    if (P.IsKeyword("NOT")) {
        P.NextToken();
        P.CheckKeyword("NULL");
        P.NextToken();
        Field.Required = true;
        Field.RequiredGiven = true;
    } else if (P.IsKeyword("NULLABLE")) {
        P.NextToken();
        Field.Required = false;
        Field.RequiredGiven = true;
    }
    // At most one of the two is read here. Either becomes an entry in CreateIndexes, next to those
    // from key clauses.
    if (P.IsKeyword("PRIMARY")) {
        AddColumnIndex(Field, true);
    } else if (P.IsKeyword("UNIQUE")) {
        AddColumnIndex(Field, false);
    }
    if (P.IsKeyword("DEFAULT")) {
        P.NextToken();
        // The numbers 0, 1 and 2 in these calls select the wording of the error in
        // ParseConstraintValue.
        Field.DefaultValue = ParseConstraintValue(0);
        Field.DefaultValueGiven = true;
    }
    if (P.IsKeyword("MIN") || P.IsKeyword("MINIMUM")) {
        P.NextToken();
        Field.MinValue = ParseConstraintValue(1);
        Field.MinValueGiven = true;
    }
    if (P.IsKeyword("MAX") || P.IsKeyword("MAXIMUM")) {
        P.NextToken();
        Field.MaxValue = ParseConstraintValue(2);
        Field.MaxValueGiven = true;
    }
    if (P.IsKeyword("CHARCASE")) {
        P.NextToken();
        if (P.IsKeyword("UPPER"))
            Field.CharCase = 2;
        else if (P.IsKeyword("LOWER"))
            Field.CharCase = 1;
        else if (P.IsKeyword("NOCHANGE"))
            Field.CharCase = 0;
        else
            P.RaiseExpected("UPPER, LOWER, or NOCHANGE", false);
        P.NextToken();
        Field.CharCaseGiven = true;
    }
    if (P.IsKeyword("COMPRESS")) {
        P.NextToken();
        // The bounds match the 8-bit field, so the cast loses nothing.
        Field.CompressionLevel = static_cast<std::uint8_t>(ParseInteger(0, 255));
        Field.CompressionGiven = true;
    }
}

// Turns PRIMARY KEY or UNIQUE behind a column into an index over that one column. The parser
// stands on the first of these words, whose position is recorded. A unique index takes the
// column's name as its own; the primary key is given none.
void TDataQuery::AddColumnIndex(TCreateField& Field, bool Primary) {
    TExpressionParser& P = Parser();
    CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
    TCreateIndex& Index = *CreateIndexes.back();
    Index.Line = static_cast<std::int32_t>(P.LineNo());
    Index.Column = P.GetTokenColumn();
    P.NextToken();
    if (Primary) {
        P.CheckKeyword("KEY");
        P.NextToken();
        Index.Primary = true;
    } else {
        Index.Unique = true;
        Index.IndexName = Field.ColumnName;
    }
    auto Item = std::make_unique<TCreateIndexField>(this);
    Item->ColumnName = Field.ColumnName;
    Item->Text = Field.Text;
    // The column itself, without the type arguments its name token carries.
    Item->Token = CopyExpressionTree(Field.NameToken.get());
    // The arguments are raw pointers, so each has to be freed before the list is cleared; clearing
    // alone would drop the pointers and leak the trees.
    for (TExpToken*& Argument : Item->Token->Arguments) FreeExpressionTree(Argument);
    Item->Token->Arguments.clear();
    Index.Fields.push_back(std::move(Item));
}

// Returns the value as text, with its sign directly in front: "- 5" becomes "-5". Which is 0, 1 or
// 2 and must stay within Names, as it is used as an index unchecked.
std::string TDataQuery::ParseConstraintValue(std::uint8_t Which) {
    static constexpr std::array<std::string_view, 3> Names = {"default expression", "minimum expression",
                                                              "maximum expression"};
    static constexpr std::array<std::string_view, 6> Words = {"CURRENT_DATE",      "CURRENT_TIME", "CURRENT_TIMESTAMP",
                                                              "CURRENT_GUID",      "TRUE",         "FALSE"};
    TExpressionParser& P = Parser();
    const std::string_view What = Names[Which];
    std::string Sign;
    if (P.IsToken('-') || P.IsToken('+')) {
        Sign = P.GetTokenText();
        P.NextToken();
        // A sign goes with a number only; anything else would swallow the
        // "," or ")" that ends the column.
        if (!P.IsToken(ExpTokenType::Integer) && !P.IsToken(ExpTokenType::Float)) P.RaiseExpected(What, false);
    } else if (!AtKeyword(P, Words) && !P.IsStringToken() && !P.IsToken(ExpTokenType::Integer) &&
               !P.IsToken(ExpTokenType::Float)) {
        P.RaiseExpected(What, false);
    }
    // The sign counts towards the limit. The value is still the current token here, so a text that
    // is too long is reported at its own position.
    if (Sign.size() + P.GetTokenString().size() > ShortStringMax) P.RaiseExpected(What, false);
    std::string Value = Sign + P.GetTokenString();
    P.NextToken();
    return Value;
}

// Reads both words in this order, each optional. The flags are only ever set here, so what the
// caller stored before remains.
void TDataQuery::ParseIndexOptions(TCreateIndex& Index) {
    TExpressionParser& P = Parser();
    if (P.IsKeyword("UNIQUE")) {
        Index.Unique = true;
        P.NextToken();
    }
    if (P.IsKeyword("NOCASE")) {
        Index.NoCase = true;
        P.NextToken();
    }
}

// Needs at least one column, because a field is read before the closing parenthesis is looked for.
void TDataQuery::ParseIndexFields(TCreateIndex& Index) {
    TExpressionParser& P = Parser();
    P.ExpectToken('(');
    do {
        Index.Fields.push_back(std::make_unique<TCreateIndexField>(this));
        ParseIndexField(*Index.Fields.back());
    } while (P.SkipToken(','));
    P.ExpectToken(')');
}

// Reads one column with an optional direction. Text is taken after the direction word and includes
// it, so "b DESC" is the text while ColumnName is b.
void TDataQuery::ParseIndexField(TCreateIndexField& Field) {
    TExpressionParser& P = Parser();
    CheckColumnNameLength();
    P.MarkExpressionStart();
    Field.Token = P.ParsePrimary(0);
    if (P.IsKeyword("ASC") || P.IsKeyword("ASCENDING")) {
        Field.Descending = false;
        P.NextToken();
    } else if (P.IsKeyword("DESC") || P.IsKeyword("DESCENDING")) {
        Field.Descending = true;
        P.NextToken();
    }
    Field.Text = P.GetExpressionText();
    // Done after the direction has been read, but before the name is taken from the token.
    Verifier().CheckColumnName(Field.Token.get());
    Field.ColumnName = Field.Token->ColumnName();
}

// Without COMPRESS nothing is consumed and the index keeps the compression it had.
void TDataQuery::ParseIndexCompression(TCreateIndex& Index) {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("COMPRESS")) return;
    P.NextToken();
    if (P.IsKeyword("FULL"))
        Index.Compression = 3;
    else if (P.IsKeyword("DUPBYTE"))
        Index.Compression = 1;
    else if (P.IsKeyword("TRAILBYTE"))
        Index.Compression = 2;
    else if (P.IsKeyword("NONE"))
        Index.Compression = 0;
    else
        P.RaiseExpected("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
    P.NextToken();
}

// The options are tried once each in this order, and one that is absent consumes nothing. An
// option written out of order stays unread and makes the caller fail at its next expected token.
void TDataQuery::ParseCreateTableOptions() {
    ParseTextIndex();
    ParseDescription();
    ParseIndexPageSize();
    ParseBlobBlockSize();
    ParseLocale();
    ParseEncrypted();
    // Called twice so that MAJOR and MINOR can be given in either order, or just one of them. If
    // the same one is given twice, the second value replaces the first.
    ParseUserVersion();
    ParseUserVersion();
    ParseLastAutoInc();
}

void TDataQuery::ParseAlterTableOptions() {
    ParseCreateTableOptions();
    ParseNoBackup();
}

// Reads TEXT INDEX with its columns and the three lists that may follow. These belong to the
// clause: without TEXT INDEX the function returns before it looks for them.
void TDataQuery::ParseTextIndex() {
    TExpressionParser& P = Parser();
    if (!ParseKeywords({"TEXT", "INDEX"})) return;
    TextIndex = std::make_unique<TCreateIndex>(this);
    P.ExpectToken('(');
    // Unlike the columns of other indexes, this list may be empty. "TEXT INDEX ()" leaves an index
    // object without fields, which differs from the null pointer of a clause that was not written.
    if (!P.SkipToken(')')) {
        do {
            TextIndex->Fields.push_back(std::make_unique<TCreateIndexField>(this));
            ParseIndexField(*TextIndex->Fields.back());
        } while (P.SkipToken(','));
        P.ExpectToken(')');
    }
    if (ParseKeywords({"STOP", "WORDS"})) {
        const std::string Words = ParseStringExpression();
        // Runs of blanks separate words; they make no empty words.
        std::size_t Start = 0;
        // For "a  b" with two blanks, the first pass stores "a" and goes on at 2. There the next
        // blank is found at once, so End equals Start and nothing is stored. The last pass finds
        // no blank, takes the end of the text and stores "b".
        while (Start < Words.size()) {
            std::size_t End = Words.find(' ', Start);
            if (End == std::string::npos) End = Words.size();
            if (End > Start) StopWords.push_back(Words.substr(Start, End - Start));
            Start = End + 1;
        }
        // Set even when the text held no words, so that an empty list of stop words can be told
        // from a missing clause.
        StopWordsGiven = true;
    }
    if (ParseKeywords({"SPACE", "CHARS"})) {
        AddToSet(SpaceCharacters, ParseStringExpression());
        SpaceCharactersGiven = true;
    }
    if (ParseKeywords({"INCLUDE", "CHARS"})) {
        AddToSet(IncludeCharacters, ParseStringExpression());
        IncludeCharactersGiven = true;
    }
}

// Reads an expression whose value must be known without any table, for example two texts joined
// with "+", and returns its value.
std::string TDataQuery::ParseStringExpression() {
    TExpressionParser& P = Parser();
    TExpressionVerifier& V = Verifier();
    P.MarkExpressionStart();
    TExpTreePtr Tree = P.ParseAdditive(0);
    // Typed like any expression, so that a text plus a number is refused
    // here instead of giving an empty or garbled text. A column stays
    // untyped (there is no table to bind it to) and passes as NULL, so that
    // it is refused by name before the type of the whole is judged.
    V.Verify(Tree.get(), false, true);
    return EvaluateConstantString(V, *Tree);
}

void TDataQuery::ParseDescription() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("DESCRIPTION")) return;
    P.NextToken();
    Description = ParseShortText("description");
    DescriptionGiven = true;
}

// ParseKeywords looks for the whole phrase, and the option is skipped when it is not there.
// BlobBlockSize and LastAutoInc are read the same way.
void TDataQuery::ParseIndexPageSize() {
    if (!ParseKeywords({"INDEX", "PAGE", "SIZE"})) return;
    IndexPageSize = ParseInteger();
    IndexPageSizeGiven = true;
}

void TDataQuery::ParseBlobBlockSize() {
    if (!ParseKeywords({"BLOB", "BLOCK", "SIZE"})) return;
    BlobBlockSize = ParseInteger();
    BlobBlockSizeGiven = true;
}

// Reads one of USER MAJOR VERSION and USER MINOR VERSION. Once USER has been seen the rest is
// compulsory, and a wrong word raises an error.
void TDataQuery::ParseUserVersion() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("USER")) return;
    P.NextToken();
    const bool Major = P.IsKeyword("MAJOR");
    if (!Major && !P.IsKeyword("MINOR")) P.RaiseExpected("MAJOR or MINOR", false);
    P.NextToken();
    P.CheckKeyword("VERSION");
    P.NextToken();
    // The range is limited to 65535 so that the value fits the 16-bit field before the cast.
    const auto Version = static_cast<std::uint16_t>(ParseInteger(0, 65535));
    if (Major) {
        UserMajorVersion = Version;
        UserMajorVersionGiven = true;
    } else {
        UserMinorVersion = Version;
        UserMinorVersionGiven = true;
    }
}

void TDataQuery::ParseLastAutoInc() {
    if (!ParseKeywords({"LAST", "AUTOINC"})) return;
    LastAutoInc = ParseInteger();
    LastAutoIncGiven = true;
}

void TDataQuery::ParseNoBackup() {
    TExpressionParser& P = Parser();
    if (!P.IsKeyword("NOBACKUP")) return;
    NoBackup = true;
    P.NextToken();
}

// Reads a list of ADD, REDEFINE and DROP items, then the table options. The list may be empty, so
// that ALTER TABLE can change options alone. Columns go to CreateFields and keys to CreateIndexes,
// each entry marked with what is to be done to it.
void TDataQuery::ParseAlterTable() {
    TExpressionParser& P = Parser();
    IfExists = ParseIfExists();
    TableName = ParseTableName();
    for (;;) {
        if (P.IsKeyword("ADD") || P.IsKeyword("REDEFINE")) {
            const bool Add = P.IsKeyword("ADD");
            P.NextToken();
            // A key word behind ADD or REDEFINE means the primary key; anything else is taken as a
            // column, with or without the word COLUMN.
            if (AtKeyword(P, IndexClauseWords)) {
                TCreateIndex& Index = ParsePrimaryKeyClause();
                Index.Add = Add;
                Index.Redefine = !Add;
            } else {
                ParseAlterColumnItem(Add);
            }
        } else if (P.IsKeyword("DROP")) {
            P.NextToken();
            // Dropping the key needs no column list, so this does not go through
            // ParsePrimaryKeyClause. The entry records only the position and the Drop and Primary
            // marks.
            if (P.IsKeyword("CONSTRAINT") || P.IsKeyword("PRIMARY")) {
                CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
                TCreateIndex& Index = *CreateIndexes.back();
                Index.Drop = true;
                Index.Line = static_cast<std::int32_t>(P.LineNo());
                Index.Column = P.GetTokenColumn();
                if (P.IsKeyword("CONSTRAINT")) {
                    P.NextToken();
                    P.NextToken();  // the constraint's name is not kept
                }
                ExpectKeywords({"PRIMARY", "KEY"});
                Index.Primary = true;
            } else {
                if (P.IsKeyword("COLUMN")) P.NextToken();
                CreateFields.push_back(std::make_unique<TCreateField>(this));
                TCreateField& Field = *CreateFields.back();
                Field.Drop = true;
                Field.IfExists = ParseIfExists();
                // A column to be dropped needs no type, only its name.
                ParseColumnNameAndType(Field, false);
            }
        } else {
            break;
        }
        // Every item starts with its own ADD, REDEFINE or DROP.
        if (!P.SkipToken(',')) break;
    }
    ParseAlterTableOptions();
    ParseEndOfStatement();
}

// Reads the column of an ADD or REDEFINE item. ADD requires a type. REDEFINE takes the existing
// name, an optional type, and optionally a new name with a type of its own.
void TDataQuery::ParseAlterColumnItem(bool Add) {
    TExpressionParser& P = Parser();
    if (P.IsKeyword("COLUMN")) P.NextToken();
    CreateFields.push_back(std::make_unique<TCreateField>(this));
    TCreateField& Field = *CreateFields.back();
    Field.Add = Add;
    Field.Redefine = !Add;
    if (Add) {
        Field.IfNotExists = ParseIfNotExists();
        ParseColumnNameAndType(Field, true);
    } else {
        Field.IfExists = ParseIfExists();
        ParseColumnNameAndType(Field, false);
        // Whatever is neither the end of the item nor a word that can continue it must be a new
        // column name. "REDEFINE a b" reads b as the new name, while "REDEFINE a NOT NULL" goes on
        // to the definition.
        if (!P.IsToken(ExpTokenType::End) && !P.IsToken(';') && !P.IsToken(',') &&
            !AtKeyword(P, RedefineStopWords))
            ParseColumnNameAndType(Field, false);
    }
    if (P.IsToken(',')) return;
    // AT stands before the other clauses of the definition, which do not know the word.
    if (P.IsKeyword("AT")) {
        P.NextToken();
        Field.Position = static_cast<std::uint16_t>(ParseInteger(0, 65535));
    }
    ParseColumnDefinition(Field);
}

// The parser stands behind INDEX, or behind the UNIQUE or NOCASE that ParseStatement took. Name,
// table, columns and compression then follow in fixed order.
void TDataQuery::ParseCreateIndex() {
    TExpressionParser& P = Parser();
    CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
    TCreateIndex& Index = *CreateIndexes.back();
    // Copied before ParseIndexOptions, which adds the second word: for CREATE NOCASE UNIQUE INDEX
    // the first flag comes from the dispatch and the second from there.
    Index.Unique = CreateIndexUnique;
    Index.NoCase = CreateIndexNoCase;
    // The index is located at the word CREATE, which was passed long before this function runs.
    Index.Line = KeywordLine_;
    Index.Column = KeywordColumn_;
    ParseIndexOptions(Index);
    // CREATE UNIQUE and CREATE NOCASE stand before INDEX, in either order.
    if (Index.Unique || Index.NoCase) {
        P.CheckKeyword("INDEX");
        P.NextToken();
    }
    IfNotExists = ParseIfNotExists();
    // Insists on a name token first, so that nothing else is handed to ParseShortText as the index
    // name.
    if (!P.IsNameToken()) P.RaiseExpected("index name", false);
    Index.IndexName = ParseShortText("index name");
    P.CheckKeyword("ON");
    P.NextToken();
    TableName = ParseTableName();
    ParseIndexFields(Index);
    ParseIndexCompression(Index);
    ParseEndOfStatement();
}

}  // namespace rezezo::sql
