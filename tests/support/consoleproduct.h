// The sample product of the console tests: a welcome page with a licence
// in RTF, a read-me in markup and the folder, shortcut and setup-type
// questions; a page with the user's name and licence key; a last page.
#pragma once

#include <string>

#include "tests/support/scriptedengine.h"

namespace testsupport {

inline void buildConsoleProduct(ScriptedEngine& engine, int licenceLines = 0) {
    DialogRecord& welcome = engine.addPage();
    welcome.elements.Add(ScriptedEngine::element(ElementText, "Welcome to Tool.\r\nThis installs Tool 2.0."));
    welcome.elements.Add(ScriptedEngine::element(ElementImage, "banner.png"));
    welcome.elements.Add(ScriptedEngine::element(ElementRichEditText, "licence.rtf"));
    welcome.elements.Add(ScriptedEngine::element(ElementPlainEditText, "readme.md", "", "ZelanMarkdown"));
    welcome.elements.Add(ScriptedEngine::element(ElementPlainEditText, "notes.txt", "", "PlainText"));
    // Its condition [HIDDEN] is set to 0 at 918, so this element stays hidden.
    welcome.elements.Add(ScriptedEngine::element(ElementText, "Never shown.", "[HIDDEN]"));
    welcome.fields.Add(ScriptedEngine::field(FieldDirectory, "Install folder", "INSTALLDIR"));
    welcome.fields.Add(ScriptedEngine::field(FieldCheckBox, "Create a shortcut", "SHORTCUT"));
    // The options and their descriptions are each given as one semicolon-separated list.
    welcome.fields.Add(ScriptedEngine::field(FieldRadioButtons, "Setup type", "MODE", "Typical;Complete;Custom",
                                             "the usual parts;everything"));
    welcome.fields.Add(ScriptedEngine::field(FieldInstallParameter, "Not on the console", "PARAM"));
    DialogRecord& user = engine.addPage();
    user.elements.Add(ScriptedEngine::element(ElementText, "Ready to install."));
    user.fields.Add(ScriptedEngine::field(FieldEditBox, "Your name", "USERNAME"));
    user.fields.Add(ScriptedEngine::field(FieldPassword, "Licence key", "KEY"));
    DialogRecord& done = engine.addPage();
    done.elements.Add(ScriptedEngine::element(ElementText, "Tool is installed."));

    // The condition must be set here so that the element at 905 finds its value.
    engine.conditions["[HIDDEN]"] = 0;
    engine.define("INSTALLDIR", "C:\\Program Files\\Tool", "C:\\Program Files\\Tool");
    engine.define("SHORTCUT", "1");
    engine.define("MODE", "0");
    engine.define("USERNAME", "");
    engine.define("KEY", "", "");
    // The payload is keyed by the file names the elements use, so each element finds its text
    // under that name.
    engine.payload["licence.rtf"] =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\b Licence\\b0\\par You may install Tool on any number of machines "
        "that you own.\\par}";
    // A longer licence, one numbered line each, to page through.
    if (licenceLines > 0) {
        // Each line ends with \par, giving one paragraph per number; the closing brace at 932 ends
        // the group opened here.
        std::string rtf = "{\\rtf1\\ansi\\b Licence\\b0\\par ";
        for (int i = 1; i <= licenceLines; ++i)
            rtf += "Licence line " + std::to_string(i) + ".\\par ";
        engine.payload["licence.rtf"] = rtf + "}";
    }
    // The markup read-me has a heading, a paragraph and a two-item list.
    engine.payload["readme.md"] = "# Read me\n\nTool does what it says.\n\n- fast\n- small\n";
    engine.payload["notes.txt"] = "plain notes";
}

}  // namespace testsupport
