// Table definition, maintenance and transaction statements are recognised
// but not parsed yet: each refuses with a coded error at its first keyword.
// Their parser replaces this file.
#include "engine/sql/data_query.h"

namespace rezezo::sql {

void TDataQuery::ParseCreateTable() { RaiseNotSupported(); }
void TDataQuery::ParseAlterTable() { RaiseNotSupported(); }
void TDataQuery::ParseEmptyTable() { RaiseNotSupported(); }
void TDataQuery::ParseOptimizeTable() { RaiseNotSupported(); }
void TDataQuery::ParseExportTable() { RaiseNotSupported(); }
void TDataQuery::ParseImportTable() { RaiseNotSupported(); }
void TDataQuery::ParseVerifyTable() { RaiseNotSupported(); }
void TDataQuery::ParseRepairTable() { RaiseNotSupported(); }
void TDataQuery::ParseUpgradeTable() { RaiseNotSupported(); }
void TDataQuery::ParseDropTable() { RaiseNotSupported(); }
void TDataQuery::ParseRenameTable() { RaiseNotSupported(); }
void TDataQuery::ParseCreateIndex() { RaiseNotSupported(); }
void TDataQuery::ParseDropIndex() { RaiseNotSupported(); }
void TDataQuery::ParseStartTransaction() { RaiseNotSupported(); }
void TDataQuery::ParseRollback() { RaiseNotSupported(); }
void TDataQuery::ParseCommit() { RaiseNotSupported(); }

}  // namespace rezezo::sql
