// See first_test.cpp.
#include <vector>

namespace {

int helper() { return 2; }

}  // namespace

struct Fixture {
    std::vector<int> values;
};

const int LIMIT = 4;

// Returns 2 + 4 + 2 = 8, using this file's own helper and LIMIT.
int second() { return helper() + LIMIT + static_cast<int>(Fixture{{1, 2}}.values.size()); }
