/*
 * Raises the ExceptionMsg that Sequence throws when a block allocation fails.
 */
#include "utils/sequence.h"

#include "utils/exceptions.h"

namespace OrvoUtils {

void throwSequenceAllocationFailure() { throw ExceptionMsg("[_SequenceBlock] Could not allocate memory"); }

}  // namespace OrvoUtils
