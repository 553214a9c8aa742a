/*
 * Builds a generated Book.dat in memory. GeneratedBookBytes writes a 28-byte header, then one
 * fixed-width record per entry, drawing every value from one seeded generator. Names are assembled
 * from the lists below in UTF-8 and turned into cp1251 by Cp, which throws when a text has no
 * cp1251 form. PutWord stores the birthday's 16-bit numbers.
 */
#pragma once
// Book.dat of a generated book, byte by byte: entries of the widths of a new
// book with Russian names (some typed in capitals), a telephone number, an
// address and a birthday, the same bytes for the same count.

#include "base/Cp1251.h"

#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>

namespace kestovar::bench {

inline constexpr std::size_t kRecLen = 745;  // the widths of a new book
// The birthday words sit at 738, 740 and 742, and a one-byte flag at 744, which is the record's
// last byte.
inline constexpr std::size_t kBirthday = 738;

inline constexpr const char* kSurnames[] = {
    "Иванов",      "Смирнов",   "Кузнецов",   "Попов",    "Васильев", "Петров",   "Соколов",
    "Михайлов",    "Новиков",   "Фёдоров",    "Морозов",  "Волков",   "Алексеев", "Лебедев",
    "Семёнов",     "Егоров",    "Павлов",     "Козлов",   "Степанов", "Николаев", "Орлов",
    "Андреев",     "Макаров",   "Никитин",    "Захаров",  "Зайцев",   "Соловьёв", "Борисов",
    "Яковлев",     "Григорьев", "Романов",    "Воробьёв", "Сергеев",  "Кузьмин",  "Фролов",
    "Александров", "Дмитриев",  "Королёв",    "Гусев",    "Киселёв",  "Ильин",    "Максимов",
    "Поляков",     "Сорокин",   "Виноградов", "Ковалёв",  "Белов",    "Медведев", "Антонов",
    "Тарасов",     "Жуков",     "Баранов",    "Филиппов", "Комаров",  "Давыдов",  "Беляев",
    "Герасимов",   "Богданов",  "Осипов",     "Сидоров",  "Матвеев",  "Титов",    "Марков",
    "Миронов",
};
inline constexpr const char* kFirstNames[] = {
    "Александр", "Алексей", "Андрей",   "Борис", "Василий",    "Виктор", "Владимир", "Геннадий",
    "Дмитрий",   "Евгений", "Иван",     "Игорь", "Константин", "Михаил", "Николай",  "Олег",
    "Павел",     "Пётр",    "Сергей",   "Юрий",  "Анна",       "Елена",  "Ольга",    "Наталья",
    "Татьяна",   "Ирина",   "Светлана", "Мария", "Людмила",    "Галина", "Юлия",     "Ксения",
};
inline constexpr const char* kPatronymics[] = {
    "Александрович",
    "Алексеевич",
    "Андреевич",
    "Борисович",
    "Викторович",
    "Владимирович",
    "Дмитриевич",
    "Иванович",
    "Игоревич",
    "Михайлович",
    "Николаевич",
    "Петрович",
    "Сергеевич",
    "Юрьевич",
    "Олегович",
    "Павлович",
};

inline std::string Cp(const char* utf8)
{
    auto bytes = Utf8ToCp1251(utf8);
    if (!bytes)
        throw std::logic_error("not cp1251");
    return *bytes;
}

inline void PutWord(std::string& s, std::size_t at, unsigned v)
{
    // Low byte first: 1990, which is 0x07C6, is stored as C6 then 07.
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// The header and count records; no Book.idx goes with it.
inline std::string GeneratedBookBytes(std::size_t count)
{
    // Every value comes from rng in a fixed order, so changing or adding a draw changes all later
    // records.
    std::mt19937 rng(static_cast<unsigned>(count));
    auto pick = [&](const auto& list) {
        // A uniform index from 0 to the list's size minus one, drawn from the shared rng.
        return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(rng)];
    };
    std::string bytes("BaseFileKestovar \x63\x0F\x63\x63\x63\x63\x63\x63\0", 26);
    // The count follows the 26 header bytes as two bytes, low then high.
    bytes += static_cast<char>(count & 0xFF);
    bytes += static_cast<char>(count >> 8);
    // The 28 header bytes plus the records: 10000 entries make 7,450,028 bytes.
    bytes.reserve(28 + count * kRecLen);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = Cp(pick(kSurnames));
        const bool female = rng() % 2 == 0;
        if (female)
            name += '\xE0';  // -а
        name += ' ';
        name += Cp(pick(kFirstNames));
        name += ' ';
        name += Cp(pick(kPatronymics));
        if (rng() % 16 == 0)
            name = UpperCase1251(name);  // some entries typed in capitals

        // Fields are laid at fixed offsets over a zero-filled record, so any byte no field writes
        // stays zero.
        std::string rec(kRecLen, '\0');
        rec.replace(0, name.size(), name);
        // 1000000 plus a value from 0 to 8999999 always has seven digits, so the phone text is 13
        // bytes long.
        const std::string phone = "8-916-" + std::to_string(1000000 + rng() % 9000000);
        rec.replace(99, phone.size(), phone);
        const std::string adress = Cp("г. Москва, ул. Ленина, д. ") + std::to_string(rng() % 200);
        rec.replace(144, adress.size(), adress);
        // Years run from 1940 to 2009, months from 1 to 12 and days from 1 to 28, so every drawn
        // date exists.
        PutWord(rec, kBirthday, 1940 + rng() % 70);
        PutWord(rec, kBirthday + 2, 1 + rng() % 12);
        PutWord(rec, kBirthday + 4, 1 + rng() % 28);
        rec[kBirthday + 6] = static_cast<char>(rng() % 2);
        bytes += rec;
    }
    return bytes;
}

}  // namespace kestovar::bench
