// Names each case of a parameterised test after the `name` its row carries, so that a test's
// name and its failures say which case it is rather than dump the row's bytes.
#ifndef PATHCLEAR_TESTS_CASE_NAME_H_
#define PATHCLEAR_TESTS_CASE_NAME_H_

#include <gtest/gtest.h>

#include <string>

namespace pathclear::test {

// The name generator for INSTANTIATE_TEST_SUITE_P: a row's `name` member.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_CASE_NAME_H_
