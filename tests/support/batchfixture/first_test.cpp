// With the other file of this folder, a batch whose files name the same
// helper, fixture and constant, one of them through a macro and with a
// using-directive: compiled as one, each stays its own.
#include <string>

#define LIMIT 8

using namespace std;

namespace {

int helper() { return LIMIT; }

}  // namespace

struct Fixture {
    string name;
};

int first() { return helper() + static_cast<int>(Fixture{"first"}.name.size()); }
