#pragma once
// The text that the whole-entry copies put on the clipboard, built from what
// the details panel shows: one line per shown field, in the panel's order
// (the birthday after the address), each ended by CR LF. UTF-8 throughout.

#include <string>

namespace kestovar {

// The captions of the details panel's prefix labels. The panel shows them and
// the copy with prefixes puts them before the values, so both take them from
// here. The telephones share one caption, which only the first number gets.
inline constexpr const char* kCaptionFIO = "Ф.И.О:";
inline constexpr const char* kCaptionPhones = "Телефон(ы):";
inline constexpr const char* kCaptionAdress = "Адрес:";
inline constexpr const char* kCaptionBirthday = "День рождения:";
inline constexpr const char* kCaptionJob = "Должность:";
inline constexpr const char* kCaptionEmail = "E-mail:";
inline constexpr const char* kCaptionURL = "URL:";
inline constexpr const char* kCaptionPager = "Пейджер:";
inline constexpr const char* kCaptionNik = "Ник(и):";

// What the details panel shows: the ten value labels, the birthday panel's
// text, and whether that panel is silver (the entry has a birthday).
struct PanelTexts {
    std::string FIO;
    std::string Phone1;
    std::string Phone2;
    std::string Phone3;
    std::string Adress;
    std::string Job;
    std::string Email;
    std::string URL;
    std::string Pager;
    std::string Nik;
    std::string Birthday;
    bool BirthdaySilver = false;
};

// The whole entry: each non-empty value on a line of its own, with its
// caption directly before it when withPrefixes is set; the birthday only when
// the panel is silver. Empty when the panel shows nothing.
std::string EntryClipboardText(const PanelTexts& panel, bool withPrefixes);

}  // namespace kestovar
