#include "tests/api/slots/sim_fixture.h"

namespace {
// gtest takes ownership.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new vt::test::module_environment);
}  // namespace
