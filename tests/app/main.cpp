// The window tests run on the toolkit's offscreen platform, with one
// application object for the whole run.
//
// Hidden option (tools/render-window.sh): --render-window=PATH [--chinese]
// writes the start-up window to a PNG file instead of running the tests.
#include "platform/vcl/Forms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int RenderWindow(const std::string& path, bool chinese);  // render_window.cpp

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication application(argc, argv);

    std::string renderPath;
    bool chinese = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--render-window=")) renderPath = arg.substr(16);
        if (arg == "--chinese") chinese = true;
    }
    if (!renderPath.empty()) return RenderWindow(renderPath, chinese);

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
