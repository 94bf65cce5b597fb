// Entry of every test program: the application object that the framework stand-in needs, then
// GoogleTest.
#include "platform/framework.h"

#include <gtest/gtest.h>

CWinApp theApp;

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
