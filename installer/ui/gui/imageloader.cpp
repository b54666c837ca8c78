/*
 * Decodes PNG and JPEG data held in memory into a wxImageBuffer, using libpng and libjpeg. The
 * decoders report the picture's size through setSize, call allocate, then set pixels top to
 * bottom, each row left to right, through setPixel or setPixelFloat. As those are virtual, a
 * derived buffer can resize or shrink the picture while it arrives. The base buffer keeps
 * malloc'ed RGB and optional alpha planes that toImage hands to a wxImage, after which the buffer
 * no longer frees or writes them. Library errors longjmp back into the decoder that raised them,
 * which turns them into loader error codes that the public functions wrap in an ErrorRef.
 */
#include "installer/ui/gui/imageloader.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "foundation/pstream.h"
#include "utils/exceptions.h"

using OrvoUtils::ErrorRef;

// Starts with no planes and nothing handed over.
wxImageBuffer::wxImageBuffer()
    : width(0), height(0), rgb(nullptr), alpha(nullptr), handedOver(false), allocatedWidth(0), allocatedHeight(0) {}

wxImageBuffer::~wxImageBuffer() { release(); }

void wxImageBuffer::setSize(int newWidth, int newHeight) {
    // Only recorded; allocate reads width and height later.
    width = newWidth;
    height = newHeight;
}

int wxImageBuffer::allocate(bool withAlpha) {
    // A size that was never set, or is zero or negative, allocates nothing and returns 0, the
    // failure value.
    if (width <= 0 || height <= 0)
        return 0;
    // Earlier planes go first; handedOver is reset only after release, so planes already given to
    // a wxImage are not freed here.
    release();
    handedOver = false;
    // Counted in 64 bits, so the product of two large ints cannot overflow before the limit check.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (pixels > maxImagePixels)
        return 0;
    // malloc rather than new: toImage gives the planes to a wxImage, which frees them with free.
    rgb = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(pixels) * 3));
    if (withAlpha)
        alpha = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(pixels)));
    // A half-made allocation is undone, so on failure the buffer holds no planes.
    if (!rgb || (withAlpha && !alpha)) {
        release();
        return 0;
    }
    // setPixel checks bounds against the allocated size, which stays fixed even if setSize is
    // called again before the next allocate.
    allocatedWidth = width;
    allocatedHeight = height;
    return 1;
}

void wxImageBuffer::release() {
    // After toImage the wxImage owns the planes, so here they are only forgotten.
    if (!handedOver) {
        std::free(rgb);
        std::free(alpha);
    }
    rgb = nullptr;
    alpha = nullptr;
    allocatedWidth = 0;
    allocatedHeight = 0;
}

void wxImageBuffer::setPixel(int x, int y, uint32_t argb) {
    // Writes before allocate, after toImage or outside the allocated size are dropped without
    // notice.
    if (!rgb || handedOver || x < 0 || y < 0 || x >= allocatedWidth || y >= allocatedHeight)
        return;
    const size_t index = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(allocatedWidth);
    // argb is 0xAARRGGBB; each cast keeps the low byte of its shift.
    rgb[3 * index] = static_cast<unsigned char>(argb >> 16);
    rgb[3 * index + 1] = static_cast<unsigned char>(argb >> 8);
    rgb[3 * index + 2] = static_cast<unsigned char>(argb);
    // The alpha byte is kept only when allocate was asked for an alpha plane.
    if (alpha)
        alpha[index] = static_cast<unsigned char>(argb >> 24);
}

namespace {

uint32_t channelByte(float value) {
    // The same mapping as the fitter's toByte: 1.0 gives 255, 0.5 gives 128, zero and below give
    // 0.
    float scaled = value * 256.0f;
    if (!(scaled > 0.0f))  // also NaN
        return 0;
    return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
}

}  // namespace

void wxImageBuffer::setPixelFloat(int x, int y, float red, float green, float blue, float alphaValue) {
    // Goes through the virtual setPixel, so a derived buffer sees the same packed pixel for both
    // kinds of sample.
    setPixel(x, y,
             channelByte(alphaValue) << 24 | channelByte(red) << 16 | channelByte(green) << 8 | channelByte(blue));
}

void wxImageBuffer::smallestUsableSize(int naturalWidth, int naturalHeight, int& smallestWidth, int& smallestHeight) {
    // The base buffer needs the natural size, so a JPEG is then decoded at full size.
    smallestWidth = naturalWidth;
    smallestHeight = naturalHeight;
}

wxImage wxImageBuffer::toImage() {
    // A second call, or a call before allocate, gives an invalid image.
    if (handedOver || !rgb)
        return wxImage();
    // With static_data false, the wxImage takes ownership of both planes; alpha may be null.
    wxImage image(allocatedWidth, allocatedHeight, rgb, alpha, false);
    // From here on, release no longer frees the planes and setPixel ignores writes.
    handedOver = true;
    return image;
}

namespace ImageLoader {

int DetectFormat(const void* data, size_t size) {
    // Missing or empty data gets its own result, apart from an unknown format.
    if (!data || size == 0)
        return ImageFormatNoData;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Only the start of each signature is checked; a short or damaged file passes here and fails
    // later in its decoder.
    if (size >= 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
        return ImageFormatPNG;
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        return ImageFormatJPEG;
    return ImageFormatOther;
}

}  // namespace ImageLoader

namespace {

const char* const pngLoader = "ImageLoader::LoadPNGArray";
const char* const jpegLoader = "ImageLoader::LoadJPGArray";

ErrorRef loaderError(const char* loader, int code) {
    ErrorRef error;
    // The text from loaderErrorText is passed as an argument, not used as the format string.
    OrvoUtils::makeError(error, loader, code, "%s", OrvoUtils::loaderErrorText(code));
    return error;
}

// The library asks for exact byte counts; data that ends early is an error
// of the file, never bytes left unread in the library's buffer.
void readPngData(png_structp png, png_bytep data, size_t length) {
    // The io pointer is the PStream that decodePng registered with png_set_read_fn.
    PStream* stream = static_cast<PStream*>(png_get_io_ptr(png));
    bool failed;
    {
        // The ErrorRef lives in its own block so that it is destroyed before png_error, which
        // longjmps out and would skip its destructor.
        ErrorRef error;
        // ReadBuffer takes an int count, so larger requests are refused rather than truncated.
        failed = length > static_cast<size_t>(INT32_MAX) ||
                 stream->ReadBuffer(error, data, static_cast<int>(length)).isError();
    }
    if (failed)
        png_error(png, "the image data ends early");
}

bool fitsImageLimit(uint32_t width, uint32_t height) {
    // Zero sides are refused; the product is taken in 64 bits, so 65536 x 65536 does not wrap.
    return width > 0 && height > 0 && static_cast<int64_t>(width) * height <= maxImagePixels;
}

// Holds nothing that needs destroying: a library error jumps back into it.
int decodePng(PStream* stream, wxImageBuffer& buffer) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return OrvoUtils::LoaderInternalError;
    png_infop info = png_create_info_struct(png);
    // The end info is made only once the info struct exists; if either fails, what was made is
    // destroyed.
    png_infop endInfo = info ? png_create_info_struct(png) : nullptr;
    if (!info || !endInfo) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return OrvoUtils::LoaderInternalError;
    }
    // volatile because these are changed after setjmp and read after the longjmp, where
    // non-volatile locals would hold indeterminate values.
    png_bytep volatile pixels = nullptr;
    png_bytepp volatile rows = nullptr;
    // A format error unless a later step names a more specific code just before calling png_error.
    volatile int result = OrvoUtils::LoaderFormatError;
    // Each png_error, whether raised here or inside libpng, returns here, and the row memory made
    // so far is freed.
    if (setjmp(png_jmpbuf(png))) {
        std::free(pixels);
        std::free(rows);
        png_destroy_read_struct(&png, &info, &endInfo);
        return result;
    }
    png_set_read_fn(png, stream, readPngData);
    // LoadPNGArray has already checked the 8-byte signature and gives the stream only the bytes
    // after it.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    if (!fitsImageLimit(width, height)) {
        result = OrvoUtils::LoaderOutOfMemory;
        png_error(png, "image too large");
    }
    // Expansion turns palette images into RGB, low-depth grey into 8 bits and transparency chunks
    // into alpha; packing and interlace handling let libpng deliver whole bytes and assemble
    // interlaced images.
    png_set_expand(png);
    png_set_packing(png);
    png_set_interlace_handling(png);
    // Updated so that the colour type, depth and row size read below describe the transformed
    // rows.
    png_read_update_info(png, info);

    const int colourType = png_get_color_type(png, info);
    // Grey, RGB and RGBA are accepted; grey with alpha and anything else map to 0 and are refused
    // as unsupported.
    const int channels = colourType == PNG_COLOR_TYPE_GRAY ? 1
                         : colourType == PNG_COLOR_TYPE_RGB ? 3
                         : colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                              : 0;
    const int depth = png_get_bit_depth(png, info);
    if (channels == 0 || static_cast<int>(png_get_channels(png, info)) != channels || (depth != 8 && depth != 16)) {
        result = OrvoUtils::LoaderUnsupported;
        png_error(png, "unsupported colour type");
    }
    const size_t rowBytes = png_get_rowbytes(png, info);
    // 16-bit RGBA, for example, gives 8 bytes per pixel; a row shorter than width such pixels is a
    // format error.
    const size_t bytesPerPixel = static_cast<size_t>(depth * channels / 8);
    if (rowBytes < bytesPerPixel * width)
        png_error(png, "row size");
    // An interlaced image arrives in passes over the whole picture; any
    // other one a row at a time, so that a large picture is never held
    // whole when the buffer keeps only a smaller one.
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // A non-interlaced image reuses a single row buffer for every row.
    const uint32_t heldRows = interlaced ? height : 1;
    pixels = static_cast<png_bytep>(std::malloc(rowBytes * heldRows));
    rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * heldRows));
    if (!pixels || !rows) {
        result = OrvoUtils::LoaderOutOfMemory;
        png_error(png, "out of memory");
    }
    // Every entry of rows points into pixels, so freeing the two blocks frees everything.
    for (uint32_t y = 0; y < heldRows; ++y)
        rows[y] = pixels + rowBytes * y;
    if (interlaced)
        png_read_image(png, rows);

    // The buffer learns the size only after an interlaced image was read whole; a derived buffer
    // may allocate less than this.
    buffer.setSize(static_cast<int>(width), static_cast<int>(height));
    if (!buffer.allocate(channels == 4)) {
        result = OrvoUtils::LoaderOutOfMemory;
        png_error(png, "out of memory");
    }
    // Rows go to the buffer top to bottom, each left to right, the order FittingImageBuffer needs.
    for (uint32_t y = 0; y < height; ++y) {
        png_bytep row = rows[interlaced ? y : 0];
        if (!interlaced)
            png_read_row(png, row, nullptr);
        for (uint32_t x = 0; x < width; ++x) {
            const png_bytep p = row + bytesPerPixel * x;
            if (depth == 8) {
                // Grey repeats its one sample in all three colours; alpha is opaque unless there
                // is a fourth channel.
                uint32_t r = p[0], g = p[0], b = p[0], a = 255;
                if (channels >= 3) {
                    g = p[1];
                    b = p[2];
                }
                if (channels == 4)
                    a = p[3];
                buffer.setPixel(static_cast<int>(x), static_cast<int>(y), a << 24 | r << 16 | g << 8 | b);
            } else {
                float sample[4];
                // 16-bit samples are big-endian: the bytes 0x80 0x00 give 32768 / 65535, about
                // 0.5, which setPixelFloat turns into 128.
                for (int c = 0; c < channels; ++c)
                    sample[c] = static_cast<float>(p[2 * c] << 8 | p[2 * c + 1]) / 65535.0f;
                if (channels == 1)
                    sample[1] = sample[2] = sample[0];
                buffer.setPixelFloat(static_cast<int>(x), static_cast<int>(y), sample[0], sample[1], sample[2],
                                     channels == 4 ? sample[3] : 1.0f);
            }
        }
    }
    // Reads the chunks after the image data, so damage there is still reported as a format error.
    png_read_end(png, endInfo);
    std::free(pixels);
    std::free(rows);
    png_destroy_read_struct(&png, &info, &endInfo);
    return OrvoUtils::LoaderOk;
}

struct JpegErrorManager {
    // The first member, so that the err pointer the library keeps can be cast back to the whole
    // struct to reach jump.
    jpeg_error_mgr library;
    std::jmp_buf jump;
};

void leaveJpegDecoder(j_common_ptr decoder) {
    // Replaces libjpeg's default error exit, which ends the process, with a jump back into the
    // decoder that failed.
    std::longjmp(reinterpret_cast<JpegErrorManager*>(decoder->err)->jump, 1);
}

void noJpegSourceWork(j_decompress_ptr) {}

// All data is in memory from the start: asking for more means it ended early.
boolean refillJpegSource(j_decompress_ptr decoder) {
    ERREXIT(decoder, JERR_INPUT_EMPTY);
    // ERREXIT does not return; the FALSE only satisfies the signature.
    return FALSE;
}

void skipJpegData(j_decompress_ptr decoder, long count) {
    jpeg_source_mgr* source = decoder->src;
    if (count <= 0)
        return;
    // A skip past the end stops at the end; the next read then asks for more data and fails as
    // above.
    size_t n = static_cast<size_t>(count) < source->bytes_in_buffer ? static_cast<size_t>(count) : source->bytes_in_buffer;
    source->next_input_byte += n;
    source->bytes_in_buffer -= n;
}

void setMemorySource(jpeg_source_mgr& source, const void* data, size_t size) {
    source.next_input_byte = static_cast<const JOCTET*>(data);
    source.bytes_in_buffer = size;
    source.init_source = noJpegSourceWork;
    source.fill_input_buffer = refillJpegSource;
    source.skip_input_data = skipJpegData;
    // The library's own resync is kept for damaged restart markers.
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = noJpegSourceWork;
}

// Four components are CMYK (or YCCK made CMYK by the library); Adobe's
// files store them inverted.
uint32_t cmykToArgb(const JSAMPLE* p, bool inverted) {
    // Example of the inverted form: (255, 128, 0, 255) gives RGB (255, 128, 0); the same colour
    // stored plainly as (0, 127, 255, 0) is inverted first and gives the same result.
    uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
    }
    // Each colour is scaled by k / 255, and alpha is always opaque.
    return 0xFF000000u | (c * k / 255) << 16 | (m * k / 255) << 8 | (y * k / 255);
}

// Holds nothing that needs destroying: a library error jumps back into it.
int decodeJpeg(const void* data, size_t size, wxImageBuffer& buffer) {
    jpeg_decompress_struct decoder;
    JpegErrorManager errors;
    // The error manager must be installed before jpeg_create_decompress, which may already report
    // errors.
    decoder.err = jpeg_std_error(&errors.library);
    errors.library.error_exit = leaveJpegDecoder;
    // Any library error in the header, the decompression or the scanlines lands here as a format
    // error.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&decoder);
        return OrvoUtils::LoaderFormatError;
    }
    jpeg_create_decompress(&decoder);

    jpeg_source_mgr source;
    setMemorySource(source, data, size);
    decoder.src = &source;

    jpeg_read_header(&decoder, TRUE);
    // Checked before any pixel memory is requested; too large a picture counts as out of memory.
    if (!fitsImageLimit(decoder.image_width, decoder.image_height)) {
        jpeg_destroy_decompress(&decoder);
        return OrvoUtils::LoaderOutOfMemory;
    }
    // A picture shown much smaller than it is stored is decoded at a half,
    // a quarter or an eighth of its size, never below what the buffer uses.
    int smallestWidth = 0;
    int smallestHeight = 0;
    buffer.smallestUsableSize(static_cast<int>(decoder.image_width), static_cast<int>(decoder.image_height),
                              smallestWidth, smallestHeight);
    // Tries 1/8, then 1/4, then 1/2, and keeps the first whose size, rounded up, still covers the
    // smallest usable size. For 4000 x 3000 with 400 x 300 usable, 1/8 gives 500 x 375 and is
    // taken; with 600 x 450 usable, 1/4 gives 1000 x 750. If none fits, the full scale stays.
    for (unsigned int denominator = 8; denominator > 1; denominator /= 2) {
        const unsigned long reducedWidth = (decoder.image_width + denominator - 1) / denominator;
        const unsigned long reducedHeight = (decoder.image_height + denominator - 1) / denominator;
        if (reducedWidth >= static_cast<unsigned long>(smallestWidth) &&
            reducedHeight >= static_cast<unsigned long>(smallestHeight)) {
            decoder.scale_num = 1;
            decoder.scale_denom = denominator;
            break;
        }
    }
    jpeg_start_decompress(&decoder);
    const int components = decoder.output_components;
    // Checked after the start, when output_components reflects the colour conversion.
    if (components != 1 && components != 3 && components != 4) {
        jpeg_destroy_decompress(&decoder);
        // A negated code tells LoadJPGArray to report the error without a message.
        return -OrvoUtils::LoaderFormatError;
    }
    const bool inverted = decoder.saw_Adobe_marker;
    // One scanline from the library's image pool; jpeg_destroy_decompress frees it.
    JSAMPARRAY row = (*decoder.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&decoder), JPOOL_IMAGE,
                                                 decoder.output_width * static_cast<JDIMENSION>(components), 1);
    // The buffer gets the reduced output size, not the stored one.
    buffer.setSize(static_cast<int>(decoder.output_width), static_cast<int>(decoder.output_height));
    if (!buffer.allocate(false)) {
        jpeg_destroy_decompress(&decoder);
        return -OrvoUtils::LoaderOutOfMemory;
    }
    while (decoder.output_scanline < decoder.output_height) {
        // Taken before the read, which advances output_scanline.
        const int y = static_cast<int>(decoder.output_scanline);
        if (jpeg_read_scanlines(&decoder, row, 1) != 1)
            break;
        const JSAMPLE* p = row[0];
        for (int x = 0; x < static_cast<int>(decoder.output_width); ++x, p += components) {
            // Grey is spread to all three colours by multiplication: 0x80 becomes 0x808080.
            uint32_t argb = components == 4 ? cmykToArgb(p, inverted)
                            : components == 3
                                ? 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]
                                : 0xFF000000u | uint32_t(p[0]) * 0x010101u;
            buffer.setPixel(x, y, argb);
        }
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return OrvoUtils::LoaderOk;
}

// Holds nothing that needs destroying: a library error jumps back into it.
bool readJpegSize(const void* data, size_t size, int& width, int& height) {
    jpeg_decompress_struct decoder;
    JpegErrorManager errors;
    decoder.err = jpeg_std_error(&errors.library);
    errors.library.error_exit = leaveJpegDecoder;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&decoder);
        return false;
    }
    jpeg_create_decompress(&decoder);
    jpeg_source_mgr source;
    setMemorySource(source, data, size);
    decoder.src = &source;
    jpeg_read_header(&decoder, TRUE);
    // Width and height are written only for a size within the limit; ReadSize has already set them
    // to 0.
    const bool usable = fitsImageLimit(decoder.image_width, decoder.image_height);
    if (usable) {
        width = static_cast<int>(decoder.image_width);
        height = static_cast<int>(decoder.image_height);
    }
    jpeg_destroy_decompress(&decoder);
    return usable;
}

}  // namespace

namespace ImageLoader {

ErrorRef LoadPNGArray(const void* data, size_t size, wxImageBuffer& buffer) {
    ErrorRef error;
    if (!data || size == 0) {
        // Missing data is reported with the out-of-memory code and a message of its own.
        OrvoUtils::makeError(error, pngLoader, OrvoUtils::LoaderOutOfMemory, "Can't read NULL PNG data");
        return error;
    }
    // png_sig_cmp compares all 8 signature bytes; decodePng then skips them.
    if (size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0)
        return loaderError(pngLoader, OrvoUtils::LoaderFormatError);
    PBufStream stream;
    // The stream starts right after the signature; SetBuffer takes a non-const pointer.
    if (stream.SetBuffer(error, const_cast<unsigned char*>(static_cast<const unsigned char*>(data)) + 8,
                         static_cast<int64_t>(size - 8))
            .isError())
        return loaderError(pngLoader, OrvoUtils::LoaderInternalError);
    int code = decodePng(&stream, buffer);
    if (code != OrvoUtils::LoaderOk)
        return loaderError(pngLoader, code);
    // On success the untouched ErrorRef is returned.
    return error;
}

ErrorRef LoadJPGArray(const void* data, size_t size, wxImageBuffer& buffer) {
    ErrorRef error;
    if (!data || size == 0) {
        OrvoUtils::makeError(error, jpegLoader, OrvoUtils::LoaderOutOfMemory, "Can't read NULL JPEG data");
        return error;
    }
    int code = decodeJpeg(data, size, buffer);
    // Refusals after the header come back negated; they are reported with the positive code and an
    // empty message.
    if (code < 0)  // refused after the header: an error without message
        OrvoUtils::makeError(error, jpegLoader, -code, "%s", "");
    else if (code != OrvoUtils::LoaderOk)
        error = loaderError(jpegLoader, code);
    return error;
}

bool ReadSize(const void* data, size_t size, int& width, int& height) {
    // Zeroed first, so that any failure leaves both at 0.
    width = height = 0;
    const int format = DetectFormat(data, size);
    if (format == ImageFormatPNG) {
        // The header chunk comes first: its width and height follow the
        // signature, the chunk's length and its name.
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        // Bytes 12 to 15 hold the first chunk's name, and 24 bytes are needed to reach the end of
        // the height.
        if (size < 24 || std::memcmp(bytes + 12, "IHDR", 4) != 0)
            return false;
        // Big-endian: the bytes 00 00 01 90 give a width of 400.
        const uint32_t w = uint32_t(bytes[16]) << 24 | uint32_t(bytes[17]) << 16 | uint32_t(bytes[18]) << 8 | bytes[19];
        const uint32_t h = uint32_t(bytes[20]) << 24 | uint32_t(bytes[21]) << 16 | uint32_t(bytes[22]) << 8 | bytes[23];
        if (!fitsImageLimit(w, h))
            return false;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        return true;
    }
    if (format != ImageFormatJPEG)
        return false;
    // libjpeg parses the markers, since a JPEG's size is not at a fixed offset.
    return readJpegSize(data, size, width, height);
}

}  // namespace ImageLoader
