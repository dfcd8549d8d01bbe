/*
 * Builds the line list in two layers: the base class adds, searches, joins, splits and assigns
 * through virtual calls, and the derived list stores the lines in a vector. Each edit that takes
 * effect there ends in Changed, which either calls OnChange at once or, inside an update bracket,
 * only sets a flag. The base counts open brackets and calls SetUpdateState at the outermost open
 * and close, where the flag becomes at most one call.
 */
#include "engine/dataset/base/string_list.h"

#include "engine/dataset/base/database_error.h"

namespace rezezo::dataset {

int TStrings::Add(const std::string& S) {
    int index = Count();
    Insert(index, S);
    return index;
}

int TStrings::IndexOf(const std::string& S) const {
    for (int i = 0; i < Count(); ++i)
        if (Strings(i) == S) return i;
    return -1;
}

std::string TStrings::Text() const {
    std::string text;
    for (int i = 0; i < Count(); ++i) {
        text += Strings(i);
        text += "\r\n";
    }
    return text;
}

void TStrings::SetText(const std::string& Value) {
    WithinUpdate(*this, [&] {
        Clear();
        std::size_t start = 0;
        while (start < Value.size()) {
            std::size_t end = Value.find_first_of("\r\n", start);
            if (end == std::string::npos) {
                Add(Value.substr(start));
                break;
            }
            Add(Value.substr(start, end - start));
            start = end + 1;
            // CR LF counts as one line end, while CR CR leaves an empty line: "x\r\ry\r\n" gives
            // x, an empty line and y.
            if (Value[end] == '\r' && start < Value.size() && Value[start] == '\n') ++start;
        }
    });
}

void TStrings::BeginUpdate() {
    if (Updating++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
    // An EndUpdate without an open bracket is ignored, so the count cannot go negative.
    if (Updating > 0 && --Updating == 0) SetUpdateState(false);
}

void TStrings::Assign(const TPersistent* Source) {
    const auto* source = dynamic_cast<const TStrings*>(Source);
    if (source == nullptr) {
        TPersistent::Assign(Source);
        return;
    }
    // Clear would empty the source before it is copied.
    if (source == this) return;
    WithinUpdate(*this, [&] {
        Clear();
        for (int i = 0; i < source->Count(); ++i) Add(source->Strings(i));
    });
}

void TStringList::CheckIndex(int Index, int Limit) const {
    // Limit is inclusive: Insert passes Count() so a line can go after the last, the others
    // Count() - 1.
    if (Index < 0 || Index > Limit)
        DatabaseErrorFmt("List index out of bounds (%s)", {std::to_string(Index)});
}

const std::string& TStringList::Strings(int Index) const {
    CheckIndex(Index, Count() - 1);
    return Lines[std::size_t(Index)];
}

void TStringList::Put(int Index, const std::string& S) {
    CheckIndex(Index, Count() - 1);
    Lines[std::size_t(Index)] = S;
    Changed();
}

void TStringList::Insert(int Index, const std::string& S) {
    CheckIndex(Index, Count());
    Lines.insert(Lines.begin() + Index, S);
    Changed();
}

void TStringList::Delete(int Index) {
    CheckIndex(Index, Count() - 1);
    Lines.erase(Lines.begin() + Index);
    Changed();
}

void TStringList::Clear() {
    if (Lines.empty()) return;
    Lines.clear();
    Changed();
}

void TStringList::Changed() {
    if (UpdateCount() > 0) {
        ChangedWhileUpdating = true;
        return;
    }
    if (OnChange) OnChange(*this);
}

void TStringList::SetUpdateState(bool Updating) {
    if (Updating) {
        ChangedWhileUpdating = false;
    } else if (ChangedWhileUpdating) {
        ChangedWhileUpdating = false;
        if (OnChange) OnChange(*this);
    }
}

}  // namespace rezezo::dataset
