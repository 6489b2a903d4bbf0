#pragma once
// The cases of a parameterised suite are structs whose member `name` names
// the case. CaseName, the last argument of INSTANTIATE_TEST_SUITE_P, makes it
// the test's name, and each struct's PrintTo prints it: GoogleTest's output
// and ctest's list then show that name, never the struct's bytes (which
// differ from run to run), so a failing test's name can be handed back to
// `ctest -R` or `--gtest_filter` as it was printed.
#include <gtest/gtest.h>

#include <string>

namespace kxtest {

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

}  // namespace kxtest
