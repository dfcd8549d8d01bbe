// The admin requests on the configuration's entries: users, databases and
// their users, procedures and their users, and scheduled events. Each is a
// row of one table: the items it reads in wire order, the configuration
// call, the items it answers, and the errors of a false answer. The rows'
// errors name the entry: the fields the items were read into are the
// error's context.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/database_rights.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_items.h"
#include "engine/server/config_contents.h"

namespace rezezo {

class TConfiguration;
class TBaseThread;

namespace server {

// What one item of an entry request or its reply carries.
enum class TEntryItem : std::uint8_t {
    None,            // ends a row's list
    Names,           // a u32 count item, then one text item per name
    User,            // text
    Database,        // text
    Procedure,       // text
    Event,           // text
    Password,        // text
    Description,     // text
    Directory,       // text
    Administrator,   // u8
    MaxConnections,  // u16, only with clients from 40900 on
    Rights,          // u32
    Schedule,        // runKind (u8), four date-times, interval (u16), days (7 bytes),
                     // dayOfMonth (u8), weekday (u8), months (12 bytes)
    LastRun,         // date-time
};

// The fields the items are read into and the answers written from.
struct TEntryArgs {
    std::string User, Database, Procedure, Event;
    std::string Password, Description, Directory;
    bool Administrator = false;
    std::uint16_t MaxConnections = 100;  // what a client before 40900 gets
    TDatabaseRights Rights = 0;
    TEventSchedule Schedule;  // its description travels as Description
    TDateTime LastRun = 0;
    std::vector<std::string> Names;
};

// How a row's configuration call went.
enum class TEntryOutcome : std::uint8_t { Done, Refused, OwnerMissing, DirectoryFailed };

struct TEntryRequest {
    std::uint16_t Code;
    std::array<TEntryItem, 5> Items;
    // The item whose emptiness is refused with Invalid as soon as it is
    // read (None: no such test). A database name is also refused when it
    // is one of the engine's own.
    TEntryItem Tested;
    TErrorCode Invalid;
    TEntryOutcome (*Work)(TConfiguration& Configuration, TEntryArgs& Args);
    std::array<TEntryItem, 5> Reply;
    TErrorCode Refused;       // a false answer of the configuration
    TErrorCode OwnerMissing;  // the database or procedure of a user entry is missing
};

// Test seam: called between the look-up of a user entry's database or
// procedure and the change, outside the configuration's lock; empty in
// the product.
extern std::function<void()> BetweenOwnerAndChange;

// The row of Code; nullptr when Code is not an entry request.
const TEntryRequest* FindEntryRequest(std::uint16_t Code);

// Reads the request's items, calls the configuration and answers; a
// refusal raises the row's engine error with the entry as its context.
void ServeEntryRequest(TBaseThread& Thread, TConfiguration& Configuration, const TEntryRequest& Row);

// One item of a request or reply, as the rows use them; the clients' side
// writes and reads the same. MaxConnections travels only when Wide (a
// client from 40900 on).
void ReadEntryItem(TRemoteItemReader& Reader, TEntryItem Item, bool Wide, TEntryArgs& Args);
void WriteEntryItem(TRemoteItemWriter& Writer, TEntryItem Item, bool Wide, const TEntryArgs& Args);

}  // namespace server
}  // namespace rezezo
