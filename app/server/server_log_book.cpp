/*
 * Turns the engine's fixed-layout log records into text lines and holds the newest of them for
 * reading back. Entries arrive through the event hook in Add, which formats the record, appends it
 * to the file and pushes it onto a bounded queue; the count and record hooks answer from that
 * queue. One mutex guards the file, the queue and the last error message. The hooks carry a bare
 * pointer to the book, so Remove has to run before an installed book is destroyed.
 */
#include "app/server/server_log_book.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "engine/core/little_endian.h"
#include "engine/core/values/date_time.h"
#include "engine/server/server_log.h"
#include "engine/server/server_log_record.h"
#include "platform/os/codepage1250.h"

namespace korvex::server_app {

namespace {

using namespace rezezo::server;

// A text field of the record, in UTF-8, with line breaks and tabs made
// spaces so that one entry stays one line.
std::string Field(const rezezo::TServerLogRecord& Record, std::size_t Offset, std::size_t Max) {
    // The byte at Offset holds the length and the text follows it. Capping it at Max keeps a
    // damaged length from reading into the next field.
    const std::size_t Length = std::min<std::size_t>(Record.Bytes[Offset], Max);
    std::string Text(reinterpret_cast<const char*>(&Record.Bytes[Offset + 1]), Length);
    // Done before the conversion, while each character is still one byte; codes from 0x80 up pass
    // through as letters of the code page.
    for (char& Byte : Text)
        if (static_cast<unsigned char>(Byte) < 0x20) Byte = ' ';
    return korvex::os::Cp1250ToUtf8(Text);
}

std::string DateTimeText(double Value) {
    // An exception from the decoding becomes a fixed text, so an entry with an unusable date still
    // gets its line.
    try {
        int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
        rezezo::DecodeDate(Value, Year, Month, Day);
        rezezo::DecodeTime(Value, Hour, Minute, Second, MSec);
        char Text[32];
        std::snprintf(Text, sizeof Text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", Year, Month, Day, Hour, Minute,
                      Second, MSec);
        return Text;
    } catch (const std::exception&) {
        return "(no valid date)";
    }
}

const char* TypeText(std::uint8_t Type) {
    switch (Type) {
        case rezezo::leInformation: return "Information";
        case rezezo::leWarning: return "Warning";
        case rezezo::leError: return "Error";
        default: return "Unknown";
    }
}

}  // namespace

TServerLogBook::~TServerLogBook() {
    if (File != nullptr) std::fclose(File);
}

bool TServerLogBook::Open(const std::string& FileName, std::string& Error) {
    std::lock_guard<std::mutex> Guard(Lock);
    // The new file is opened before the old one is closed, so a failed Open leaves the book
    // writing where it did.
    std::FILE* Opened = std::fopen(FileName.c_str(), "a");
    if (Opened == nullptr) {
        Error = "cannot open " + FileName + ": " + std::strerror(errno);
        return false;
    }
    if (File != nullptr) std::fclose(File);
    File = Opened;
    return true;
}

void TServerLogBook::Install(rezezo::TDataEngine& Engine) {
    // Captures nothing, so the book has to travel as the Data pointer and be cast back here.
    Engine.SetServerLogEventHook(this, [](void* Data, const rezezo::TServerLogRecord& Record) {
        static_cast<TServerLogBook*>(Data)->Add(Record);
    });
    Engine.SetServerLogCountHook(this, [](void* Data, std::int32_t& Count) {
        Count = static_cast<TServerLogBook*>(Data)->Count();
    });
    Engine.SetServerLogRecordHook(this, [](void* Data, std::uint32_t Number, rezezo::TServerLogRecord& Record) {
        static_cast<TServerLogBook*>(Data)->Get(Number, Record);
    });
}

void TServerLogBook::Remove(rezezo::TDataEngine& Engine) {
    Engine.SetServerLogEventHook(nullptr, nullptr);
    Engine.SetServerLogCountHook(nullptr, nullptr);
    Engine.SetServerLogRecordHook(nullptr, nullptr);
}

std::string TServerLogBook::FormatLine(const rezezo::TServerLogRecord& Record) {
    // The date is stored as the bits of a double in little-endian order, so it is read as an
    // integer first and then reinterpreted, not converted.
    const double When = std::bit_cast<double>(
        rezezo::GetLittleEndian<std::uint64_t>(&Record.Bytes[LogDateTimeOffset]));
    // Code 0 has a name too, but an entry with it came from no request.
    const bool InRequest = rezezo::GetLittleEndian<std::uint16_t>(&Record.Bytes[LogRequestCodeOffset]) != 0;
    return DateTimeText(When) + '\t' + TypeText(Record.Bytes[LogEntryTypeOffset]) + '\t' +
           std::to_string(Record.Bytes[LogCategoryOffset]) + '\t' +
           Field(Record, LogUserNameOffset, LogUserNameMax) + '\t' + Field(Record, LogAddressOffset, LogAddressMax) +
           '\t' + (InRequest ? Field(Record, LogRequestNameOffset, LogRequestNameMax) : std::string()) + '\t' +
           Field(Record, LogMessageOffset, LogMessageMax);
}

void TServerLogBook::Add(const rezezo::TServerLogRecord& Record) {
    // Formatted before the lock is taken, so other threads wait only for the writing and queueing.
    const std::string Line = FormatLine(Record) + '\n';
    std::lock_guard<std::mutex> Guard(Lock);
    if (File != nullptr) {
        std::fputs(Line.c_str(), File);
        // Flushed per entry, so lines already logged are not left in the stream's buffer if the
        // process dies.
        std::fflush(File);
    }
    Kept.push_back(Record);
    // One entry goes in and at most one goes out, so the size never passes Keep. Dropping the
    // oldest shifts the numbering: what was number 2 becomes number 1.
    if (Kept.size() > Keep) Kept.pop_front();
    // Held apart from the queue, so the message outlives the entry it came from.
    if (Record.Bytes[LogEntryTypeOffset] == rezezo::leError)
        LastError_ = Field(Record, LogMessageOffset, LogMessageMax);
}

std::int32_t TServerLogBook::Count() {
    std::lock_guard<std::mutex> Guard(Lock);
    return std::int32_t(Kept.size());
}

void TServerLogBook::Get(std::uint32_t Number, rezezo::TServerLogRecord& Record) {
    std::lock_guard<std::mutex> Guard(Lock);
    if (Number >= 1 && Number <= Kept.size())
        Record = Kept[Number - 1];
    else
        Record = rezezo::TServerLogRecord{};
}

std::string TServerLogBook::LastError() {
    std::lock_guard<std::mutex> Guard(Lock);
    return LastError_;
}

}  // namespace korvex::server_app
