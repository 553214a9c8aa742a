#include "store/ClipboardText.h"

namespace kestovar {

std::string EntryClipboardText(const PanelTexts& panel, bool withPrefixes)
{
    std::string text;
    auto line = [&](bool shown, const char* caption, const std::string& value) {
        if (!shown || value.empty())
            return;
        if (withPrefixes && caption)
            text += caption;
        text += value;
        text += "\r\n";
    };
    line(true, kCaptionFIO, panel.FIO);
    line(true, kCaptionPhones, panel.Phone1);
    // The second and third numbers stand under the first, without a caption
    // of their own, also when the first is empty.
    line(true, nullptr, panel.Phone2);
    line(true, nullptr, panel.Phone3);
    line(true, kCaptionAdress, panel.Adress);
    line(panel.BirthdaySilver, kCaptionBirthday, panel.Birthday);
    line(true, kCaptionJob, panel.Job);
    line(true, kCaptionEmail, panel.Email);
    line(true, kCaptionURL, panel.URL);
    line(true, kCaptionPager, panel.Pager);
    line(true, kCaptionNik, panel.Nik);
    return text;
}

}  // namespace kestovar
