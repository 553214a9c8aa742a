#pragma once
// The date as the windows show it in digits.

#include <QChar>
#include <QDate>
#include <QString>

namespace kestovar {

// The date separator of a short date format: its first character that is
// neither a letter nor a quote; "." when there is none.
QChar DateSeparatorOf(const QString& shortDateFormat);
// "dd<sep>mm<sep>yyyy".
QString DateLabelText(const QDate& date, QChar separator);

} // namespace kestovar
