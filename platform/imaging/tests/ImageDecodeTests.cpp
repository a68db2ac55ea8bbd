#include "KVRImage.h"
#include <gtest/gtest.h>
TEST(Imaging, Placeholder) { EXPECT_NE(CKVRImage::FromMemory("x", 1)->GetLastStatus(), Ok); }
