#pragma once
// JPEG pictures decoded with libjpeg: the banner of the greeting window and
// the picture of the About dialog. Baseline and progressive files, greyscale
// or colour. A file that is damaged, cut short or not a JPEG at all gives a
// null image; libjpeg's own messages are never printed.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace kestovar::platform {

// The picture in the bytes as RGB888; a null image when they hold no whole
// JPEG picture (empty, garbage, truncated, CMYK, or absurdly large).
QImage DecodeJpeg(const QByteArray& bytes);

// The same for a file, or for a compiled-in resource (":/pictures/...");
// a null image when it cannot be read.
QImage LoadJpeg(const QString& path);

}  // namespace kestovar::platform
