// The root of the layer's objects that copy their values from one another,
// and the small set type of their flag properties.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

namespace rezezo::dataset {

// A set of the values of a small enumeration (at most 32 of them), as the
// flag properties of fields, definitions and components hold them.
template <typename Enum>
class TSet {
    static_assert(std::is_enum_v<Enum>);

public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<Enum> Values) {
        for (Enum v : Values) Include(v);
    }
    constexpr bool Contains(Enum V) const { return (Bits & Bit(V)) != 0; }
    constexpr void Include(Enum V) { Bits |= Bit(V); }
    constexpr void Exclude(Enum V) { Bits &= ~Bit(V); }
    constexpr bool Empty() const { return Bits == 0; }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr std::uint32_t Bit(Enum V) { return std::uint32_t(1) << unsigned(V); }
    std::uint32_t Bits = 0;
};

// Assign copies the values of Source into this object. An object that does
// not know Source's class asks Source to AssignTo it; when neither knows the
// other, Assign raises korvex::os::EConvertError "Cannot assign a <source
// class> to a <destination class>" ("nil" for no source).
class TPersistent {
public:
    virtual ~TPersistent() = default;
    TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;

    virtual std::string ClassName() const { return "TPersistent"; }
    virtual void Assign(const TPersistent* Source);

protected:
    virtual void AssignTo(TPersistent* Dest) const;
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};

// Runs Body inside Target's BeginUpdate ... EndUpdate bracket, closing it
// also when Body raises.
template <typename Target, typename Body>
void WithinUpdate(Target& T, Body&& B) {
    T.BeginUpdate();
    try {
        B();
    } catch (...) {
        T.EndUpdate();
        throw;
    }
    T.EndUpdate();
}

}  // namespace rezezo::dataset
