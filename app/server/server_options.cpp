/*
 * Parses the command line through a table that maps each option taking a value to a function that
 * checks the text and stores it in the caller's TServerOptions. The loop deals with the two
 * options without a value itself, splits or fetches the value for the others and calls the table's
 * function. Options are applied as they are met, so a run ending in Help or Bad leaves the earlier
 * ones set.
 */
#include "app/server/server_options.h"

#include <charconv>
#include <functional>
#include <map>

namespace korvex::server_app {

namespace {

// Value is written only on success. The number is read into 64 bits and checked against the limits
// before it is narrowed, so 65536 for a port is refused, not wrapped to another number. Comparing
// the end pointer refuses trailing text: "1x" reads 1 but stops at the x.
bool ReadNumber(const std::string& Text, std::int64_t Low, std::int64_t High, std::int32_t& Value) {
    std::int64_t Read = 0;
    const char* End = Text.data() + Text.size();
    const auto Result = std::from_chars(Text.data(), End, Read);
    if (Text.empty() || Result.ec != std::errc() || Result.ptr != End || Read < Low || Read > High) return false;
    Value = std::int32_t(Read);
    return true;
}

}  // namespace

// The defaults in this text are typed by hand and repeat the initializers of TServerOptions, so a
// change to one needs the same change in the other.
std::string ServerUsage() {
    return "Usage: dbsrvr [options]\n"
           "  --name NAME               server name (DBSRVR)\n"
           "  --description TEXT        server description (REZEZO Database Server)\n"
           "  --main-address ADDRESS    address of the main listener (empty: every address)\n"
           "  --main-port PORT          port of the main listener (12005; 0: any free port)\n"
           "  --main-threads COUNT      connection threads kept for the main listener (10)\n"
           "  --admin-address ADDRESS   address of the admin listener (empty: every address)\n"
           "  --admin-port PORT         port of the admin listener (12006; 0: any free port)\n"
           "  --admin-threads COUNT     connection threads kept for the admin listener (1)\n"
           "  --encrypted-only          accept encrypted connections only\n"
           "  --config NAME             configuration file, \".scf\" added (dbsrvr)\n"
           "  --database NAME=DIRECTORY add the database when the configuration lacks it\n"
           "  --port-file PATH          write \"main admin\" ports there once both listen\n"
           "  --help                    print this text\n"
           "Environment: DBSRVR_ENCRYPTION_PASSWORD, DBSRVR_CONFIG_PASSWORD, and\n"
           "DBSRVR_ADMIN_PASSWORD to set the password of the administrator \"Admin\".\n"
           "Stop with Ctrl-C or SIGTERM.\n";
}

TParseResult ParseServerOptions(const std::vector<std::string>& Args, TServerOptions& Options, std::string& Error) {
    // The returned function refers to the option member itself, not to the parameter, so it stays
    // usable after this lambda returns, for as long as Options lives.
    const auto Port = [](std::int32_t& Field) {
        return [&Field](const std::string& Value) { return ReadNumber(Value, 0, 65535, Field); };
    };
    const auto Threads = [](std::int32_t& Field) {
        return [&Field](const std::string& Value) { return ReadNumber(Value, 0, 10000, Field); };
    };
    // Takes an empty text as well, which is how an address can be set back to every address.
    // Options that must not be empty test that before calling it.
    const auto Text = [](std::string& Field) {
        return [&Field](const std::string& Value) {
            Field = Value;
            return true;
        };
    };
    const std::map<std::string, std::function<bool(const std::string&)>> Valued{
        {"--name", Text(Options.Name)},
        {"--description", Text(Options.Description)},
        {"--main-address", Text(Options.MainAddress)},
        {"--main-port", Port(Options.MainPort)},
        {"--main-threads", Threads(Options.MainThreads)},
        {"--admin-address", Text(Options.AdminAddress)},
        {"--admin-port", Port(Options.AdminPort)},
        {"--admin-threads", Threads(Options.AdminThreads)},
        {"--config", [&](const std::string& Value) { return !Value.empty() && Text(Options.ConfigFile)(Value); }},
        {"--port-file", [&](const std::string& Value) { return !Value.empty() && Text(Options.PortFile)(Value); }},
        {"--database",
         [&](const std::string& Value) {
             // Splits at the first equals sign, so "B=x=y" gives the name B and the directory
             // "x=y". An empty name or an empty directory is refused.
             const std::size_t Equals = Value.find('=');
             if (Equals == 0 || Equals == std::string::npos || Equals + 1 == Value.size()) return false;
             // Repeated --database options add up, while for the other options with a value the
             // last one wins.
             Options.Databases.emplace_back(Value.substr(0, Equals), Value.substr(Equals + 1));
             return true;
         }},
    };
    for (std::size_t Index = 0; Index < Args.size(); ++Index) {
        std::string Option = Args[Index];
        if (Option == "--help") return TParseResult::Help;
        // Matches the bare flag only; "--encrypted-only=1" falls through to the table, which lacks
        // it, and is refused as unknown.
        if (Option == "--encrypted-only") {
            Options.EncryptedOnly = true;
            continue;
        }
        std::string Value;
        // Kept apart from Value because "--name=" gives an empty value on purpose and must not
        // swallow the next argument.
        bool HasValue = false;
        if (const std::size_t Equals = Option.find('='); Option.rfind("--", 0) == 0 && Equals != std::string::npos) {
            Value = Option.substr(Equals + 1);
            Option.resize(Equals);
            HasValue = true;
        }
        const auto Found = Valued.find(Option);
        if (Found == Valued.end()) {
            Error = "unknown option " + Args[Index];
            return TParseResult::Bad;
        }
        if (!HasValue) {
            if (Index + 1 == Args.size()) {
                Error = Option + " needs a value";
                return TParseResult::Bad;
            }
            // The next argument is taken whatever it looks like, so "--name --help" sets the name
            // to "--help" and prints no usage.
            Value = Args[++Index];
        }
        if (!Found->second(Value)) {
            Error = "bad value \"" + Value + "\" for " + Option;
            return TParseResult::Bad;
        }
    }
    return TParseResult::Run;
}

}  // namespace korvex::server_app
