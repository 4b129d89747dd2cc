#include "Xml.h"

#include <gtest/gtest.h>

namespace {
QString text(const XmlNode* node) { return node ? node->Value() : QStringLiteral("<nil>"); }
template <class T>
bool is(const XmlNode* node) { return dynamic_cast<const T*>(node) != nullptr; }
} // namespace

TEST(Xml, ElementsAreFoundByLocalNameAndAttributesByTheirNameAsWritten)
{
    const XmlDocument doc(R"(<?xml version="1.0"?>
<!-- feed --><rss xmlns:sparkle="http://www.fenbury.example/ns" xmlns:x="http://www.fenbury.example/x"><x:releaseNotesLink xml:lang="de">n</x:releaseNotesLink><enclosure sparkle:version="1.2" version="plain"/></rss>)");
    ASSERT_EQ(doc.ChildCount(), 2);
    EXPECT_TRUE(is<XmlComment>(doc.Child(0)));
    const XmlNode* rss = doc.Child(1);
    ASSERT_EQ(rss->ChildCount(), 2);
    EXPECT_EQ(rss->Child(0)->LocalName(), "releaseNotesLink");
    EXPECT_EQ(rss->Child(0)->Name(), "x:releaseNotesLink");
    EXPECT_EQ(rss->Child(0)->GetAttribute("xml:lang"), "de");
    EXPECT_EQ(rss->Child(0)->GetAttribute("lang"), "");
    EXPECT_EQ(rss->Child(1)->GetAttribute("sparkle:version"), "1.2");
    EXPECT_EQ(rss->Child(1)->GetAttribute("version"), "plain");
    EXPECT_EQ(rss->Child(1)->GetAttribute("MD5Win32"), "");
    EXPECT_EQ(rss->Child(1)->Parent(), rss);
    EXPECT_EQ(rss->Child(2), nullptr);
    EXPECT_EQ(rss->Child(-1), nullptr);
}

TEST(Xml, OnlyPlainCharacterDataIsATextNode)
{
    const XmlDocument doc("<t>\n  <![CDATA[c]]>a &amp; &#66;<!--d--><?pi data?><e/>z</t>");
    const XmlNode* t = doc.Child(0);
    ASSERT_EQ(t->ChildCount(), 7);
    // The indentation before the CDATA section is a text node of its own.
    EXPECT_TRUE(is<XmlTextNode>(t->Child(0)));
    EXPECT_EQ(text(t->Child(0)), "\n  ");
    EXPECT_FALSE(is<XmlTextNode>(t->Child(1)));
    EXPECT_EQ(text(t->Child(1)), "c");
    // Entity and character references join the run of text they stand in.
    EXPECT_TRUE(is<XmlTextNode>(t->Child(2)));
    EXPECT_EQ(text(t->Child(2)), "a & B");
    EXPECT_FALSE(is<XmlTextNode>(t->Child(3)));
    EXPECT_FALSE(is<XmlTextNode>(t->Child(4)));
    EXPECT_FALSE(is<XmlTextNode>(t->Child(5)));
    EXPECT_EQ(t->Child(5)->LocalName(), "e");
    EXPECT_EQ(text(t->Child(6)), "z");
}

TEST(Xml, TheDeclaredEncodingDecodesTheBody)
{
    const XmlDocument doc(QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>caf\xE9</t>"));
    EXPECT_EQ(text(doc.Child(0)->Child(0)), QString::fromUtf8("caf\xC3\xA9"));
}

TEST(Xml, NestingUpToTheLimitIsAccepted)
{
    const int depth = XmlDocument::kMaxDepth;
    const XmlDocument doc(QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth));
    const XmlNode* node = &doc;
    for (int i = 0; i < depth; ++i)
        node = node->Child(0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->ChildCount(), 0);
}

TEST(Xml, BodiesThatAreNotAcceptedRaiseXmlException)
{
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"empty body", ""},
        {"plain text", "Not Found"},
        {"unclosed element", "<rss><channel>"},
        {"mismatched end tag", "<a></b>"},
        {"two root elements", "<a/><b/>"},
        {"undeclared prefix", "<sparkle:enclosure/>"},
        {"undeclared entity", "<a>&nbsp;</a>"},
        {"any document type declaration", "<!DOCTYPE rss><rss/>"},
        {"entity expansion (billion laughs)",
         "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;\">"
         "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]><lolz>&lol3;</lolz>"},
        {"nesting one level too deep",
         QByteArray("<a>").repeated(XmlDocument::kMaxDepth + 1) + QByteArray("</a>").repeated(XmlDocument::kMaxDepth + 1)},
        {"nesting far too deep (must not exhaust the stack)", QByteArray("<a>").repeated(200000)},
    };
    for (const auto& c : cases)
        EXPECT_THROW(XmlDocument{c.body}, XmlException) << c.name;
}
