#include "widgets/DateText.h"

namespace kestovar {

QChar DateSeparatorOf(const QString& shortDateFormat)
{
    // A format that names the month in words ("d MMM yyyy") has a space
    // there, which would make "12 12 2026" out of a numeric date.
    for (QChar ch : shortDateFormat) {
        if (!ch.isLetter() && ch != QLatin1Char('\''))
            return ch.isSpace() ? QLatin1Char('.') : ch;
    }
    return QLatin1Char('.');
}

QString DateLabelText(const QDate& date, QChar separator)
{
    return QStringLiteral("%1%2%3%4%5")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

} // namespace kestovar
