// A main window of its own for each test, with the message sink and the file
// chooser installed, and the tool's globals back at their start values.
#pragma once
#include "app/Globals.h"
#include "app/Main.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

inline void PrintTo(const TShownMessage& m, std::ostream* os)
{
    *os << m.Form << "(\"" << m.Text << "\", \"" << m.Caption << "\", 0x" << std::hex << m.Flags
        << std::dec << ")";
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnglishUi = 1;
        JobState = JobBusy = RetryCount = 0;
        WaitTicks = PacketIndex = PacketCount = RxCount = 0;
        SelectedBaud = 0;
        std::memset(RxBuffer, 0, sizeof RxBuffer);
        std::memset(FontImage, 0, sizeof FontImage);
        std::memset(McuImage, 0, sizeof McuImage);
        std::memset(McuHeader, 0, sizeof McuHeader);
        FontFileLength = McuDataLength = 0;
        SetMessageSink([this](TShownMessage m) {
            // A simple message's title is the window's, not the tool's
            // choice: the tests leave it out, and TearDown checks it.
            if (m.Form == "ShowMessage") {
                simpleTitles.push_back(m.Caption);
                m.Caption.clear();
            }
            shown.push_back(m);
            if (atMessage)
                atMessage();
        });
        SetFileChooser([this](const TOpenDialog& dialog) -> std::optional<String> {
            filters.push_back(dialog.Filter);
            if (answers.empty())
                return std::nullopt;
            std::optional<String> answer = answers.front();
            answers.pop_front();
            return answer;
        });
        form = std::make_unique<TForm1>(nullptr);
    }

    void TearDown() override
    {
        atMessage = {};  // it may hold a finished test body's locals
        for (const String& title : simpleTitles)
            EXPECT_EQ(title, form->Caption()) << "a simple message without the window's title";
        SerialPort.Close();
        form.reset();
        SetFileChooser({});
        SetMessageSink({});
        EnglishUi = 1;
        JobBusy = 0;
    }

    std::unique_ptr<TForm1> form;
    std::vector<TShownMessage> shown;           // every message, in order
    std::vector<String> simpleTitles;           // the title of every simple message
    std::deque<std::optional<String>> answers;  // the next file dialogs' answers
    std::vector<String> filters;                // the filter of every dialog opened
    // Called at every message once it is recorded: for a test that looks at
    // the window at the moment of a message. Tests set this instead of a
    // sink of their own, so that every simple message keeps its title check.
    std::function<void()> atMessage;
};
