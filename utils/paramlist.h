// Parameters of a command line: names with one or two dashes, values after
// "=" or in the next argument, looked up by ASCII case-insensitive name.
#pragma once

#include "foundation/charstring.h"
#include "foundation/containers.h"

namespace OrvoUtils {

// Receives the message of a typed getter whose conversion failed; format
// takes the parameter's name and value as two "%s".
class ParamMessageSink {
public:
    virtual ~ParamMessageSink() = default;
    virtual void report(const char* format, const char* name, const char* value) = 0;
};

class Param {
public:
    Param() : name(nullptr), value(nullptr) {}
    Param(const Param& other);
    Param& operator=(const Param& other);
    ~Param();

    bool hasName(const char* text) const;
    // False when the name differs; else copies at most size - 1 bytes of the
    // value and a terminator (nothing when size < 1).
    bool getValueIfNamed(const char* wanted, char* buffer, int size) const;
    // The whole value must be the number.
    bool getBool(int* out, ParamMessageSink* sink = nullptr) const;
    bool getInt(int* out, ParamMessageSink* sink = nullptr) const;
    bool getFloat(float* out, ParamMessageSink* sink = nullptr) const;

    // An owned copy of n bytes plus a terminator.
    void setName(const char* text, int n);
    void setValue(const char* text, int n);

    const char* getName() const { return name; }
    const char* getValue() const { return value; }

private:
    char* name;
    char* value;
};

class ParamList {
public:
    ParamList() : params(100) {}
    ~ParamList();
    ParamList(const ParamList&) = delete;
    ParamList& operator=(const ParamList&) = delete;

    // 0, or -1 when an argument has no parameter to belong to (the
    // parameters met before it stay in the list).
    int parseArguments(const PArray<CharString>& arguments);
    // 0 (also for null), -1 a token without "-", -2 a quoted value not closed.
    int parseCommandLine(const char* text, char escape);
    // The same after skipping the program path.
    int parseProcessCommandLine(const char* text, char escape);

    // First index after start (-1: from the beginning) whose name matches;
    // -1 when none or start is out of range.
    int findIndex(const char* name, int start = -1) const;
    // The value read by the atoi rules.
    bool getInt(const char* name, int* out) const;
    int getInt(const char* name, bool* found = nullptr) const;
    bool getValue(const char* name, const char** value) const;
    const char* getValue(const char* name) const;

    int getCount() const { return params.count; }
    Param* get(int i) const { return params.items[i]; }

    // The parameters in the order met; owned by the list.
    PArray<Param*> params;

private:
    Param* append(const char* name, int nameLength);
};

}  // namespace OrvoUtils
