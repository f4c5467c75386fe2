// A main window of the test's own on a device folder of the test's own.
// Every message is recorded instead of shown, and every file dialog is
// cancelled unless the test installs another chooser.
#pragma once
#include "app/Main.h"
#include "tests/support/PtyPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        devices = std::make_unique<testsupport::TDeviceDir>();  // before any probe or watch
        SetMessageSink([this](const TShownMessage& message) { shown.push_back(message); });
        SetFileChooser([](const TOpenDialog&) { return std::nullopt; });
        EnglishUi = 1;
        JobBusy = 0;
        DotPhase = 0;
        StatusText.clear();
    }

    void TearDown() override
    {
        form.reset();
        Form1 = nullptr;
        ports.clear();
        devices.reset();
        SetMessageSink({});
        SetFileChooser({});
    }

    // A port present in the device folder (a pseudo-terminal behind COM n).
    testsupport::TPtyPort& AddPort(int com)
    {
        ports.push_back(std::make_unique<testsupport::TPtyPort>(*devices, com));
        return *ports.back();
    }

    // Makes the window and shows it, as the application's start does.
    TForm1& Start()
    {
        form = std::make_unique<TForm1>(nullptr);
        Form1 = form.get();
        form->Show();
        return *form;
    }

    std::unique_ptr<testsupport::TDeviceDir> devices;
    std::vector<std::unique_ptr<testsupport::TPtyPort>> ports;
    std::unique_ptr<TForm1> form;
    std::vector<TShownMessage> shown;
};
