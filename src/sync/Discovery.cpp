/*
 * Reads what account set-up needs out of parsed PROPFIND answers: the first href of a property,
 * the responses that are address books, and the one book the user names. Responses are searched in
 * the server's order. In the lists that errors carry, a book without a name is shown by the last
 * segment of its path.
 */
#include "sync/Discovery.h"

namespace kestovar::sync {

namespace {

// The last segment of a path, without the slashes around it: "/dav/ivan/book/" -> "book".
std::string_view LastSegment(std::string_view href)
{
    // Trailing slashes go first, so "/dav/ivan/book/" yields "book" and not an empty segment; a
    // path of slashes only yields "".
    while (!href.empty() && href.back() == '/')
        href.remove_suffix(1);
    const std::size_t slash = href.rfind('/');
    return slash == std::string_view::npos ? href : href.substr(slash + 1);
}

std::string Listed(const std::vector<AddressBook>& books)
{
    std::string out;
    // Each book gets its own line, starting with a newline and an indent, ready to append to an
    // error message.
    for (const AddressBook& b : books)
        out += "\n  " + (b.name.empty() ? std::string(LastSegment(b.href)) : b.name) + " (" +
               b.href + ")";
    return out;
}

}  // namespace

std::optional<std::string> FirstHref(const Multistatus& answer, std::string_view ns,
                                     std::string_view name)
{
    for (const DavResponse& r : answer.responses)
        if (const DavProperty* p = r.find(ns, name); p && !p->hrefs.empty() && !p->hrefs[0].empty())
            return p->hrefs[0];
    return std::nullopt;
}

std::vector<AddressBook> AddressBooksIn(const Multistatus& answer)
{
    std::vector<AddressBook> books;
    for (const DavResponse& r : answer.responses) {
        const DavProperty* type = r.find(kDavNamespace, "resourcetype");
        if (!type || !type->hasChild(kCardDavNamespace, "addressbook"))
            continue;
        const DavProperty* name = r.find(kDavNamespace, "displayname");
        books.push_back({r.href, name ? name->text : std::string()});
    }
    return books;
}

AddressBook ChooseAddressBook(const std::vector<AddressBook>& books, std::string_view wanted)
{
    if (books.empty())
        throw KestovarError(
            "На сервере нет ни одной адресной книги CardDAV для этого пользователя.");
    if (wanted.empty()) {
        if (books.size() == 1)
            return books[0];
        throw KestovarError("На сервере несколько адресных книг; выберите одну с --book:" +
                            Listed(books));
    }
    for (const AddressBook& b : books)
        if (b.name == wanted || LastSegment(b.href) == wanted)
            return b;
    throw KestovarError("На сервере нет адресной книги «" + std::string(wanted) +
                        "». Есть:" + Listed(books));
}

}  // namespace kestovar::sync
