/*
 * Checks the serial port against a pseudo-terminal, where the line settings and the bytes sent can
 * be read back from outside the port object. The first test spoils the terminal's settings, then
 * opens, writes and closes through TComPort and compares what reached the master. The others cover
 * names without a usable device and the default name table. That table is shared by the whole
 * process, so the fixture puts the defaults back after each of its tests; the last test reads it
 * without setting it first.
 */
#include "platform/serial/com_port.h"

#include <termios.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>

#include "platform/os/temp_dir_testsupport.h"
#include "platform/serial/pty_testsupport.h"

namespace korvex::serial {
namespace {

using testing::TPtyPair;

class ComPortTest : public ::testing::Test {
protected:
    // The port's notifiers want the application object the program has.
    void SetUp() override
    {
        // Static, because QCoreApplication keeps using argc and argv as long as it lives; the one
        // object made by the first test serves the next.
        static int Argc = 1;
        static char Name[] = "platform_serial_tests";
        static char* Argv[] = {Name, nullptr};
        static QCoreApplication App(Argc, Argv);
    }
    void TearDown() override { SetComPortDevices(DefaultComPortDevices()); }
};

TEST_F(ComPortTest, WritesTheBytesAsTheyStandWithTheFixedLineSettings)
{
    TPtyPair Pty;
    ASSERT_TRUE(Pty.Ok());
    // The slave starts in a cooked mode with another speed, so each
    // setting below is one the port made.
    termios Before{};
    ASSERT_EQ(tcgetattr(Pty.Slave, &Before), 0);
    cfsetspeed(&Before, B38400);
    // CSIZE is a mask over several bits, so it is cleared before CS7 goes in; otherwise bits of
    // the old size would mix with the new one.
    Before.c_cflag = (Before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    Before.c_iflag |= IXON | IXOFF;
    Before.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(Pty.Slave, TCSANOW, &Before), 0);

    // This replaces the whole table, so COM3 is the only name known until TearDown.
    SetComPortDevices({{"COM3", QString::fromStdString(Pty.SlavePath)}});
    TComPort Port;
    Port.Port = "COM3";
    EXPECT_FALSE(Port.Connected());
    ASSERT_TRUE(Port.Open()) << Port.LastError().toStdString();
    EXPECT_TRUE(Port.Connected());

    // Settings belong to the terminal, not to a descriptor, so what the port set shows through the
    // test's own slave descriptor.
    termios Settings{};
    ASSERT_EQ(tcgetattr(Pty.Slave, &Settings), 0);
    EXPECT_EQ(cfgetospeed(&Settings), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&Settings), static_cast<speed_t>(B9600));
    EXPECT_EQ(Settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(Settings.c_cflag & PARENB, 0u);
    EXPECT_EQ(Settings.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(Settings.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(Settings.c_iflag & (IXON | IXOFF | IXANY), 0u);

    // Windows-1250 letters and a newline pass untranslated.
    const QByteArray Text("\x8A\x9A\xC8\xE8 Skupaj\n\r\x00!", 14);
    ASSERT_TRUE(Port.WriteStr(Text)) << Port.LastError().toStdString();
    ASSERT_TRUE(Port.WriteStr("konec"));
    Port.Close();
    EXPECT_FALSE(Port.Connected());
    EXPECT_EQ(Pty.ReadAll(), Text.toStdString() + "konec");

    // Written only while open.
    EXPECT_FALSE(Port.WriteStr("x"));
    EXPECT_FALSE(Port.LastError().isEmpty());
}

TEST_F(ComPortTest, APortWithoutADeviceFailsToOpenAndSaysWhy)
{
    korvex::testing::TempDir Folder;
    // COM1 leads to a path where the test makes no device, so opening the device fails. COM2 and
    // the empty name are not in this map and fail before a device is tried.
    SetComPortDevices({{"COM1", QString::fromStdString(Folder.file("ni_naprave"))}});
    for (const char* Name : {"COM1", "COM2", ""}) {
        SCOPED_TRACE(Name);
        TComPort Port;
        Port.Port = Name;
        EXPECT_FALSE(Port.Open());
        EXPECT_FALSE(Port.Connected());
        EXPECT_FALSE(Port.LastError().isEmpty());
        EXPECT_FALSE(Port.WriteStr("x"));
    }
}

TEST(ComPortDevicesTest, TheNamesMapToTheSerialAndUsbDevices)
{
    EXPECT_EQ(ComPortDevice("COM1"), "/dev/ttyS0");
    EXPECT_EQ(ComPortDevice("COM4"), "/dev/ttyS3");
    EXPECT_EQ(ComPortDevice("COM5"), "/dev/ttyUSB0");
    EXPECT_EQ(ComPortDevice("COM6"), "/dev/ttyUSB1");
    // A name outside the table gives an empty string, which Open takes as an unknown port.
    EXPECT_EQ(ComPortDevice("COM7"), "");
}

}  // namespace
}  // namespace korvex::serial
