#include "platform/serial/com_port.h"

#include <QSerialPort>
#include <utility>

namespace korvex::serial {
namespace {

// How long a write may wait for the device to take its bytes: a display
// takes 40 bytes at 9600 baud in about 40 ms.
constexpr int WriteWaitMs = 2000;

TComPortDevices& Devices()
{
    static TComPortDevices Map = DefaultComPortDevices();
    return Map;
}

}  // namespace

TComPortDevices DefaultComPortDevices()
{
    return {{"COM1", "/dev/ttyS0"}, {"COM2", "/dev/ttyS1"},   {"COM3", "/dev/ttyS2"},
            {"COM4", "/dev/ttyS3"}, {"COM5", "/dev/ttyUSB0"}, {"COM6", "/dev/ttyUSB1"}};
}

void SetComPortDevices(TComPortDevices Map) { Devices() = std::move(Map); }

QString ComPortDevice(const QString& Port)
{
    const auto Found = Devices().find(Port);
    return Found == Devices().end() ? QString() : Found->second;
}

TComPort::TComPort() = default;

TComPort::~TComPort() { Close(); }

bool TComPort::Fail(const QString& Why)
{
    LastError_ = Why;
    return false;
}

bool TComPort::Open()
{
    Close();
    const QString Device = ComPortDevice(Port);
    if (Device.isEmpty()) return Fail(QStringLiteral("Vrata \"%1\" ne obstajajo.").arg(Port));
    auto Opened = std::make_unique<QSerialPort>(Device);
    if (!Opened->open(QIODevice::WriteOnly))
        return Fail(QStringLiteral("%1 (%2): %3").arg(Port, Device, Opened->errorString()));
    if (!Opened->setBaudRate(QSerialPort::Baud9600) || !Opened->setDataBits(QSerialPort::Data8) ||
        !Opened->setParity(QSerialPort::NoParity) || !Opened->setStopBits(QSerialPort::OneStop) ||
        !Opened->setFlowControl(QSerialPort::NoFlowControl)) {
        const QString Why = QStringLiteral("%1 (%2): %3").arg(Port, Device, Opened->errorString());
        Opened->close();
        return Fail(Why);
    }
    // A pseudo-terminal or a USB adapter without modem lines refuses these;
    // the display needs neither line, so the port is used all the same.
    Opened->setDataTerminalReady(false);
    Opened->setRequestToSend(false);
    Opened->clearError();
    Serial = std::move(Opened);
    LastError_.clear();
    return true;
}

void TComPort::Close()
{
    if (!Serial) return;
    if (Serial->isOpen()) Serial->close();
    Serial.reset();
}

bool TComPort::Connected() const { return Serial && Serial->isOpen(); }

bool TComPort::WriteStr(const QByteArray& Bytes)
{
    if (!Connected()) return Fail(QStringLiteral("Vrata \"%1\" niso odprta.").arg(Port));
    if (Serial->write(Bytes) != Bytes.size()) return Fail(Serial->errorString());
    while (Serial->bytesToWrite() > 0)
        if (!Serial->waitForBytesWritten(WriteWaitMs)) return Fail(Serial->errorString());
    return true;
}

}  // namespace korvex::serial
