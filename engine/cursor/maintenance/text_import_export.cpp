// Delimited text files: import appends a record for each line, export
// writes a line for each record in view.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/tables/data_file.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/date_format.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/import_parser.h"
#include "engine/cursor/percent_progress.h"
#include "engine/expr/value_conversion.h"

namespace rezezo {

namespace {

// One piece of an import: 64 KB and a zero byte that always stays.
constexpr std::size_t ImportPieceSize = 65536;
// Values are cut to this many characters both ways.
constexpr std::size_t TextValueMax = 512;
// The export buffer is written out before it would grow beyond this.
constexpr std::size_t ExportBufferMax = 65535;

// A buffer for one value of Field as stored or as text of up to
// TextValueMax characters with its terminator.
std::vector<std::uint8_t> ValueBuffer(const TFieldDescriptor& Field) {
    // The converters work in place, so one buffer must fit both the stored form and the text. A
    // field stored in 4 bytes still gets 514, and the zero fill ends any text copied in.
    const std::size_t Size = std::max<std::size_t>({FieldValueBufferSize(Field), TextValueMax + 2, 256});
    return std::vector<std::uint8_t>(Size, 0);
}

// Blanks, line ends and quotes would make the scanner ambiguous, and so
// would a delimiter whose code is also a value's token kind.
void CheckImportDelimiter(const TImportParser& Parser, char Delimiter) {
    // The scanner reports a delimiter under its own character code, and ScanPiece takes it in the
    // default branch. A delimiter equal to a token kind would be handled as a value there instead.
    switch (Delimiter) {
    case '\0': case '\n': case '\r': case ' ': case '\'': case '"':
    case char(TImportParser::TokenPlain): case char(TImportParser::TokenSingleQuoted):
    case char(TImportParser::TokenDoubleQuoted):
        Parser.Error("Invalid delimiter");
    default:
        break;
    }
}

// Feeds an import from an open engine file. It only borrows the file; ImportTable opens and closes
// it.
class TFileImportSource final : public TDataCursor::TImportSource {
public:
    explicit TFileImportSource(TEngineFile& File) : File(File) {}
    // A negative size becomes 0; cast directly to unsigned it would turn into a huge total for the
    // progress.
    std::uint64_t Size() override { return std::uint64_t(std::max<std::int64_t>(File.GetSize(), 0)); }
    std::size_t Read(char* Buffer, std::size_t Count) override {
        TFileSectionGuard Section(File);
        // The source keeps its own offset and seeks before each read, inside the section guard, so
        // it does not depend on where the file was last positioned.
        File.Seek(SeekFromStart, Offset);
        const std::int32_t Got = File.ReadBuffer(Buffer, std::int32_t(Count), true);
        // A negative count leaves the offset where it is and returns 0, which TImportRun takes as
        // the end of the source.
        Offset += std::max(Got, 0);
        return std::size_t(std::max(Got, 0));
    }

private:
    TEngineFile& File;
    std::int64_t Offset = 0;
};

// Percent of bytes read over the size, with both scaled into 32 bits.
class TByteProgress {
public:
    // The loop reads the parameter Size, which hides the member of that name. A size of
    // 10,737,418,240 bytes passes 32 bits until it is shifted twice, to 2,684,354,560, so Shift
    // becomes 2.
    TByteProgress(TDataCursor& Cursor, std::uint64_t Size) : Size(Size) {
        while ((Size >> Shift) > UINT32_MAX) ++Shift;
        Progress = std::make_unique<TPercentProgress>(Cursor, std::uint32_t(Size >> Shift));
    }
    void Read(std::uint64_t Bytes) {
        // Bytes are capped at Size, so a source that delivers more than it announced stays at 100
        // percent, and they are shifted like the total to keep the ratio. An empty source reports
        // through Finish alone.
        if (Size > 0) Progress->Record(std::uint32_t(std::min(Bytes, Size) >> Shift));
    }
    void Finish() { Progress->Finish(); }

private:
    std::uint64_t Size;
    int Shift = 0;
    std::unique_ptr<TPercentProgress> Progress;
};

// Runs one import. Run reads pieces and ScanPiece walks their tokens: Value puts each value into
// the current record, and EndLine appends it and clears it for the next line. The counters and
// flags are not reset, so each import needs a new object. The cursor, the parser and the format
// texts are borrowed and must outlive it.
class TImportRun {
public:
    TImportRun(TDataCursor& Cursor, TImportParser& Parser, std::uint16_t FieldCount,
               const TFieldDescriptor* const* Fields, std::string_view DateFormat, std::string_view TimeFormat,
               char DecimalSeparator, bool HeaderLine)
        : Cursor(Cursor), Parser(Parser), DateFormat(DateFormat), TimeFormat(TimeFormat),
          DecimalSeparator(DecimalSeparator), OnHeader(HeaderLine) {
        // Tested even where Fields is null. A null Fields leaves the list empty, to be filled from
        // the header line.
        if (FieldCount > TDataCursor::ImportFieldMax) Parser.Error("Invalid number of fields");
        if (Fields != nullptr) List.assign(Fields, Fields + FieldCount);
    }

    std::uint32_t Run(TDataCursor::TImportSource& Source) {
        TByteProgress Progress(Cursor, Source.Size());
        Record = Cursor.Table()->AllocRecord();
        Record->SetSize(Cursor.GetRecordSize());
        Cursor.InitRecord(*Record);
        // The extra byte lies beyond what a read can reach, so a zero follows the text even when
        // the piece is full.
        std::vector<char> Buffer(ImportPieceSize + 1, '\0');
        std::size_t Rest = 0;
        std::uint64_t BytesRead = 0;
        bool FirstRound = true;
        for (;;) {
            // Bytes left from the previous piece are cleared behind the kept rest; otherwise a
            // short read would be followed by old text instead of zeros.
            std::fill(Buffer.begin() + std::ptrdiff_t(Rest), Buffer.end(), '\0');
            const std::size_t Asked = ImportPieceSize - Rest;
            const std::size_t Got = Asked > 0 ? std::min(Source.Read(Buffer.data() + Rest, Asked), Asked) : 0;
            // A short read means the end, so a source must fill the request as long as it has
            // bytes. A file of exactly 65,536 bytes that ends in a line end needs a second round:
            // that read returns 0 and sets Eof.
            if (Got < Asked) Eof = true;
            BytesRead += Got;
            DataEnd = Rest + Got;
            Parser.SetText(std::string_view(Buffer.data(), DataEnd));
            // With a header line the list may still be empty here, since the names have yet to be
            // scanned; EndLine checks them.
            if (FirstRound && List.empty() && !OnHeader) Parser.Error("No fields specified");
            FirstRound = false;
            const bool Done = ScanPiece();
            Progress.Read(BytesRead);
            if (Done) break;
            // The unfinished line moves to the front and the next read follows it. If the last
            // whole line ends at 65,436 of 65,536 bytes, 100 bytes are kept and 65,436 are asked
            // for. The two ranges can overlap, hence memmove.
            Rest = DataEnd - Handled;
            std::memmove(Buffer.data(), Buffer.data() + Handled, Rest);
        }
        Progress.Finish();
        return Appended;
    }

private:
    TDataCursor& Cursor;
    TImportParser& Parser;
    std::string_view DateFormat;
    std::string_view TimeFormat;
    char DecimalSeparator;
    bool OnHeader;
    // The field for each column by position. A null entry skips its column. Names from a header
    // are added behind the fields the caller gave.
    std::vector<const TFieldDescriptor*> List;
    // Owns the descriptors that List points to. They are held one by one on the heap, so their
    // addresses stay valid while this vector grows.
    std::vector<std::unique_ptr<TFieldDescriptor>> Added;  // from the header line
    std::unique_ptr<TRecord> Record;
    std::uint32_t Appended = 0;
    bool Eof = false;
    std::size_t DataEnd = 0;
    std::size_t Handled = 0;  // the start of the first line not yet handled
    // The column of the next value, which is the number of delimiters passed on this line.
    std::size_t ValueIndex = 0;
    // Tells a blank line, which appends nothing, from a line with at least one delimiter or one
    // value for a listed field.
    bool HasContent = false;

    // True when the import has ended; false when the next piece must be
    // read, Handled then marking the rest to keep.
    bool ScanPiece() {
        // Local to the piece, because a piece starts at the beginning of a line, where no quoted
        // value can precede.
        bool AfterQuote = false;
        for (;;) {
            const int Kind = Parser.NextToken();
            const bool Quoted = Kind == TImportParser::TokenSingleQuoted || Kind == TImportParser::TokenDoubleQuoted;
            // A quoted value must be followed by a delimiter or a line end: in "Kruh"x the x is
            // refused instead of becoming a second value of the same column.
            if (AfterQuote && (Kind == TImportParser::TokenPlain || Quoted)) Parser.Expected(Parser.DelimiterChar());
            AfterQuote = Quoted;
            switch (Kind) {
            case TImportParser::TokenCR:
                if (Parser.NextToken() != TImportParser::TokenLF) {
                    // After a lone carriage return EndOfText judges the zero byte first. If the
                    // text really ends there, the missing line feed is the error that is reported.
                    if (Parser.TokenIs(TImportParser::TokenEnd)) EndOfText();
                    Parser.Expected('\n');
                }
                EndLine();
                // Set after EndLine, so that Handled covers only lines whose record is already
                // appended; the next piece would otherwise repeat or lose one.
                Handled = Parser.Position();
                Parser.NextLine();
                // Without another line end in the piece the remaining line may be cut, so it is
                // kept for the next read. That includes a piece ending between \r and \n. Once Eof
                // is set, the rest is scanned as it stands.
                if (!Eof && !HoldsLineEnd()) return false;
                break;
            case TImportParser::TokenLF:
                Parser.Expected('\r');
                break;
            case TImportParser::TokenEnd:
                EndOfText();
                // The last line may lack its line end and still gives a record. A text that ends
                // within the header line gives none.
                if (HasContent && !OnHeader) Append();
                return true;
            case TImportParser::TokenPlain:
            case TImportParser::TokenSingleQuoted:
            case TImportParser::TokenDoubleQuoted:
                Value();
                break;
            default:  // the delimiter
                // A delimiter counts as content, so a line of nothing but ";" appends a record of
                // nulls. The index may pass the end of the list here; only a value found there is
                // an error.
                HasContent = true;
                ++ValueIndex;
                break;
            }
        }
    }

    // A zero byte is the end of the text only where the bytes read end and
    // the source has none left; before that it is either a zero byte in
    // the data or a line longer than a piece.
    void EndOfText() {
        // With 10 bytes read, a zero at position 10 ends the text if the source has no more; a
        // zero at position 4 is an error either way.
        if (Parser.TokenStart() < DataEnd || !Eof) Parser.InvalidExpression();
    }

    bool HoldsLineEnd() const {
        const std::string_view Left = Parser.Remaining();
        return Left.find("\r\n") != std::string_view::npos;
    }

    void EndLine() {
        if (OnHeader) {
            // Added is tested rather than List: a header line without names is refused even if the
            // caller gave fields.
            if (Added.empty()) Parser.Error("No fields specified");
            OnHeader = false;
        } else if (HasContent) {
            Append();
        }
        // Cleared for every line, so that columns left empty or missing stay null and do not keep
        // the value of the line before.
        Cursor.InitRecord(*Record);
        ValueIndex = 0;
        HasContent = false;
    }

    void Append() {
        // The record is counted only after AppendRecord returns. The closing Resync belongs to
        // ImportFromSource.
        Cursor.AppendRecord(*Record, false, true, false, false, false);
        ++Appended;
    }

    void Value() {
        if (OnHeader) {
            HasContent = true;
            const std::string Name = Parser.TokenValue();
            if (List.size() >= TDataCursor::ImportFieldMax) Parser.Error("Invalid number of fields");
            // The run keeps its own copy of the descriptor, and List gets a pointer to that copy.
            Added.push_back(std::make_unique<TFieldDescriptor>(*Cursor.GetFieldDescByName(Name)));
            List.push_back(Added.back().get());
            return;
        }
        // With nine fields the indexes are 0 to 8, so a tenth value stops the import.
        if (ValueIndex >= List.size()) Parser.Error("Invalid number of fields");
        const TFieldDescriptor* Field = List[ValueIndex];
        // A skipped column does not count as content: a line whose one value falls here, with no
        // delimiter, appends no record.
        if (Field == nullptr) return;
        HasContent = true;
        Store(*Field, Parser.TokenValue());
    }

    // Turns the text into the field's stored form within one buffer and puts it into the record.
    // It is not called for a column with no value, which therefore keeps the state InitRecord gave
    // it.
    void Store(const TFieldDescriptor& Field, std::string Text) {
        const std::uint8_t Type = Field.EngineDataType();
        if (Type == TypeBLOB) {
            // The text of a BLOB column is not used; a null pointer goes in place of a value.
            Cursor.PutFieldValue(Field, *Record, nullptr, false, false);
            return;
        }
        // At most 512 characters are copied into a zeroed buffer of at least 514 bytes, so a
        // terminator always follows them.
        if (Text.size() > TextValueMax) Text.resize(TextValueMax);
        std::vector<std::uint8_t> Buffer = ValueBuffer(Field);
        std::memcpy(Buffer.data(), Text.data(), Text.size());
        char* Chars = reinterpret_cast<char*>(Buffer.data());
        bool Converted = false;
        switch (Type) {
        case TypeFloat:
        case TypeBCD:
            Converted = StrToNumberField(Chars, Buffer.size(), Type, Field.PhysicalDecimals(), DecimalSeparator);
            break;
        case TypeDate:
        case TypeTime:
        case TypeTimestamp:
            Converted = StrToDateTimeField(Chars, Buffer.size(), Type, DateFormat, TimeFormat);
            break;
        default:
            // The source length includes the terminator: "Kruh" is passed as 5.
            Converted = ConvertValue(TypeString, std::uint16_t(Text.size() + 1), 0, Type, Field.PhysicalSize(),
                                     Field.PhysicalDecimals(), Buffer.data(), Buffer.size());
            break;
        }
        if (!Converted) Parser.InvalidExpression();
        Cursor.PutFieldValue(Field, *Record, Buffer.data(), false, false);
    }
};

}  // namespace

// The delimiter is checked before the commit and before the table is opened, so a bad one leaves
// both undone. A remote import ends in the transfer request and opens no file here.
std::uint32_t TDataCursor::ImportTable(std::string_view FileName, char Delimiter, std::uint16_t FieldCount,
                                       const TFieldDescriptor* const* Fields, std::string_view DateFormat,
                                       std::string_view TimeFormat, char DecimalSeparator, bool HeaderLine,
                                       bool HasPercentHandler) {
    CheckImportDelimiter(TImportParser(*this, Delimiter), Delimiter);
    CommitBeforeMaintenance();
    OpenTable();
    CheckNotReadOnly();
    // The file lies on the server's machine; the percent flag tells the
    // server to forward the callbacks.
    if (IsRemote()) {
        return RemoteTextTransfer(REQUEST_IMPORTTABLE, FileName, Delimiter, FieldCount, Fields, DateFormat, TimeFormat,
                                  DecimalSeparator, HeaderLine, HasPercentHandler);
    }
    TEngineFile File;
    File.FileName = NormalizePathDelimiters(FileName);
    File.ReadOnly = true;
    File.OpenFile();
    TFileImportSource Source(File);
    std::uint32_t Count = 0;
    try {
        Count = ImportFromSource(Source, Delimiter, FieldCount, Fields, DateFormat, TimeFormat, DecimalSeparator,
                                 HeaderLine);
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        // The error is taken before the file is closed, and it is the one passed on to the caller.
        RunKeeping(First, [&] { File.CloseFile(); });
        std::rethrow_exception(First);
    }
    // Outside the try block, so that an error in closing does not lead the handler to close the
    // file a second time.
    File.CloseFile();
    return Count;
}

// Takes any source, so it makes the checks of ImportTable again for callers that come here
// directly. The source is read but not closed.
std::uint32_t TDataCursor::ImportFromSource(TImportSource& Source, char Delimiter, std::uint16_t FieldCount,
                                            const TFieldDescriptor* const* Fields, std::string_view DateFormat,
                                            std::string_view TimeFormat, char DecimalSeparator, bool HeaderLine) {
    TImportParser Parser(*this, Delimiter);
    CheckImportDelimiter(Parser, Delimiter);
    CommitBeforeMaintenance();
    CheckLocal("import table");
    OpenTable();
    CheckNotReadOnly();
    std::uint32_t Count = 0;
    try {
        TImportRun Run(*this, Parser, FieldCount, Fields, DateFormat, TimeFormat, DecimalSeparator, HeaderLine);
        Count = Run.Run(Source);
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        // Records may have been appended before the error, so the cursor is resynced on this path
        // as well. Those records are not taken back here.
        RunKeeping(First, [this] { Resync(); });
        std::rethrow_exception(First);
    }
    Resync();
    return Count;
}

// ---- Export ----

namespace {

// The texts are views into the caller's arguments and hold only for the duration of the export.
struct TTextFormats {
    std::string_view DateFormat;
    std::string_view TimeFormat;
    char DecimalSeparator;
};

// Gathers the text and writes it in pieces, one behind the other from the start of the file. There
// is no write on destruction: the caller must end with Flush, and after an exception the gathered
// rest is dropped.
class TExportWriter {
public:
    explicit TExportWriter(TEngineFile& File) : File(File) { Buffer.reserve(ExportBufferMax + 2); }

    void Add(std::string_view Text) {
        // The buffer is written before the text is added, so a text is not split between pieces:
        // with 65,530 bytes held, 10 more write out the 65,530 and begin a new piece.
        if (Buffer.size() + Text.size() > ExportBufferMax) Flush();
        Buffer.append(Text);
    }
    void Flush() {
        if (Buffer.empty()) return;
        TFileSectionGuard Section(File);
        // The writer seeks to its own offset each time, which moves on only after the write has
        // returned.
        File.Seek(SeekFromStart, Offset);
        File.WriteBuffer(Buffer.data(), std::int32_t(Buffer.size()));
        Offset += std::int64_t(Buffer.size());
        Buffer.clear();
    }

private:
    TEngineFile& File;
    std::string Buffer;
    std::int64_t Offset = 0;
};

// Quotes inside are doubled, so Sir "Gauda" becomes "Sir ""Gauda""". Other characters, the
// delimiter among them, pass unchanged and are protected by the outer quotes.
std::string QuotedExportText(std::string_view Text) {
    std::string Out = "\"";
    for (const char Ch : Text) {
        if (Ch == '"') Out += '"';
        Out += Ch;
    }
    Out += '"';
    return Out;
}

// The text of Field's value in Record: empty for a BLOB or a null, a
// string in double quotes. False when the stored value does not convert.
bool ExportValueText(TDataCursor& Cursor, const TFieldDescriptor& Field, const TRecord& Record,
                     const TTextFormats& Formats, std::string& Text) {
    // Cleared first, because the early returns for a BLOB and a null leave the text as it is at
    // that point.
    Text.clear();
    const std::uint8_t Type = Field.EngineDataType();
    if (Type == TypeBLOB) return true;
    std::vector<std::uint8_t> Buffer = ValueBuffer(Field);
    bool IsNull = true;
    Cursor.GetFieldValue(Field, Record, Buffer.data(), IsNull);
    if (IsNull) return true;
    char* Chars = reinterpret_cast<char*>(Buffer.data());
    bool Converted = false;
    switch (Type) {
    case TypeFloat:
    case TypeBCD:
        Converted = NumberFieldToStr(Chars, Buffer.size(), Type, Formats.DecimalSeparator);
        break;
    case TypeDate:
    case TypeTime:
    case TypeTimestamp:
        Converted = DateTimeFieldToStr(Chars, Buffer.size(), Type, Formats.DateFormat, Formats.TimeFormat);
        break;
    default:
        Converted = ConvertValue(Type, Field.PhysicalSize(), Field.PhysicalDecimals(), TypeString, TextValueMax + 1,
                                 0, Buffer.data(), Buffer.size());
        break;
    }
    if (!Converted) return false;
    // The text is cut before it is quoted, so the limit counts characters of the value and not the
    // added quotes. An empty string still comes out as "", while a null gives nothing at all.
    Text.assign(Chars, strnlen(Chars, std::min(Buffer.size(), TextValueMax)));
    // Only strings are quoted. Numbers and dates go out bare, so the caller's delimiter must not
    // occur in them.
    if (Type == TypeString) Text = QuotedExportText(Text);
    return true;
}

}  // namespace

// The table is walked in the cursor's order, and each record that is not deleted becomes one line.
// The result counts those lines without the header.
std::uint32_t TDataCursor::ExportTable(std::string_view FileName, char Delimiter, std::uint16_t FieldCount,
                                       const TFieldDescriptor* const* Fields, std::string_view DateFormat,
                                       std::string_view TimeFormat, char DecimalSeparator, bool HeaderLine,
                                       bool HasPercentHandler) {
    CommitBeforeMaintenance();
    OpenTable();
    if (IsRemote()) {
        return RemoteTextTransfer(REQUEST_EXPORTTABLE, FileName, Delimiter, FieldCount, Fields, DateFormat, TimeFormat,
                                  DecimalSeparator, HeaderLine, HasPercentHandler);
    }
    const auto Raise = [this](std::string_view Message, std::string_view Field) {
        Engine().RaiseError(REZEZO_EXPORTERROR, "", "", GetDatabaseName(), GetDisplayTableName(), Field, "",
                            Message, "", "", 0, 0);
    };
    // Raised before the file is created, so a call without fields leaves no file.
    if (FieldCount == 0 || Fields == nullptr) Raise("No fields specified for export data", "");
    TEngineFile File;
    File.FileName = NormalizePathDelimiters(FileName);
    File.Exclusive = true;
    File.CreateFile();
    std::uint32_t Lines = 0;
    try {
        TExportWriter Writer(File);
        const TTextFormats Formats{DateFormat, TimeFormat, DecimalSeparator};
        const std::string LineEnd = "\r\n";
        const std::string Separator(1, Delimiter);
        if (HeaderLine) {
            for (std::uint16_t I = 0; I < FieldCount; ++I) {
                // A null entry writes an empty name and later empty values, so the columns keep
                // their positions.
                Writer.Add(Fields[I] != nullptr ? Fields[I]->FieldName() : std::string());
                Writer.Add(I + 1 < FieldCount ? Separator : LineEnd);
            }
        }
        std::unique_ptr<TRecord> Record = OpenTable().AllocRecord();
        Record->SetSize(GetRecordSize());
        // A negative count is taken as 0, which turns off the reports in the loop and leaves the
        // one from Finish.
        const std::uint32_t Total = std::uint32_t(std::max(GetRecordCount(), 0));
        TPercentProgress Progress(*this, Total);
        std::uint32_t Counter = 0;
        SetToBegin();
        while (GetNextRecord(Record->Data.get()) == 0) {
            ++Counter;
            // Counter has already moved on for a deleted record, so progress follows the records
            // read, while Lines follows those written.
            if (GetRecordStatus(*Record) != record_layout::StatusDeleted) {
                for (std::uint16_t I = 0; I < FieldCount; ++I) {
                    std::string Text;
                    if (Fields[I] != nullptr && !ExportValueText(*this, *Fields[I], *Record, Formats, Text))
                        Raise("Error exporting data value", Fields[I]->FieldName());
                    Writer.Add(Text);
                    Writer.Add(I + 1 < FieldCount ? Separator : LineEnd);
                }
                ++Lines;
            }
            if (Total > 0) Progress.Record(Counter);
        }
        // The last piece is written before Finish, so that 100 percent is not reported while text
        // is still in the buffer.
        Writer.Flush();
        Progress.Finish();
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        RunKeeping(First, [&] { File.CloseFile(); });
        std::rethrow_exception(First);
    }
    // As in the import, the normal close stands outside the try block and is not repeated if it
    // fails.
    File.CloseFile();
    return Lines;
}

}  // namespace rezezo
