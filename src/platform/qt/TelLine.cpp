#include "platform/qt/TelLine.h"

#include "platform/TelHandler.h"

namespace kestovar::line {

namespace {

class TelLine : public LineDevice {
public:
    void makeCall(DWORD call, const std::string& number) override
    {
        const bool ok = platform::OpenWithTelHandler("tel:" + number);
        emit callReplied(call, ok);
        if (ok)
            emit callState(call, LINECALLSTATE_CONNECTED, 0);
    }
    bool drop(DWORD call) override
    {
        // The handler holds the call from here on.
        emit dropReplied(call, true);
        emit callState(call, LINECALLSTATE_IDLE, 0);
        return true;
    }
    void release(DWORD) override {}
    // "tel:+7..." is how an international number is written.
    bool takesPlus() const override { return true; }
    bool handsCallsOver() const override { return true; }
};

}  // namespace

std::shared_ptr<LineDevice> FindTelHandlerDevice()
{
    if (platform::FindTelHandler().empty())
        return nullptr;
    return std::make_shared<TelLine>();
}

}  // namespace kestovar::line
