/*
 * Console editors for a page's input fields. Each edit skips its field when the field's condition
 * fails, reads the field's variable, asks one question through the InputProvider and writes the
 * answer back through the engine. The three text kinds share editText, which normalizes
 * directories, trims plain text and zeroes its buffers for passwords. Checkbox and radio answers
 * are stored as decimal choice indexes. createConsoleField turns a field type code into a new
 * editor that the caller owns.
 */
#include "installer/ui/console/consolefields.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/charstring.h"
#include "foundation/containers.h"
#include "installer/engine/elements.h"
#include "installer/engine/exchangeinfo.h"
#include "installer/ui/console/inputprovider.h"
#include "utils/pathtext.h"
#include "utils/stringutils.h"

namespace ConsoleInterface {

namespace {

// The size of each of editText's three buffers, passed as the limit to every call that fills them.
const int valueSize = 1560;

// A null or empty condition means the field is always asked.
bool conditionHolds(InstallExchangeInfo& engine, const char* condition) {
    // A condition in error counts as holding, as the engine's gates take it.
    return !condition || !*condition || engine.evaluateCondition(condition) != 0;
}

// The whole text as a decimal integer.
bool readInteger(const char* text, long* value) {
    // Fails on empty text, on any trailing character ("1 " or "1x") and on overflow, leaving
    // *value untouched. For example, "-1" gives -1 and true, while "" gives false.
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end || errno == ERANGE)
        return false;
    *value = v;
    return true;
}

void storeNumber(InstallExchangeInfo& engine, const char* variable, int number) {
    // Sixteen chars hold the decimal form of any int, sign and terminator included.
    char text[16];
    std::snprintf(text, sizeof text, "%d", number);
    engine.setVariable(variable, text);
}

enum class TextKind { Directory, Plain, Password };

// The current value and the variable's default both go to the provider. The last askText argument
// is false only for passwords. Returns 0 without asking when the condition fails.
int editText(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine, TextKind kind) {
    if (!conditionHolds(engine, field.condition))
        return 0;
    std::vector<char> current(valueSize, '\0');
    std::vector<char> defaultValue(valueSize, '\0');
    std::vector<char> answer(valueSize, '\0');
    engine.getVariable(field.variable, current.data(), valueSize);
    engine.getVariableDefault(field.variable, defaultValue.data(), valueSize);
    // When askText gives no answer, the default is stored, so a run without answers keeps the
    // defaults.
    if (!provider.askText(field.label, answer.data(), valueSize, current.data(), defaultValue.data(),
                          kind != TextKind::Password))
        strCopyBounded(answer.data(), defaultValue.data(), valueSize);
    if (kind == TextKind::Directory)
        OrvoUtils::normalizePath(answer.data());
    else if (kind == TextKind::Plain)
        OrvoUtils::trimWhitespace(answer.data());
    // The value is stored after it is normalized or trimmed; a password is stored exactly as
    // typed.
    engine.setVariable(field.variable, answer.data());
    if (kind == TextKind::Password) {
        // The secret does not linger in freed memory.
        std::fill(answer.begin(), answer.end(), '\0');
        std::fill(current.begin(), current.end(), '\0');
        std::fill(defaultValue.begin(), defaultValue.end(), '\0');
    }
    return 1;
}

}  // namespace

int DirectoryField::edit(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine) {
    return editText(field, provider, engine, TextKind::Directory);
}

int PlainTextField::edit(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine) {
    return editText(field, provider, engine, TextKind::Plain);
}

int PasswordField::edit(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine) {
    return editText(field, provider, engine, TextKind::Password);
}

int CheckboxField::edit(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine) {
    if (!conditionHolds(engine, field.condition))
        return 0;
    // A stored "0" or "1" becomes the default choice ("no" or "yes"). Any other text, such as "2",
    // "abc" or an empty value, gives -1, as does a stored "-1". The chosen index is stored back as
    // 0 or 1.
    char value[16] = {};
    engine.getVariable(field.variable, value, sizeof value);
    long number = 0;
    int defaultIndex = readInteger(value, &number) && number >= -1 && number <= 1 ? static_cast<int>(number) : -1;
    int answer = provider.askTwoChoices(field.label, defaultIndex, "no", "yes", 0, 0);
    storeNumber(engine, field.variable, answer);
    return 1;
}

int RadioField::edit(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine) {
    if (!conditionHolds(engine, field.condition))
        return 0;
    char current[512] = {};
    engine.getVariable(field.variable, current, sizeof current);

    PArray<OrvoUtils::CharString> options(20);
    PArray<OrvoUtils::CharString> descriptions(20);
    PArray<OrvoUtils::CharString> conditions(20);
    // Options and descriptions are split on ';', and the enable conditions on '|'. Conditions are
    // split only when enable is non-empty.
    OrvoUtils::splitString(field.content, ';', options, 0);
    OrvoUtils::splitString(field.description, ';', descriptions, 0);
    if (field.enable[0])
        OrvoUtils::splitString(field.enable, '|', conditions, 0);

    // Descriptions are joined only when there are no more descriptions than options. For example,
    // content "a;b;c" with description "x;y" gives "a: x", "b: y" and "c"; with three descriptions
    // and two options, none are joined.
    if (options.Count() >= descriptions.Count()) {
        for (int j = 0; j < descriptions.Count(); ++j) {
            options[j].append(": ");
            options[j].appendString(descriptions[j]);
        }
    }
    // Every option starts enabled, and the buffer has one spare entry. An option is disabled only
    // when its own condition evaluates to 0, so options beyond the last condition stay enabled.
    std::vector<unsigned char> enabled(static_cast<size_t>(options.Count()) + 1, 1);
    for (int i = 0; i < options.Count() && i < conditions.Count(); ++i)
        if (engine.evaluateCondition(conditions[i].c_str()) == 0)
            enabled[static_cast<size_t>(i)] = 0;

    long number = 0;
    // The stored value is the default only when it is an index inside the option list; for
    // example, "3" with three options gives no default.
    int defaultIndex =
        readInteger(current, &number) && number >= 0 && number < options.Count() ? static_cast<int>(number) : -1;
    int answer = provider.askNumberedChoice(field.label, defaultIndex, options, enabled.data());
    storeNumber(engine, field.variable, answer);
    return 1;
}

// The caller owns and deletes the returned editor; field types without a console form give null.
ConsoleField* createConsoleField(int type) {
    switch (type) {
    case FieldDirectory:
        return new DirectoryField();
    case FieldCheckBox:
        return new CheckboxField();
    case FieldRadioButtons:
        return new RadioField();
    case FieldEditBox:
        return new PlainTextField();
    case FieldPassword:
        return new PasswordField();
    default:
        return nullptr;
    }
}

}  // namespace ConsoleInterface
