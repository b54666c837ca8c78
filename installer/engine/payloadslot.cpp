#include "installer/engine/payloadslot.h"

// Writable and volatile, so that the compiler neither folds the test below
// into a constant nor moves the slot out of the data the packer patches.
__attribute__((used, section(".data"))) volatile unsigned char payloadOffsetSlot[20] = {
    '_', 'B', 'I', 'N', 'A', 'R', 'Y', 'I', 'M', 'A', 'G', 'E', 'O', 'F', 'F', 'S', 'E', 'T', '_', '\0'};

bool isPayloadOffsetMissing() {
    return payloadOffsetSlot[0] == '_' && payloadOffsetSlot[1] == 'B' && payloadOffsetSlot[2] == 'I' &&
           payloadOffsetSlot[3] == 'N';
}

int32_t getPayloadOffset() {
    uint32_t v = uint32_t(payloadOffsetSlot[0]) | uint32_t(payloadOffsetSlot[1]) << 8 |
                 uint32_t(payloadOffsetSlot[2]) << 16 | uint32_t(payloadOffsetSlot[3]) << 24;
    return static_cast<int32_t>(v);
}
