/*
 * Each helper replaces the fixture's single statement, then parses, verifies or runs steps on its
 * query, turning an engine error into its message.
 */
#include "engine/sql/sql_statement_testsupport.h"

#include "engine/core/engine_error.h"

namespace korvex::testing {

void SqlStatementTest::SetUp() {
    const std::string Folder = Dir.path().string() + "/";
    Own = &Sessions.Open(Folder);
    Sessions.session().SetPrivateDir(Folder);
}

rezezo::sql::TDataQuery& SqlStatementTest::Parsed(const std::string& Text) {
    // Frees the old statement before the new one is built; references from an earlier Parsed call
    // end here.
    Statement.reset();
    Statement = std::make_unique<rezezo::sql::TQueryStatement>(*Own);
    Statement->RequestLive = RequestLive;
    Statement->Parse(Text, 1, 1);
    return Statement->Query();
}

rezezo::sql::TDataQuery& SqlStatementTest::Verified(const std::string& Text) {
    rezezo::sql::TDataQuery& Query = Parsed(Text);
    Query.VerifyStatement();
    return Query;
}

std::string SqlStatementTest::MessageAfter(const std::string& Text, const TQuerySteps& Steps,
                                           rezezo::TErrorCode Code) {
    try {
        // Parsing happens inside the try, so a syntax error is reported like an error from Steps.
        Steps(Parsed(Text));
    } catch (const rezezo::EREZEZOEngineError& Error) {
        if (Code != 0) {
            EXPECT_EQ(Error.ErrorCode, Code) << Error.what();
        }
        return Error.what();
    }
    return "no error";
}

std::string SqlStatementTest::VerifyMessage(const std::string& Text) {
    return MessageAfter(Text, [](rezezo::sql::TDataQuery& Query) { Query.VerifyStatement(); },
                        rezezo::REZEZO_SQLPARSE);
}

}  // namespace korvex::testing
