#include "platform/Settings.h"

#include <gtest/gtest.h>

TEST(Settings, DefaultsAreTheLibrarysOwnLimits)
{
    vnw::Settings defaults;
    EXPECT_EQ(defaults.receiveSliceMs, 5000);
    EXPECT_EQ(defaults.threadStopMs, 6000);
    EXPECT_EQ(&vnw::GetSettings(), &vnw::GetSettings());
}
