// Page images, window and task icons: PNG and JPEG bytes from the payload
// decoded into a pixel buffer that a toolkit image takes over.
#pragma once

#include <cstddef>
#include <cstdint>

#include <wx/image.h>

#include "utils/error.h"

// Images with more pixels than this are refused as too large to hold.
const int64_t maxImagePixels = int64_t(1) << 26;

// Red, green and blue bytes per pixel and an optional alpha byte, rows top
// to bottom, in the heap blocks that a toolkit image frees when it takes
// them over.
class wxImageBuffer {
public:
    wxImageBuffer();
    virtual ~wxImageBuffer();
    wxImageBuffer(const wxImageBuffer&) = delete;
    wxImageBuffer& operator=(const wxImageBuffer&) = delete;

    virtual void setSize(int width, int height);
    // 1 on success; 0 for an empty or too large size or when memory runs out.
    virtual int allocate(bool withAlpha);
    virtual void release();
    // 0xAARRGGBB; pixels outside the allocated image are ignored.
    virtual void setPixel(int x, int y, uint32_t argb);
    // Channels from 0.0 to 1.0.
    virtual void setPixelFloat(int x, int y, float red, float green, float blue, float alpha);
    // The smallest size the buffer can use from an image of the natural
    // size: a decoder that can reduce while decoding (JPEG, by halves) may
    // give any size from this up. The plain buffer takes the natural size.
    virtual void smallestUsableSize(int naturalWidth, int naturalHeight, int& smallestWidth, int& smallestHeight);

    // The first call hands the arrays to the image; later calls, and a
    // buffer without arrays, give an empty image.
    wxImage toImage();

    int getWidth() const { return width; }
    int getHeight() const { return height; }

protected:
    int width;
    int height;
    unsigned char* rgb;
    unsigned char* alpha;
    bool handedOver;

private:
    int allocatedWidth;  // the size the arrays were made for
    int allocatedHeight;
};

enum ImageFormat : int {
    ImageFormatOther = 0,
    ImageFormatPNG = 1,
    ImageFormatJPEG = 2,
    ImageFormatNoData = 3,
};

namespace ImageLoader {

// From the first bytes; data shorter than a signature is "other".
int DetectFormat(const void* data, size_t size);

// Fill the buffer; an error of loader code 3 (format), 4 (memory, also for
// an image above maxImagePixels), 5 (unsupported) or 6 (internal) leaves it
// as far as it got.
OrvoUtils::ErrorRef LoadPNGArray(const void* data, size_t size, wxImageBuffer& buffer);
OrvoUtils::ErrorRef LoadJPGArray(const void* data, size_t size, wxImageBuffer& buffer);

// The natural size of PNG or JPEG data from its header, without decoding
// the pixels; false for anything else.
bool ReadSize(const void* data, size_t size, int& width, int& height);

}  // namespace ImageLoader
