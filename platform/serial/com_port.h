// The customer display's serial port. The program names its ports "COM1"
// .. "COM6"; the one table below says which device each of them is. The
// line settings are fixed (9600 baud, 8 data bits, no parity, one stop bit,
// no flow control, DTR and RTS held off): the port name is the only thing a
// caller chooses.
#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>

class QSerialPort;

namespace korvex::serial {

// The device behind each port name. Tests point a name at a
// pseudo-terminal; a name missing from the map cannot be opened.
using TComPortDevices = std::map<QString, QString>;
// COM1-COM4 are /dev/ttyS0-3, COM5-COM6 the first two USB adapters.
TComPortDevices DefaultComPortDevices();
// Replaces the map for the whole process (not thread-safe: set it before
// any port opens).
void SetComPortDevices(TComPortDevices Devices);
// The device of Port, or empty when the name is not mapped.
QString ComPortDevice(const QString& Port);

class TComPort {
public:
    TComPort();
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // "COM1" .. "COM6"; read when the port opens.
    QString Port;

    // Opens the device of Port with the fixed settings. A device that
    // refuses the modem-line settings (a pseudo-terminal may) is still
    // used; any other failure closes it again and is told by LastError.
    bool Open();
    void Close();
    bool Connected() const;
    // Writes the bytes as they stand and waits until the device took them;
    // false, with LastError, when it did not take them all.
    bool WriteStr(const QByteArray& Bytes);
    // Why the last Open or WriteStr failed.
    QString LastError() const { return LastError_; }

private:
    bool Fail(const QString& Why);

    std::unique_ptr<QSerialPort> Serial;
    QString LastError_;
};

}  // namespace korvex::serial
