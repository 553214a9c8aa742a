#pragma once
// Answers every message box of a test with OK and keeps what was asked, from
// its creation to its end.

#include "widgets/Dialogs.h"

#include <vector>

namespace apptest {

class BoxRecorder {
public:
    BoxRecorder()
    {
        kestovar::Dialogs::setResponder([this](const kestovar::BoxRequest& r) {
            boxes.push_back(r);
            return kestovar::BoxButton::Ok;
        });
    }
    ~BoxRecorder() { kestovar::Dialogs::setResponder({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<kestovar::BoxRequest> boxes;
};

} // namespace apptest
