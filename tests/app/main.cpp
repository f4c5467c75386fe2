// The window tests run on the toolkit's offscreen platform, with one
// application object for the whole run.
// QUINTARELM_TEST_READER_START_DELAY_MS starts every reader thread late.
#include "platform/vcl/Forms.h"
#include "tests/support/ThreadProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication application(argc, argv);
    testsupport::DelayReaderStartsAsAsked();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
