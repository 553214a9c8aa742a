#pragma once
// Keeps the notifications that the line layer delivers to a test's callback.

#include "platform/qt/Line.h"

#include <vector>

namespace kestovar::test {

struct Notice {
    line::DWORD device, message;
    line::DWORD_PTR p1, p2;
    bool operator==(const Notice&) const = default;
};

inline std::vector<Notice> notices;

inline void RecordNotice(line::DWORD hDevice, line::DWORD dwMessage, line::DWORD_PTR,
                         line::DWORD_PTR p1, line::DWORD_PTR p2, line::DWORD_PTR)
{
    notices.push_back({hDevice, dwMessage, p1, p2});
}

}  // namespace kestovar::test
