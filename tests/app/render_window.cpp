// Renders the main window as a person sees it after start-up with COM3
// present, in English or (after one press of the language button) Chinese.
#include "app/Main.h"
#include "tests/support/PtyPort.h"

#include <cstdio>
#include <memory>
#include <string>

int RenderWindow(const std::string& path, bool chinese) {
    testsupport::TDeviceDir devices;
    testsupport::TPtyPort com3(devices, 3);
    auto form = std::make_unique<TForm1>(nullptr);
    Form1 = form.get();
    form->Show();
    if (chinese) form->Button4->Click();
    Application->ProcessMessages();
    const bool saved = form->SaveImage(path);
    Form1 = nullptr;
    if (!saved) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return saved ? 0 : 1;
}
