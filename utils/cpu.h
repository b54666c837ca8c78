// Processor identification through CPUID and the check, at program start,
// that the processor has the instruction-set extensions the program needs.
#pragma once

#include <cstdint>

namespace OrvoUtils {

// Feature bits of getCpuFeatures.
enum CpuFeatureBit : int32_t {
    CpuSSE = 0,
    CpuSSE2 = 1,
    CpuSSE3 = 2,
    CpuSSSE3 = 3,
    CpuSSE41 = 4,
    CpuSSE42 = 5,
    CpuPOPCNT = 6,
    CpuSSE4a = 7,
    CpuAVX = 8,  // the CPUID bit alone, not the system's support of the registers
    CpuAVX2 = 9,
    CpuBMI = 10,  // BMI1 and BMI2 together
};

// What the program's own code was built for: SSE up to SSE4.2.
const uint32_t requiredCpuFeatures = 0x3f;

// A row of the feature table: the register of its CPUID leaf (1 EBX, 2 ECX,
// 3 EDX) and the bits that must all be set.
struct CpuFeatureRow {
    int32_t featureBit;
    int32_t cpuidRegister;
    uint32_t mask;
};

// Where CPUID results come from: EAX, EBX, ECX and EDX of a leaf and subleaf.
// Tests install a source to present another processor.
using CpuidSource = void (*)(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]);
// Installs a source (null: this processor) and returns the one before.
CpuidSource setCpuidSource(CpuidSource source);

// 0 when every required extension is present, else -2 and, when message is
// not null, "Required CPU instructions are not available! (supported: %08x,
// required: %08x)" cut to size and terminated.
int checkRequiredCpu(char* message, int size);

// The requested feature bits that the processor supports.
uint32_t getCpuFeatures(uint32_t requested);
// The table row of a feature bit; {11, 0, 0}, which tests nothing, for others.
CpuFeatureRow findCpuFeature(int32_t featureBit);

// EAX, EBX, ECX and EDX of the leaf with subleaf 0; returns EAX.
uint32_t cpuid(uint32_t registers[4], uint32_t leaf);
// The processor reports extended leaves beyond 0x80000000.
bool hasExtendedCpuid();

// The 12-character vendor text of leaf 0 and a NUL.
void getCpuVendor(char vendor[13]);
void getCpuVendorWords(uint32_t* ebx, uint32_t* edx, uint32_t* ecx);
// "INTEL", "AMD" or "UNKNOWN".
void getCpuVendorName(char name[8]);

// Fields of leaf 1 EAX: stepping bits 0-3, model 4-7, family 8-11, type
// 12-15; the extended model and family are not used.
void getCpuSignature(int* stepping, int* model, int* family);
void getCpuSignature(int* type, int* stepping, int* model, int* family);
// All four 0 first; AMD fills stepping, model and family, Intel also the
// type; -10 for any other vendor, else 0.
int getCpuSignatureByVendor(const char* vendor, int* type, int* stepping, int* model, int* family);

// The four words of leaf 2 and the cache size (KB) of the low byte of EDX;
// always returns -1.
int getCpuCacheInfo(uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx, int* cacheSize);
// Size in KB of a second- or third-level cache descriptor of leaf 2; -1 for
// descriptors without a size.
int cacheSizeFromDescriptor(int descriptor);

// Description "Model:%i,Family:%i,Stepping:%i,Cache:%i" and a name for older
// Intel processors; both copied into the caller's buffers within the given
// sizes. Returns 0.
int getCpuDescription(int type, int stepping, int model, int family, char* description, int descriptionSize,
                      char* name, int nameSize);
// Intel as getCpuDescription, AMD as getAmdCpuDescription, else -10.
int getCpuDescriptionByVendor(const char* vendor, int type, int stepping, int model, int family,
                              char* description, int descriptionSize, char* name, int nameSize);
int getAmdCpuDescription(int stepping, int model, int family, char* description, int descriptionSize, char* name,
                         int nameSize);

}  // namespace OrvoUtils
