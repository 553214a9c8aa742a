#pragma once
// The date as the windows show it in digits.

#include <QDate>
#include <QString>

namespace kestovar {

// "dd<sep>mm<sep>yyyy".
QString DateLabelText(const QDate& date, const QString& separator);

}  // namespace kestovar
