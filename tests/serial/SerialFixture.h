// What the channel tests share: a device folder, a window on the test
// thread (which stands in for the GUI thread) and the job's open.
#pragma once
#include "serial/Serialport.h"
#include "tests/support/PtyPort.h"
#include "tests/support/TestWindow.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

class SerialChannel : public ::testing::Test {
protected:
    // The line settings every job opens with.
    bool OpenJob(TSerialPort& port, int com, uint32_t baud = 19200, uint8_t parity = NOPARITY,
                 uint8_t dataBits = 8)
    {
        return port.Open(window.Handle(), com, baud, parity, dataBits, ONESTOPBIT,
                         EV_RXCHAR | EV_TXEMPTY, 2048);
    }

    // Sends a request and reads it at the far end, as a radio does before it
    // answers. The reader thread then is past its start purge and the purge
    // before the write, so every byte the far end sends next reaches the window.
    static void Request(TSerialPort& port, testsupport::TPtyPort& farEnd)
    {
        const uint8_t request = 0x5A;
        port.Send(&request, 1);
        ASSERT_EQ(farEnd.ReadExactly(1, 5s), std::vector<uint8_t>{request});
    }

    // Delivers hand-overs until the window holds `count` port bytes (or 5 s pass).
    std::vector<uint8_t> PumpBytes(size_t count)
    {
        PumpHandOvers(5s, [&] { return window.Bytes(WM_PORT_BYTE).size() >= count; });
        return window.Bytes(WM_PORT_BYTE);
    }

    testsupport::TDeviceDir dir;
    testsupport::TRecordingWindow window;
};
