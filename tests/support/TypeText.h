#pragma once
// Typing for the window tests, and QString in their failure messages. QTest::keyClicks knows only Latin-1 keys; the
// program's texts are Cyrillic, so each character goes as a key event that
// carries the character as its text, as a keyboard layout delivers it.

#include <QString>
#include <QTest>
#include <QWidget>

#include <ostream>

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace booktest {

inline void TypeText(QWidget* widget, const QString& text)
{
    for (QChar ch : text) {
        const Qt::Key key = ch.unicode() < 0x80 && ch.isLetterOrNumber()
                                ? Qt::Key(ch.toUpper().unicode())
                                : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(ch), Qt::NoModifier);
    }
}

}  // namespace booktest
