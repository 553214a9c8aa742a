#include "base/Errors.h"

#include <cerrno>

namespace kestovar {

namespace {
// The run-time library's classic error codes, kept so that a message box or
// a log line shows the numbers users of the program know.
constexpr int kCodeFileNotFound = 2;
constexpr int kCodeAccessDenied = 5;
constexpr int kCodeReadBeyondEnd = 100;
constexpr int kCodeDiskFull = 101;
} // namespace

IoError IoError::FromErrno(int err)
{
    switch (err) {
    case ENOENT:
        return IoError("File not found", kCodeFileNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
        return IoError("File access denied", kCodeAccessDenied);
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
        return IoError("Disk full", kCodeDiskFull);
    default:
        return IoError("I/O error " + std::to_string(err), err);
    }
}

IoError IoError::ReadBeyondEnd()
{
    return IoError("Read beyond end of file", kCodeReadBeyondEnd);
}

BookFullError::BookFullError()
    : KestovarError("Книга заполнена: в ней уже 65535 записей.")
{
}

IndexMismatchError::IndexMismatchError()
    : KestovarError("Индекс книги не согласован с данными. "
                    "Перезапустите программу: индекс будет восстановлен.")
{
}

} // namespace kestovar
