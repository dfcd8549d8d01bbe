/*
 * Runs the table's whole life inside the child process, which reports the outcome through Say and
 * then waits.
 */
#include "app/shell/table_holder_testsupport.h"

#include <cstdio>
#include <exception>

#include "app/shell/dzentavo_form.h"
#include "engine/dataset/rezezo_session.h"
// rezezo_table.h uses the table definition without including it.
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_table.h"

namespace korvex::testing {

std::unique_ptr<ChildProcess> HoldTableOpen(const std::string& Folder, const std::string& Table)
{
    return std::make_unique<ChildProcess>([Folder, Table](ChildProcess& Child) {
        try {
            rezezo::dataset::GlobalSession().SetActive(true);
            // The password has to be known to the session before Open is called.
            rezezo::dataset::GlobalSession().AddTablePassword(shell::TablePassword);
            rezezo::dataset::TREZEZOTable Held(nullptr);
            Held.SetDatabaseName(Folder);
            Held.SetTableName(Table);
            Held.Open();
            Child.Say(true);
            // Waiting here keeps Held in scope, and with it the table open, until the parent
            // speaks.
            Child.Listen();
        } catch (const std::exception& E) {
            std::fprintf(stderr, "holder of %s: %s\n", Table.c_str(), E.what());
            Child.Say(false);
        }
    });
}

}  // namespace korvex::testing
