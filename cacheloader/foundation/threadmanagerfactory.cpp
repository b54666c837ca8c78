// Making and freeing the library's thread managers. A host may hand any
// pointer back; only managers made here are freed.
#include <new>

#include "cacheloader/foundation/dvnlog.h"
#include "cacheloader/foundation/loaderthreadmanager.h"

namespace OrvoUtils {

ThreadManager* createThreadManager() {
    LoaderThreadManager* manager = new (std::nothrow) LoaderThreadManager;
    if (!manager)
        return nullptr;
    if (!manager->isValid()) {
        delete manager;
        return nullptr;
    }
    LoaderThreadManager::noteMade(manager);
    return manager;
}

void destroyThreadManager(ThreadManager* manager) {
    if (!manager)
        return;
    if (!LoaderThreadManager::forgetMade(manager)) {
        DVNUtils::dvnLog("#destroyThreadManager: %p is not a thread manager of this library\n",
                         static_cast<void*>(manager));
        return;
    }
    delete static_cast<LoaderThreadManager*>(manager);
}

}  // namespace OrvoUtils
