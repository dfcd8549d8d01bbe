// What a server cursor reports of itself: its state after each positioning
// request and its table's structure at the first open, taken from the
// local cursor that serves the client.
#pragma once

#include "engine/cursor/remote/cursor_messages.h"

namespace rezezo {

class TDataCursor;

// The ten items of the cursor state; 11010 when the cursor has no table
// open.
TCursorState CursorStateOf(TDataCursor& Cursor);
// The table's flags, headers, password and descriptors as they stand.
TTableStructure TableStructureOf(TDataCursor& Cursor);

}  // namespace rezezo
