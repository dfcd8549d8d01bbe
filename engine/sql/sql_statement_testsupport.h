// The fixture of the SQL engine's statement tests: an engine with one
// session, a database in a fresh folder (which is also the session's
// private folder, so that result tables are made there) and the statement
// under test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/core/data_directory_testsupport.h"
#include "engine/core/error_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {

class SqlStatementTest : public ::testing::Test {
protected:
    using TQuerySteps = std::function<void(rezezo::sql::TDataQuery&)>;

    void SetUp() override;

    // A new statement of the database parses Text; the one before is freed.
    rezezo::sql::TDataQuery& Parsed(const std::string& Text);
    // Parsed and verified as the statement handle verifies it.
    rezezo::sql::TDataQuery& Verified(const std::string& Text);
    // Text parsed and Steps run on its query: the engine error's what(),
    // or "no error". A Code other than 0 is the error code expected.
    std::string MessageAfter(const std::string& Text, const TQuerySteps& Steps, rezezo::TErrorCode Code = 0);
    // MessageAfter with the whole verification: a verification error.
    std::string VerifyMessage(const std::string& Text);

    // What the handle asks of a SELECT parsed from here on.
    bool RequestLive = false;
    TSessionFixture Sessions;
    TempDir Dir;
    rezezo::TDataDirectory* Own = nullptr;
    std::unique_ptr<rezezo::sql::TQueryStatement> Statement;
};

}  // namespace korvex::testing
