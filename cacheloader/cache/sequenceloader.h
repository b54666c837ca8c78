// Turning a time into a frame of a cache sequence: the two neighbouring
// frames are loaded through the shared frame list and one of them, or a
// frame blended between them, is shown. What is shown, and the last failed
// request, are remembered so that asking again costs nothing.
#pragma once

#include <cstdint>

#include "cacheloader/cache/detailfilter.h"
#include "cacheloader/cache/frameblend.h"
#include "cacheloader/foundation/dvnstring.h"

// Loads the file of a frame of the sequence (exactly that frame, or the
// nearest one) into the slot, sharing a listed frame of the same file unless
// noSharing; the slot holds one reference of the shared frame list. The
// result codes of DravoniFrameData::LoadFile; 3 when there is no file (the
// slot is then empty).
int loadSequenceFrame(DravoniFrameData*& slot, int frame, const char* pattern, const char* mapping,
                      int64_t maxVoxels, bool exact, int loadOption, bool releasePrevious, bool noSharing,
                      bool headerOnly);

// A listed frame without channels of the given size: a size in voxels and a
// voxel size, or with sizeIsScale a size that is also the grid's scale.
bool makeEmptyFrame(DravoniFrameData*& slot, const float size[3], float voxelSize, bool sizeIsScale);

enum PlaybackMode { PlaybackLinear = 0, PlaybackFixed = 1, PlaybackLoop = 2 };

struct PlaybackParameters {
    float speed = 1.0f;
    float offset = 0.0f;  // frames
    float start = 0.0f;   // frames
    float length = 0.0f;  // frames
    float fixedFrame = 0.0f;
    int mode = PlaybackLinear;
    int clamp = 0;
    float loopBlendLength = 0.0f;
};

// The frame time that a playback time shows; -2147483648 for none. The
// weight out starts at -1 and the loop count out at 0; both are filled by
// loop playback.
int frameTimeForPlayback(int time, float unitsPerFrame, bool useParameters, const PlaybackParameters* parameters,
                         float* weightOut, int* loopCountOut);

// A transform of voxels of that size, centred on x and y; swap 1 exchanges
// the second and third rows.
void makeVoxelTransform(OrvoUtils::Transform* out, float voxelSize, float width, float depth, int swap);

class FrameSequenceLoader {
public:
    FrameSequenceLoader();
    ~FrameSequenceLoader();
    FrameSequenceLoader(const FrameSequenceLoader&) = delete;
    FrameSequenceLoader& operator=(const FrameSequenceLoader&) = delete;

    // headerOnlySelector 3 loads headers only. Without a pattern an empty
    // frame of emptySize is shown. Code 1 when nothing changed, 0 when
    // nothing could be loaded.
    FrameBlendStatus loadAtTime(FrameBlendStatus* status, int time, const char* pattern, int blendMode,
                                float unitsPerFrame, const float emptySize[3], float emptyVoxelSize,
                                int loadOption, bool sizeIsScale, bool exact, int headerOnlySelector,
                                const char* mapping);
    FrameBlendStatus blendNeighbours(FrameBlendStatus* status, int frameA, int frameB, float weight,
                                     const char* pattern, const char* mapping, int blendMode, int loadOption,
                                     bool exact);
    void recordLoadError(int code, int time, const char* pattern, const char* mapping);
    void releaseFrames();
    void freeBlendSources();
    void clearCurrentChannels();
    void setCurrentState(int code, int time, const char* pattern, bool keepFailure, const char* mapping);
    // The channel detail filter over the current frame's selected channels.
    void runDetailFilter();
    // Selects the filtered channel groups, each with its parameters, and
    // shows the current time again through the new filter: 1 when the frame
    // was loaded again, 0 when there is no frame or nothing changed.
    int setDetailFilter(bool temperature, bool smoke, bool colour, bool fuel, bool velocity,
                        const DVNUtils::DetailFilterParameters& temperatureParameters,
                        const DVNUtils::DetailFilterParameters& smokeParameters,
                        const DVNUtils::DetailFilterParameters& colourParameters,
                        const DVNUtils::DetailFilterParameters& fuelParameters,
                        const DVNUtils::DetailFilterParameters& velocityParameters, int blendMode,
                        float unitsPerFrame);

    float fixedBlendWeight;  // -1: off
    int32_t fixedBlendFrame;
    int32_t currentTime;  // -2147483648: none
    DVNUtils::DvnString currentPattern;
    // Mask 0: off.
    DVNUtils::DetailFilterSettings detailFilter;
    DravoniFrameData* neighbourA;
    DravoniFrameData* neighbourB;
    DravoniFrameData headerFrames[2];
    BlendSourceTable blendSources;
    bool blendSourcesValid;
    DravoniFrameData* currentFrame;
    int32_t failureCode;
    int32_t failureTime;
    DVNUtils::DvnString failurePattern;
    DVNUtils::DvnString failureMapping;
};
