// The floor of a start for bench_startup: a bare Qt Widgets window of the
// main window's size, shown and left idle, with the same exit hook.

#include "widgets/StartProbe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(607, 384);
    window.show();
    kestovar::ExitWhenIdleIfAsked(window, [] { return true; });
    return app.exec();
}
