/*
 * GenericUI keeps what both front ends share. It holds an exit code that, once set, overrides the
 * run's result. It owns the console answer source, which is chosen from a mode string. It also
 * keeps the engine pointer, used to hide secrets and to take cancel requests.
 */
#include "installer/ui/genericui.h"

#include <cstring>

#include "installer/engine/exchangeinfo.h"
#include "installer/ui/console/inputprovider.h"

const char* const GenericUI::defaultErrorTitle = "Zelan Group Installer Error";

GenericUI::GenericUI(int uninstallMode, int ignoreErrorsOption)
    : exitCode(0),
      exitCodeSet(0),
      inputProvider(nullptr),
      uninstall(uninstallMode),
      ignoreErrors(ignoreErrorsOption),
      engine(nullptr) {}

// The provider is owned here, and deleting a null one does nothing.
GenericUI::~GenericUI() { delete inputProvider; }

void GenericUI::setExitCode(int code) {
    exitCode = code;
    exitCodeSet = 1;
}

// After setExitCode(3), every result gives 3; before walkStarts, the result passes through
// unchanged.
int GenericUI::runResult(int result) const {
    if (exitCodeSet)
        return exitCode;
    if (!walkStarted)
        return result;
    // One rule for the window, the console and an unattended run.
    return RunOutcome::exitCode(result, engine && engine->endsCancelled(), engine && engine->hasErrors());
}

std::string GenericUI::shownText(const char* text) const {
    std::string shown = text ? text : "";
    return engine ? engine->hideSecrets(shown) : shown;
}

InputProvider* GenericUI::createInputProvider(ProviderKind kind, const char* defaultsFile, bool uninstallMode) {
    if (kind == InteractiveProvider)
        return new User(uninstallMode);
    return new Automated(defaultsFile, uninstallMode);
}

void GenericUI::setInputProvider(InputProvider* provider) {
    // Passing the provider already held does nothing, so it is never deleted while it is still
    // stored.
    if (provider == inputProvider)
        return;
    InputProvider* old = inputProvider;
    // The new provider is stored and given the wake handler before the old one is deleted.
    inputProvider = provider;
    if (provider)
        provider->setWakeHandler(takeCancelRequest, this);
    delete old;
}

void GenericUI::takeCancelRequest(void* ui) {
    GenericUI* self = static_cast<GenericUI*>(ui);
    // Asking the engine takes a posted cancel request, on this thread.
    if (self->engine)
        self->engine->isCancelled();
}

// "uninstall", "autoUninstall" and "autoInstall" pick those modes. An empty or null mode asks at
// the console, and any other text is taken as a defaults file path.
int GenericUI::chooseInputProvider(const char* mode) {
    const char* text = mode ? mode : "";
    if (std::strcmp(text, "uninstall") == 0)
        setInputProvider(createInputProvider(InteractiveProvider, nullptr, true));
    else if (std::strcmp(text, "autoUninstall") == 0)
        setInputProvider(createInputProvider(UnattendedProvider, nullptr, true));
    else if (std::strcmp(text, "autoInstall") == 0)
        setInputProvider(createInputProvider(UnattendedProvider, nullptr, false));
    else if (*text == '\0')
        setInputProvider(createInputProvider(InteractiveProvider, nullptr, false));
    else {
        // A defaults file that cannot be used makes the console ask instead.
        setInputProvider(createInputProvider(UnattendedProvider, text, false));
        if (inputProvider && inputProvider->init())
            return 0;
        // The interactive install provider is the fallback, and its init is checked below.
        setInputProvider(createInputProvider(InteractiveProvider, nullptr, false));
    }
    return inputProvider && inputProvider->init() ? 0 : 1;
}
