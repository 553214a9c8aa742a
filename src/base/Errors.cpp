/*
 * Builds the program's errors. FromErrno maps a system errno to an IoError with the run-time
 * library's classic code and an English message. The other IoError factories cover a read past the
 * end, a path that is not a regular file and an oversized file. The book errors carry fixed
 * Russian messages for the error box.
 */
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
}  // namespace

IoError IoError::FromErrno(int err)
{
    switch (err) {
    case ENOENT: return IoError("File not found", kCodeFileNotFound);
    // Missing permission, a refused operation and a read-only file system all count as access
    // denied, code 5.
    case EACCES:
    case EPERM:
    case EROFS: return IoError("File access denied", kCodeAccessDenied);
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
        return IoError("Disk full", kCodeDiskFull);
    // Any other errno keeps its own number, both as the code and in the message.
    default: return IoError("I/O error " + std::to_string(err), err);
    }
}

IoError IoError::ReadBeyondEnd()
{
    return IoError("Read beyond end of file", kCodeReadBeyondEnd);
}

IoError IoError::NotRegularFile(const std::string& path)
{
    return IoError(path + " is not a regular file");
}

IoError IoError::TooLong(const std::string& path)
{
    return IoError(path + " is larger than its format allows");
}

BookFullError::BookFullError()
    : KestovarError("Книга заполнена: в ней уже 65535 записей.")
{
}

BookChangedError::BookChangedError()
    : KestovarError("Книга изменена другой программой: список обновлён, повторите действие.")
{
}

// recNo counts from 0 and the message from 1, so record 0 is shown as number 1.
BookDamagedError::BookDamagedError(std::size_t recNo)
    : KestovarError("Запись № " + std::to_string(recNo + 1) +
                    " в Book.dat повреждена: книгу нельзя изменить, пока запись не исправлена.")
{
}

BookNotRepairedError::BookNotRepairedError(const std::string& why)
    : KestovarError(
          "Книга не изменена: после сбоя её файлы не удалось привести в порядок (" + why +
          "). Освободите место на диске или откройте запись в папку программы и повторите.")
{
}

}  // namespace kestovar
