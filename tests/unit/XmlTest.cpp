/*
 * Tests the XML reader that parses update feeds: which nodes a body becomes, how text, references,
 * attributes and encodings read, which bodies raise XmlException, and how deep and how large a
 * document may get. Each case pairs input bytes with an expected result. The helpers in the
 * anonymous namespace flatten a node's children into one comparable line and build UTF-16 bodies
 * byte by byte. The size test reads heap use through glibc's mallinfo2, so it builds only against
 * glibc.
 */
#include "Xml.h"

#include <gtest/gtest.h>
#include <malloc.h>

namespace {
// A missing child reads as "<nil>", so a wrong tree fails the comparison legibly instead of
// dereferencing null.
QString text(const XmlNode* node) { return node ? node->Value() : QStringLiteral("<nil>"); }
template <class T>
bool is(const XmlNode* node) { return dynamic_cast<const T*>(node) != nullptr; }

// The children of a node in one line: T[text] C[cdata] #[comment] ?[target|data] <element>.
QString render(const XmlNode* parent)
{
    QString out;
    for (int i = 0; i < parent->ChildCount(); ++i) {
        const XmlNode* node = parent->Child(i);
        // Only one level is shown: an element appears as its qualified name without its children,
        // so "<a> <b/> </a>" renders as "T[ ]<b>T[ ]".
        if (is<XmlTextNode>(node))
            out += "T[" + node->Value() + "]";
        else if (is<XmlCDATASection>(node))
            out += "C[" + node->Value() + "]";
        else if (is<XmlComment>(node))
            out += "#[" + node->Value() + "]";
        else if (is<XmlProcessingInstruction>(node))
            out += "?[" + node->Name() + "|" + node->Value() + "]";
        else
            out += "<" + node->Name() + ">";
    }
    return out;
}

// Writes each UTF-16 code unit as two bytes in the chosen order, so a character beyond the basic
// plane becomes its surrogate pair. For example, é (U+00E9) gives E9 00 little-endian and 00 E9
// big-endian, after an optional mark of FF FE or FE FF.
QByteArray utf16(const QString& text, bool bigEndian, bool bom)
{
    QByteArray bytes = bom ? QByteArray(bigEndian ? "\xFE\xFF" : "\xFF\xFE", 2) : QByteArray();
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
        bytes += bigEndian ? QByteArray{&high, 1} + QByteArray{&low, 1} : QByteArray{&low, 1} + QByteArray{&high, 1};
    }
    return bytes;
}
} // namespace

// Elements match by local name whatever their prefix, but attributes match only by the name as
// written, so "lang" does not find "xml:lang". Child returns null on both sides of its range.
TEST(Xml, ElementsAreFoundByLocalNameAndAttributesByTheirNameAsWritten)
{
    const XmlDocument doc(R"(<?xml version="1.0"?>
<!-- feed --><rss xmlns:sparkle="http://www.fenbury.example/ns" xmlns:x="http://www.fenbury.example/x"><x:releaseNotesLink xml:lang="de">n</x:releaseNotesLink><enclosure sparkle:version="1.2" version="plain"/></rss>)");
    // The XML declaration is not a child, so the two children are the comment and rss.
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
    // Seven children: the indentation, the CDATA section, "a & B" (&#66; is B), the comment, the
    // processing instruction, e, and "z".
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

// Line ends normalize in text, CDATA and comments alike: CRLF and a lone CR each become one LF,
// but &#13; stays a CR. Leading zeros in a character reference are accepted. A lone ">" and "]] >"
// are allowed in text; only "]]>" is rejected, as the exception test shows.
TEST(Xml, LineEndsReferencesAndSectionsReadAsWritten)
{
    const struct {
        QByteArray body;
        const char* children; // of the root element
    } cases[] = {
        {"<a>x\r\ny\rz</a>", "T[x\ny\nz]"},
        {"<a>&#13;&#x41;&#65;&#00000000065;&lt;&gt;&amp;&quot;&apos;</a>", "T[\rAAA<>&\"']"},
        {"<a>a>b]] >\xF0\x9F\x98\x80</a>", "T[a>b]] >\xF0\x9F\x98\x80]"},
        {"<a> <b/> </a>", "T[ ]<b>T[ ]"},
        {"<a>s<!--c-->t<?p?>u<![CDATA[c]]>v<b/>w<c></c>x</a>", "T[s]#[c]T[t]?[p|]T[u]C[c]T[v]<b>T[w]<c>T[x]"},
        {"<a>x<![CDATA[y]]>z</a>", "T[x]C[y]T[z]"},
        {"<a><![CDATA[x\r\n&foo;<b>]]><![CDATA[]]></a>", "C[x\n&foo;<b>]C[]"},
        {"<a><!--x\r\ny--><!----></a>", "#[x\ny]#[]"},
        {"<a><?p  x  y ?><?q?><?xml-stylesheet href=\"x\"?></a>", "?[p|x  y ]?[q|]?[xml-stylesheet|href=\"x\"]"},
        {"<p:a xmlns:p=\"u\" xmlns=\"v\"><p:b/><c></c ></p:a>", "<p:b><c>"},
    };
    // Each body is parsed on its own and printed when its rendering differs.
    for (const auto& c : cases) {
        const XmlDocument doc(c.body);
        EXPECT_EQ(render(doc.Child(0)), QString::fromUtf8(c.children)) << c.body.constData();
    }
}

// A literal CR LF, tab or LF in a value becomes one space each, so "x\r\ny" reads as "x y". The
// same characters written as references are kept as they are.
TEST(Xml, AttributeValuesHaveTheirWhitespaceNormalizedAndReferencesReplaced)
{
    const struct {
        QByteArray body;
        const char* value; // of the attribute b
    } cases[] = {
        {"<a b=\"x\r\ny\tz\nw\"/>", "x y z w"},
        {"<a b=\"x&#10;y&#9;z&#13;&#x20;\"/>", "x\ny\tz\r "},
        {"<a b = '\"]]>&amp;&lt;' c=\"1\" />", "\"]]>&<"},
        {"<a c=\"1\" b=\"\" d=\"2\"/>", ""},
    };
    for (const auto& c : cases) {
        const XmlDocument doc(c.body);
        EXPECT_EQ(doc.Child(0)->GetAttribute("b"), QString::fromUtf8(c.value)) << c.body.constData();
    }
}

// Blanks between top-level nodes make no nodes, while a processing instruction and a comment
// outside the root stay in document order.
TEST(Xml, TopLevelBlanksAreDroppedAndTopLevelCommentsKept)
{
    const XmlDocument doc("  \n<?p?>\n<a/>\n<!--c-->  ");
    EXPECT_EQ(render(&doc), "?[p|]<a>#[c]");
}

// A declared ISO-8859-1 reads the byte E9 as é, and windows-1252 reads 0x80 as the euro sign. Each
// case must decode to the same é attribute and € text.
TEST(Xml, TheDeclaredEncodingDecodesTheBody)
{
    const XmlDocument doc(QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>caf\xE9</t>"));
    EXPECT_EQ(text(doc.Child(0)->Child(0)), QString::fromUtf8("caf\xC3\xA9"));

    // Declares UTF-16 and is then encoded three ways. Little-endian without a mark must read the
    // same as the two marked forms.
    const QString feed = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a b=\"\xC3\xA9\">\xE2\x82\xAC</a>");
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><a b=\"\xE9\">\x80</a>"},
        {"UTF-8 with its byte order mark", "\xEF\xBB\xBF<a b=\"\xC3\xA9\">\xE2\x82\xAC</a>"},
        {"UTF-16, little-endian", utf16(feed, false, false)},
        {"UTF-16, little-endian with its mark", utf16(feed, false, true)},
        {"UTF-16, big-endian with its mark", utf16(feed, true, true)},
    };
    for (const auto& c : cases) {
        const XmlDocument doc(c.body);
        EXPECT_EQ(doc.Child(0)->GetAttribute("b"), QString::fromUtf8("\xC3\xA9")) << c.name;
        EXPECT_EQ(text(doc.Child(0)->Child(0)), QString::fromUtf8("\xE2\x82\xAC")) << c.name;
    }
}

// Together with the failing case at kMaxDepth + 1, this fixes the limit exactly: the innermost of
// kMaxDepth nested elements is reachable and empty.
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

// Any document type declaration is refused outright, so entity definitions such as the
// billion-laughs body are never expanded. The 200,000 unclosed elements must be rejected at the
// depth limit rather than by running out of stack.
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
        {"']]>' in text", "<a>]]></a>"},
        {"'<' in an attribute", "<a b=\"<\"/>"},
        {"'&' alone", "<a>a & b</a>"},
        {"'&' without ';'", "<a>&amp</a>"},
        {"entity reference in an attribute", "<a b=\"&nbsp;\"/>"},
        {"attribute given twice", "<a b=\"1\" b=\"2\"/>"},
        {"attribute given twice under two prefixes", "<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\"/>"},
        {"attribute without a value", "<a b/>"},
        {"attribute without quotes", "<a b=c/>"},
        {"attributes without a blank between", "<a b=\"1\"c=\"2\"/>"},
        {"text before the root", "x<a/>"},
        {"text after the root", "<a/>x"},
        {"CDATA section outside the root", "<![CDATA[x]]><a/>"},
        {"end tag alone", "</a>"},
        {"blank in an end tag's name", "<a></ a>"},
        {"mismatched prefix in an end tag", "<p:a xmlns:p=\"u\"></q:a>"},
        {"only a declaration", "<?xml version=\"1.0\"?>"},
        {"only a comment", "<!--x-->"},
        {"declaration after the root", "<a/><?xml version=\"1.0\"?>"},
        {"declaration after a blank", " <?xml version=\"1.0\"?><a/>"},
        {"declaration inside an element", "<a><?XML x?></a>"},
        {"declaration without a version", "<?xml encoding=\"UTF-8\"?><a/>"},
        {"unsupported version", "<?xml version=\"1.1\"?><a/>"},
        {"standalone neither yes nor no", "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"foo\"?><a>x</a>"},
        {"UTF-8 declared as UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>"},
        {"invalid UTF-8 in text", "<a>\xFF\xFE x</a>"},
        {"truncated UTF-8 in an attribute", "<a b=\"\xC3\"/>"},
        {"overlong UTF-8", "<a>\xC0\xAF</a>"},
        {"surrogate in UTF-8", "<a>\xED\xA0\x80</a>"},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>"},
        {"control character", "<a>\x01</a>"},
        {"NUL character", QByteArray("<a>\0</a>", 8)},
        {"reference to character 0", "<a>&#0;</a>"},
        {"reference to a control character", "<a>&#1;</a>"},
        {"reference to a surrogate", "<a>&#xD800;</a>"},
        {"reference beyond Unicode", "<a>&#x110000;</a>"},
        {"reference to U+FFFE", "<a>&#xFFFE;</a>"},
        {"reference without digits", "<a>&#x;</a>"},
        {"reference with an upper-case X", "<a>&#X41;</a>"},
        {"name starting with a digit", "<1a/>"},
        {"name with two colons", "<a:b:c xmlns:a=\"u\"/>"},
        {"empty namespace for a prefix", "<a xmlns:p=\"\"/>"},
        {"declaring the xmlns prefix", "<a xmlns:xmlns=\"u\"/>"},
        {"undeclared attribute prefix", "<a p:x=\"1\"/>"},
        {"prefix used outside its declaration", "<a><b xmlns:p=\"u\"/><p:c/></a>"},
        {"'--' in a comment", "<a><!-- a -- b --></a>"},
        {"comment ending in '--->'", "<a><!-- x ---></a>"},
        {"processing instruction without a target", "<a><? x?></a>"},
        {"processing instruction without a blank after its target", "<a><?p?x?></a>"},
        {"document type declaration inside an element", "<a><!DOCTYPE a></a>"},
    };
    // Each body is its own expectation, so one accepted body does not hide failures in the cases
    // after it.
    for (const auto& c : cases)
        EXPECT_THROW(XmlDocument{c.body}, XmlException) << c.name;
}

// 262,144 copies of "<x/>" make a body of about 1 MiB. The bound of ten times that, about 10 MiB,
// allows roughly 40 bytes of heap per element node on average.
TEST(Xml, ADocumentHoldsASmallMultipleOfItsBody)
{
    // The smallest element there is, over and over: the most nodes a body of this size can hold.
    const QByteArray body = "<rss>" + QByteArray("<x/>").repeated(256 * 1024) + "</rss>";
    // uordblks counts allocated bytes in the main heap and hblkhd counts bytes in separately
    // mapped blocks, where glibc places large allocations, so both are summed.
    const auto inUse = [] {
        const struct mallinfo2 heap = mallinfo2();
        return heap.uordblks + heap.hblkhd;
    };
    // Taken after the body is built, so only the document's own allocations fall into the
    // difference.
    const size_t before = inUse();
    const XmlDocument doc(body);
    // Confirms every element became a node before the memory bound is checked.
    ASSERT_EQ(doc.Child(0)->ChildCount(), 256 * 1024);
    EXPECT_LE(inUse() - before, 10 * size_t(body.size()));
}
