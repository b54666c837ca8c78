// The exports that serve hosts without a thread manager of their own.
#include "cacheloader/foundation/loaderthreadmanager.h"
#include "cacheloader/quvloader.h"

OrvoUtils::ThreadManager* createDefaultThreadManager() { return OrvoUtils::createThreadManager(); }

void destroyDefaultThreadManager(OrvoUtils::ThreadManager* manager) { OrvoUtils::destroyThreadManager(manager); }
