// The set-up's choices from a server's answers: the principal and home set,
// which resources are address books, and which book the user means.

#include "sync/Discovery.h"

#include <gtest/gtest.h>

using namespace kestovar::sync;

namespace {

// A PROPFIND answer of an address-book home (Depth: 1), as Radicale gives it.
const char kHome[] =
    "<multistatus xmlns=\"DAV:\" xmlns:CR=\"urn:ietf:params:xml:ns:carddav\">"
    "<response><href>/ivan/</href><propstat><prop><resourcetype><principal/><collection/>"
    "</resourcetype><current-user-principal><href>/ivan/</href></current-user-principal>"
    "<CR:addressbook-home-set><href>/ivan/</href></CR:addressbook-home-set></prop>"
    "<status>HTTP/1.1 200 OK</status></propstat></response>"
    "<response><href>/ivan/contacts/</href><propstat><prop><resourcetype><collection/>"
    "<CR:addressbook/></resourcetype><displayname>Контакты</displayname></prop>"
    "<status>HTTP/1.1 200 OK</status></propstat></response>"
    "<response><href>/ivan/calendar/</href><propstat><prop><resourcetype><collection/>"
    "<calendar xmlns=\"urn:ietf:params:xml:ns:caldav\"/></resourcetype></prop>"
    "<status>HTTP/1.1 200 OK</status></propstat></response>"
    "<response><href>/ivan/work/</href><propstat><prop><resourcetype><collection/>"
    "<CR:addressbook/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat>"
    "<propstat><prop><displayname/></prop><status>HTTP/1.1 404 Not Found</status></propstat>"
    "</response></multistatus>";

}  // namespace

TEST(Discovery, PrincipalHomeAndTheAddressBooksOfAHome)
{
    // The fixture holds four responses: the home, which is also the principal, a named book, a
    // calendar, and a book whose displayname propstat is 404.
    const Multistatus home = ParseMultistatus(kHome);
    EXPECT_EQ(FirstHref(home, kDavNamespace, "current-user-principal"), "/ivan/");
    EXPECT_EQ(FirstHref(home, kCardDavNamespace, "addressbook-home-set"), "/ivan/");
    // A property the answer lacks gives nullopt, not an empty string.
    EXPECT_EQ(FirstHref(home, kDavNamespace, "principal-URL"), std::nullopt);
    // The calendar and the home itself are no address books; a book without
    // a name has none.
    EXPECT_EQ(AddressBooksIn(home),
              (std::vector<AddressBook>{{"/ivan/contacts/", "Контакты"}, {"/ivan/work/", ""}}));
}

TEST(Discovery, TheBookTheUserMeans)
{
    const std::vector<AddressBook> two = {{"/ivan/contacts/", "Контакты"}, {"/ivan/work/", ""}};
    const std::vector<AddressBook> one = {{"/ivan/work/", ""}};
    // With a single book and no wanted name, that book is taken without asking.
    EXPECT_EQ(ChooseAddressBook(one, ""), one[0]);
    EXPECT_EQ(ChooseAddressBook(two, "Контакты"), two[0]);
    // The wanted name matches either the display name or the last segment of the href, so
    // "contacts" finds the book named Контакты.
    EXPECT_EQ(ChooseAddressBook(two, "contacts"), two[0]);
    // The book without a display name is found by its href segment "work".
    EXPECT_EQ(ChooseAddressBook(two, "work"), two[1]);

    // Each case pairs the books and the wanted name with the exact message that must come back.
    const struct {
        const char* what;
        std::vector<AddressBook> books;
        const char* wanted;
        const char* message;
    } refused[] = {
        {"none at all",
         {},
         "",
         "На сервере нет ни одной адресной книги CardDAV для этого пользователя."},
        {"several, none wanted",
         two,
         "",
         "На сервере несколько адресных книг; выберите одну с --book:\n"
         "  Контакты (/ivan/contacts/)\n  work (/ivan/work/)"},
        {"no such name",
         two,
         "Семья",
         "На сервере нет адресной книги «Семья». Есть:\n"
         "  Контакты (/ivan/contacts/)\n  work (/ivan/work/)"},
    };
    // SCOPED_TRACE labels any failure with the case's description, since the same lines run for
    // every case.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        try {
            ChooseAddressBook(c.books, c.wanted);
            ADD_FAILURE() << "not refused";
        } catch (const kestovar::KestovarError& e) {
            // In the refusal messages each book is listed as "name (href)", and a book with no
            // display name is listed under its href segment, as "work (/ivan/work/)" shows.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}
