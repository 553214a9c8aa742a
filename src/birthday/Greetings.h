#pragma once
// The texts of the greeting window: day numbers, the accusative of a full
// name and the greeting sentence of one birthday entry. Plain C++ so that
// the window only has to lay the lines out.
//
// All texts are UTF-8.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Dates.h"

namespace kestovar {

// A full name "Surname Name Patronymic" in the accusative, as it follows
// "поздравляем": Петров Иван Сергеевич -> Петрова Ивана Сергеевича. Only
// lower-case Cyrillic endings change; anything else is kept as written,
// spaces included.
std::string FIOToAccusative(std::string_view fio);

// "dd<separator>mm", two digits each, the day first: 05.03.
std::string BirthdayDateText(int day, int month, std::string_view separator);

// The age reached on the greeted birthday: the year of the date that lies
// `days` days after `today`, minus the year of birth. A birthday on 2 January
// greeted on 30 December counts to the new year.
int GreetedAge(const Date& today, int days, int birthYear);

// "Днем рождения " (trailing space kept) for age 0, otherwise "<age>-летием".
std::string GreetingOccasion(int age);

// One greeting sentence. days >= 0 is the distance to the birthday (0 is
// today), dateText the birthday as BirthdayDateText gives it, age as
// GreetedAge gives it, accusativeName as FIOToAccusative gives it.
std::string GreetingSentence(int days, std::string_view dateText, int age,
                             std::string_view accusativeName);

// The whole sentence for one entry of the birthday list: its full name and
// birthday as read from the book, `days` from the list, today's date and the
// locale's date separator.
std::string GreetingForEntry(const Date& today, int days, std::string_view fio,
                             const Date& birthday, std::string_view dateSeparator);

// The birthday panel's text: "5   марта   1970 г.".
std::string BirthdayText(const Date& date);
extern const std::array<const char*, 12> MonthNames;  // genitive, UTF-8

}  // namespace kestovar
