#include "utils/sequence.h"

#include <new>

namespace OrvoUtils {

void throwSequenceAllocationFailure() {
    // "[_SequenceBlock] Could not allocate memory"
    throw std::bad_alloc();
}

}  // namespace OrvoUtils
