// A window for tests without the toolkit: it records every message handed
// to it, on the thread that delivers hand-overs (the test thread, through
// PumpHandOvers or a Close that waits for the reader thread).
#pragma once
#include "platform/window.h"

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace testsupport {

class TRecordingWindow : public TWindow {
public:
    void WndProc(TMessage& message) override
    {
        Messages.push_back(message);
        Threads.push_back(std::this_thread::get_id());
        if (OnMessage)
            OnMessage(message);
    }

    // WParam of each message `msg`, as bytes, in order.
    std::vector<uint8_t> Bytes(unsigned msg) const
    {
        std::vector<uint8_t> bytes;
        for (const TMessage& m : Messages)
            if (m.Msg == msg)
                bytes.push_back(static_cast<uint8_t>(m.WParam));
        return bytes;
    }

    std::vector<TMessage> Messages;
    std::vector<std::thread::id> Threads;
    std::function<void(TMessage&)> OnMessage;  // runs inside WndProc
};

}  // namespace testsupport
