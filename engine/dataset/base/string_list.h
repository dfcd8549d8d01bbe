// TStrings and TStringList: a list of UTF-8 lines, as SQL texts, filters and
// memo values reach the layer.
//
// Contract: OnChange runs after each change (Add, Insert, Delete, Clear of a
// non-empty list, Put, Text, Assign), and once for a whole BeginUpdate ...
// EndUpdate bracket that changed something. Text joins the lines with CR LF
// after each line; set, it splits at CR LF, LF or CR, and a last line end
// adds no empty line. Indices outside the list raise EDatabaseError "List
// index out of bounds (%d)".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/dataset/base/persistent.h"

namespace rezezo::dataset {

class TStrings : public TPersistent {
public:
    std::string ClassName() const override { return "TStrings"; }

    virtual int Count() const = 0;
    virtual const std::string& Strings(int Index) const = 0;
    virtual void Put(int Index, const std::string& S) = 0;
    virtual void Insert(int Index, const std::string& S) = 0;
    virtual void Delete(int Index) = 0;
    virtual void Clear() = 0;

    int Add(const std::string& S);
    // The first line equal to S (exactly), or -1.
    int IndexOf(const std::string& S) const;

    std::string Text() const;
    void SetText(const std::string& Value);

    void BeginUpdate();
    void EndUpdate();

    // From another TStrings; any other source raises the assign error.
    void Assign(const TPersistent* Source) override;

protected:
    int UpdateCount() const { return Updating; }
    // Called as an update bracket opens and closes.
    virtual void SetUpdateState(bool Updating) = 0;

private:
    int Updating = 0;
};

class TStringList : public TStrings {
public:
    TStringList() = default;
    std::string ClassName() const override { return "TStringList"; }

    int Count() const override { return int(Lines.size()); }
    const std::string& Strings(int Index) const override;
    void Put(int Index, const std::string& S) override;
    void Insert(int Index, const std::string& S) override;
    void Delete(int Index) override;
    void Clear() override;

    std::function<void(TStringList& Sender)> OnChange;

protected:
    void SetUpdateState(bool Updating) override;

private:
    void Changed();
    void CheckIndex(int Index, int Limit) const;

    std::vector<std::string> Lines;
    bool ChangedWhileUpdating = false;
};

}  // namespace rezezo::dataset
