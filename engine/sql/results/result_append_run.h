// A new result table's records written in whole runs beside the data
// file's cache while its rows are generated.
#pragma once

namespace rezezo {
class TBufferedFile;
class TDataCursor;
}  // namespace rezezo

namespace rezezo::sql {

// Nothing but the generating statement reads or writes a new result table
// until its rows are all there: the table is opened exclusively and only
// grows. So each appended record is built outside the cache and joins a
// run of consecutive records written at once, instead of taking a cache
// buffer (a victim, a flush, a place in the list) that it would only
// leave again. Reads of records already appended still see them; the
// bytes on file are those the cache would have written. A table that
// holds records already, or is in a transaction, is left to the cache.
class TResultAppendRun {
public:
    explicit TResultAppendRun(TDataCursor& Result);
    TResultAppendRun(const TResultAppendRun&) = delete;
    TResultAppendRun& operator=(const TResultAppendRun&) = delete;
    // Ends an unended run; an error there is dropped (the caller's own
    // error is on its way, and the run stays for the table's next flush).
    ~TResultAppendRun();
    // Writes the run and ends it; raises the write's error.
    void End();

private:
    TBufferedFile* File = nullptr;
};

}  // namespace rezezo::sql
