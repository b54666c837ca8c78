// The OpenVDB import module for the cache loader's tests: reads .vdb files
// through the system's OpenVDB library into frames, and writes frames back.
//
// Float grids fill one channel each; a Vec3 grid NAME offers its components
// as NAME.x, NAME.y and NAME.z. The mapped grids are copied densely over the
// union of their active bounding boxes (x fastest), and the frame's
// transform takes a world position to the voxel position in that box. Every
// exception (OpenVDB throws) ends in a failure code here.
#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/moduleinterface.h"

#define OPENVDBIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Load results the library passes on.
const int notOpened = 3;
const int broken = 4;
const int notWritten = 10;

const char* const componentSuffix[3] = {".x", ".y", ".z"};

// Grid names of the library's own channels, so that a written frame reads
// back through the default mapping.
const struct {
    int channel;
    const char* name;
} ownNames[] = {
    {1, "Temperature_dvn"},       {2, "Smoke_dvn"},           {4, "VelocityX_dvn"},
    {5, "VelocityY_dvn"},         {6, "VelocityZ_dvn"},       {7, "ColorR_dvn"},
    {8, "ColorG_dvn"},            {9, "ColorB_dvn"},          {10, "Fuel_dvn"},
    {14, "WaveletEnergy_dvn"},    {15, "AdvectionOriginX_dvn"}, {16, "AdvectionOriginY_dvn"},
    {17, "AdvectionOriginZ_dvn"}, {19, "WaveletU_dvn"},       {20, "WaveletV_dvn"},
    {21, "WaveletW_dvn"},
};

OrvoUtils::ThreadManager* heldManager = nullptr;

// One channel to fill: a float grid, or one component of a Vec3 grid.
struct Source {
    std::string grid;
    int component;  // -1 for a float grid
    int channel;
    float scale;
};

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// The grid and component that a mapped name stands for; false when the file
// has no such grid of a type this module reads.
bool resolve(const std::map<std::string, openvdb::GridBase::ConstPtr>& metadata, const std::string& name,
             Source* out) {
    auto found = metadata.find(name);
    if (found != metadata.end() && found->second->isType<openvdb::FloatGrid>()) {
        out->grid = name;
        out->component = -1;
        return true;
    }
    for (int c = 0; c < 3; ++c) {
        if (!endsWith(name, componentSuffix[c]))
            continue;
        const std::string base = name.substr(0, name.size() - 2);
        found = metadata.find(base);
        if (found != metadata.end() && found->second->isType<openvdb::Vec3SGrid>()) {
            out->grid = base;
            out->component = c;
            return true;
        }
    }
    return false;
}

// The active box of a grid as written in its metadata, else from its tree.
openvdb::CoordBBox activeBox(const openvdb::GridBase& grid) {
    const openvdb::Vec3IMetadata::ConstPtr lo = grid.getMetadata<openvdb::Vec3IMetadata>("file_bbox_min");
    const openvdb::Vec3IMetadata::ConstPtr hi = grid.getMetadata<openvdb::Vec3IMetadata>("file_bbox_max");
    if (lo && hi)
        return openvdb::CoordBBox(openvdb::Coord(lo->value()), openvdb::Coord(hi->value()));
    return grid.evalActiveVoxelBoundingBox();
}

// world p -> voxel p * M + T of the box starting at origin: the inverse of
// the grid's index-to-world matrix (row vectors), moved by the box origin.
bool frameTransform(const openvdb::math::Transform& transform, const openvdb::Coord& origin,
                    OrvoUtils::Transform* out) {
    if (!transform.isLinear())
        return false;
    const openvdb::Mat4d worldToIndex = transform.baseMap()->getAffineMap()->getMat4().inverse();
    OrvoUtils::Vector* rows[3] = {&out->a, &out->b, &out->c};
    for (int r = 0; r < 3; ++r)
        *rows[r] = {float(worldToIndex(r, 0)), float(worldToIndex(r, 1)), float(worldToIndex(r, 2))};
    out->o = {float(worldToIndex(3, 0) - origin.x()), float(worldToIndex(3, 1) - origin.y()),
              float(worldToIndex(3, 2) - origin.z())};
    return true;
}

SharedFloatArray* newHolder(int64_t count) {
    SharedFloatArray* holder = new (std::nothrow) SharedFloatArray;
    if (holder && !holder->SetSize(count, nullptr, true)) {
        delete holder;
        holder = nullptr;
    }
    return holder;
}

void dropHolder(SharedFloatArray*& holder) {
    if (holder && --holder->refCount <= 0)
        delete holder;
    holder = nullptr;
}

void setChannel(DravoniFrameData* frame, int channel, SharedFloatArray* holder) {
    dropHolder(frame->channels[channel]);
    frame->channels[channel] = holder;
    frame->channelMask |= 1u << channel;
}

template <typename GridT>
void copyDense(const GridT& grid, const openvdb::CoordBBox& box, typename GridT::ValueType* data) {
    openvdb::tools::Dense<typename GridT::ValueType, openvdb::tools::LayoutXYZ> dense(box, data);
    openvdb::tools::copyToDense(grid, dense);
}

int importFrame(const char* path, DravoniFrameData* frame, bool headerOnly, CacheIO::GridMapping* mappings,
                int mappingCount, int64_t maxVoxels) {
    if (!path || !frame || (mappingCount > 0 && !mappings))
        return notOpened;
    openvdb::io::File file(path);
    try {
        file.open(false);
    } catch (const openvdb::Exception&) {
        return notOpened;
    }
    std::map<std::string, openvdb::GridBase::ConstPtr> metadata;
    // The list is held while it is walked.
    const openvdb::GridPtrVecPtr all = file.readAllGridMetadata();
    for (const openvdb::GridBase::Ptr& grid : *all)
        metadata[grid->getName()] = grid;

    std::vector<Source> sources;
    for (int i = 0; i < mappingCount; ++i) {
        Source source{std::string(), -1, mappings[i].channel, mappings[i].scale};
        if (source.channel >= 0 && source.channel < frameChannelCount &&
            resolve(metadata, mappings[i].name.CStr(), &source))
            sources.push_back(source);
    }
    if (sources.empty())
        return broken;

    // Grids under another transform than the first mapped one are left out.
    const openvdb::math::Transform& transform = metadata[sources[0].grid]->transform();
    openvdb::CoordBBox box;
    std::vector<Source> kept;
    for (const Source& source : sources) {
        const openvdb::GridBase& grid = *metadata[source.grid];
        if (grid.transform() != transform)
            continue;
        box.expand(activeBox(grid));
        kept.push_back(source);
    }
    if (box.empty())
        return broken;
    // Far-apart voxels make a box whose count overflows; a wrapped count
    // would size the holders the box is copied into.
    const openvdb::Coord dim = box.dim();
    int64_t voxels = 0;
    if (dim.x() <= 0 || dim.y() <= 0 || dim.z() <= 0 ||
        __builtin_mul_overflow(int64_t(dim.x()), int64_t(dim.y()), &voxels) ||
        __builtin_mul_overflow(voxels, int64_t(dim.z()), &voxels) || voxels > INT64_MAX / 16)
        return broken;
    if (!frameTransform(transform, box.min(), &frame->gridTransform))
        return broken;
    frame->dims[0] = dim.x();
    frame->dims[1] = dim.y();
    frame->dims[2] = dim.z();
    if (headerOnly) {
        for (const Source& source : kept)
            frame->channelMask |= 1u << source.channel;
        return 0;
    }
    if (maxVoxels > 0 && voxels > maxVoxels)
        return broken;

    // Each grid is read once and let go once its channels are filled, so
    // that no more than one grid is held beside the frame.
    std::vector<bool> filled(kept.size(), false);
    for (size_t first = 0; first < kept.size(); ++first) {
        if (filled[first])
            continue;
        const openvdb::GridBase::Ptr grid = file.readGrid(kept[first].grid);
        std::vector<openvdb::Vec3s> vectors;  // a Vec3 grid, copied once
        for (size_t k = first; k < kept.size(); ++k) {
            const Source& source = kept[k];
            if (filled[k] || source.grid != kept[first].grid)
                continue;
            filled[k] = true;
            // Decoded channels carry four floats beyond the grid.
            SharedFloatArray* holder = newHolder(voxels + 4);
            if (!holder)
                return broken;
            float* data = holder->data;
            std::fill(data + voxels, data + voxels + 4, 0.0f);
            if (source.component < 0) {
                copyDense(*openvdb::gridPtrCast<openvdb::FloatGrid>(grid), box, data);
            } else {
                if (vectors.empty()) {
                    vectors.resize(static_cast<size_t>(voxels));
                    copyDense(*openvdb::gridPtrCast<openvdb::Vec3SGrid>(grid), box, vectors.data());
                }
                for (int64_t i = 0; i < voxels; ++i)
                    data[i] = vectors[static_cast<size_t>(i)][source.component];
            }
            if (source.scale != 1.0f)
                for (int64_t i = 0; i < voxels; ++i)
                    data[i] *= source.scale;
            setChannel(frame, source.channel, holder);
        }
    }
    return 0;
}

}  // namespace

OPENVDBIO_EXPORT int Initialize() {
    try {
        openvdb::initialize();
        return 0;
    } catch (...) {
        return 1;
    }
}

OPENVDBIO_EXPORT int SetThreadManager(OrvoUtils::ThreadManager* manager) {
    heldManager = manager;
    return 0;
}

OPENVDBIO_EXPORT void ReleaseThreadManager() { heldManager = nullptr; }

OPENVDBIO_EXPORT void GetAvailableChannels(const char* path, CacheIO::AvailableChannelArray* grids) {
    if (!path || !grids)
        return;
    try {
        openvdb::io::File file(path);
        file.open(false);
        const openvdb::GridPtrVecPtr all = file.readAllGridMetadata();
        for (const openvdb::GridBase::Ptr& grid : *all) {
            const std::string& name = grid->getName();
            if (grid->isType<openvdb::FloatGrid>()) {
                // Level sets hold distances, no density.
                const bool levelSet = grid->getGridClass() == openvdb::GRID_LEVEL_SET;
                grids->Append(CacheIO::AvailableChannels(name.c_str(), levelSet ? 1 : 0));
            } else if (grid->isType<openvdb::Vec3SGrid>()) {
                for (const char* suffix : componentSuffix)
                    grids->Append(CacheIO::AvailableChannels((name + suffix).c_str(), 1));
            }
        }
    } catch (...) {
    }
}

OPENVDBIO_EXPORT int ImportFrameVDB(const char* path, DravoniFrameData* frame, void* scratch, bool headerOnly,
                                    CacheIO::GridMapping* mappings, int mappingCount, int64_t maxVoxels) {
    (void)scratch;
    try {
        return importFrame(path, frame, headerOnly, mappings, mappingCount, maxVoxels);
    } catch (...) {
        return broken;
    }
}

OPENVDBIO_EXPORT int ExportFrame(const char* path, DravoniFrameData* frame, int channels) {
    if (!path || !frame)
        return notWritten;
    try {
        int dims[3];
        frame->getDims(dims);
        if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0)
            return notWritten;
        // The inverse of world -> voxel, as index-to-world rows.
        const OrvoUtils::Transform& t = frame->gridTransform;
        openvdb::Mat4d toVoxel = openvdb::Mat4d::identity();
        const OrvoUtils::Vector* rows[4] = {&t.a, &t.b, &t.c, &t.o};
        for (int r = 0; r < 4; ++r) {
            toVoxel(r, 0) = rows[r]->x;
            toVoxel(r, 1) = rows[r]->y;
            toVoxel(r, 2) = rows[r]->z;
        }
        if (std::abs(toVoxel.det()) < 1e-12)
            return notWritten;
        const openvdb::math::Transform::Ptr transform =
            openvdb::math::Transform::createLinearTransform(toVoxel.inverse());
        const openvdb::CoordBBox box(openvdb::Coord(0), openvdb::Coord(dims[0] - 1, dims[1] - 1, dims[2] - 1));
        openvdb::GridPtrVec grids;
        for (const auto& own : ownNames) {
            if (!(channels & (1 << own.channel)) || !frame->hasChannel(own.channel))
                continue;
            const float* data = frame->getChannel(own.channel);
            if (!data)
                continue;
            openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(0.0f);
            openvdb::tools::Dense<const float, openvdb::tools::LayoutXYZ> dense(box, data);
            openvdb::tools::copyFromDense(dense, *grid, 0.0f);
            grid->setName(own.name);
            grid->setTransform(transform->copy());
            grids.push_back(grid);
        }
        if (grids.empty())
            return notWritten;
        openvdb::io::File(path).write(grids);
        return 0;
    } catch (...) {
        return notWritten;
    }
}
