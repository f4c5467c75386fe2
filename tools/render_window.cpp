// Renders the main window as a person sees it after start-up with COM3
// present, in English or (after one press of the language button) Chinese,
// to a PNG file. Used by tools/render-window.sh for the README's pictures.
//   usage: render-window PATH [--chinese]
#include "app/Main.h"
#include "tests/support/PtyPort.h"
#include "tests/support/ToolkitProbe.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH [--chinese]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const bool chinese = argc > 2 && std::string(argv[2]) == "--chinese";
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication application(argc, argv);

    // A device folder of its own with a pseudo-terminal as COM3, so the
    // picture shows a port and never depends on the machine's ports.
    testsupport::TDeviceDir devices;
    testsupport::TPtyPort com3(devices, 3);
    auto form = std::make_unique<TForm1>(nullptr);
    Form1 = form.get();
    form->Show();
    if (chinese)
        form->Button4->Click();
    Application->ProcessMessages();
    const bool saved = testsupport::SaveImage(*form, path);
    Form1 = nullptr;
    if (!saved)
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return saved ? 0 : 1;
}
