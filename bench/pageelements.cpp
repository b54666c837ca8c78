// The graphical front end's heavy page elements, as a page builds them: an
// RTF licence of 9 to 150 KB (680 paragraphs: 100 KB) read into a rich
// text control (against the same text written into the control in one
// piece); the licence page built by the window itself from a description's
// RichEditText element, with every paragraph opened by \pard as word
// processors write it (PageLicence; a 100 KB licence must take less than
// 250 ms), and a licence of as many paragraphs as its size can hold (100 KB
// of \par alone), whose first layout costs per paragraph; and very large
// PNG and JPEG pictures decoded and fitted into a page's box (against
// decoding the whole picture first). Each picture
// benchmark reports the process's peak memory (peak_MB) after it, the file
// made for it included (file_MB); they run from the smallest bound up.
// Needs a display (xvfb-run).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>
#include <jpeglib.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/richtext/richtextctrl.h>

#include "installer/engine/exchangeinfo.h"
#include "installer/ui/gui/imagefitter.h"
#include "installer/ui/gui/imageloader.h"
#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxgui.h"
#include "installer/ui/gui/wxrtfcallback.h"
#include "installer/ui/textformats/rtftextconverter.h"

namespace {

wxFrame* frame = nullptr;

std::string licence(int paragraphs) {
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\qc\\b Licence agreement\\b0\\par\\ql ";
    for (int i = 1; i <= paragraphs; ++i)
        rtf += std::to_string(i) +
               ". The licensee may use the \\i software\\i0  on any number of machines that the licensee "
               "owns or controls; this is paragraph " +
               std::to_string(i) + " of the licence.\\par ";
    return rtf + "}";
}

std::string plainLicence(int paragraphs) {
    std::string text = "Licence agreement\n";
    for (int i = 1; i <= paragraphs; ++i)
        text += std::to_string(i) +
                ". The licensee may use the software on any number of machines that the licensee owns or "
                "controls; this is paragraph " +
                std::to_string(i) + " of the licence.\n";
    return text;
}

// As the page reads an RTF licence.
void RtfLicence(benchmark::State& state) {
    const std::string rtf = licence(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        wxRichTextCtrl* control = new wxRichTextCtrl(frame, wxID_ANY, wxEmptyString, wxPoint(0, 0), wxSize(600, 330),
                                                     wxRE_READONLY | wxRE_MULTILINE);
        {
            wxRTFCallback callback(control);
            callback.initFormat();
            RtfTextConverter converter;
            converter.setCallback(&callback);
            converter.parse(rtf.c_str(), 1, 0);
        }
        control->LayoutContent();
        benchmark::DoNotOptimize(control->GetLastPosition());
        control->Destroy();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rtf.size()));
}
BENCHMARK(RtfLicence)->Arg(60)->Arg(250)->Arg(680)->Arg(1000)->Unit(benchmark::kMillisecond);

// The floor: the same text written into the control at once.
void RtfLicenceInOnePiece(benchmark::State& state) {
    const std::string text = plainLicence(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        wxRichTextCtrl* control = new wxRichTextCtrl(frame, wxID_ANY, wxEmptyString, wxPoint(0, 0), wxSize(600, 330),
                                                     wxRE_READONLY | wxRE_MULTILINE);
        control->WriteText(wxString::FromUTF8(text.c_str()));
        control->LayoutContent();
        benchmark::DoNotOptimize(control->GetLastPosition());
        control->Destroy();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(RtfLicenceInOnePiece)->Arg(60)->Arg(250)->Arg(680)->Arg(1000)->Unit(benchmark::kMillisecond);

// A licence as word processors write it: each paragraph opened by \pard
// with its spacing, some with a bold word. 100 KB are about 560 paragraphs.
std::string pardLicence(int paragraphs) {
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\viewkind4\\uc1"
                      "\\pard\\qc\\b\\fs24 Licence agreement\\b0\\par\n";
    for (int i = 1; i <= paragraphs; ++i)
        rtf += "\\pard\\sa200\\sl276\\slmult1\\fs20 " + std::to_string(i) +
               ". The licensee may use the \\b software\\b0  on any number of machines that the licensee "
               "owns or controls; this is paragraph " +
               std::to_string(i) + " of the licence.\\par\n";
    return rtf + "}";
}

// A licence of many short paragraphs, the shortest there are: 100 KB of
// \par alone are 25,000 paragraphs.
std::string shortParagraphLicence(int paragraphs) {
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}Licence agreement";
    for (int i = 1; i <= paragraphs; ++i)
        rtf += "\\par";
    return rtf + " The end.}";
}

// One page with one RichEditText element whose file is the licence.
class LicencePage : public InstallExchangeInfo {
public:
    LicencePage(const std::string& rtf, bool themed) : text(rtf), theme(themed) {
        element.kind = ElementRichEditText;
        element.x = 20;
        element.y = 50;
        element.width = 600;
        element.height = 330;
        element.setName("Licence");
        element.setText("licence.rtf");
    }
    OrvoUtils::ByteBuffer readPayloadFile(const char* alias, int64_t* size) override {
        OrvoUtils::ByteBuffer buffer;
        *size = 0;
        if (std::string(alias) != "licence.rtf" || !buffer.allocate(static_cast<int32_t>(text.size() + 1)))
            return buffer;
        std::memcpy(buffer.data, text.c_str(), text.size() + 1);
        *size = static_cast<int64_t>(text.size());
        return buffer;
    }
    int getDialogCount() override { return 1; }
    int getDialogWidth(int) override { return 760; }
    int getDialogHeight(int) override { return 520; }
    int getCurrentDialog() override { return 0; }
    int getElementCount(int, int subDialog) override { return subDialog < 0 ? 1 : 0; }
    ElementRecord* getElement(int, int index, int subDialog) override {
        return index == 0 && subDialog < 0 ? &element : nullptr;
    }
    int evaluateCondition(const char*) override { return 1; }
    int isColourThemeActive() override { return theme ? 1 : 0; }
    int getThemeColour(int) override { return theme ? 0xE8E8E8 : -1; }

private:
    std::string text;
    bool theme;
    ElementRecord element;
};

// The licence page as the window builds and shows it: the element built
// from the description, shown, and its text laid out. Argument: paragraphs;
// second argument: 1 with the colour theme (every \pard begins the theme's
// text colour again).
// Third argument: 1 for a licence of many short paragraphs.
void PageLicence(benchmark::State& state) {
    const int paragraphs = static_cast<int>(state.range(0));
    const std::string rtf = state.range(2) != 0 ? shortParagraphLicence(paragraphs) : pardLicence(paragraphs);
    LicencePage page(rtf, state.range(1) != 0);
    WxGUI ui(0);
    ui.setEngine(&page);
    MainFrame* window = ui.createMainFrame();
    window->Show();
    for (auto _ : state) {
        ui.buildElements(0, -1, window->dialogElements);
        ui.showElements(0, -1, true);
        wxRichTextCtrl* control = dynamic_cast<wxRichTextCtrl*>(window->findElementControl("Licence"));
        if (!control) {
            state.SkipWithError("no licence control");
            break;
        }
        if (control->GetBuffer().IsDirty())
            control->LayoutContent();
        benchmark::DoNotOptimize(control->GetLastPosition());
    }
    ui.buildElements(0, -1, window->dialogElements);
    window->Destroy();
    state.counters["KB"] = static_cast<double>(rtf.size()) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rtf.size()));
}
BENCHMARK(PageLicence)
    ->Args({60, 0, 0})
    ->Args({560, 0, 0})
    ->Args({560, 1, 0})
    ->Args({2000, 0, 0})
    ->Args({2500, 0, 1})
    ->Args({25000, 0, 1})
    ->Unit(benchmark::kMillisecond);

// A picture with some detail, so that the codecs have work to do.
uint8_t sample(int x, int y, int c) { return static_cast<uint8_t>((x * (c + 1) + y * (3 - c) + ((x ^ y) & 31)) & 0xFF); }

void writeToVector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

const std::vector<uint8_t>& largePng() {
    static std::vector<uint8_t> file;
    if (!file.empty())
        return file;
    const int side = 8000;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &file, writeToVector, nullptr);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(side) * 4);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < 4; ++c)
                row[static_cast<size_t>(x) * 4 + static_cast<size_t>(c)] = c == 3 ? 255 : sample(x, y, c);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

const std::vector<uint8_t>& largeJpeg() {
    static std::vector<uint8_t> file;
    if (!file.empty())
        return file;
    const int width = 4000, height = 3000;
    jpeg_compress_struct encoder;
    jpeg_error_mgr errors;
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&encoder, &memory, &size);
    encoder.image_width = width;
    encoder.image_height = height;
    encoder.input_components = 3;
    encoder.in_color_space = JCS_RGB;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, 85, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    while (encoder.next_scanline < static_cast<JDIMENSION>(height)) {
        const int y = static_cast<int>(encoder.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[static_cast<size_t>(x) * 3 + static_cast<size_t>(c)] = sample(x, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&encoder, rows, 1);
    }
    jpeg_finish_compress(&encoder);
    file.assign(memory, memory + size);
    jpeg_destroy_compress(&encoder);
    std::free(memory);
    return file;
}

void reportPeak(benchmark::State& state) {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// As a page fits a picture into a box (MainFrame::loadImage with the box,
// then fitImage): decoded straight to the box's size.
void fitted(benchmark::State& state, const std::vector<uint8_t>& file, bool png, int boxWidth, int boxHeight) {
    ImageFitter fitter;
    state.counters["file_MB"] = static_cast<double>(file.size()) / (1 << 20);
    for (auto _ : state) {
        FittingImageBuffer buffer(fitter, boxWidth, boxHeight);
        OrvoUtils::ErrorRef error = png ? ImageLoader::LoadPNGArray(file.data(), file.size(), buffer)
                                        : ImageLoader::LoadJPGArray(file.data(), file.size(), buffer);
        wxImage image = fitter.fitImage(buffer.toImage(), boxWidth, boxHeight);
        if (error || !image.IsOk() || image.GetWidth() > boxWidth)
            state.SkipWithError("the picture did not fit");
    }
    reportPeak(state);
}

// The same picture decoded whole and then shrunk.
void whole(benchmark::State& state, const std::vector<uint8_t>& file, bool png, int boxWidth, int boxHeight) {
    ImageFitter fitter;
    for (auto _ : state) {
        wxImageBuffer buffer;
        OrvoUtils::ErrorRef error = png ? ImageLoader::LoadPNGArray(file.data(), file.size(), buffer)
                                        : ImageLoader::LoadJPGArray(file.data(), file.size(), buffer);
        wxImage image = fitter.fitImage(buffer.toImage(), boxWidth, boxHeight);
        if (error || !image.IsOk())
            state.SkipWithError("the picture did not decode");
    }
    reportPeak(state);
}

// A 4000 x 3000 JPEG without a size of its own, fitted into the room a
// 760 x 520 page leaves it above its buttons.
void JpegWithoutSize(benchmark::State& state) { fitted(state, largeJpeg(), false, 740, 430); }
BENCHMARK(JpegWithoutSize)->Unit(benchmark::kMillisecond);

// An 8000 x 8000 PNG in a 300 x 300 box.
void PngInABox(benchmark::State& state) { fitted(state, largePng(), true, 300, 300); }
BENCHMARK(PngInABox)->Unit(benchmark::kMillisecond);

void JpegWithoutSizeDecodedWhole(benchmark::State& state) { whole(state, largeJpeg(), false, 740, 430); }
BENCHMARK(JpegWithoutSizeDecodedWhole)->Unit(benchmark::kMillisecond);

void PngInABoxDecodedWhole(benchmark::State& state) { whole(state, largePng(), true, 300, 300); }
BENCHMARK(PngInABoxDecodedWhole)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv))
        return 1;
    frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(640, 400));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    frame->Destroy();
    wxEntryCleanup();
    return 0;
}
