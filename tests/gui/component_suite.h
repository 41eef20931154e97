// A test suite over one conversion machine (the studio and the single project Single1) for all
// its tests: a loaded component keeps the prefix of its first object for the whole process.
#pragma once

#include <gtest/gtest.h>

#include "fixtures/conversion_fixture.h"

namespace kav::testing {

class ComponentSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine = new ConversionMachine;
    machine->InstallStudio();
    machine->AddSingleProject({});
  }
  static void TearDownTestSuite() {
    delete machine;
    machine = nullptr;
  }
  static const std::string& prefix() { return machine->drives.prefix(); }

  static inline ConversionMachine* machine = nullptr;
};

}  // namespace kav::testing
