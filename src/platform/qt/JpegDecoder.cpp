#include "platform/qt/JpegDecoder.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jerror.h>
#include <jpeglib.h>

namespace kestovar::platform {

namespace {

// The largest picture we agree to allocate: a garbage header must not make
// us ask for gigabytes.
constexpr unsigned long kMaxPixels = 64UL * 1024 * 1024;

// libjpeg reports fatal errors through error_exit, which must not return; it
// would otherwise end the process. We jump back to DecodeInto instead.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf back;
    // libjpeg pads a short file with an end marker and only warns about it;
    // a picture whose lower part is grey filler is no picture to us.
    bool truncated;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->back, 1);
}

void EmitMessage(j_common_ptr cinfo, int msgLevel)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (msgLevel < 0) {
        ++err->pub.num_warnings;
        if (err->pub.msg_code == JWRN_JPEG_EOF)
            err->truncated = true;
    }
}

void OutputMessage(j_common_ptr)
{
}

// No C++ object with a destructor lives between the setjmp below and the
// libjpeg calls that may jump to it; the image is reached through a pointer.
bool DecodeInto(const QByteArray& bytes, QImage* image)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.truncated = false;

    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }

    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo,
                 reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK ||
        cinfo.image_width == 0 || cinfo.image_height == 0 ||
        static_cast<unsigned long>(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Greyscale and YCbCr both come out as RGB triplets.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);

    *image = QImage(static_cast<int>(cinfo.output_width),
                    static_cast<int>(cinfo.output_height),
                    QImage::Format_RGB888);
    if (image->isNull() || cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image->scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    const bool whole = !err.truncated;
    jpeg_destroy_decompress(&cinfo);
    return whole;
}

}  // namespace

QImage DecodeJpeg(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    QImage image;
    if (!DecodeInto(bytes, &image))
        return {};
    return image;
}

QImage LoadJpeg(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return DecodeJpeg(file.readAll());
}

}  // namespace kestovar::platform
