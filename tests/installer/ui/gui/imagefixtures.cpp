/*
 * Encodes test pixels into PNG and JPEG files held in memory, calling libpng and libjpeg directly
 * rather than the loader under test. makePng sends libpng's output through writeToVector into a
 * vector, adding a PLTE chunk and a tRNS chunk when the layout supplies them. makeJpeg writes
 * through libjpeg's memory destination and copies the finished bytes into a vector before freeing
 * libjpeg's buffer.
 */
#include "tests/installer/ui/gui/imagefixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

namespace testsupport {

namespace {

// This is the libpng write callback. It appends each block of output to the vector registered as
// the io pointer.
void writeToVector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Output goes straight into the vector, so the flush callback has nothing to do.
void noFlush(png_structp) {}

}  // namespace

std::vector<uint8_t> makePng(const PngLayout& layout, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to this point. The structs are destroyed here, and the
    // failure becomes an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write the PNG fixture");
    }
    png_set_write_fn(png, &out, writeToVector, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width), static_cast<png_uint_32>(layout.height),
                 layout.bitDepth, layout.colourType, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Bytes after the last full triple are ignored, so 7 palette bytes give two entries.
    for (size_t i = 0; i + 2 < layout.palette.size(); i += 3)
        palette.push_back(png_color{layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]});
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_color_16 sample = {};
    if (!layout.transparency.empty()) {
        // A palette image takes one alpha per entry. Any other type takes one colour sample, whose
        // grey and red share the first value; green and blue default to 0 when the layout does not
        // supply them.
        if (layout.colourType == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, layout.transparency.data(), static_cast<int>(layout.transparency.size()), nullptr);
        } else {
            sample.gray = layout.transparency[0];
            sample.red = layout.transparency[0];
            sample.green = layout.transparency.size() > 1 ? layout.transparency[1] : 0;
            sample.blue = layout.transparency.size() > 2 ? layout.transparency[2] : 0;
            png_set_tRNS(png, info, nullptr, 0, &sample);
        }
    }
    png_write_info(png, info);
    // Rows are cut from pixels at libpng's own row size, so the caller must pack every row exactly
    // in that width.
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows;
    for (int y = 0; y < layout.height; ++y)
        rows.push_back(const_cast<png_bytep>(pixels.data()) + rowBytes * static_cast<size_t>(y));
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> makeJpeg(int width, int height, int components, const std::vector<uint8_t>& pixels,
                              int quality, bool progressive) {
    jpeg_compress_struct encoder;
    jpeg_error_mgr errors;
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output itself and updates memory and size as it writes.
    jpeg_mem_dest(&encoder, &memory, &size);
    encoder.image_width = static_cast<JDIMENSION>(width);
    encoder.image_height = static_cast<JDIMENSION>(height);
    encoder.input_components = components;
    // A component count of 1 selects grey, 3 selects RGB, and any other count selects CMYK.
    encoder.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&encoder);
    jpeg_start_compress(&encoder, TRUE);
    while (encoder.next_scanline < encoder.image_height) {
        // next_scanline advances after each write, so each loop turn points at the next row of
        // width × components bytes.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data()) +
                       static_cast<size_t>(encoder.next_scanline) * static_cast<size_t>(width * components);
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    // The bytes are copied into a vector and libjpeg's buffer is released with free, since the
    // memory destination allocates it with malloc.
    std::vector<uint8_t> out(memory, memory + size);
    std::free(memory);
    return out;
}

}  // namespace testsupport
