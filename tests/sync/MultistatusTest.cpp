// What the sync reads of a server's multistatus answers: the same answer
// under any namespace prefix, a sync-collection report with its removals and
// token, address data kept as sent, and answers that are refused.

#include "sync/Multistatus.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestovar::sync;

namespace {

// One answer of a PROPFIND or sync-collection report, written with the
// prefixes given for DAV: and the CardDAV namespace ("" for a default
// namespace).
std::string Answer(const std::string& d, const std::string& c)
{
    const auto el = [](const std::string& prefix, const std::string& name) {
        return prefix.empty() ? name : prefix + ":" + name;
    };
    const std::string ns = d.empty() ? " xmlns=\"DAV:\"" : " xmlns:" + d + "=\"DAV:\"";
    const std::string cns =
        " xmlns:" + (c.empty() ? std::string("card") : c) + "=\"urn:ietf:params:xml:ns:carddav\"";
    const std::string cardPrefix = c.empty() ? "card" : c;
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + el(d, "multistatus") + ns + cns +
           ">\n" + "  <" + el(d, "response") + ">\n" + "    <" + el(d, "href") + ">/book/a.vcf</" +
           el(d, "href") + ">\n" + "    <" + el(d, "propstat") + ">\n" + "      <" + el(d, "prop") +
           ">\n" + "        <" + el(d, "getetag") + ">\"e1\"</" + el(d, "getetag") + ">\n" +
           "        <" + el(d, "resourcetype") + "><" + el(d, "collection") + "/><" + cardPrefix +
           ":addressbook/></" + el(d, "resourcetype") + ">\n" + "        <" +
           el(d, "current-user-principal") + "><" + el(d, "href") + "> /principals/ivan/ </" +
           el(d, "href") + "></" + el(d, "current-user-principal") + ">\n" + "      </" +
           el(d, "prop") + ">\n" + "      <" + el(d, "status") + ">HTTP/1.1 200 OK</" +
           el(d, "status") + ">\n" + "    </" + el(d, "propstat") + ">\n" + "    <" +
           el(d, "propstat") + ">\n" + "      <" + el(d, "prop") + "><" + el(d, "displayname") +
           "/></" + el(d, "prop") + ">\n" + "      <" + el(d, "status") +
           ">HTTP/1.1 404 Not Found</" + el(d, "status") + ">\n" + "    </" + el(d, "propstat") +
           ">\n" + "  </" + el(d, "response") + ">\n" + "  <" + el(d, "response") + ">\n" +
           "    <" + el(d, "href") + ">/book/gone.vcf</" + el(d, "href") + ">\n" + "    <" +
           el(d, "status") + ">HTTP/1.1 404 Not Found</" + el(d, "status") + ">\n" + "  </" +
           el(d, "response") + ">\n" + "  <" + el(d, "sync-token") +
           ">http://radicale.org/ns/sync/7</" + el(d, "sync-token") + ">\n" + "</" +
           el(d, "multistatus") + ">\n";
}

}  // namespace

TEST(Multistatus, TheSameAnswerUnderAnyPrefix)
{
    for (const auto& [d, c] :
         {std::pair<std::string, std::string>{"D", "C"}, {"d", "card"}, {"", "C"}, {"x", "y"}}) {
        SCOPED_TRACE("DAV prefix '" + d + "'");
        const Multistatus m = ParseMultistatus(Answer(d, c));
        ASSERT_EQ(m.responses.size(), 2u);
        const DavResponse& a = m.responses[0];
        EXPECT_EQ(a.href, "/book/a.vcf");
        EXPECT_EQ(a.status, 0);
        const DavProperty* etag = a.find(kDavNamespace, "getetag");
        ASSERT_NE(etag, nullptr);
        EXPECT_EQ(etag->text, "\"e1\"");
        const DavProperty* type = a.find(kDavNamespace, "resourcetype");
        ASSERT_NE(type, nullptr);
        EXPECT_TRUE(type->hasChild(kDavNamespace, "collection"));
        EXPECT_TRUE(type->hasChild(kCardDavNamespace, "addressbook"));
        EXPECT_FALSE(type->hasChild(kDavNamespace, "addressbook"));
        const DavProperty* principal = a.find(kDavNamespace, "current-user-principal");
        ASSERT_NE(principal, nullptr);
        EXPECT_EQ(principal->hrefs, std::vector<std::string>{"/principals/ivan/"});
        // Asked for but not found: no value.
        EXPECT_EQ(a.find(kDavNamespace, "displayname"), nullptr);

        const DavResponse& gone = m.responses[1];
        EXPECT_EQ(gone.href, "/book/gone.vcf");
        EXPECT_EQ(gone.status, 404);
        EXPECT_TRUE(gone.properties.empty());
        EXPECT_EQ(m.syncToken, "http://radicale.org/ns/sync/7");
    }
}

TEST(Multistatus, AddressDataComesAsSent)
{
    const std::string card = "BEGIN:VCARD\nVERSION:3.0\nFN:Пётр Ёлкин & <сын>\nEND:VCARD\n";
    const std::string xml =
        "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><response>"
        "<href>/b/1.vcf</href><propstat><prop><C:address-data><![CDATA[BEGIN:VCARD\r\n"
        "VERSION:3.0\r\nFN:Пётр Ёлкин & <сын>\r\nEND:VCARD\r\n]]></C:address-data></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response>"
        "<response><href>/b/2.vcf</href><propstat><prop><C:address-data>BEGIN:VCARD&#13;\n"
        "VERSION:3.0&#13;\nFN:Пётр Ёлкин &amp; &lt;сын&gt;&#13;\nEND:VCARD&#13;\n"
        "</C:address-data></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
        "</multistatus>";
    const Multistatus m = ParseMultistatus(xml);
    ASSERT_EQ(m.responses.size(), 2u);
    // XML turns a raw CR LF into LF; an escaped CR stays.
    const DavProperty* first = m.responses[0].find(kCardDavNamespace, "address-data");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text, card);
    const DavProperty* second = m.responses[1].find(kCardDavNamespace, "address-data");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Пётр Ёлкин & <сын>\r\nEND:VCARD\r\n");
}

TEST(Multistatus, AnswersThatAreRefused)
{
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"no XML", "<html><body>Login"},
        {"an empty answer", ""},
        {"another root", "<html xmlns=\"DAV:\"><response/></html>"},
        {"multistatus outside DAV:",
         "<multistatus><response><href>/a</href></response></multistatus>"},
        {"a response without href",
         "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:status>HTTP/1.1 "
         "200 OK</D:status></D:response></D:multistatus>"},
        {"a document type with entities",
         "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><m:multistatus xmlns:m=\"DAV:\"><m:response>"
         "<m:href>&b;</m:href></m:response></m:multistatus>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(ParseMultistatus(c.xml), DavError);
    }
}

TEST(Multistatus, StatusLines)
{
    const struct {
        const char* line;
        int code;
    } cases[] = {
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.1 404 Not Found", 404},
        {"HTTP/1.1 507 Insufficient Storage", 507},
        {"HTTP/1.1 20", 0},
        {"HTTP/1.1 abc", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusCode(c.line), c.code) << c.line;
}
