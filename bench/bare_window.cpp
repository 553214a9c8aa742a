// The floor of a start for bench_startup: a bare Qt Widgets window of the
// main window's size, shown and left idle, with the same exit hook. With
// "--text" it also shows one line of text: what any window that draws text
// pays on top (fontconfig's set-up, a font, its glyphs).

#include "app/ui/StartProbe.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(607, 384);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        auto* label = new QLabel(QStringLiteral("Кестовар"), &window);
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(11);
        label->setFont(font);
        label->move(8, 8);
    }
    window.show();
    kestovar::ExitWhenIdleIfAsked(window, [] { return true; });
    return app.exec();
}
