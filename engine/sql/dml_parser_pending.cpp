// INSERT, UPDATE and DELETE are recognised but not parsed yet: each refuses
// with a coded error at its first keyword. Their parser replaces this file.
#include "engine/sql/data_query.h"

namespace rezezo::sql {

void TDataQuery::ParseInsert() { RaiseNotSupported(); }
void TDataQuery::ParseUpdate() { RaiseNotSupported(); }
void TDataQuery::ParseDelete() { RaiseNotSupported(); }

}  // namespace rezezo::sql
