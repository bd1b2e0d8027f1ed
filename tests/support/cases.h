// Parameterised tests name their instances after the cases: each case
// carries a name of letters and digits.
#pragma once

#include <gtest/gtest.h>

#include <string>

template <typename T>
std::string casename(const ::testing::TestParamInfo<T>& info)
{
    return info.param.name;
}
