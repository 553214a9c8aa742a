// The JPEG decoder: whole pictures, baseline and progressive, and every kind
// of broken input giving a null image without a word on the terminal.

#include "platform/qt/JpegDecoder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>
#include <unistd.h>

using kestovar::platform::DecodeJpeg;
using kestovar::platform::LoadJpeg;

namespace {

// Encodes the picture with libjpeg itself, so the tests need no other writer.
QByteArray Encode(const QImage& picture, bool progressive, bool greyscale = false)
{
    // Converting to RGB888 first gives scanlines of three bytes per pixel, which matches
    // input_components = 3 and JCS_RGB below, so each row can be handed to libjpeg as it is.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer itself and writes its address and length into out and
    // size; the bytes are copied out and the buffer is released with free further down.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space is set before it, and quality,
    // colour space and progression are set after it so the defaults do not overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // The input stays three-component RGB; libjpeg converts it to a single luminance component
    // while compressing.
    if (greyscale)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    // The progression script is built for the current component count, so it comes after the
    // greyscale switch.
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines takes a non-const row pointer but only reads the row, so the
        // image's read-only scanline is cast for it.
        JSAMPROW row = const_cast<uchar*>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied before the malloc'd buffer is released, because the QByteArray must
    // outlive it.
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// 32 x 16: red on the left half, blue on the right; the halves meet at a
// block boundary, so the colours stay clean away from it.
QImage TwoColours()
{
    QImage image(32, 16, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, x < 16 ? QColor(220, 20, 20) : QColor(20, 20, 220));
    }
    return image;
}

// Each channel may differ by at most tolerance; for example, a decoded (214, 25, 18) against (220,
// 20, 20) differs by 6, 5 and 2 and counts as near.
bool Near(const QColor& a, const QColor& b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// What the code run writes to stderr.
template <class F> std::string Stderr(F&& f)
{
    // Flushing before redirecting keeps text buffered earlier out of the capture.
    std::fflush(stderr);
    char path[] = "/tmp/kvjpeg.XXXXXX";
    // mkstemp fills in the XXXXXX of path in place and opens the file, so path afterwards names
    // the file to unlink.
    const int fd = ::mkstemp(path);
    // The real stderr descriptor is kept so it can be put back once f has run.
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    f();
    // Text that f left in stdio's buffer must reach the file before descriptor 2 is restored, or
    // it would be printed on the terminal instead.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    char buf[256];
    ::lseek(fd, 0, SEEK_SET);
    // The file offset sits at the end after f's writes, so the read starts from the rewound
    // position.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, std::size_t(n));
    ::close(fd);
    ::unlink(path);
    return text;
}

QByteArray Banner()
{
    QFile f(QStringLiteral(":/pictures/banner.jpg"));
    // EXPECT rather than ASSERT, since ASSERT cannot return from a function with a value; on
    // failure readAll gives empty bytes and the caller's own checks fail.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

}  // namespace

TEST(JpegDecoder, DecodesBaselineAndProgressiveColourPictures)
{
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const QImage image = DecodeJpeg(Encode(TwoColours(), progressive));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(32, 16));
        EXPECT_EQ(image.format(), QImage::Format_RGB888);
        // (4, 8) and (27, 3) lie well inside each half, at least 11 pixels from the boundary at x
        // = 16, where compression blurs the colours.
        EXPECT_TRUE(Near(image.pixelColor(4, 8), QColor(220, 20, 20)))
            << image.pixelColor(4, 8).name().toStdString();
        EXPECT_TRUE(Near(image.pixelColor(27, 3), QColor(20, 20, 220)))
            << image.pixelColor(27, 3).name().toStdString();
    }
}

TEST(JpegDecoder, GreyscaleComesOutAsRgb)
{
    QImage grey(16, 16, QImage::Format_RGB888);
    grey.fill(QColor(100, 100, 100));
    const QImage image = DecodeJpeg(Encode(grey, false, true));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    const QColor c = image.pixelColor(8, 8);
    // A flat grey has no edges to blur, so the tolerance is tightened to 3.
    EXPECT_TRUE(Near(c, QColor(100, 100, 100), 3)) << c.name().toStdString();
    // Equal channels show the one luminance component was copied into all three RGB channels.
    EXPECT_EQ(c.red(), c.green());
    EXPECT_EQ(c.green(), c.blue());
}

TEST(JpegDecoder, TheBannerIsAProgressive622x74Picture)
{
    const QByteArray bytes = Banner();
    // Start of frame 2: progressive DCT.
    EXPECT_GE(bytes.indexOf(QByteArray("\xFF\xC2", 2)), 0);
    EXPECT_LT(bytes.indexOf(QByteArray("\xFF\xC0", 2)), 0);
    const QImage image = DecodeJpeg(bytes);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(622, 74));
    // Loading the resource by path must give the same pixels as decoding its bytes.
    EXPECT_EQ(LoadJpeg(QStringLiteral(":/pictures/banner.jpg")), image);
}

TEST(JpegDecoder, BrokenInputGivesANullImageSilently)
{
    const QByteArray banner = Banner();
    const QByteArray baseline = Encode(TwoColours(), false);
    QByteArray garbage(4096, '\0');
    // A fixed seed makes the garbage bytes the same on every run.
    std::srand(7);
    for (char& c : garbage)
        c = char(std::rand() & 0xFF);
    // A start of image, then nonsense.
    QByteArray badHeader = QByteArray("\xFF\xD8\xFF\xDB", 4) + QByteArray(64, 'x');

    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"garbage", garbage},
        {"text", QByteArray("not a picture at all")},
        {"bad header", badHeader},
        {"header only", banner.left(200)},
        {"progressive cut in half", banner.left(banner.size() / 2)},
        {"progressive without its end marker", banner.left(banner.size() - 2)},
        {"baseline cut short", baseline.left(baseline.size() - 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QImage image;
        // Descriptor 2 itself is redirected, so messages from libjpeg and anything else writing to
        // stderr are captured as well as stdio output.
        const std::string said = Stderr([&] { image = DecodeJpeg(c.bytes); });
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(said, "");
    }
}

TEST(JpegDecoder, LoadsFilesAndMissesMissingOnes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("picture.jpg"));
    const QByteArray bytes = Encode(TwoColours(), true);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // QImage equality compares size, format and pixels, so the file path gives exactly the
    // in-memory decode.
    EXPECT_EQ(LoadJpeg(path), DecodeJpeg(bytes));
    EXPECT_FALSE(LoadJpeg(path).isNull());
    EXPECT_TRUE(LoadJpeg(dir.filePath(QStringLiteral("missing.jpg"))).isNull());
}
