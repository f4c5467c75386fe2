// The channel tests. QUINTARELM_TEST_READER_START_DELAY_MS starts every
// reader thread late.
#include "tests/support/ThreadProbe.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testsupport::DelayReaderStartsAsAsked();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
