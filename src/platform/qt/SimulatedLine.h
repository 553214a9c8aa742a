#pragma once
// A line device that calls nobody: it records what it is asked and reports
// the call states its user gives it, for trying the dial sequence without a
// modem.

#include "platform/qt/LineDevice.h"

#include <string>
#include <vector>

namespace kestovar::line {

class SimulatedLine : public LineDevice {
    Q_OBJECT
public:
    struct Call {
        DWORD id = 0;
        std::string number;
        bool dropped = false;
        bool released = false;
    };

    // Every call asked for, in order.
    const std::vector<Call>& calls() const { return calls_; }

    // What the next requests meet: replies held until reply() gives them,
    // a call that fails to start, a hang-up refused at once, or one that
    // fails later.
    bool holdReplies = false;
    bool failCalls = false;
    bool refuseDrops = false;
    bool failDrops = false;
    // Whether it dials a number that begins with "+"; by default it takes
    // digits and commas alone.
    bool plus = false;

    // Gives the held reply to the latest call.
    void reply(bool ok);
    // Reports a state of the latest call.
    void report(DWORD state, DWORD mode = 0);
    // The latest call meets a busy line: busy, disconnected, idle.
    void busy();

    void makeCall(DWORD call, const std::string& number) override;
    bool drop(DWORD call) override;
    void release(DWORD call) override;
    bool takesPlus() const override { return plus; }

private:
    Call* find(DWORD call);

    std::vector<Call> calls_;
};

}  // namespace kestovar::line
