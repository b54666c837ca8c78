/*
 * Loads the cache frame shown at a given time, singly or as a blend of two neighbouring frames.
 * loadSequenceFrame finds the file for a frame number. It reuses a registered frame with the same
 * path, mapping, file version and header mode unless sharing is refused, and otherwise loads and
 * registers a new one. FrameSequenceLoader keeps the shown frame, the two blend neighbours and
 * cached blend sources. It also remembers the last time, pattern and mapping shown or failed, so
 * repeating a request returns BlendNothingChanged without touching files. A detail filter changes
 * frame data, so a frame it will filter is loaded as an unshared copy.
 */
#include "cacheloader/cache/sequenceloader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <string>

#include "cacheloader/cache/fileenum.h"
#include "cacheloader/cache/fileversion.h"
#include "cacheloader/cache/framelist.h"
#include "cacheloader/cache/framepath.h"
#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnlog.h"

using DVNUtils::dvnLog;

namespace {

// INT_MIN stands for no time. It is the unset value of currentTime and failureTime, and what
// frameTimeForPlayback returns for a time outside an unclamped linear range.
const int noTime = INT_MIN;

// A null string is read as empty, so the Equals and Assign calls below always get a valid pointer.
const char* text(const char* s) { return s ? s : ""; }

// What a conversion of an out-of-range value gives on the original
// machines: the value that stands for no time.
int intOrNoTime(double v) {
    // The negated test also rejects NaN, which fails both comparisons; 3e9 gives noTime instead of
    // an undefined conversion.
    if (!(v >= static_cast<double>(INT_MIN) && v <= static_cast<double>(INT_MAX)))
        return noTime;
    return static_cast<int>(v);
}

// Counted once more in the same step as it is found.
DravoniFrameData* acquireShareable(const char* path, const char* mapping, const FileVersion& version,
                                   bool headerOnly) {
    // A frame matches only when its path, mapping and file version match, its header-only flag
    // matches the request, and it is not marked unshareable.
    return DravoniFrame::AcquireFirst([&](const DravoniFrameData& frame) {
        return frame.path.Equals(path) && frame.mapping.Equals(mapping) && frame.fileVersion == version &&
               ((frame.flags & DravoniFrameData::FlagHeaderOnly) != 0) == headerOnly &&
               !(frame.flags & DravoniFrameData::FlagNotShareable);
    });
}

}  // namespace

// The slot is emptied first, and the old occupant goes on every path after the enumeration (if
// releasePrevious), so the slot ends holding the new frame or nullptr. It returns 3 for no
// matching file, 4 when allocation or registration fails, LoadFile's code on a load error, and 0
// on success.
int loadSequenceFrame(DravoniFrameData*& slot, int frame, const char* pattern, const char* mapping,
                      int64_t maxVoxels, bool exact, int loadOption, bool releasePrevious, bool noSharing,
                      bool headerOnly) {
    mapping = text(mapping);
    DravoniFrameData* previous = slot;
    slot = nullptr;
    auto dropPrevious = [&] {
        if (releasePrevious)
            DravoniFrame::Release(previous);
        previous = nullptr;
    };
    DravoniEnum::EnumFiles finder;
    finder.wantedFrame = frame;
    finder.exact = exact ? 1 : 0;
    // An exact request enumerates in mode 2, any other in mode 1; a null pattern or an empty kept
    // path counts as no file.
    if (!pattern || !finder.Enumerate(pattern, exact ? 2 : 1) || finder.keptPath.Length() == 0) {
        dropPrevious();
        return 3;
    }
    const char* path = finder.keptPath.CStr();
    if (!noSharing) {
        // Counted before the previous occupant goes, which may be the same frame.
        DravoniFrameData* shared = acquireShareable(path, mapping, fileVersionOf(path), headerOnly);
        if (shared) {
            dropPrevious();
            slot = shared;
            return 0;
        }
    }
    dropPrevious();
    // Allocation failure is turned into code 4 rather than an exception.
    DravoniFrameData* loaded = new (std::nothrow) DravoniFrameData;
    if (!loaded)
        return 4;
    // The flag keeps acquireShareable from ever handing this private copy to another caller.
    if (noSharing)
        loaded->flags |= DravoniFrameData::FlagNotShareable;
    const int rc = loaded->LoadFile(path, mapping, frame, maxVoxels, loadOption != 0, headerOnly);
    if (rc != 0) {
        delete loaded;
        return rc;
    }
    // The mapping is set after loading because the sharing test compares it.
    loaded->mapping.Assign(mapping);
    // A frame that failed to be registered was never listed, so it is deleted rather than
    // released.
    if (!DravoniFrame::AddRef(loaded, true)) {
        delete loaded;
        return 4;
    }
    slot = loaded;
    return 0;
}

// The slot is released before any check, so on false it is always nullptr.
bool makeEmptyFrame(DravoniFrameData*& slot, const float size[3], float voxelSize, bool sizeIsScale) {
    DravoniFrame::Release(slot);
    slot = nullptr;
    if (!size)
        return false;
    int32_t dims[3];
    for (int axis = 0; axis < 3; ++axis) {
        // Sizes round to the nearest whole voxel count, 2.4 to 2 and 2.5 to 3; NaN fails the range
        // test.
        const float n = std::floor(size[axis] + 0.5f);
        // Two negative sizes would make a positive voxel count.
        if (!(n >= 1.0f && n <= static_cast<float>(INT_MAX / 2)))
            return false;
        dims[axis] = static_cast<int32_t>(n);
    }
    // A voxel size is needed only when size is not a scale; NaN or anything below 0.001 is
    // refused.
    if (!sizeIsScale && !(voxelSize >= 0.001f))
        return false;
    DravoniFrameData* frame = new (std::nothrow) DravoniFrameData;
    if (!frame)
        return false;
    frame->frameNumber = 0;
    frame->Reset(false);
    std::copy(dims, dims + 3, frame->dims);
    // A voxel count that does not come out positive is refused.
    if (frame->VoxelCount() <= 0) {
        delete frame;
        return false;
    }
    OrvoUtils::Transform& t = frame->gridTransform;
    t = OrvoUtils::Transform{};
    // With sizeIsScale the diagonal holds the three sizes; otherwise each axis gets 1/voxelSize,
    // so a voxel size of 0.5 gives 2. The z origin is the middle only for a scale, else 0.
    const float diagonal = sizeIsScale ? 0.0f : 1.0f / voxelSize;
    t.a.x = sizeIsScale ? size[0] : diagonal;
    t.b.y = sizeIsScale ? size[1] : diagonal;
    t.c.z = sizeIsScale ? size[2] : diagonal;
    t.o = {size[0] / 2, size[1] / 2, sizeIsScale ? size[2] / 2 : 0.0f};
    // No path and the unshareable flag keep this frame out of acquireShareable.
    frame->flags |= DravoniFrameData::FlagNotShareable;
    frame->path.Assign("");
    frame->fileStamp = 0;
    frame->mapping.Assign("");
    if (!DravoniFrame::AddRef(frame, true)) {
        delete frame;
        return false;
    }
    slot = frame;
    return true;
}

// d is time in frames. For example, time 250 at 10 units per frame gives 25. In linear mode with
// start 5 and speed 2, that becomes 40. Against a length of 30, an unclamped call returns noTime
// and a clamped one gives 30. With offset 0 the result is round(10 * 30) = 300. Weight and loop
// count stay -1 and 0 unless loop mode sets them.
int frameTimeForPlayback(int time, float unitsPerFrame, bool useParameters, const PlaybackParameters* parameters,
                         float* weightOut, int* loopCountOut) {
    if (weightOut)
        *weightOut = -1.0f;
    if (loopCountOut)
        *loopCountOut = 0;
    float d = static_cast<float>(time) / unitsPerFrame;
    if (useParameters && parameters) {
        const PlaybackParameters& p = *parameters;
        const float length = p.length * p.speed;
        switch (p.mode) {
        case PlaybackLinear:
            d = (d - p.start) * p.speed;
            if (length > 1e-4f && (d < 0.0f || d > length)) {
                if (!p.clamp)
                    return noTime;
                d = std::min(std::max(d, 0.0f), length);
            }
            d += p.offset;
            break;
        case PlaybackFixed:
            d = p.fixedFrame;
            break;
        case PlaybackLoop:
            d = (d - p.start) * p.speed;
            if (length > 1e-4f) {
                // Far outside the loop, whole turns first: stepping a large
                // value by the length may never arrive.
                if (std::fabs(d) > 4.0f * length)
                    d = std::fmod(d, length);
                // Small values are wrapped into [0.001, length - 0.001) by whole steps. With
                // length 10, 23 becomes 13 and then 3.
                while (d < 0.001f)
                    d += length;
                while (d >= length - 0.001f)
                    d -= length;
                d = std::min(std::max(d, 0.0f), length - 0.001f);
                const float blend = p.loopBlendLength * p.speed;
                // The weight falls off across the blend span at the loop start. With a span of 4
                // and d = 2, it is 1 - 2/5 = 0.6.
                if (weightOut && blend > 1e-6f && d <= blend)
                    *weightOut = 1.0f - d / (blend + 1.0f);
                if (loopCountOut) {
                    // The loop count is trunc(offset + d + length). With offset 0, d 3 and length
                    // 10 it is 13, and a value out of int range gives 0.
                    const int turns = intOrNoTime(std::trunc(p.offset + d + length));
                    *loopCountOut = turns == noTime ? 0 : turns;
                }
            }
            d += p.offset;
            break;
        default:
            break;
        }
    }
    return intOrNoTime(std::floor(static_cast<double>(unitsPerFrame * d) + 0.5));
}

// Each axis is scaled by 1/voxelSize (0.25 gives 4), and the origin is the floored middle of width
// and depth. A swap of 1 exchanges the y and z rows.
void makeVoxelTransform(OrvoUtils::Transform* out, float voxelSize, float width, float depth, int swap) {
    if (!out)
        return;
    *out = OrvoUtils::Transform{};
    const float scale = 1.0f / voxelSize;
    out->a.x = scale;
    out->b.y = scale;
    out->c.z = scale;
    out->o = {std::floor(width * 0.5f), std::floor(depth * 0.5f), 0.0f};
    if (swap == 1)
        std::swap(out->b, out->c);
}

// With no frame shown and no failure recorded, the first loadAtTime always loads.
FrameSequenceLoader::FrameSequenceLoader()
    : fixedBlendWeight(-1.0f),
      fixedBlendFrame(0),
      currentTime(noTime),
      neighbourA(nullptr),
      neighbourB(nullptr),
      blendSources{},
      blendSourcesValid(false),
      currentFrame(nullptr),
      failureCode(0),
      failureTime(noTime) {}

FrameSequenceLoader::~FrameSequenceLoader() {
    releaseFrames();
    freeBlendSources();
}

// The three references are let go and the pointers cleared, so a later release cannot touch them
// twice.
void FrameSequenceLoader::releaseFrames() {
    DravoniFrame::Release(neighbourA);
    DravoniFrame::Release(neighbourB);
    DravoniFrame::Release(currentFrame);
    neighbourA = neighbourB = currentFrame = nullptr;
}

// Clearing validity makes the next velocity blend build its sources again.
void FrameSequenceLoader::freeBlendSources() {
    for (float*& sources : blendSources) {
        DVNUtils::freeArray(sources);
        sources = nullptr;
    }
    blendSourcesValid = false;
}

void FrameSequenceLoader::clearCurrentChannels() {
    if (currentFrame)
        currentFrame->ClearAllChannels();
}

// loadAtTime passes headerOnly as keepFailure, so a header-only load leaves a recorded failure in
// place.
void FrameSequenceLoader::setCurrentState(int code, int time, const char* pattern, bool keepFailure,
                                          const char* mapping) {
    currentTime = time;
    currentPattern.Assign(text(pattern));
    DravoniFrame::SetMapping(currentFrame, text(mapping));
    failureCode = code;
    if (!keepFailure) {
        failureTime = noTime;
        failurePattern.Assign("");
        failureMapping.Assign("");
    }
}

// The shown frame goes in every case. For other codes, the time, pattern and mapping are kept so
// the same request answers BlendNothingChanged until one of them differs.
void FrameSequenceLoader::recordLoadError(int code, int time, const char* pattern, const char* mapping) {
    DravoniFrame::Release(currentFrame);
    currentFrame = nullptr;
    // A missing file or module may be there on the next call.
    if (code == 2 || code == 3)
        return;
    failureCode = code;
    failureTime = time;
    failurePattern.Assign(text(pattern));
    failureMapping.Assign(text(mapping));
}

FrameBlendStatus FrameSequenceLoader::blendNeighbours(FrameBlendStatus* status, int frameA, int frameB,
                                                      float weight, const char* pattern, const char* mapping,
                                                      int blendMode, int loadOption, bool exact) {
    FrameBlendStatus blend;
    auto finish = [&] {
        if (status)
            *status = blend;
        return blend;
    };
    DravoniFrame::Release(currentFrame);
    currentFrame = nullptr;

    // Header-only blending loads into the loader's own two header frames, not into the shared
    // neighbour slots.
    if (blendMode == blendModeHeaderOnly) {
        const bool loadedA = headerFrames[0].LoadSequenceFrame(frameA, pattern, text(mapping), exact, -1,
                                                               loadOption != 0, true) == 0;
        const bool loadedB = headerFrames[1].LoadSequenceFrame(frameB, pattern, text(mapping), exact, -1,
                                                               loadOption != 0, true) == 0;
        if (!loadedA && !loadedB) {
            blend.code = BlendFailedToLoad;
        } else if (!loadedA || !loadedB) {
            // With one frame loaded, that frame is shown as it is.
            currentFrame = &headerFrames[loadedA ? 0 : 1];
        } else {
            DravoniFrameData* blended = new (std::nothrow) DravoniFrameData;
            if (blended) {
                blended->Reset(true);
                BlendSourceTable none = {};
                blendFrames(blended, &blend, &headerFrames[0], &headerFrames[1], weight, blendModeHeaderOnly,
                            false, none);
            }
            // A blend that did not happen leaves an unlisted frame.
            if (!blended || blend.code == BlendNotBlended) {
                delete blended;
                currentFrame = &headerFrames[0];
            } else {
                currentFrame = blended;
            }
        }
        return finish();
    }

    // The new neighbours are counted before the old ones go, so that a frame
    // that stays is not loaded again.
    DravoniFrameData* oldA = neighbourA;
    DravoniFrameData* oldB = neighbourB;
    // The old occupants are not released here, so a frame shared again keeps its count and
    // sameFrames can compare pointers.
    loadSequenceFrame(neighbourA, frameA, pattern, mapping, -1, exact, loadOption, false, false, false);
    loadSequenceFrame(neighbourB, frameB, pattern, mapping, -1, exact, loadOption, false, false, false);
    const bool sameFrames = neighbourA && neighbourB && neighbourA == oldA && neighbourB == oldB;
    DravoniFrame::Release(oldA);
    DravoniFrame::Release(oldB);

    // Both loads failed; the slots are already empty.
    if (!neighbourA && !neighbourB) {
        blend.code = BlendFailedToLoad;
        return finish();
    }
    // A neighbour shown as it is, and its frame number.
    bool neighbourShown = true;
    int shownNeighbour = frameA;
    // The single neighbour's reference moves to currentFrame, and the slots are cleared so it is
    // not released twice.
    if (!neighbourA || !neighbourB) {
        currentFrame = neighbourA ? neighbourA : neighbourB;
        shownNeighbour = neighbourA ? frameA : frameB;
        neighbourA = neighbourB = nullptr;
    } else {
        DravoniFrameData* blended = new (std::nothrow) DravoniFrameData;
        // Cached sources are reused only for the same pair of frames; otherwise they are freed and
        // blendFrames is asked to build new ones.
        const bool reuse = blendSourcesValid && sameFrames;
        if (!reuse)
            freeBlendSources();
        if (blended)
            blendFrames(blended, &blend, neighbourA, neighbourB, weight, blendMode, !reuse, blendSources);
        else
            blend.code = BlendNotBlended;
        // Only the velocity method makes sources.
        blendSourcesValid = (blendMode & 0xFF) == GridAlongVelocity && blend.code != BlendNotBlended &&
                            blend.code != BlendVelocityMissing;
        if (blend.code == BlendMissingIds)
            dvnLog("Frame Blending - particle systems can't blend due to missing ID channel: %s\n",
                   blend.message.CStr());
        if (blend.code == BlendNotBlended) {
            // The unblended frame was never listed; B's reference goes with
            // its slot.
            delete blended;
            currentFrame = neighbourA;
            DravoniFrame::Release(neighbourB);
            neighbourA = neighbourB = nullptr;
        } else {
            currentFrame = blended;
            neighbourShown = false;
        }
    }
    if (detailFilter.mask != 0 && currentFrame) {
        // A neighbour may be shared: it is filtered as a copy of its own.
        if (neighbourShown) {
            DravoniFrameData* own = nullptr;
            // The last argument true refuses sharing, so the filter changes a copy no one else
            // holds.
            if (loadSequenceFrame(own, shownNeighbour, pattern, mapping, -1, exact, loadOption, false, true,
                                  false) == 0) {
                DravoniFrame::Release(currentFrame);
                currentFrame = own;
                runDetailFilter();
            } else {
                dvnLog("Detail filter - frame %d shown unfiltered\n", shownNeighbour);
            }
        } else {
            runDetailFilter();
        }
    }
    return finish();
}

// Time splits into a frame number and a weight. For example, time 25 at 10 units per frame gives
// frame 2 and weight 0.5, so frames 2 and 3 are blended at 0.5. finish(-1) keeps the answer a
// blend produced, and a code of 0 or more replaces it.
FrameBlendStatus FrameSequenceLoader::loadAtTime(FrameBlendStatus* status, int time, const char* pattern,
                                                 int blendMode, float unitsPerFrame, const float emptySize[3],
                                                 float emptyVoxelSize, int loadOption, bool sizeIsScale, bool exact,
                                                 int headerOnlySelector, const char* mapping) {
    // Only the selector value 3 asks for header-only loading.
    const bool headerOnly = headerOnlySelector == 3;
    pattern = text(pattern);
    mapping = text(mapping);
    FrameBlendStatus answer;
    auto finish = [&](int code) {
        if (code >= 0) {
            answer.code = code;
            answer.message.Assign("");
        }
        if (status)
            *status = answer;
        return answer;
    };

    const float f = static_cast<float>(time) / unitsPerFrame;
    const double floored = std::floor(static_cast<double>(f));
    // The next frame must have a number too.
    if (!(floored >= static_cast<double>(INT_MIN) && floored < static_cast<double>(INT_MAX))) {
        recordLoadError(3, time, pattern, mapping);
        return finish(BlendFailedToLoad);
    }
    const int frame = static_cast<int>(floored);
    const float weight = f - static_cast<float>(floored);
    const bool blending = weight > 1e-5f || fixedBlendWeight >= 0.0f;

    if (currentFrame) {
        // A time whose nearest file is the one shown changes nothing; a blend
        // is never such a file.
        bool sameFile = false;
        // The nearest-file check is made only for a single frame found without exact matching.
        if (!exact && !blending) {
            DravoniEnum::EnumFiles finder;
            finder.wantedFrame = frame;
            sameFile = finder.Enumerate(pattern, 1) && finder.keptPath.Equals(currentFrame->path.CStr());
        }
        // For a non-sequence pattern or the same file, the new time becomes current, so the test
        // below reports nothing changed.
        if ((!DVNUtils::isSequencePath(pattern) || sameFile) && time != noTime)
            currentTime = time;
        // A header-only frame shown does not satisfy a request for a full one.
        if (time == currentTime && currentPattern.Equals(pattern) && currentFrame->mapping.Equals(mapping) &&
            (headerOnly || !(currentFrame->flags & DravoniFrameData::FlagHeaderOnly)))
            return finish(BlendNothingChanged);
    } else if (failureCode != 0 && time == failureTime && failurePattern.Equals(pattern) &&
               failureMapping.Equals(mapping)) {
        return finish(BlendNothingChanged);
    }

    if (weight > 1e-5f) {
        answer = blendNeighbours(nullptr, frame, frame + 1, weight, pattern, mapping,
                                 headerOnly ? blendModeHeaderOnly : blendMode, loadOption, exact);
    } else if (fixedBlendWeight >= 0.0f) {
        // A fixed blend pairs the frame with fixedBlendFrame and always uses particle cross-fade
        // as its mode.
        answer = blendNeighbours(nullptr, frame, fixedBlendFrame, fixedBlendWeight, pattern, mapping,
                                 headerOnly ? blendModeHeaderOnly : ParticlesCrossFade << 8, loadOption, exact);
    } else {
        DravoniFrame::Release(neighbourA);
        DravoniFrame::Release(neighbourB);
        neighbourA = neighbourB = nullptr;
        if (*pattern) {
            // The old shown frame is released, and a frame that will be filtered is loaded
            // unshared.
            const int rc = loadSequenceFrame(currentFrame, frame, pattern, mapping, -1, exact, loadOption, true,
                                             !headerOnly && detailFilter.mask != 0, headerOnly);
            if (rc != 0) {
                recordLoadError(rc, time, pattern, mapping);
                return finish(BlendFailedToLoad);
            }
            if (!headerOnly && detailFilter.mask != 0)
                runDetailFilter();
        } else {
            // An empty pattern makes an empty grid of the given size instead of loading a file.
            if (!makeEmptyFrame(currentFrame, emptySize, emptyVoxelSize, sizeIsScale)) {
                recordLoadError(3, time, pattern, mapping);
                return finish(BlendFailedToLoad);
            }
            // Hosts with y up: the empty grid stands on its z = 0 layer.
            if (!sizeIsScale && currentFrame->axisSwap != 1)
                currentFrame->SwapAxes(2);
        }
        // A single frame leaves the cached blend sources stale.
        freeBlendSources();
        if (!headerOnly)
            dvnLog("frame loaded %s, %d \n", pattern, time);
    }

    // A blend in which neither frame loaded leaves no frame, and that is recorded as a
    // missing-file error.
    if (currentFrame)
        setCurrentState(0, time, pattern, headerOnly, mapping);
    else
        recordLoadError(3, time, pattern, mapping);
    return finish(-1);
}

void FrameSequenceLoader::runDetailFilter() {
    if (currentFrame && detailFilter.mask != 0)
        DVNUtils::runDetailFilter(*currentFrame, detailFilter);
}

int FrameSequenceLoader::setDetailFilter(bool temperature, bool smoke, bool colour, bool fuel, bool velocity,
                                         const DVNUtils::DetailFilterParameters& temperatureParameters,
                                         const DVNUtils::DetailFilterParameters& smokeParameters,
                                         const DVNUtils::DetailFilterParameters& colourParameters,
                                         const DVNUtils::DetailFilterParameters& fuelParameters,
                                         const DVNUtils::DetailFilterParameters& velocityParameters,
                                         int blendMode, float unitsPerFrame) {
    // Returns 1 when the shown frame was reloaded for new settings, 0 otherwise.
    const int change =
        detailFilter.selectGroups(temperature, smoke, colour, fuel, velocity, temperatureParameters, smokeParameters,
                                  colourParameters, fuelParameters, velocityParameters);
    if (!currentFrame || change == DVNUtils::DetailFilterSettings::Unchanged)
        return 0;
    // The shown frame may be shared (no filter until now) or filtered by the
    // old settings: either way it is let go, and the time loaded afresh.
    DravoniFrame::Release(currentFrame);
    currentFrame = nullptr;
    const int time = currentTime;
    currentTime = noTime;
    const float emptySize[3] = {0, 0, 0};
    // The loader stores the pattern it is given.
    const std::string pattern = currentPattern.CStr();
    // The reload uses an empty mapping, load option 1, inexact matching and a full load, whatever
    // the earlier call used.
    loadAtTime(nullptr, time, pattern.c_str(), blendMode, unitsPerFrame, emptySize, 1.0f, 1, false, false, 0,
               "");
    return 1;
}
