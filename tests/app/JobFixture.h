// What every upgrade job test shares: a device folder of the test's own, a
// pseudo-terminal as COM3 with the simulated radio at its far end, the
// window's port list showing it, and helpers to load the upgrade files
// through the real choosers and to run the event loop.
//
// The device folder is made before the window, so that the port probe sees
// only this test's ports. TearDown closes SerialPort before the radio and the
// pseudo-terminals go.
#pragma once
#include "app/Globals.h"
#include "app/JobFrame.h"
#include "app/Main.h"
#include "app/Messages.h"
#include "platform/window.h"
#include "tests/app/AppFixture.h"
#include "tests/support/PtyPort.h"
#include "tests/support/SimRadio.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolkitProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class JobFixture : public AppFixture {
protected:
    using Bytes = std::vector<uint8_t>;

    void SetUp() override
    {
        deviceDir = std::make_unique<testsupport::TDeviceDir>();
        pty = std::make_unique<testsupport::TPtyPort>(*deviceDir, 3);
        AppFixture::SetUp();
        radio = std::make_unique<testsupport::SimRadio>(*pty);
        form->RefreshPortList();
        files = std::make_unique<testsupport::TTempFolder>("job-files");
    }

    void TearDown() override
    {
        SerialPort.Close();
        radio.reset();
        extraPorts.clear();
        pty.reset();
        AppFixture::TearDown();
        deviceDir.reset();
        files.reset();
    }

    // Another pseudo-terminal as COM n; the port list is refreshed.
    testsupport::TPtyPort& AddPort(int comNumber)
    {
        extraPorts.push_back(std::make_unique<testsupport::TPtyPort>(*deviceDir, comNumber));
        form->RefreshPortList();
        return *extraPorts.back();
    }

    // Selects the port list entry with this text ("COM3"); false when absent.
    bool SelectPort(const String& entry)
    {
        const std::vector<String> items = form->ComboBox1->Items();
        const auto it = std::find(items.begin(), items.end(), entry);
        if (it == items.end())
            return false;
        form->ComboBox1->SetItemIndex(static_cast<int>(it - items.begin()));
        return true;
    }

    // Baud list index: 0 19200, 1 38400, 2 57600.
    void SelectBaud(int index) { form->ComboBox3->SetItemIndex(index); }

    // Writes the bytes to a file of the test's own with this name.
    std::string WriteFile(const std::string& name, const Bytes& content) const
    {
        return files->Write(name, content);
    }

    // Drops a job that a test has seen enough of, so that the next can start.
    void Abandon()
    {
        SerialPort.Close();
        for (TTimer* timer : {form->CheckTimer, form->DownLoadTimer, form->Timer1,
                              form->CheckTimer2, form->FlashTimer, form->CheckTimer3})
            timer->SetEnabled(false);
        JobBusy = 0;
        for (TButton* button : {form->Button1, form->Button2, form->Button8, form->Button9})
            button->SetEnabled(true);
    }

    // Loads a *.pack through its chooser (Button6), as a person would.
    void LoadPack(const Bytes& content, const std::string& name = "font.pack")
    {
        answers.push_back(WriteFile(name, content));
        form->Button6->Click();
    }

    // Loads a *.fot through its chooser (Button5).
    void LoadFot(const Bytes& content, const std::string& name = "mcu.fot")
    {
        answers.push_back(WriteFile(name, content));
        form->Button5->Click();
    }

    // Runs the event loop (timers, input, received bytes) until done() or the
    // limit; returns done().
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return Application->ProcessMessagesUntil(done, limit);
    }

    // Delivers received bytes only (no timers run) until done() or the limit.
    bool DeliverUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        if (done())
            return true;
        PumpHandOvers(limit, done);
        return done();
    }

    // Bytes arriving from the radio, handed to the window one by one as the
    // reader thread does (no timer runs).
    void Deliver(const Bytes& bytes)
    {
        for (uint8_t byte : bytes) {
            TMessage message;
            message.Msg = WM_PORT_BYTE;
            message.WParam = byte;
            message.LParam = pty->ComNumber();
            form->WndProc(message);
        }
    }

    // The next request as the radio received it. Waiting for it also keeps
    // the next write's purge from discarding it unread.
    testsupport::Request NextRequest()
    {
        EXPECT_TRUE(radio->WaitForRequests(seen + 1, std::chrono::seconds(5)));
        const std::vector<testsupport::Request> requests = radio->Requests();
        return seen < requests.size() ? requests[seen++] : testsupport::Request{};
    }

    // A fresh open of COM3 succeeds only once nobody holds it.
    bool PortIsFree()
    {
        TSerialPort probe;
        const bool opened = probe.Open(form->Handle(), pty->ComNumber(), JobBaudRate, JobParity,
                                       JobDataBits, JobStopBits, JobEventMask, JobBufferSize);
        probe.Close();
        return opened;
    }

    // What the status area shows: the text the animation drew last, or ""
    // once the area has been wiped.
    String StatusAreaShows() const
    {
        const std::vector<String> texts = testsupport::CanvasTexts(*form->Canvas());
        return texts.empty() ? String() : texts.back();
    }

    // The message's text in one language (1 English, 0 Chinese).
    static String TextOf(MessageId id, uint8_t english)
    {
        const uint8_t saved = EnglishUi;
        EnglishUi = english;
        const String text = MessageOf(id).text;
        EnglishUi = saved;
        return text;
    }

    // True once the message has been shown (in either language).
    bool WasShown(MessageId id) const
    {
        const String english = TextOf(id, 1), chinese = TextOf(id, 0);
        return std::any_of(shown.begin(), shown.end(), [&](const TShownMessage& m) {
            return m.Text == english || m.Text == chinese;
        });
    }

    // Runs the event loop until the message has been shown.
    bool WaitShown(MessageId id, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return RunUntil([&] { return WasShown(id); }, limit);
    }

    // Runs the event loop until the window has shown this many messages.
    bool WaitShownCount(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return RunUntil([&] { return shown.size() >= count; }, limit);
    }

    std::unique_ptr<testsupport::TDeviceDir> deviceDir;
    std::unique_ptr<testsupport::TPtyPort> pty;  // COM3
    std::unique_ptr<testsupport::SimRadio> radio;
    std::vector<std::unique_ptr<testsupport::TPtyPort>> extraPorts;
    std::unique_ptr<testsupport::TTempFolder> files;  // the test's upgrade files
    size_t seen = 0;                                  // requests taken by NextRequest()
};
