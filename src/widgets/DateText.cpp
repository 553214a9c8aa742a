/*
 * Formats a date as day, month and year, zero-padded to two, two and four digits and joined by the
 * separator.
 */
#include "widgets/DateText.h"

namespace kestovar {

QString DateLabelText(const QDate& date, const QString& separator)
{
    return QStringLiteral("%1%2%3%4%5")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

}  // namespace kestovar
