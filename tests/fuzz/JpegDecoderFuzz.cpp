// JPEG decoding of any bytes: a picture of the size its header gives, or a
// null image; never a crash, a hang or a read outside the bytes.

#include "FuzzInput.h"

#include "platform/qt/JpegDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QImage image = kestovar::platform::DecodeJpeg(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!image.isNull() &&
        (image.format() != QImage::Format_RGB888 || image.width() <= 0 || image.height() <= 0))
        kestovar::fuzz::Fail("a picture that is neither whole RGB nor null");
    // Every pixel is read: an image smaller than it claims shows up here.
    unsigned sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width() * 3; ++x)
            sum += line[x];
    }
    return static_cast<int>(sum & 0);
}
