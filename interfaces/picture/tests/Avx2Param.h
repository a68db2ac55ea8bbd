#pragma once
// Kernel tests run once on the SSE2 paths and once on the AVX2 ones
// (skipped where the machine has no AVX2); the parameter says which.
#include <gtest/gtest.h>

#include "PictKernels.h"

class Avx2Param : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam() && !kvrpict::HasAvx2())
            GTEST_SKIP() << "no AVX2 here";
        kvrpict::UseAvx2(GetParam());
    }
    void TearDown() override { kvrpict::UseAvx2(true); }
};
