// quintarelm-bench: the tool's real code, offscreen, against the simulated
// radio; prints one table. --short: a CI-sized run with smaller files;
// --smoke: the smallest inputs, for the test suite (every case runs, no
// figure counts); --only startup|processes|channel|jobs|memory: that group
// of cases alone (to profile it).
#include "app/Globals.h"
#include "app/Main.h"
#include "bench/Bench.h"
#include "bench/Loop.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    bench::TRunSize size = bench::TRunSize::Full;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) {
            size = bench::TRunSize::Short;
        } else if (std::strcmp(argv[i], "--smoke") == 0) {
            size = bench::TRunSize::Smoke;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--short|--smoke] [--only startup|processes|channel|jobs|memory]\n",
                argv[0]);
            return 2;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // Before the toolkit and before any thread: the device folder, COM3 and
    // the radio's process.
    testsupport::TDeviceDir devices;
    testsupport::TPtyPort com3(devices, 3);
    bench::TRadioChild radio(com3);
    std::string files =
        (std::filesystem::temp_directory_path() / "quintarelm-bench-XXXXXX").string();
    if (!mkdtemp(files.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    bench::TBench b{devices, com3, radio, files, size, {}, {}, false};

    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    Form1->Show();
    SetMessageSink([&b](const TShownMessage& message) {
        b.shown.push_back(message);
        bench::Poke();
    });

    const auto wanted = [&only](const char* group) { return only.empty() || only == group; };
    if (wanted("startup"))
        bench::RunStartupCases(b);
    if (wanted("processes"))
        bench::RunProcessCases(b);
    if (wanted("channel"))
        bench::RunChannelCases(b);
    if (wanted("jobs"))
        bench::RunJobCases(b);
    if (wanted("memory"))
        bench::RunMemoryCases(b);

    SetMessageSink({});
    SerialPort.Close();
    std::printf("quintarelm-bench%s on %s\n", b.BySize("", " --short", " --smoke"),
                bench::MachineLine().c_str());
    bench::PrintTable(b.rows, stdout);
    std::error_code ignored;
    std::filesystem::remove_all(files, ignored);
    return b.failed ? 1 : 0;
}
