/*
 * Carries out FTP commands for one logged-in client on a single libcurl handle that is reused from
 * command to command. A command that takes a path first turns it into the full list of folders
 * below the login folder, then has Begin check the state and hand over a freshly set handle, adds
 * its own options and runs the request. The current folder lives here and not on the server: each
 * URL spells out the whole path from the login folder. Get and Put also feed the work event, and
 * both close the connection when that event asked for an abort.
 */
#include "platform/net/ftp_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "platform/os/replace_file.h"

namespace korvex::net {
namespace {

// Splits at either slash and drops empty parts, so "a//b\c/" gives a, b, c and "/" gives nothing.
// A leading slash therefore has no meaning of its own: the path stays relative.
std::vector<std::string> SplitPath(const std::string& Path) {
    std::vector<std::string> Parts;
    std::string Part;
    // The added slash closes the last part, which would otherwise never be pushed.
    for (const char C : Path + "/") {
        if (C == '/' || C == '\\') {
            if (!Part.empty()) Parts.push_back(std::move(Part));
            Part.clear();
        } else {
            Part += C;
        }
    }
    return Parts;
}

// Every byte but the unreserved ones travels as %XX, so blanks, "#", "%" and
// UTF-8 letters reach the server as they are.
std::string Encode(const std::string& Segment) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string Out;
    // Unsigned matters here: with a signed char, bytes from 0x80 up would give a negative index
    // into Hex.
    for (const unsigned char C : Segment) {
        if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' || C == '.' ||
            C == '_' || C == '~') {
            Out += char(C);
        } else {
            // The letter Ž is the two bytes C5 BD in UTF-8. For C5 the high half is 12, "C", and
            // the low half 5, "5", so the letter becomes "%C5%BD".
            Out += '%';
            Out += Hex[C >> 4];
            Out += Hex[C & 15];
        }
    }
    return Out;
}

// libcurl's write callback for a listing. Data has no terminating zero, so the length must be
// passed on; returning less than was offered would end the transfer.
size_t AppendText(char* Data, size_t Size, size_t Count, void* Text) {
    static_cast<std::string*>(Text)->append(Data, Size * Count);
    return Size * Count;
}

// The download's temporary file: beside the target, under a dot-name that no
// caller asks for and no table mask matches.
struct TPartFile {
    // An empty Name means no file is left to remove, and Fd -1 means none is open. The two are
    // given up separately, because Get closes the file before it moves it.
    std::string Name;
    int Fd = -1;
    std::int64_t Written = 0;

    ~TPartFile() { Discard(); }
    // May run twice: Get calls it on failure and the destructor calls it again, which then finds
    // nothing to do.
    void Discard() {
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
        if (!Name.empty()) ::unlink(Name.c_str());
        Name.clear();
    }
};

// Returns false with errno still set by the failed open, which Get puts into its message. Only a
// name already taken leads to another try; a missing folder or a lack of rights ends the search at
// once.
bool CreatePartFile(const std::string& Target, TPartFile& Part) {
    const std::filesystem::path Folder = std::filesystem::path(Target).parent_path();
    std::random_device Seed;
    std::mt19937_64 Random(Seed());
    for (int Try = 0; Try < 100; ++Try) {
        char Suffix[24];
        std::snprintf(Suffix, sizeof Suffix, "%016llx", static_cast<unsigned long long>(Random()));
        // A bare "x.dat" has no parent path, so the file goes into ".".
        const std::string Name = ((Folder.empty() ? std::filesystem::path(".") : Folder) /
                                  (std::string(".korvex-download-") + Suffix + ".part"))
                                     .string();
        // O_EXCL makes the open fail instead of taking over an existing file, so Discard can only
        // remove a file created here.
        const int Fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (Fd >= 0) {
            Part.Name = Name;
            Part.Fd = Fd;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

size_t WritePart(char* Data, size_t Size, size_t Count, void* Self) {
    auto* Part = static_cast<TPartFile*>(Self);
    // write may take only part of the block, so the rest is offered again until nothing is left.
    // Written grows with each piece and ends as the size that Get reports.
    size_t Left = Size * Count;
    while (Left > 0) {
        const ssize_t Done = ::write(Part->Fd, Data, Left);
        if (Done < 0) {
            if (errno == EINTR) continue;
            return 0;  // libcurl ends the transfer with a write error
        }
        Data += Done;
        Left -= size_t(Done);
        Part->Written += Done;
    }
    return Size * Count;
}

size_t ReadLocal(char* Buffer, size_t Size, size_t Count, void* File) {
    const size_t Done = std::fread(Buffer, Size, Count, static_cast<std::FILE*>(File));
    // A short read is also how the end of the file shows, so only the stream's error flag tells a
    // failure apart. Without the abort code a read error would look like a normal end.
    if (Done < Count && std::ferror(static_cast<std::FILE*>(File)) != 0) return CURL_READFUNC_ABORT;
    return Done;
}

struct TFileCloser {
    void operator()(std::FILE* File) const { std::fclose(File); }
};

}  // namespace

// The gate each command passes. The handle comes back with the previous request's options cleared,
// so a command has to set its own options after this call, never before.
CURL* TFtpClient::Begin(const std::string& Operation) {
    if (Easy.InEvent()) throw ENetError(Operation + ": not allowed inside a progress event");
    if (!IsConnected) throw ENetError(Operation + ": not connected");
    CURL* Handle = Easy.Begin(Host, Port, Username, Password, ConnectTimeout, StallLimit);
    curl_easy_setopt(Handle, CURLOPT_PROTOCOLS_STR, "ftp");
    return Handle;
}

std::string TFtpClient::UrlOf(const std::vector<std::string>& Segments, bool Folder) const {
    std::string Url = "ftp://" + Host + ":" + std::to_string(Port) + "/";
    for (size_t I = 0; I < Segments.size(); ++I) {
        Url += Encode(Segments[I]);
        if (Folder || I + 1 < Segments.size()) Url += '/';
    }
    return Url;
}

// The current folder followed by Path; "." stays, ".." goes up.
std::vector<std::string> TFtpClient::Resolve(const std::string& Operation, const std::string& Path) const {
    // A line break in a name would end the FTP command early and start another one; Rename sends
    // names unencoded.
    if (!detail::IsLineSafe(Path)) throw ENetError(Operation + ": control character in \"" + Path + "\"");
    std::vector<std::string> Segments = CurrentDir;
    for (std::string& Part : SplitPath(Path)) {
        if (Part == ".") continue;
        if (Part == "..") {
            // From folder a, "../b" resolves to b, while "../../b" has nothing left to remove and
            // raises.
            if (Segments.empty()) throw ENetError(Operation + ": \"" + Path + "\" leaves the login folder");
            Segments.pop_back();
            continue;
        }
        Segments.push_back(std::move(Part));
    }
    return Segments;
}

// Names stay unencoded here, since they go into a command and not into a URL. With the entry path
// "/", segments a and b give "/a/b"; with "/home/u" they give "/home/u/a/b".
std::string TFtpClient::AbsolutePath(const std::vector<std::string>& Segments) const {
    std::string Path = EntryPath;
    for (const std::string& Segment : Segments) {
        if (Path.empty() || Path.back() != '/') Path += '/';
        Path += Segment;
    }
    return Path;
}

// Also the common end of Disconnect and of a failed Connect. The current folder is dropped because
// a new login starts in the login folder again.
void TFtpClient::CloseAfterAbort() {
    Easy.Close();
    IsConnected = false;
    CurrentDir.clear();
}

void TFtpClient::Connect() {
    const std::string Operation = "FTP Connect to " + Host + ":" + std::to_string(Port);
    // Must come before Disconnect below, which inside an event would ask the running transfer to
    // abort.
    if (Easy.InEvent()) throw ENetError(Operation + ": not allowed inside a progress event");
    if (Host.empty() || Port <= 0 || Port > 65535) throw ENetError(Operation + ": no server given");
    if (!detail::IsLineSafe(Username) || !detail::IsLineSafe(Password))
        throw ENetError(Operation + ": control character in the login");
    Disconnect();
    IsConnected = true;  // lets Begin run; undone below on failure
    try {
        CURL* Handle = Begin(Operation);
        curl_easy_setopt(Handle, CURLOPT_URL, UrlOf({}, true).c_str());
        // Login, then PWD: a real command proves the session.
        curl_easy_setopt(Handle, CURLOPT_NOBODY, 1L);
        Easy.Perform(Operation);
        const char* Entry = nullptr;
        curl_easy_getinfo(Handle, CURLINFO_FTP_ENTRY_PATH, &Entry);
        // The text belongs to libcurl, so it is copied while the handle is still open.
        EntryPath = Entry != nullptr ? Entry : "/";
    } catch (...) {
        CloseAfterAbort();
        throw;
    }
}

// Inside an event the handle is still in use further up the call stack, so it is only marked here.
// Get or Put closes it once the transfer has returned.
void TFtpClient::Disconnect() {
    if (Easy.InEvent()) {
        Easy.RequestAbort();  // the transfer ends at its next progress call
        IsConnected = false;
        return;
    }
    CloseAfterAbort();
}

void TFtpClient::ChangeDir(const std::string& Folder) {
    const std::string Operation = "FTP ChangeDir \"" + Folder + "\"";
    std::vector<std::string> Segments = Resolve(Operation, Folder);
    CURL* Handle = Begin(Operation);
    curl_easy_setopt(Handle, CURLOPT_URL, UrlOf(Segments, true).c_str());
    curl_easy_setopt(Handle, CURLOPT_NOBODY, 1L);
    Easy.Perform(Operation);
    // Set only after the server accepted the folder; when Perform throws, the old value stands.
    CurrentDir = std::move(Segments);
}

std::int64_t TFtpClient::Size(const std::string& Path) {
    const std::string Operation = "FTP Size \"" + Path + "\"";
    const std::vector<std::string> Segments = Resolve(Operation, Path);
    if (Segments.size() == CurrentDir.size()) throw ENetError(Operation + ": no file name");
    CURL* Handle = Begin(Operation);
    curl_easy_setopt(Handle, CURLOPT_URL, UrlOf(Segments, false).c_str());
    curl_easy_setopt(Handle, CURLOPT_NOBODY, 1L);
    try {
        Easy.Perform(Operation);
    } catch (const ENetError&) {
        // The server refused SIZE or has no such file or folder.
        const std::string& Reply = Easy.LastReply();
        // A reply such as "550 ..." is the server's answer and becomes -1. With no reply, or one
        // of another class, the request itself failed and the error goes on.
        if (!Reply.empty() && (Reply[0] == '5' || Reply[0] == '4')) return -1;
        throw;
    }
    curl_off_t Length = -1;
    curl_easy_getinfo(Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Length);
    return Length;
}

void TFtpClient::Get(const std::string& Remote, const std::string& Local) {
    const std::string Operation = "FTP Get \"" + Remote + "\"";
    const std::vector<std::string> Segments = Resolve(Operation, Remote);
    if (Segments.size() == CurrentDir.size()) throw ENetError(Operation + ": no file name");
    CURL* Handle = Begin(Operation);
    // Declared outside the try block so that the handler can still remove it.
    TPartFile Part;
    try {
        if (!CreatePartFile(Local, Part))
            throw ENetError(Operation + ": cannot create a file beside \"" + Local + "\": " + std::strerror(errno));
        curl_easy_setopt(Handle, CURLOPT_URL, UrlOf(Segments, false).c_str());
        curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, &WritePart);
        curl_easy_setopt(Handle, CURLOPT_WRITEDATA, &Part);
        Easy.Perform(Operation, &OnWork);
        // Still inside the try block: an exception from this last event also discards the
        // download.
        Easy.FinishWork(Operation, Part.Written);
        const int Fd = Part.Fd;
        // Given up before close, so that Discard cannot close the same number again after a
        // failure. Name stays set until the replacement succeeded, so a failed one still removes
        // the temporary file.
        Part.Fd = -1;
        if (::close(Fd) != 0 || !os::OSReplaceDocument(Part.Name, Local))
            throw ENetError(Operation + ": cannot write \"" + Local + "\": " + std::strerror(errno));
        Part.Name.clear();  // it is the target now
    } catch (...) {
        Part.Discard();
        if (Easy.AbortWasRequested()) CloseAfterAbort();
        throw;
    }
}

void TFtpClient::Put(const std::string& Local, const std::string& Remote) {
    const std::string Operation = "FTP Put \"" + Remote + "\"";
    const std::vector<std::string> Segments = Resolve(Operation, Remote);
    if (Segments.size() == CurrentDir.size()) throw ENetError(Operation + ": no file name");
    // Begin checks this too, but only after the local file has been opened.
    if (Easy.InEvent()) throw ENetError(Operation + ": not allowed inside a progress event");
    std::unique_ptr<std::FILE, TFileCloser> File(std::fopen(Local.c_str(), "rbe"));
    struct stat St {};
    // On Linux a folder opens for reading without an error, so the mode has to be looked at as
    // well.
    if (File == nullptr || ::fstat(::fileno(File.get()), &St) != 0 || !S_ISREG(St.st_mode)) {
        const int Code = File == nullptr ? errno : (S_ISDIR(St.st_mode) ? EISDIR : errno);
        throw std::filesystem::filesystem_error(Operation + ": cannot open the local file", Local,
                                                std::error_code(Code, std::system_category()));
    }
    CURL* Handle = Begin(Operation);
    try {
        curl_easy_setopt(Handle, CURLOPT_URL, UrlOf(Segments, false).c_str());
        curl_easy_setopt(Handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(Handle, CURLOPT_READFUNCTION, &ReadLocal);
        curl_easy_setopt(Handle, CURLOPT_READDATA, File.get());
        curl_easy_setopt(Handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(St.st_size));
        Easy.Perform(Operation, &OnWork, true);
        // The count comes from libcurl, so the final event tells what was sent and not what the
        // file measured before.
        curl_off_t Sent = 0;
        curl_easy_getinfo(Handle, CURLINFO_SIZE_UPLOAD_T, &Sent);
        Easy.FinishWork(Operation, Sent);
    } catch (...) {
        if (Easy.AbortWasRequested()) CloseAfterAbort();
        throw;
    }
}

void TFtpClient::Rename(const std::string& From, const std::string& To) {
    const std::string Operation = "FTP Rename \"" + From + "\" to \"" + To + "\"";
    const std::vector<std::string> Old = Resolve(Operation, From);
    const std::vector<std::string> New = Resolve(Operation, To);
    if (Old.size() == CurrentDir.size() || New.size() == CurrentDir.size())
        throw ENetError(Operation + ": no file name");
    CURL* Handle = Begin(Operation);
    // Absolute names: the server's folder after a reused connection is
    // wherever the previous command left it.
    curl_slist* Commands = curl_slist_append(nullptr, ("RNFR " + AbsolutePath(Old)).c_str());
    Commands = curl_slist_append(Commands, ("RNTO " + AbsolutePath(New)).c_str());
    // libcurl keeps only the pointer to this list, so it has to live until Perform has returned.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> Owner(Commands, &curl_slist_free_all);
    // Two linked entries exist only if both appends worked: after a failed first one, RNTO would
    // stand alone with no next entry.
    if (Commands == nullptr || Commands->next == nullptr) throw ENetError(Operation + ": out of memory");
    curl_easy_setopt(Handle, CURLOPT_URL, UrlOf({}, true).c_str());
    curl_easy_setopt(Handle, CURLOPT_QUOTE, Commands);
    curl_easy_setopt(Handle, CURLOPT_NOBODY, 1L);
    Easy.Perform(Operation);
}

std::vector<std::string> TFtpClient::List() {
    const std::string Operation = "FTP List";
    CURL* Handle = Begin(Operation);
    std::string Text;
    curl_easy_setopt(Handle, CURLOPT_URL, UrlOf(CurrentDir, true).c_str());
    curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, &AppendText);
    curl_easy_setopt(Handle, CURLOPT_WRITEDATA, &Text);
    Easy.Perform(Operation);
    std::vector<std::string> Lines;
    // Cuts at line feeds, drops one carriage return before each and skips empty lines:
    // "a\r\n\r\nb" gives a and b. A last line without a line feed ends at the end of the text.
    size_t Start = 0;
    while (Start < Text.size()) {
        size_t End = Text.find('\n', Start);
        if (End == std::string::npos) End = Text.size();
        std::string Line = Text.substr(Start, End - Start);
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (!Line.empty()) Lines.push_back(std::move(Line));
        Start = End + 1;
    }
    return Lines;
}

}  // namespace korvex::net
