// The console forms of a page's input fields: each asks its field as one
// question through the input provider and stores the answer in the field's
// variable.
#pragma once

struct FieldRecord;
class InputProvider;
class InstallExchangeInfo;

namespace ConsoleInterface {

class ConsoleField {
public:
    virtual ~ConsoleField() = default;
    // 1 when the field was asked and its variable set; 0 when its condition
    // does not hold (the variable is left as it is).
    virtual int edit(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine) = 0;
};

class DirectoryField : public ConsoleField {
public:
    int edit(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine) override;
};

class CheckboxField : public ConsoleField {
public:
    int edit(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine) override;
};

class RadioField : public ConsoleField {
public:
    int edit(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine) override;
};

class PlainTextField : public ConsoleField {
public:
    int edit(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine) override;
};

class PasswordField : public ConsoleField {
public:
    int edit(const FieldRecord& field, InputProvider& provider, InstallExchangeInfo& engine) override;
};

// The editor of a field type code; null for a type without a console form.
ConsoleField* createConsoleField(int type);

}  // namespace ConsoleInterface
