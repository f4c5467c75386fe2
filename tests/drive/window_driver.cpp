// The tool's window in a process of its own, driven as a person would, for
// the fault tests (tests/app/faults_test.cpp). Start-up and shutdown are the
// executable's; messages go to standard output instead of boxes, and the
// file dialog answers with the given *.pack.
//
//   window_driver close  PACK   loads PACK, starts the font job on COM3 and
//                               closes the window once the radio has
//                               acknowledged the first block ("closing")
//   window_driver second PACK   reports the port list ("ports: ..."), tries
//                               the font job once, and closes the window
#include "app/Main.h"
#include "tests/support/ThreadProbe.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    const std::string pack = argv[2];
    testsupport::DelayReaderStartsAsAsked();
    TApplication application(argc, argv);
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    SetMessageSink([](const TShownMessage& m) { Say("message: " + m.Text); });
    SetFileChooser([pack](const TOpenDialog&) -> std::optional<String> { return pack; });

    auto* drive = new TTimer(Form1);  // the form owns it
    drive->SetInterval(10);
    bool started = false;
    drive->OnTimer = [&](TObject*) {
        if (!started) {
            started = true;
            std::string ports;
            for (const String& item : Form1->ComboBox1->Items())
                ports += " " + item;
            Say("ports:" + ports);
            Form1->Button6->Click();
            const std::vector<String> items = Form1->ComboBox1->Items();
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i] == "COM3")
                    Form1->ComboBox1->SetItemIndex(static_cast<int>(i));
            Form1->Button1->Click();
            if (mode == "second") {
                drive->SetEnabled(false);
                Form1->Close();
            }
            return;
        }
        if (Form1->ProgressBar1->Position() >= 1) {
            drive->SetEnabled(false);
            Say("closing");
            Form1->Close();
        }
    };
    drive->SetEnabled(true);
    Application->Run();
    return 0;
}
