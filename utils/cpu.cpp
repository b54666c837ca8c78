/*
 * Reads processor identity and instruction-set support through CPUID, with every query routed
 * through a replaceable source so tests can present another processor. getCpuFeatures and
 * checkRequiredCpu map feature bits to table rows naming a leaf register and a mask. They query
 * leaf 1, 0x80000001 or 7 only when a requested bit belongs there. The vendor, signature, cache
 * and description helpers decode leaves 0, 1 and 2 into numbers and text, and the description
 * functions pick a name from the decoded type, family, model and cache size.
 */
#include "utils/cpu.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "foundation/charstring.h"
#include "utils/formatting.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define ZELAN_HAS_CPUID 1
#else
#define ZELAN_HAS_CPUID 0
#endif

namespace OrvoUtils {

namespace {

// Values are indexes into registers[4], where 0 is EAX; no feature row tests EAX.
enum CpuidRegister { RegEBX = 1, RegECX = 2, RegEDX = 3 };

const CpuFeatureRow featureTable[] = {
    {CpuSSE, RegEDX, 1u << 25},
    {CpuSSE2, RegEDX, 1u << 26},
    {CpuSSE3, RegECX, 1u << 0},
    {CpuSSSE3, RegECX, 1u << 9},
    {CpuSSE41, RegECX, 1u << 19},
    {CpuSSE42, RegECX, 1u << 20},
    {CpuPOPCNT, RegECX, 1u << 23},
    {CpuSSE4a, RegECX, 1u << 6},  // leaf 0x80000001
    {CpuAVX, RegECX, 1u << 28},
    {CpuAVX2, RegEBX, 1u << 5},                     // leaf 7
    {CpuBMI, RegEBX, (1u << 3) | (1u << 8)},        // leaf 7
};
// Its register 0 lies outside RegEBX to RegEDX, so rowHolds reports it absent.
const CpuFeatureRow noFeature = {11, 0, 0};

// Features of leaf 1, of leaf 0x80000001 and of leaf 7.
const uint32_t leafOneFeatures = 0x17f;
const uint32_t extendedFeatures = 1u << CpuSSE4a;
const uint32_t leafSevenFeatures = (1u << CpuAVX2) | (1u << CpuBMI);

void processorCpuid(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]) {
#if ZELAN_HAS_CPUID
    unsigned int a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    registers[0] = a;
    registers[1] = b;
    registers[2] = c;
    registers[3] = d;
#else
    (void)leaf;
    (void)subleaf;
    registers[0] = registers[1] = registers[2] = registers[3] = 0;
#endif
}

// Null means the real processor; query reads it on every call, so a source installed by
// setCpuidSource applies from the next query on.
std::atomic<CpuidSource> cpuidSource{nullptr};

void query(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]) {
    CpuidSource source = cpuidSource.load(std::memory_order_acquire);
    (source ? source : processorCpuid)(leaf, subleaf, registers);
}

bool rowHolds(const CpuFeatureRow& row, const uint32_t registers[4]) {
    if (row.cpuidRegister < RegEBX || row.cpuidRegister > RegEDX)
        return false;
    // Every bit of the mask must be set: CpuBMI needs both bits 3 and 8 of leaf 7 EBX.
    return (registers[row.cpuidRegister] & row.mask) == row.mask;
}

// The leaf-1 bits of the requested features among 0 to 6 and 8.
uint32_t leafOneSupport(uint32_t requested) {
    uint32_t wanted = requested & leafOneFeatures;
    // With no leaf-1 feature requested, leaf 1 is not queried at all.
    if (!wanted)
        return 0;
    uint32_t registers[4];
    query(1, 0, registers);
    uint32_t supported = 0;
    // Bit 7 is visited too, but wanted never holds it because leafOneFeatures leaves it out; e.g.
    // requested 0x3f tests bits 0 to 5 against one leaf-1 result.
    for (int32_t bit = 0; bit <= CpuAVX; ++bit)
        if ((wanted & (1u << bit)) && rowHolds(findCpuFeature(bit), registers))
            supported |= 1u << bit;
    return supported;
}

bool isVendor(const char* vendor, const char* text) { return vendor && std::strcmp(vendor, text) == 0; }

}  // namespace

CpuidSource setCpuidSource(CpuidSource source) { return cpuidSource.exchange(source, std::memory_order_acq_rel); }

uint32_t cpuid(uint32_t registers[4], uint32_t leaf) {
    query(leaf, 0, registers);
    return registers[0];
}

bool hasExtendedCpuid() {
    uint32_t registers[4];
    // Leaf 0x80000000 answers the highest extended leaf in EAX; only a value above it means leaf
    // 0x80000001 exists.
    return cpuid(registers, 0x80000000u) > 0x80000000u;
}

CpuFeatureRow findCpuFeature(int32_t featureBit) {
    for (const CpuFeatureRow& row : featureTable)
        if (row.featureBit == featureBit)
            return row;
    return noFeature;
}

uint32_t getCpuFeatures(uint32_t requested) {
    uint32_t supported = leafOneSupport(requested);
    uint32_t registers[4];
    if ((requested & extendedFeatures) && hasExtendedCpuid()) {
        query(0x80000001u, 0, registers);
        if (rowHolds(findCpuFeature(CpuSSE4a), registers))
            supported |= extendedFeatures;
    }
    // Leaf 7 only when the processor has it: older ones answer a leaf above
    // their highest with unrelated data.
    if (requested & leafSevenFeatures) {
        // Leaf 0 answers the highest standard leaf in EAX.
        if (cpuid(registers, 0) >= 7) {
            query(7, 0, registers);
            for (int32_t bit : {CpuAVX2, CpuBMI})
                if ((requested & (1u << bit)) && rowHolds(findCpuFeature(bit), registers))
                    supported |= 1u << bit;
        }
    }
    // Only requested bits survive, whatever the leaf checks set.
    return supported & requested;
}

int checkRequiredCpu(char* message, int size) {
#if !ZELAN_HAS_CPUID
    // Nothing to check where the program is not built for x86.
    if (!cpuidSource.load(std::memory_order_acquire))
        return 0;
#endif
    // Only leaf 1 matters since requiredCpuFeatures holds bits 0 to 5; e.g. a processor lacking
    // only SSE4.2 gives supported 0x1f, and the message reads supported: 0000001f, required:
    // 0000003f.
    uint32_t supported = leafOneSupport(requiredCpuFeatures);
    if (supported == requiredCpuFeatures)
        return 0;
    if (message)
        snprintfChecked(message, size, "Required CPU instructions are not available! (supported: %08x, required: %08x)",
                        supported, requiredCpuFeatures);
    return -2;
}

void getCpuVendorWords(uint32_t* ebx, uint32_t* edx, uint32_t* ecx) {
    uint32_t registers[4];
    // EBX, EDX, ECX is the order in which the vendor text is spelled.
    cpuid(registers, 0);
    *ebx = registers[1];
    *edx = registers[3];
    *ecx = registers[2];
}

void getCpuVendor(char vendor[13]) {
    uint32_t words[3];
    getCpuVendorWords(&words[0], &words[1], &words[2]);
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b)
            vendor[4 * w + b] = static_cast<char>(words[w] >> (8 * b));
    vendor[12] = '\0';
}

void getCpuVendorName(char name[8]) {
    char vendor[13];
    getCpuVendor(vendor);
    const char* shortName = isVendor(vendor, "GenuineIntel") ? "INTEL"
                            : isVendor(vendor, "AuthenticAMD") ? "AMD"
                                                               : "UNKNOWN";
    strCopyBounded(name, shortName, 8);
}

void getCpuSignature(int* type, int* stepping, int* model, int* family) {
    uint32_t registers[4];
    // e.g. EAX 0x673 gives stepping 3, model 7, family 6 and type 0.
    uint32_t eax = cpuid(registers, 1);
    *stepping = static_cast<int>(eax & 0xf);
    *model = static_cast<int>((eax >> 4) & 0xf);
    *family = static_cast<int>((eax >> 8) & 0xf);
    *type = static_cast<int>((eax >> 12) & 0xf);
}

void getCpuSignature(int* stepping, int* model, int* family) {
    int type = 0;
    getCpuSignature(&type, stepping, model, family);
}

int getCpuSignatureByVendor(const char* vendor, int* type, int* stepping, int* model, int* family) {
    *type = *stepping = *model = *family = 0;
    if (isVendor(vendor, "AuthenticAMD")) {
        // This branch uses the three-field overload, so type stays 0.
        getCpuSignature(stepping, model, family);
        return 0;
    }
    if (isVendor(vendor, "GenuineIntel")) {
        getCpuSignature(type, stepping, model, family);
        return 0;
    }
    return -10;
}

int cacheSizeFromDescriptor(int descriptor) {
    switch (descriptor) {
        case 0x22: return 512;
        case 0x23: return 1024;
        case 0x25: return 2048;
        case 0x29: return 4096;
        case 0x40: return 0;  // no second- or third-level cache
        case 0x41: return 128;
        case 0x42: return 256;
        case 0x43: return 512;
        case 0x44: return 1024;
        case 0x45: return 2048;
        case 0x79: return 128;
        case 0x7A: return 256;
        case 0x7B: return 512;
        case 0x7C: return 1024;
        case 0x82: return 256;
        case 0x83: return 512;
        case 0x84: return 1024;
        case 0x85: return 2048;
        default: return -1;
    }
}

int getCpuCacheInfo(uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx, int* cacheSize) {
    uint32_t registers[4];
    cpuid(registers, 2);
    *eax = registers[0];
    *ebx = registers[1];
    *ecx = registers[2];
    *edx = registers[3];
    *cacheSize = cacheSizeFromDescriptor(static_cast<int>(registers[3] & 0xff));
    return -1;
}

int getCpuDescription(int type, int stepping, int model, int family, char* description, int descriptionSize,
                      char* name, int nameSize) {
    uint32_t words[4];
    // Stays -1 when the descriptor has no known size; the text then shows Cache:0.
    int cache = -1;
    getCpuCacheInfo(&words[0], &words[1], &words[2], &words[3], &cache);

    char text[200];
    std::snprintf(text, sizeof text, "Model:%i,Family:%i,Stepping:%i,Cache:%i", model, family, stepping,
                  cache < 1 ? 0 : cache);

    // 1 without a second-level cache, 3 for a large one (server parts).
    const int cacheClass = cache == 0 ? 1 : cache >= 1024 ? 3 : 2;
    const char* chosen = nullptr;
    // Type, family and model are four bits each, so the key is unique; e.g. type 0, family 6,
    // model 5 gives 0x65, and type 1, family 5, model 4 gives 0x154.
    switch (type * 256 + family * 16 + model) {
        case 0x52: chosen = "Pentium"; break;
        case 0x54: chosen = "Pentium MMX"; break;
        case 0x61: chosen = "PPro"; break;
        case 0x63: chosen = "P2(M3)"; break;
        case 0x65: chosen = cacheClass == 1 ? "Celeron(M5)" : cacheClass == 2 ? "P2(M5)" : "P2Xeon(M5)"; break;
        case 0x66: chosen = "Celeron-M6"; break;
        case 0x67: chosen = cacheClass == 1 ? "P3(M7),P3Xeon(M7)" : cacheClass == 2 ? "P3(M7)" : "P3Xeon(M7)"; break;
        case 0x68: chosen = cacheClass == 1 ? "Celeron(M8)" : cacheClass == 2 ? "P3(M8)" : "P3Xeon(M8)"; break;
        case 0x6A: chosen = "P3Xeon(MA)"; break;
        case 0x6B: chosen = "P3Xeon(MB)"; break;
        case 0x154: chosen = "Pentium OverDrive MMX"; break;
        case 0x163: chosen = "P2/OverDrive"; break;
        case 0xF0:
        case 0xF1:
        case 0xF2:
        // These keys are type 0, family 15 and models 0 to 3; only class 3 picks the first name.
        case 0xF3: chosen = cacheClass == 3 ? "IntelXeon" : "P4"; break;
        default: break;
    }
    char processorName[200];
    // Without a matching key the name is the description text itself; a known size is then
    // appended, e.g. a 512 KB cache adds /512KB.
    strCopyBounded(processorName, chosen ? chosen : text, sizeof processorName);
    if (cache > 0) {
        char size[32];
        std::snprintf(size, sizeof size, "/%iKB", cache);
        strAppendBounded(processorName, size, sizeof processorName);
    }
    strCopyBounded(description, text, descriptionSize);
    strCopyBounded(name, processorName, nameSize);
    return 0;
}

int getAmdCpuDescription(int stepping, int model, int family, char* description, int descriptionSize, char* name,
                         int nameSize) {
    char text[200];
    std::snprintf(text, sizeof text, "Model:%i,Family:%i,Stepping:%i", model, family, stepping);
    char processorName[200];
    // Only models 3 and 6 get names; any other becomes Model:<n>, while family and stepping appear
    // only in the description.
    if (model == 3)
        strCopyBounded(processorName, "Duron", sizeof processorName);
    else if (model == 6)
        strCopyBounded(processorName, "Athlon", sizeof processorName);
    else
        std::snprintf(processorName, sizeof processorName, "Model:%i", model);
    strCopyBounded(description, text, descriptionSize);
    strCopyBounded(name, processorName, nameSize);
    return 0;
}

int getCpuDescriptionByVendor(const char* vendor, int type, int stepping, int model, int family,
                              char* description, int descriptionSize, char* name, int nameSize) {
    // The vendor must match exactly; a null vendor gives -10.
    if (isVendor(vendor, "GenuineIntel"))
        return getCpuDescription(type, stepping, model, family, description, descriptionSize, name, nameSize);
    if (isVendor(vendor, "AuthenticAMD"))
        return getAmdCpuDescription(stepping, model, family, description, descriptionSize, name, nameSize);
    return -10;
}

}  // namespace OrvoUtils
