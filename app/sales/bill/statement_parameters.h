// The typed setters of a statement's parameters, by position, as the sales
// screen's statements give them: texts as texts, numbers as floats, times as
// date-times. A date field without a value gives a date parameter without
// one, never the calendar's day zero.
#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>

#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_params.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::sales {

// Fills a statement's markers from left to right. Each setter takes the next parameter and returns
// the object, so the order of the chained calls must be the order of the markers. The statement's
// text has to be set first, because the parameter count is read from it. A new object starts again
// at the first marker.
class TParametri {
public:
    explicit TParametri(rezezo::dataset::TREZEZOQuery& Ukaz) : Ukaz_(Ukaz) {}
    TParametri& Tekst(const QString& Vrednost)
    {
        Naslednji().SetParamText(Vrednost.toStdString());
        return *this;
    }
    TParametri& Memo(const QString& Vrednost)
    {
        Naslednji().SetParamMemo(Vrednost.toStdString());
        return *this;
    }
    TParametri& Float(double Vrednost)
    {
        Naslednji().SetParamFloat(Vrednost);
        return *this;
    }
    TParametri& Integer(std::int32_t Vrednost)
    {
        Naslednji().SetParamInteger(Vrednost);
        return *this;
    }
    TParametri& Boolean(bool Vrednost)
    {
        Naslednji().SetParamBoolean(Vrednost);
        return *this;
    }
    TParametri& DatumCas(rezezo::TDateTime Vrednost)
    {
        Naslednji().SetParamDateTime(Vrednost);
        return *this;
    }
    // The overloads taking a field convert it and pass the value on. Only Datum and DatumCas test
    // for null; here a null field gives whatever its conversion returns.
    TParametri& Tekst(const rezezo::dataset::TDataSet& Podatki, const char* Polje)
    {
        return Tekst(QString::fromStdString(Podatki.FieldByName(Polje)->AsString()));
    }
    TParametri& Float(const rezezo::dataset::TDataSet& Podatki, const char* Polje)
    {
        return Float(Podatki.FieldByName(Polje)->AsFloat());
    }
    TParametri& Integer(const rezezo::dataset::TDataSet& Podatki, const char* Polje)
    {
        return Integer(Podatki.FieldByName(Polje)->AsInteger());
    }
    TParametri& Datum(const rezezo::dataset::TDataSet& Podatki, const char* Polje)
    {
        return Cas(Podatki, Polje, rezezo::dataset::ftDate);
    }
    TParametri& DatumCas(const rezezo::dataset::TDataSet& Podatki, const char* Polje)
    {
        return Cas(Podatki, Polje, rezezo::dataset::ftDateTime);
    }
    // Every marker of the statement has been given its value.
    void Preveri() const
    {
        // Nothing calls this by itself, so it belongs at the end of the chain. With three markers
        // and two values, 2 differs from 3 and it throws before the statement runs.
        if (Naslednji_ != Ukaz_.ParamCount()) throw std::logic_error("parameters left without a value");
    }

private:
    rezezo::dataset::TREZEZOParam& Naslednji()
    {
        // The check comes before the position moves, so a surplus value throws without reaching
        // past the last parameter.
        if (Naslednji_ >= Ukaz_.ParamCount()) throw std::logic_error("more values than parameters");
        return *Ukaz_.ParamAt(Naslednji_++);
    }
    TParametri& Cas(const rezezo::dataset::TDataSet& Podatki, const char* Polje, rezezo::dataset::TFieldType Vrsta)
    {
        rezezo::dataset::TREZEZOParam& Parameter = Naslednji();
        const auto* Vrednost = Podatki.FieldByName(Polje);
        if (Vrednost->IsNull()) {
            // With no value to carry the type, the type is set by hand and the parameter is then
            // emptied, so the statement still gets a null of the right kind.
            Parameter.SetDataType(Vrsta);
            Parameter.Clear();
        } else if (Vrsta == rezezo::dataset::ftDate) {
            Parameter.SetParamDate(Vrednost->AsDateTime());
        } else {
            Parameter.SetParamDateTime(Vrednost->AsDateTime());
        }
        return *this;
    }

    // Held by reference: the query must outlive this object.
    rezezo::dataset::TREZEZOQuery& Ukaz_;
    // The zero-based position of the next parameter, which is also the number of values given so
    // far.
    int Naslednji_ = 0;
};

}  // namespace korvex::sales
