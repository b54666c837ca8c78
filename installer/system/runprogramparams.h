// A program an action starts: the request, and the extended parameters (the
// child's environment, files as its standard streams, the system error mode).
#pragma once

#include <cstdint>

#include "foundation/charstring.h"
#include "foundation/containers.h"

// The texts are borrowed and must outlive the run.
struct RunProgramCommand {
    const char* program;
    const char* arguments;  // may be null
    const char* folder;     // null: the installer's own working folder
    int32_t flags;          // RunFlags and the action's other bits
};

struct RunProgramEnvEntry {
    // Bits of mode; the first set bit decides.
    enum : int32_t { KeepCurrent = 1, Append = 2, Prepend = 4 };

    int32_t mode = 0;
    OrvoUtils::CharString name;
    OrvoUtils::CharString value;  // stays null with KeepCurrent
};

struct RunProgramPipeEntry {
    enum : int32_t { StandardOutput = 1, StandardError = 2, StandardInput = 3 };
    enum : int32_t { Void = 0, File = 1 };

    int32_t stream = 0;
    int32_t kind = Void;
    OrvoUtils::CharString path;  // set only for a file
};

struct RunProgramParams {
    RunProgramParams() = default;
    RunProgramParams(const RunProgramParams&) = delete;
    RunProgramParams& operator=(const RunProgramParams&) = delete;
    ~RunProgramParams() {
        environment.Free();
        pipes.Free();
    }

    PArray<RunProgramEnvEntry> environment{16};
    PArray<RunProgramPipeEntry> pipes{8};
    uint32_t systemErrorMode = 0;
    bool systemErrorModeGiven = false;
};
