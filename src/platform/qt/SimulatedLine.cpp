/*
 * Records each requested call and answers through the signals at once, unless the public flags say
 * otherwise. reply, report and busy act on the most recently requested call and do nothing before
 * the first one.
 */
#include "platform/qt/SimulatedLine.h"

namespace kestovar::line {

SimulatedLine::Call* SimulatedLine::find(DWORD call)
{
    for (Call& c : calls_) {
        if (c.id == call)
            return &c;
    }
    return nullptr;
}

void SimulatedLine::reply(bool ok)
{
    if (!calls_.empty())
        emit callReplied(calls_.back().id, ok);
}

void SimulatedLine::report(DWORD state, DWORD mode)
{
    if (!calls_.empty())
        emit callState(calls_.back().id, state, mode);
}

void SimulatedLine::busy()
{
    report(LINECALLSTATE_BUSY);
    report(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY);
    report(LINECALLSTATE_IDLE);
}

void SimulatedLine::makeCall(DWORD call, const std::string& number)
{
    // The call is recorded even when it is set to fail, and its reply waits for reply() while
    // holdReplies is set.
    calls_.push_back({call, number});
    if (!holdReplies)
        emit callReplied(call, !failCalls);
}

bool SimulatedLine::drop(DWORD call)
{
    Call* c = find(call);
    if (!c || refuseDrops)
        return false;
    c->dropped = true;
    emit dropReplied(call, !failDrops);
    // With failDrops only the failed reply goes out, and the call stays in progress.
    if (!failDrops) {
        // The far end sees a normal hang-up.
        emit callState(call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        emit callState(call, LINECALLSTATE_IDLE, 0);
    }
    return true;
}

void SimulatedLine::release(DWORD call)
{
    if (Call* c = find(call))
        c->released = true;
}

}  // namespace kestovar::line
