// Opens one cache frame through quvloader, the way a host application does,
// and prints what the frame holds.
//
//   quvinfo FILE
//   quvinfo -help
//
// It prints the grid size, the grid transform (three columns and the
// offset), one line per channel present (with what it holds, where its
// number says) with the minimum, maximum and sum of its values, and one line
// per particle group with its particle count.
// Exit status: 0, 1 for a file that cannot be opened as a frame or a channel
// that cannot be decoded, 2 for bad options.
//
// The library answers a frame it cannot open with nothing more than a null
// pointer; what can be told from outside (a missing, unreadable or empty
// file, a folder, a name the library does not read, a format that needs a
// run-time module) is looked at first, so that the message says which.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cacheloader/quvloader.h"
#include "platform/files.h"
#include "platform/systemroot.h"

namespace {

const char usage[] =
    "usage: quvinfo FILE\n"
    "       quvinfo -help\n"
    "FILE is one cache frame in quvloader's own format (*.quv), opened through\n"
    "quvloader as a host application opens it.\n"
    "Field3D (*.f3d) and OpenVDB (*.vdb) frames are read only through quvloader's\n"
    "run-time modules, which quvinfo does not load.\n";

// A frame holds channels 0 to 31.
const int channelCount = 32;

// What the numbered channels hold; the others have no fixed content.
const char* channelName(int channel) {
    static const char* const names[channelCount] = {
        nullptr,         "liquid or temperature", "smoke / density", "speed",          "velocity x",
        "velocity y",    "velocity z",            "red",             "green",          "blue",
        "fuel",          nullptr,                 nullptr,           nullptr,          "wavelet energy",
        "advection origin x", "advection origin y", "advection origin z", "packed colour", "wavelet U",
        "wavelet V",     "wavelet W",             "viscosity"};
    return channel >= 0 && channel < channelCount ? names[channel] : nullptr;
}

// "channel 2 (smoke / density)", or "channel 0" where the number says nothing.
std::string channelLabel(int channel) {
    std::string label = "channel " + std::to_string(channel);
    if (const char* name = channelName(channel))
        label += std::string(" (") + name + ")";
    return label;
}

void printTransform(IQuv* frame) {
    float t[12];
    frame->getTransform(t);
    std::printf("transform:");
    for (int column = 0; column < 4; ++column)
        std::printf(" %s(%g, %g, %g)", column == 3 ? "offset " : "", t[3 * column], t[3 * column + 1],
                    t[3 * column + 2]);
    std::printf("\n");
}

// False when the frame lists the channel but cannot decode it.
bool printChannel(IQuv* frame, int channel, int64_t voxels) {
    const float* values = frame->getChannel(channel);
    if (!values) {
        std::fprintf(stderr,
                     "quvinfo: %s cannot be decoded: the file is damaged, or the channel is too large for the "
                     "memory available\n",
                     channelLabel(channel).c_str());
        return false;
    }
    if (voxels == 0) {
        std::printf("%s: no voxels\n", channelLabel(channel).c_str());
        return true;
    }
    float lo = values[0], hi = values[0];
    double sum = 0;
    for (int64_t i = 0; i < voxels; ++i) {
        lo = values[i] < lo ? values[i] : lo;
        hi = values[i] > hi ? values[i] : hi;
        sum += values[i];
    }
    std::printf("%s: min %g max %g sum %.9g\n", channelLabel(channel).c_str(), lo, hi, sum);
    return true;
}

bool printGroups(IQuv* frame) {
    int count = frame->getParticleGroupsCount();
    std::printf("particle groups: %d\n", count);
    for (int i = 0; i < count; ++i) {
        IDravoniFDPrtGroup* group = frame->getParticleGroup(i);
        if (!group) {
            std::fprintf(stderr, "quvinfo: particle group %d cannot be read\n", i);
            return false;
        }
        std::printf("group %s: %d particles\n", group->getName(), group->getCount());
    }
    return true;
}

// Why the file cannot be a frame, as far as can be told without the
// library; empty when nothing speaks against it.
std::string unusable(const char* path) {
    int error = 0;
    platform::FileInfo info = platform::fileInfo(path, false, &error);
    if (!info.exists)
        return error && error != platform::errNotFound ? "cannot be examined: " + platform::errorMessage(error)
                                                       : "does not exist";
    if (info.isFolder)
        return "is a folder, not a cache frame";
    if (info.isSpecial)
        return "is no regular file (a pipe, socket or device), not a cache frame";
    platform::File file;
    if (int rc = file.open(path, platform::OpenRead))
        return "cannot be read: " + platform::errorMessage(rc);
    if (info.size == 0)
        return "is empty";
    const char* name = std::strrchr(path, '/');
    const char* dot = std::strrchr(name ? name : path, '.');
    std::string extension = dot ? dot + 1 : "";
    if (extension == "f3d" || extension == "vdb")
        return std::string("is ") + (extension == "f3d" ? "a Field3D" : "an OpenVDB") +
               " file, which quvloader reads only through its run-time module " +
               (extension == "f3d" ? "field3dio" : "openvdbio") + "; quvinfo loads no modules";
    if (extension != "quv")
        return (dot ? "ends in \"." + extension + "\"" : std::string("has no extension")) +
               ": quvloader reads frames named *.quv (and *.f3d and *.vdb through its run-time modules)";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // A relative root would name another machine in a process started in
    // another folder.
    std::string unsettled;
    if (platform::settleSystemRoot(&unsettled) != 0) {
        std::fprintf(stderr, "%s: %s\n", "quvinfo", unsettled.c_str());
        return 1;
    }
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a[0] == '-' || path) {
            std::fprintf(stderr, "quvinfo: unexpected argument %s\n%s", a, usage);
            return 2;
        }
        path = a;
    }
    if (!path) {
        std::fputs(usage, stderr);
        return 2;
    }

    std::string why = unusable(path);
    if (!why.empty()) {
        std::fprintf(stderr, "quvinfo: %s %s\n", path, why.c_str());
        return 1;
    }
    IQuv* frame = newIQuv(path);
    if (!frame) {
        // The library does not say which of these it was.
        std::fprintf(stderr,
                     "quvinfo: %s cannot be read as a cache frame: it is damaged, it is no cache frame, or it is too "
                     "large for the memory available\n",
                     path);
        return 1;
    }
    std::printf("file: %s\n", path);
    int dims[3];
    frame->getDims(dims);
    std::printf("grid: %d x %d x %d\n", dims[0], dims[1], dims[2]);
    // Sides that multiply past 64 bits describe no grid whose values could
    // be read.
    int64_t voxels = 1;
    bool counted = true;
    for (int d : dims)
        counted = counted && !__builtin_mul_overflow(voxels, d > 0 ? d : 0, &voxels);
    printTransform(frame);

    bool whole = counted;
    if (!counted)
        std::fprintf(stderr, "quvinfo: the grid's sides multiply past 64 bits: its channels are not read\n");
    for (int c = 0; c < channelCount && counted; ++c)
        if (frame->hasChannel(c) && !printChannel(frame, c, voxels))
            whole = false;
    if (!printGroups(frame))
        whole = false;
    deleteIQuv(frame);
    return whole ? 0 : 1;
}
