// Addresses as the sync meets them: hrefs in a server's answers resolved
// against the address that answered, compared, and shown without a
// password.

#include "sync/Url.h"

#include <gtest/gtest.h>

using namespace kestovar::sync;

TEST(Url, HrefsResolveAgainstTheAddressThatAnswered)
{
    const std::string book = "https://dav.example.org:8443/dav/ivan/book/";
    const struct {
        const char* href;
        const char* url;
    } cases[] = {
        {"/dav/ivan/book/a.vcf", "https://dav.example.org:8443/dav/ivan/book/a.vcf"},
        {"a.vcf", "https://dav.example.org:8443/dav/ivan/book/a.vcf"},
        {"../other/", "https://dav.example.org:8443/dav/ivan/other/"},
        {"./x/../b.vcf", "https://dav.example.org:8443/dav/ivan/book/b.vcf"},
        {"/../../a", "https://dav.example.org:8443/a"},
        {"http://elsewhere.org/a/./b", "http://elsewhere.org/a/b"},
        {"//cdn.example.org/x", "https://cdn.example.org/x"},
        {"?q=1", "https://dav.example.org:8443/dav/ivan/book/?q=1"},
        {"", "https://dav.example.org:8443/dav/ivan/book/"},
        // Percent-encoding stays as the server wrote it.
        {"/dav/ivan/book/%D0%98%20x.vcf",
         "https://dav.example.org:8443/dav/ivan/book/%D0%98%20x.vcf"},
        {"c%2Fd.vcf", "https://dav.example.org:8443/dav/ivan/book/c%2Fd.vcf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveUrl(book, c.href), c.url) << c.href;
    // Against an address that is no collection, a relative href replaces
    // its last segment; the base's own query goes.
    EXPECT_EQ(ResolveUrl("http://h/dav/principal?x=1", "home/"), "http://h/dav/home/");
    // A password typed into the address does not travel on with its hrefs.
    EXPECT_EQ(ResolveUrl("https://ivan:secret@h/dav/", "/x/"), "https://h/x/");
}

TEST(Url, PartsOfAnAddressAndThePasswordInIt)
{
    EXPECT_EQ(WithoutUserInfo("https://ivan:s%40cret@dav.example.org/a@b"),
              "https://dav.example.org/a@b");
    EXPECT_EQ(WithoutUserInfo("https://dav.example.org/a@b"), "https://dav.example.org/a@b");
    EXPECT_EQ(HostOf("https://ivan:pw@dav.example.org:8443/x"), "dav.example.org:8443");
    EXPECT_EQ(HostOf("http://[::1]:80"), "[::1]:80");
    EXPECT_EQ(OriginOf("https://ivan:pw@dav.example.org:8443/x?y"), "https://dav.example.org:8443");
    EXPECT_EQ(PathOf("https://h:1/a/b.vcf?x#y"), "/a/b.vcf");
    EXPECT_EQ(PathOf("https://h"), "/");
    EXPECT_EQ(AsCollection("https://h/dav/book"), "https://h/dav/book/");
    EXPECT_EQ(AsCollection("https://h/dav/book/"), "https://h/dav/book/");
    EXPECT_EQ(AsCollection("https://h"), "https://h/");
    EXPECT_EQ(AsCollection("https://h/b?x=1"), "https://h/b/?x=1");
}

TEST(Url, TheSameResourceWrittenTwoWays)
{
    EXPECT_TRUE(
        SameResource("https://Dav.Example.org/dav/book/", "https://dav.example.org/dav/book"));
    EXPECT_TRUE(SameResource("http://h/dav/%D0%98.vcf", "http://h/dav/\xD0\x98.vcf"));
    EXPECT_TRUE(SameResource("http://h/a%40b.vcf", "http://h/a@b.vcf"));
    EXPECT_TRUE(SameResource("http://ivan:pw@h/a", "http://h/a"));
    EXPECT_FALSE(SameResource("http://h/a.vcf", "http://h/b.vcf"));
    EXPECT_FALSE(SameResource("http://h:8080/a", "http://h/a"));
    EXPECT_FALSE(SameResource("http://h/a?x=1", "http://h/a?x=2"));
}
