// Web page addresses: the query's order and encoding, the service's own attributes and when
// they are left out, and the named pages.
#include <gtest/gtest.h>

#include <QLocale>

#include "screens/web/GWGlintwellURL.h"

using namespace gw;

namespace {
// A default-constructed QLocale copies the current default, and the member is initialised before
// the constructor's body runs, so saved holds the locale from before the switch. The destructor
// puts it back even when a test returns early, which keeps German from leaking into later tests of
// the same process.
struct GermanLocale {
    QLocale saved;
    GermanLocale() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    ~GermanLocale() { QLocale::setDefault(saved); }
};
const QString kBase = QString("https://") + GWGlintwellURL::kAPIHost;
}  // namespace

TEST(GlintwellURL, AddressesForATableOfPathsAndAttributes) {
    // Must stand before the table: the addresses are built while cases is initialised, and
    // locale=de in the expected texts comes from this default.
    GermanLocale de;
    const struct {
        const char* name;
        QString url;
        // The whole address, so the order of the query counts too: keys given as b, a, C are
        // expected as C, a, b, capitals before small letters.
        QString expected;
    } cases[] = {
        {"feedback page", GWGlintwellURL::feedback(), kBase + "/views/feedback?locale=de&os=mac&version=2.0"},
        {"onboarding page", GWGlintwellURL::onboarding(), kBase + "/views/onboarding?locale=de&os=mac&version=2.0"},
        {"plain pages", GWGlintwellURL::getStarted(), kBase + "/get-started?locale=de&os=mac&version=2.0"},
        {"quit", GWGlintwellURL::quit(), kBase + "/quit?locale=de&os=mac&version=2.0"},
        {"no path, no attributes, service's left out", GWGlintwellURL::URLWithPath({}, {}, true), kBase},
        {"own os and version give way", GWGlintwellURL::URLWithPath("p", {{"os", "win"}, {"version", "9"}}),
         kBase + "/p?locale=de&os=mac&version=2.0"},
        {"own attributes kept when the service's are left out",
         GWGlintwellURL::URLWithPath("p", {{"os", "win"}}, true), kBase + "/p?os=win"},
        {"& and = encoded, / and ? kept", GWGlintwellURL::URLWithPath("p", {{"q", "a&b=c/d?e"}}, true),
         kBase + "/p?q=a%26b%3Dc/d?e"},
        {"spaces, reserved and non-ASCII", GWGlintwellURL::URLWithPath("p", {{"k y", "x+y:1 é#"}}, true),
         kBase + "/p?k%20y=x%2By%3A1%20%C3%A9%23"},
        {"keys ascending, a null value written alone",
         GWGlintwellURL::URLWithPath("p", {{"b", "2"}, {"a", QVariant()}, {"C", "3"}}, true),
         kBase + "/p?C=3&a&b=2"},
        {"view path joined by one slash", GWGlintwellURL::viewURLWithPath("/feedback", {}),
         kBase + "/views/feedback?locale=de&os=mac&version=2.0"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.url.toStdString(), c.expected.toStdString()) << c.name;
}

TEST(GlintwellURL, SerializerNeedsASchemeOrHostAndItsClassAddsNothing) {
    // Neither scheme nor host is set, so a path alone must give an empty string.
    GWURLSerializer none;
    none.path = "x";
    EXPECT_TRUE(none.URLString().isEmpty());
    GWURLSerializer plain("ftp", "example.org");
    plain.path = "a/b";
    plain.attributes = {{"k", "v"}};
    EXPECT_EQ(plain.URLString().toStdString(), "ftp://example.org/a/b?k=v");
}

TEST(GlintwellURL, LanguageCodeFollowsTheLocale) {
    GermanLocale de;
    EXPECT_EQ(GWMultiversionedHelpers::localeLanguageCode().toStdString(), "de");
    // No second guard is needed: de still holds the locale from before the test and restores that
    // one, not German. The territory is dropped, so French in Canada gives "fr".
    QLocale::setDefault(QLocale(QLocale::French, QLocale::Canada));
    EXPECT_EQ(GWMultiversionedHelpers::localeLanguageCode().toStdString(), "fr");
}
