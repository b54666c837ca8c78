// The text a frame is compared by: every value the library keeps of it, in
// the form the second reader (quvfile.py) prints it.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/particlegroup.h"
#include "tests/cacheloader/quvfixtures.h"

namespace quvtest {

// Prints n 32-bit words read from data as eight lowercase hex digits each, one space between them,
// so a float shows its exact bits rather than a rounded decimal; memcpy reads the 4 * n bytes
// without needing alignment, and n of 0 gives an empty string.
inline std::string words(const void* data, size_t n) {
    std::string out;
    char word[16];
    for (size_t i = 0; i < n; ++i) {
        uint32_t w;
        std::memcpy(&w, static_cast<const char*>(data) + 4 * i, 4);
        std::snprintf(word, sizeof word, "%s%08x", i ? " " : "", w);
        out += word;
    }
    return out;
}

// Two hex digits per byte with no separators, so bytes 0x41 0x0a print as 410a; an empty run
// prints "-" so the field still has a token on its line.
inline std::string hexBytes(const void* data, size_t n) {
    if (n == 0)
        return "-";
    std::string out;
    char byte[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<const unsigned char*>(data)[i]);
        out += byte;
    }
    return out;
}

// Decodes every channel, in channel order, as a host reading them all would.
inline std::string dumpFrame(DravoniFrameData& f) {
    std::string out;
    char line[256];
    auto add = [&](const std::string& text) { out += text + "\n"; };
    // Only the low three bits of flags are printed, so higher flag bits never change the dump.
    std::snprintf(line, sizeof line, "version %d\nflags %d\nmask %08x\ndims %d %d %d", f.version, f.flags & 7,
                  f.channelMask, f.dims[0], f.dims[1], f.dims[2]);
    add(line);
    add("transform " + words(&f.gridTransform, 12));
    std::snprintf(line, sizeof line, "frame %d", f.frameNumber);
    add(line);
    add("timestep " + words(&f.timeStep, 1));
    add("record9 " + words(&f.record9Value, 1));
    add("aux " + words(f.auxTransforms, 36));
    add("infoblock " + hexBytes(f.infoBlock, sizeof f.infoBlock));
    add("box " + words(&f.particleBox, 6));
    // The info text is dumped by its Length(), not up to a terminator, so any zero bytes inside it
    // still show.
    add("infotext " + hexBytes(f.infoText.CStr(), static_cast<size_t>(f.infoText.Length())));
    std::snprintf(line, sizeof line, "blocks %d", f.comprDataSzInts);
    add(line);
    for (int c = 0; c < frameChannelCount; ++c) {
        std::snprintf(line, sizeof line, "range %d %s\noffset %d %" PRId64, c,
                      (words(&f.rangeMin[c], 1) + " " + words(&f.rangeMax[c], 1)).c_str(), c, f.channelOffsets[c]);
        add(line);
    }
    const int64_t n = f.VoxelCount();
    for (int c = 0; c < frameChannelCount; ++c) {
        // The packed colour channel is skipped; every other channel prints its hasChannel answer,
        // then its VoxelCount words, or "-" when getChannel returns null.
        if (c == GridPackedColour)
            continue;
        std::snprintf(line, sizeof line, "channel %d has %d ", c, f.hasChannel(c));
        const float* values = f.getChannel(c);
        add(line + (values ? words(values, static_cast<size_t>(n)) : std::string("-")));
    }
    std::snprintf(line, sizeof line, "groups %d", f.groups.count);
    add(line);
    for (int32_t g = 0; g < f.groups.count; ++g) {
        DravoniFrameData::PGroup& group = f.groups.data[g];
        std::snprintf(line, sizeof line, "type %d count %d mask %08x value %016" PRIx64, group.type, group.count,
                      group.channelMask, static_cast<uint64_t>(group.groupValue));
        add("group " + hexBytes(group.name.CStr(), static_cast<size_t>(group.name.Length())) + " " + line);
        for (int c = 0; c < frameChannelCount; ++c) {
            std::snprintf(line, sizeof line, "  pchannel %d has %d ", c, group.hasChannel(c));
            std::string text = "-";
            if (group.holdsData(c)) {
                if (!group.decompressChannel(c, true)) {
                    text = "fail";
                } else {
                    const auto& decoded = group.records[c].decoded;
                    // Words shown are the group's count times the channel's ints per particle,
                    // capped by the decoded byte count / 4; a negative count counts as 0. E.g. 3
                    // particles of 3 ints want 9 words, but 20 decoded bytes cap that at 5, and 0
                    // shown leaves just "bytes=N".
                    const int64_t shown = std::min<int64_t>(
                        static_cast<int64_t>(std::max(group.count, 0)) * particleChannelIntCount(c), decoded.count / 4);
                    text = "bytes=" + std::to_string(decoded.count);
                    if (shown > 0)
                        text += " " + words(decoded.data, static_cast<size_t>(shown));
                }
            }
            add(line + text);
        }
    }
    return out;
}

// The second reader's dump of a file: "result N" and, for 0, the dump.
inline std::string pythonDump(const std::string& path) {
    testsupport::CommandOutput out = testsupport::runCommand(
        "python3 " + testsupport::shellQuote(quvfileScript()) + " dump " + testsupport::shellQuote(path), true);
    // A nonzero exit status gets a prefix, so a failed run cannot pass for a dump, which starts
    // with "version".
    return out.status == 0 ? out.text : "python failed: " + out.text;
}

}  // namespace quvtest
