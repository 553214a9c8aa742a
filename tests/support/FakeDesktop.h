#pragma once
// A desktop for the window tests: it answers what the windows ask as the test
// tells it, and keeps what they asked. Made, it takes the place of the
// desktop before it; destroyed, it puts that one back. What it is not told,
// the desktop before it answers; but message boxes are answered OK (or as
// told) and never shown, and there are no line devices unless given.

#include "widgets/Desktop.h"

#include <QDialog>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace apptest {

class FakeDesktop : public kestovar::Desktop {
public:
    FakeDesktop()
        : before_(kestovar::Desktop::install(this))
    {
    }
    ~FakeDesktop() override { kestovar::Desktop::install(before_); }
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    // The answers.
    std::optional<QList<QRect>> screenRects;
    std::optional<bool> tray;
    // Runs a modal dialog in place of its own loop.
    std::function<int(QDialog&)> modal;
    // The colour dialog's answer to the colour it starts from.
    std::function<std::optional<QColor>(const QColor& initial)> color;
    std::function<kestovar::BoxButton(const kestovar::BoxRequest&)> answerBox;
    kestovar::line::Devices lines;

    // What was asked.
    std::vector<QUrl> opened;
    std::vector<kestovar::BoxRequest> boxes;

    QList<QRect> screens() const override
    {
        return screenRects ? *screenRects : before().screens();
    }
    bool trayAvailable() const override { return tray ? *tray : before().trayAvailable(); }
    void openUrl(const QUrl& url) override { opened.push_back(url); }
    std::optional<QColor> chooseColor(QWidget* parent, const QColor& initial) override
    {
        return color ? color(initial) : before().chooseColor(parent, initial);
    }
    int runModal(QDialog& dialog) override
    {
        return modal ? modal(dialog) : before().runModal(dialog);
    }
    kestovar::BoxButton showBox(QWidget*, const kestovar::BoxRequest& request) override
    {
        boxes.push_back(request);
        return answerBox ? answerBox(request) : kestovar::BoxButton::Ok;
    }
    kestovar::line::Devices lineDevices() override { return lines; }

private:
    kestovar::Desktop& before() const { return before_ ? *before_ : qt_; }

    kestovar::Desktop* before_;
    mutable kestovar::QtDesktop qt_;
};

}  // namespace apptest
