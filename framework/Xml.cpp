/*
 * Parses an XML body into a flat block of equal-sized node slots. Nodes keep offsets into the
 * body, not copies of its text. The constructor checks the size, works out the encoding, converts
 * the body to UTF-8 when needed and checks every character. It then runs XmlParser, which checks
 * well-formedness, namespaces and references in one pass and throws XmlException with a line and
 * column at the first fault. Slot 0 holds the document's address, so a node finds its document by
 * stepping back its own index. Names, attribute values and text are decoded from the body again on
 * each call.
 */
#include "Xml.h"

#include <QStringDecoder>
#include <QUtf8StringView>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

// Node i lives in slot i of one array, and XmlNode::Document steps back m_index slots to slot 0.
// That pointer arithmetic only works if every node type is exactly one slot wide.
static_assert(sizeof(XmlElement) == sizeof(XmlNodeSlot) && sizeof(XmlTextNode) == sizeof(XmlNodeSlot) &&
              sizeof(XmlCDATASection) == sizeof(XmlNodeSlot) && sizeof(XmlComment) == sizeof(XmlNodeSlot) &&
              sizeof(XmlProcessingInstruction) == sizeof(XmlNodeSlot),
              "every node fits one slot");
// The block is released as an array of slots, so no node's destructor ever runs.
static_assert(std::is_trivially_destructible_v<XmlElement> && std::is_trivially_destructible_v<XmlTextNode> &&
              std::is_trivially_destructible_v<XmlProcessingInstruction>,
              "nodes are freed with their block, never destroyed one by one");

namespace {

using std::uint32_t;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameStart(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Any byte from 0x80 up counts, so non-ASCII names pass without being decoded. The whole body
    // was already checked as valid UTF-8.
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool isXmlChar(uint32_t c)
{
    // Leaves out the surrogates D800 to DFFF and U+FFFE and U+FFFF. The 0x10FFFF limit also
    // rejects the highest 4-byte forms.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the valid UTF-8 character of XML at `p`, or 0.
int xmlCharLength(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    int length;
    uint32_t code, least;
    // Continuation bytes 0x80 to 0xBF and lead bytes from 0xF8 up match none of the three patterns
    // and give 0.
    if ((c & 0xE0) == 0xC0)
        length = 2, code = c & 0x1F, least = 0x80;
    else if ((c & 0xF0) == 0xE0)
        length = 3, code = c & 0x0F, least = 0x800;
    else if ((c & 0xF8) == 0xF0)
        length = 4, code = c & 0x07, least = 0x10000;
    else
        return 0;
    // A sequence cut off by the end of the body is rejected rather than read past the end.
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (p[i] & 0x3F);
    }
    // Overlong forms are rejected by `least`. For C3 A9 the code becomes 0x03 << 6 | 0x29 = 0xE9,
    // which is at least 0x80, so the length is 2. For C0 80 the code is 0, below 0x80, so the
    // result is 0.
    return code >= least && isXmlChar(code) ? length : 0;
}

// The offset of the first byte that is not a character of XML in UTF-8, or -1.
qsizetype firstBadCharacter(QByteArrayView text)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const auto* p = begin;
    constexpr quint64 ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (p < end) {
        // Eight plain ASCII characters at a time: no high bit and no byte below a blank.
        if (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            // Subtracting 0x20 from each byte borrows into a byte's high bit only when that byte
            // is below 0x20. Masking with ~word keeps only bytes that were below 0x80, and OR-ing
            // in word adds any byte with its own high bit set. A zero result means all eight bytes
            // lie in 0x20 to 0x7F, and every such byte is a character of XML.
            if (((word | ((word - 0x20 * ones) & ~word)) & highs) == 0) {
                p += 8;
                continue;
            }
        }
        // Tabs and line ends fail the fast test but are accepted here, one character at a time.
        // After each character the eight-byte test is tried again.
        const int length = xmlCharLength(p, end);
        if (length == 0)
            return p - begin;
        p += length;
    }
    return -1;
}

// Writes no check of its own: every code it is given comes from readReference, which accepted only
// characters of XML.
void appendUtf8(QByteArray& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Reads the reference at `p` (just after its '&'): its length up to and including the ';' and the character
// it stands for, or length 0 for a reference that is not accepted (unknown entity, malformed, not a character
// of XML), with `entity` telling whether it was an entity's name.
struct Reference {
    // Includes the ';' but not the '&', so callers advance by 1 + length.
    qsizetype length = 0;
    uint32_t code = 0;
    bool entity = false;
};
Reference readReference(const char* p, const char* end)
{
    Reference r;
    const char* q = p;
    if (q < end && *q == '#') {
        ++q;
        const bool hex = q < end && *q == 'x';
        if (hex)
            ++q;
        const char* digits = q;
        uint32_t code = 0;
        for (; q < end; ++q) {
            int digit;
            if (*q >= '0' && *q <= '9')
                digit = *q - '0';
            else if (hex && *q >= 'a' && *q <= 'f')
                digit = *q - 'a' + 10;
            else if (hex && *q >= 'A' && *q <= 'F')
                digit = *q - 'A' + 10;
            else
                break;
            // Clamping at 0x110000, which isXmlChar rejects, stops a long run of digits from
            // wrapping round to a valid code. "&#x1100000041;" stays at 0x110000 and is refused.
            code = std::min<uint32_t>(code * (hex ? 16 : 10) + uint32_t(digit), 0x110000);
        }
        // A reference needs at least one digit and a closing ';'. "&#;" and "&#65" are both
        // refused.
        if (q == digits || q == end || *q != ';' || !isXmlChar(code))
            return r;
        r.code = code;
    } else {
        r.entity = true;
        if (q == end || !isNameStart(*q))
            return r;
        while (q < end && isNameChar(*q))
            ++q;
        if (q == end || *q != ';')
            return r;
        static constexpr struct {
            std::string_view name;
            char character;
        } predefined[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        // The name runs from just after the '&' up to the ';'. For "&lt;" it is "lt", and the
        // length comes to 3.
        const std::string_view name(p, size_t(q - p));
        const auto found = std::find_if(std::begin(predefined), std::end(predefined), [&](const auto& e) { return e.name == name; });
        if (found == std::end(predefined))
            return r;
        r.code = uint32_t(found->character);
    }
    r.length = q + 1 - p;
    return r;
}

// Text as written in the body, made into what it stands for: line ends made "\n" (or, in an attribute value,
// every line end and tab a blank) and, where references count, each replaced by its character. References
// were checked when the body was read.
QString decode(QByteArrayView raw, bool references, bool attribute)
{
    const char* p = raw.data();
    const char* end = p + raw.size();
    // In an attribute, a '\r' counts as a line end to become a blank, as do '\n' and '\t'. Outside
    // attributes only '\r' needs changing.
    const auto special = [&](char c) { return c == '\r' || (references && c == '&') || (attribute && (c == '\n' || c == '\t')); };
    // Most text has none of these bytes and is converted straight from the body without a second
    // buffer.
    if (std::none_of(p, end, special))
        return QString::fromUtf8(raw);
    QByteArray out;
    out.reserve(raw.size());
    while (p < end) {
        const char c = *p;
        if (c == '\r') {
            out += attribute ? ' ' : '\n';
            // A "\r\n" pair becomes one character, not two.
            p += p + 1 < end && p[1] == '\n' ? 2 : 1;
        } else if (attribute && (c == '\n' || c == '\t')) {
            out += ' ';
            ++p;
        } else if (references && c == '&') {
            // Accepted references always have a nonzero length, so the loop always moves forward.
            const Reference r = readReference(p + 1, end);
            appendUtf8(out, r.code);
            p += 1 + r.length;
        } else {
            out += c;
            ++p;
        }
    }
    return QString::fromUtf8(out);
}

QByteArrayView localPart(QByteArrayView name)
{
    // "a:b" gives "b"; a name without a colon is returned whole.
    const qsizetype colon = name.indexOf(':');
    return colon < 0 ? name : name.sliced(colon + 1);
}

// A UTF-8 view shorter than the text can never match, so that case is refused before any decoding.
bool equal(QByteArrayView utf8, QStringView text)
{
    // Every character takes at least as many bytes in UTF-8 as code units in UTF-16.
    return utf8.size() >= text.size() && QAnyStringView::equal(QUtf8StringView(utf8.data(), utf8.size()), text);
}

// The encoding the body is written in, when it is not UTF-8: from its byte order mark, from the way its first
// characters are laid out, or from its declaration. Empty for UTF-8.
QByteArray encodingOf(const QByteArray& body)
{
    const auto starts = [&](const char* bytes, int length) { return body.startsWith(QByteArrayView(bytes, length)); };
    if (starts("\xEF\xBB\xBF", 3))
        return {};
    // Four-byte marks are tested before the two-byte ones, because FF FE 00 00 also begins with
    // the UTF-16LE mark FF FE.
    if (starts("\xFF\xFE\0\0", 4) || starts("<\0\0\0", 4))
        return "UTF-32LE";
    if (starts("\0\0\xFE\xFF", 4) || starts("\0\0\0<", 4))
        return "UTF-32BE";
    if (starts("\xFF\xFE", 2) || starts("<\0?\0", 4))
        return "UTF-16LE";
    if (starts("\xFE\xFF", 2) || starts("\0<\0?", 4))
        return "UTF-16BE";
    // The declaration is read only in a body that begins with it, in a single-byte form.
    if (!body.startsWith("<?xml"))
        return {};
    const qsizetype close = body.indexOf("?>");
    // Without a "?>" the declaration is taken as empty, so no encoding is found and UTF-8 is
    // assumed.
    const QByteArray declaration = body.left(close < 0 ? 0 : close);
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return {};
    // Eight is the length of "encoding".
    qsizetype p = at + 8;
    while (p < declaration.size() && isBlank(declaration[p]))
        ++p;
    if (p >= declaration.size() || declaration[p] != '=')
        return {};
    ++p;
    while (p < declaration.size() && isBlank(declaration[p]))
        ++p;
    if (p >= declaration.size() || (declaration[p] != '"' && declaration[p] != '\''))
        return {};
    const qsizetype end = declaration.indexOf(declaration[p], p + 1);
    if (end < 0)
        return {};
    const QByteArray name = declaration.mid(p + 1, end - p - 1);
    // A declared UTF-8 is reported as empty, the same as no declaration, so the body is used
    // without conversion.
    return name.compare("UTF-8", Qt::CaseInsensitive) == 0 ? QByteArray() : name;
}

} // namespace

// ------------------------------------------------------------------------------------------------ parser

// Reads the body once, front to back, without recursion: `m_open` holds the places of the open elements.
// Nodes are made in document order in the document's block, sized by counting where nodes can begin.
class XmlParser {
public:
    // `start` skips a UTF-8 byte order mark, so the declaration check and the node bound both
    // begin after it.
    XmlParser(XmlDocument& document, qsizetype start) : m_doc(document), m_p(document.m_body.constData() + start)
    {
        m_begin = document.m_body.constData();
        m_end = m_begin + document.m_body.size();
    }

    void run()
    {
        // Every node but a text starts with a '<' that does not begin an end tag, and every text right after
        // a '>' that ends markup, at a character that is not '<'.
        qsizetype bound = 1;
        // Here `bound` counts the '<' bytes that do not begin an end tag. Starting at 1 reserves
        // slot 0.
        for (const char* p = m_p; (p = static_cast<const char*>(std::memchr(p, '<', size_t(m_end - p)))); ++p)
            bound += p + 1 == m_end || p[1] != '/';
        // Each '>' followed by something other than '<' may begin a text. For "<a>x</a>" the first
        // loop adds 1 for "<a" and the second 1 for ">x", giving a bound of 3: slot 0, the element
        // and its text.
        for (const char* p = m_p; (p = static_cast<const char*>(std::memchr(p, '>', size_t(m_end - p)))); ++p)
            bound += p + 1 != m_end && p[1] != '<';
        m_capacity = uint32_t(bound);
        m_doc.m_nodes.reset(new XmlNodeSlot[m_capacity]);
        const XmlDocument* address = &m_doc;
        // Slot 0 holds the document's address instead of a node. Document() reads it back from any
        // node.
        std::memcpy(&m_doc.m_nodes[0], &address, sizeof address);

        // Only the very first bytes may be a declaration. Any later "<?xml" is caught by
        // processingInstruction.
        declaration();
        while (m_p < m_end) {
            if (*m_p != '<')
                text();
            else if (startsWith("<!--"))
                comment();
            else if (startsWith("<![CDATA["))
                cdata();
            else if (startsWith("<!DOCTYPE"))
                fail("Document type declarations are not accepted");
            else if (startsWith("<?"))
                processingInstruction();
            else if (startsWith("</"))
                endTag();
            else
                startTag();
        }
        // Ending with an element still open, or with no root element at all, is an error.
        if (!m_open.empty() || !m_rootSeen)
            fail("Premature end of document");
        // Runs only after every node is made, since it needs the final child counts.
        listChildren();
    }

private:
    [[noreturn]] void fail(const char* what, const char* at = nullptr) const
    {
        // Line and column are found by scanning from the start of the body. The column counts
        // bytes, not characters, from 1.
        const char* where = std::min(at ? at : m_p, m_end);
        int line = 1;
        const char* lineStart = m_begin;
        for (const char* p = m_begin; p < where; ++p)
            if (*p == '\n')
                ++line, lineStart = p + 1;
        throw XmlException(QStringLiteral("%1 (line %2, column %3)").arg(QLatin1StringView(what)).arg(line).arg(where - lineStart + 1));
    }

    // Checks the remaining length first, so a comparison never reads past the end.
    bool startsWith(std::string_view s) const { return size_t(m_end - m_p) >= s.size() && std::memcmp(m_p, s.data(), s.size()) == 0; }
    void expect(std::string_view s, const char* what)
    {
        if (!startsWith(s))
            fail(what);
        m_p += s.size();
    }
    bool skipBlanks()
    {
        const char* from = m_p;
        while (m_p < m_end && isBlank(*m_p))
            ++m_p;
        return m_p != from;
    }
    const char* find(std::string_view s, const char* from) const
    {
        const auto* found = std::search(from, m_end, s.begin(), s.end());
        return found == m_end ? nullptr : found;
    }
    std::string_view name()
    {
        const char* start = m_p;
        if (m_p == m_end || !isNameStart(*m_p))
            fail("A name was expected");
        while (m_p < m_end && isNameChar(*m_p))
            ++m_p;
        return {start, size_t(m_p - start)};
    }
    // A name with at most one colon, inside it.
    std::string_view qualifiedName()
    {
        const char* start = m_p;
        const std::string_view qualified = name();
        const size_t colon = qualified.find(':');
        // Refuses ":a", "a:" and "a:b:c"; "a:b" passes.
        if (colon != std::string_view::npos && (colon == 0 || colon + 1 == qualified.size() || qualified.find(':', colon + 1) != std::string_view::npos))
            fail("Malformed qualified name", start);
        return qualified;
    }
    static std::string_view prefixOf(std::string_view qualified)
    {
        const size_t colon = qualified.find(':');
        return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    }

    // Fits 32 bits because the constructor refused bodies of INT32_MAX bytes or more.
    uint32_t offset(const char* p) const { return uint32_t(p - m_begin); }

    template <class T>
    void add(const char* start, const char* end)
    {
        // The index must stay below the capacity counted in run().
        if (m_count + 1 >= m_capacity)
            fail("More nodes than the body can hold"); // cannot happen: a guard for the block's bound
        const uint32_t index = ++m_count;
        // The node is built in place in its slot. Its parent is the innermost open element, or 0
        // for the document.
        XmlNode* node = new (&m_doc.m_nodes[index]) T;
        node->m_index = index;
        node->m_parent = m_open.empty() ? 0 : m_open.back();
        node->m_start = offset(start);
        node->m_length = uint32_t(end - start);
        // The parent's child count is used in listChildren to size each node's share of the child
        // list.
        ++(node->m_parent == 0 ? static_cast<XmlNode&>(m_doc) : *m_doc.Node(node->m_parent)).m_childCount;
    }

    // Every '&' in [p, end) must begin an accepted reference.
    void checkReferences(const char* p, const char* end) const
    {
        while ((p = static_cast<const char*>(std::memchr(p, '&', size_t(end - p))))) {
            const Reference r = readReference(p + 1, end);
            // An unknown entity and a malformed or out-of-range character reference each get their
            // own message, at the '&'.
            if (r.length == 0)
                fail(r.entity ? "Entity references are not accepted" : "Invalid character reference", p);
            p += 1 + r.length;
        }
    }

    // The XML declaration, if the body begins with one.
    void declaration()
    {
        // "<?xml" must be followed by a blank. "<?xml?>" is not taken as a declaration and later
        // fails as a reserved processing instruction target.
        if (!startsWith("<?xml") || m_end - m_p < 6 || !isBlank(m_p[5]))
            return;
        m_p += 5;
        // Each pseudo-attribute must follow a blank. An optional one that is absent puts `m_p`
        // back, so the blank is still there for the next one or for "?>".
        const auto pseudoAttribute = [this](std::string_view wanted, bool required) -> std::string_view {
            const char* before = m_p;
            const bool blank = skipBlanks();
            if (!blank || !startsWith(wanted)) {
                if (required)
                    fail("The declaration must give the version first");
                m_p = before;
                return {};
            }
            m_p += wanted.size();
            skipBlanks();
            expect("=", "'=' expected");
            skipBlanks();
            if (m_p == m_end || (*m_p != '"' && *m_p != '\''))
                fail("Quoted value expected");
            const char* close = static_cast<const char*>(std::memchr(m_p + 1, *m_p, size_t(m_end - m_p - 1)));
            if (!close)
                fail("Unterminated value");
            const std::string_view value(m_p + 1, size_t(close - m_p - 1));
            m_p = close + 1;
            return value;
        };
        // Version is required, comes first and must be "1.0".
        if (pseudoAttribute("version", true) != "1.0")
            fail("Unsupported XML version");
        // The encoding value is not checked here; encodingOf read it before parsing.
        pseudoAttribute("encoding", false);
        const char* at = m_p;
        const std::string_view standalone = pseudoAttribute("standalone", false);
        // Checked only when the pseudo-attribute was present, which is shown by `m_p` having
        // moved.
        if (m_p != at && standalone != "yes" && standalone != "no")
            fail("Standalone accepts only yes or no");
        skipBlanks();
        expect("?>", "Malformed XML declaration");
    }

    void text()
    {
        const char* start = m_p;
        const auto* lt = static_cast<const char*>(std::memchr(m_p, '<', size_t(m_end - m_p)));
        m_p = lt ? lt : m_end;
        // Outside the root element only blanks are allowed, and they become no node.
        if (m_open.empty()) {
            // Blanks around the root element belong to no element.
            if (!std::all_of(start, m_p, isBlank))
                fail(m_rootSeen ? "Extra content at end of document" : "Start tag expected", start);
            return;
        }
        // Text ends at the next '<', so a ']]>' can only be inside this text.
        if (const char* cdataEnd = std::search(start, m_p, "]]>", "]]>" + 3); cdataEnd != m_p)
            fail("Sequence ']]>' not allowed in content", cdataEnd);
        checkReferences(start, m_p);
        add<XmlTextNode>(start, m_p);
    }

    void comment()
    {
        // The comment's span leaves out both "<!--" and "-->".
        const char* start = m_p + 4;
        const char* dashes = find("--", start);
        // The first "--" must be the end: a "--" inside a comment makes it malformed.
        if (!dashes || dashes + 2 == m_end || dashes[2] != '>')
            fail("Malformed comment");
        add<XmlComment>(start, dashes);
        m_p = dashes + 3;
    }

    void cdata()
    {
        if (m_open.empty())
            fail("CDATA section outside the root element");
        // Nine is the length of "<![CDATA[".
        const char* start = m_p + 9;
        const char* close = find("]]>", start);
        if (!close)
            fail("Unterminated CDATA section");
        add<XmlCDATASection>(start, close);
        m_p = close + 3;
    }

    void processingInstruction()
    {
        m_p += 2;
        const char* start = m_p;
        const std::string_view target = name();
        // The target "xml" is reserved in any letter case.
        if (target.size() == 3 && QByteArrayView(target.data(), 3).compare("xml", Qt::CaseInsensitive) == 0)
            fail("XML declaration not at start of document", start);
        // The target must be followed by "?>" or a blank; "<?a=b?>" is refused.
        if (!startsWith("?>") && !skipBlanks())
            fail("Malformed processing instruction");
        const char* close = find("?>", m_p);
        if (!close)
            fail("Unterminated processing instruction");
        // The span runs from the target to just before "?>". Name() and Value() split it later.
        add<XmlProcessingInstruction>(start, close);
        m_p = close + 2;
    }

    void startTag()
    {
        // A second root element is refused.
        if (m_open.empty() && m_rootSeen)
            fail("Extra content at end of document");
        if (int(m_open.size()) >= XmlDocument::kMaxDepth)
            fail("Elements are nested too deep");
        ++m_p;
        const char* nameStart = m_p;
        const std::string_view element = qualifiedName();
        // The element's span is its qualified name only. It is added before its attributes so its
        // index is fixed. GetAttribute later starts reading just after this name.
        add<XmlElement>(nameStart, m_p);
        const uint32_t index = m_count;
        m_attributes.clear();
        bool selfClosing = false;
        for (;;) {
            const bool blank = skipBlanks();
            if (startsWith("/>")) {
                m_p += 2;
                selfClosing = true;
                break;
            }
            if (startsWith(">")) {
                ++m_p;
                break;
            }
            // Each attribute must be preceded by a blank, so "<a b='1'c='2'>" fails here.
            if (!blank || m_p == m_end)
                fail("Expected '>' or '/'");
            const std::string_view attribute = qualifiedName();
            skipBlanks();
            expect("=", "Expected '='");
            skipBlanks();
            if (m_p == m_end || (*m_p != '"' && *m_p != '\''))
                fail("Expected a quoted value");
            const char* value = m_p + 1;
            const char* close = static_cast<const char*>(std::memchr(value, *m_p, size_t(m_end - value)));
            if (!close)
                fail("Unterminated attribute value");
            // A '<' inside an attribute value is refused even when the value is quoted.
            if (const void* lt = std::memchr(value, '<', size_t(close - value)))
                fail("Unexpected '<'", static_cast<const char*>(lt));
            checkReferences(value, close);
            m_attributes.push_back({attribute, {value, size_t(close - value)}});
            m_p = close + 1;
        }
        // The nesting level this element's declarations belong to, 1 for the root.
        const uint32_t depth = uint32_t(m_open.size() + 1);
        namespaces(element, depth);
        m_rootSeen = true;
        // A self-closing element is never pushed onto `m_open`, so its declarations go out of
        // scope at once.
        if (selfClosing)
            closeScope(depth);
        else
            m_open.push_back(index);
    }

    void endTag()
    {
        m_p += 2;
        if (m_open.empty())
            fail("Unexpected end tag");
        const XmlNode& open = *m_doc.Node(m_open.back());
        const char* start = m_p;
        const std::string_view closing = name();
        // The end tag must repeat the name exactly as written, prefix included, not by namespace.
        if (closing != std::string_view(m_begin + open.m_start, open.m_length))
            fail("Opening and ending tag mismatch", start);
        skipBlanks();
        expect(">", "Expected '>'");
        // Uses the depth the start tag had: the stack's size before the pop.
        closeScope(uint32_t(m_open.size()));
        m_open.pop_back();
    }

    // Namespaces: the prefixes in scope, each with the namespace it stands for. The innermost declaration of
    // a prefix is found through `m_inScope`; each declaration remembers the one it hides.
    struct Declaration {
        std::string_view prefix, uri;
        uint32_t depth;
        // An index into `m_declarations`.
        int hidden; // the declaration of the same prefix it hides, or -1
    };
    struct Attribute {
        std::string_view name, value;
    };

    std::string_view uriOf(std::string_view prefix, const char* at) const
    {
        // The "xml" prefix is always bound to its fixed namespace and needs no declaration.
        if (prefix == "xml")
            return "http://www.w3.org/XML/1998/namespace";
        const auto found = m_inScope.find(prefix);
        // The "xmlns" prefix may not name an element or ordinary attribute.
        if (prefix == "xmlns" || found == m_inScope.end())
            fail("Namespace prefix not declared", at);
        return m_declarations[size_t(found->second)].uri;
    }

    void namespaces(std::string_view element, uint32_t depth)
    {
        for (const Attribute& a : m_attributes) {
            // Only "xmlns:p" attributes declare here. A plain "xmlns" has no prefix and is
            // skipped.
            if (prefixOf(a.name) != "xmlns")
                continue;
            // Six is the length of "xmlns:".
            const std::string_view prefix = a.name.substr(6);
            // Declaring "xmlns" itself, or binding a prefix to an empty value, is illegal. This
            // also keeps every URI nonempty for the duplicate check below.
            if (prefix == "xmlns" || a.value.empty())
                fail("Illegal namespace declaration", a.name.data());
            const auto found = m_inScope.find(prefix);
            m_declarations.push_back({prefix, a.value, depth, found == m_inScope.end() ? -1 : found->second});
            // The new declaration becomes the innermost for this prefix. The one it hides is
            // restored in closeScope.
            m_inScope[prefix] = int(m_declarations.size() - 1);
        }
        // The result is unused: the call only checks that the element's prefix is declared.
        if (const std::string_view prefix = prefixOf(element); !prefix.empty())
            uriOf(prefix, element.data());
        // No attribute twice, neither by its name as written nor by its namespace and local name. A name as
        // written is entered with an empty namespace, which no declaration can give.
        m_names.clear();
        // With xmlns:a="u" and xmlns:b="u", the attributes a:x and b:x both give ("u", "x") and
        // are refused. The names as written, ("", "a:x") and ("", "b:x"), still differ.
        for (const Attribute& a : m_attributes) {
            m_names.push_back({{}, a.name});
            const std::string_view prefix = prefixOf(a.name);
            if (!prefix.empty() && prefix != "xmlns")
                m_names.push_back({uriOf(prefix, a.name.data()), a.name.substr(prefix.size() + 1)});
        }
        // Sorting brings equal pairs next to each other, where adjacent_find finds them.
        if (m_names.size() > 1) {
            std::sort(m_names.begin(), m_names.end());
            if (const auto twice = std::adjacent_find(m_names.begin(), m_names.end()); twice != m_names.end())
                fail("Attribute redefined", twice->second.data());
        }
    }

    void closeScope(uint32_t depth)
    {
        // Declarations are pushed in nesting order, so those of the closing depth are on top of
        // the stack.
        while (!m_declarations.empty() && m_declarations.back().depth == depth) {
            const Declaration& d = m_declarations.back();
            if (d.hidden < 0)
                m_inScope.erase(d.prefix);
            else
                m_inScope[d.prefix] = d.hidden;
            m_declarations.pop_back();
        }
    }

    // Lists every node's children's places side by side, in document order: a parent comes before its
    // children, so its share of the list is known before they are entered in it.
    void listChildren()
    {
        // One entry per node: every node but the document is the child of exactly one parent.
        m_doc.m_children.reset(new uint32_t[size_t(m_count) + 1]);
        // Places from the document's child count on go to the nodes, leaving the front of the list
        // to the document's own children.
        uint32_t next = m_doc.m_childCount;
        m_doc.m_childCount = 0;
        for (uint32_t i = 1; i <= m_count; ++i) {
            XmlNode& node = *m_doc.Node(i);
            // For a document holding root 1, which holds nodes 2 and 3: node 1 gets base 1, and
            // nodes 2 and 3 get base 3. Neither has children.
            node.m_childBase = next;
            next += node.m_childCount;
            // The count is reset and rebuilt as a fill cursor in the second loop, ending back at
            // its true value.
            node.m_childCount = 0;
        }
        for (uint32_t i = 1; i <= m_count; ++i) {
            const uint32_t parent = m_doc.Node(i)->m_parent;
            XmlNode& p = parent == 0 ? static_cast<XmlNode&>(m_doc) : *m_doc.Node(parent);
            // Nodes run in document order, so each parent's children land in order.
            m_doc.m_children[p.m_childBase + p.m_childCount++] = i;
        }
    }

    XmlDocument& m_doc;
    const char* m_begin;
    const char* m_p;
    const char* m_end;
    // `m_count` is the index of the last node made; `m_capacity` is the slot bound from run().
    uint32_t m_count = 0, m_capacity = 0;
    bool m_rootSeen = false;
    std::vector<uint32_t> m_open;
    std::vector<Attribute> m_attributes;
    // Reused for each start tag, like `m_attributes`.
    std::vector<std::pair<std::string_view, std::string_view>> m_names; // each attribute as (namespace, local name)
    std::vector<Declaration> m_declarations;
    // Maps a prefix to its innermost declaration's index in `m_declarations`.
    std::unordered_map<std::string_view, int> m_inScope;
};

// ------------------------------------------------------------------------------------------------ nodes

const XmlDocument& XmlNode::Document() const
{
    // Index 0 is the document itself.
    if (m_index == 0)
        return static_cast<const XmlDocument&>(*this);
    const XmlDocument* document;
    // This node is slot `m_index` of the block, so stepping back that many slots reaches slot 0
    // and the document's stored address.
    std::memcpy(&document, reinterpret_cast<const XmlNodeSlot*>(this) - m_index, sizeof document);
    return *document;
}

const QByteArray& XmlNode::Body() const { return Document().m_body; }
QByteArrayView XmlNode::Span() const { return QByteArrayView(Body()).sliced(m_start, m_length); }

XmlNode* XmlNode::Child(int index) const
{
    // An index outside the range gives nullptr rather than reading another node's place.
    if (index < 0 || index >= ChildCount())
        return nullptr;
    const XmlDocument& document = Document();
    return document.Node(document.m_children[m_childBase + uint32_t(index)]);
}

XmlNode* XmlNode::Parent() const
{
    // The document has no parent; top-level nodes have the document as parent.
    if (m_index == 0)
        return nullptr;
    const XmlDocument& document = Document();
    return m_parent == 0 ? const_cast<XmlDocument*>(&document) : document.Node(m_parent);
}

// Nodes other than elements have no attributes and always give an empty string.
QString XmlNode::GetAttribute(const QString&) const { return {}; }

QString XmlElement::Name() const { return QString::fromUtf8(Span()); }
QString XmlElement::LocalName() const { return QString::fromUtf8(localPart(Span())); }
// Compares the stored UTF-8 bytes with `name` without building a QString.
bool XmlElement::HasLocalName(QStringView name) const { return equal(localPart(Span()), name); }

QString XmlElement::GetAttribute(const QString& qualifiedName) const
{
    // The start tag was checked when the body was read: here it is only walked again.
    const QByteArray& body = Body();
    const QByteArrayView name = Span();
    const char* p = name.data() + name.size();
    const char* end = body.constData() + body.size();
    for (;;) {
        while (p < end && isBlank(*p))
            ++p;
        // Reaching '/' or '>' means the tag has no more attributes. An absent attribute and an
        // empty value both give an empty string.
        if (p == end || *p == '/' || *p == '>')
            return {};
        const char* attributeStart = p;
        while (p < end && isNameChar(*p))
            ++p;
        const QByteArrayView attribute(attributeStart, p - attributeStart);
        // Skips the blanks and the '=' up to the opening quote; the value ends at the next
        // matching quote.
        while (p < end && *p != '"' && *p != '\'')
            ++p;
        if (p == end)
            return {};
        const char* value = p + 1;
        const char* close = static_cast<const char*>(std::memchr(value, *p, size_t(end - value)));
        if (!close)
            return {};
        // Attributes are matched by their qualified name as written, not by namespace.
        if (equal(attribute, qualifiedName))
            return decode(QByteArrayView(value, close - value), true, true);
        p = close + 1;
    }
}

// Line ends are normalized, but a '&' is kept as written.
QString XmlCharacterData::Value() const { return decode(Span(), false, false); }
// Text is the one kind whose references are replaced by their characters.
QString XmlTextNode::Value() const { return decode(Span(), true, false); }

QString XmlProcessingInstruction::Name() const
{
    const QByteArrayView span = Span();
    qsizetype length = 0;
    // The target runs up to the first blank.
    while (length < span.size() && !isBlank(span[length]))
        ++length;
    return QString::fromUtf8(span.first(length));
}

QString XmlProcessingInstruction::Value() const
{
    const QByteArrayView span = Span();
    qsizetype data = 0;
    while (data < span.size() && !isBlank(span[data]))
        ++data;
    // The data starts after the target and the blanks that follow it.
    while (data < span.size() && isBlank(span[data]))
        ++data;
    return decode(span.sliced(data), false, false);
}

// ------------------------------------------------------------------------------------------------ document

XmlNode* XmlDocument::Node(std::uint32_t index) const
{
    // Each node was built by placement new in its slot's storage, so the pointer is laundered
    // before use.
    return std::launder(reinterpret_cast<XmlNode*>(&m_nodes[index]));
}

XmlDocument::XmlDocument(const QByteArray& body)
{
    // Offsets and lengths are kept in 32 bits, so bodies this large are refused.
    if (body.size() >= qsizetype(INT32_MAX))
        throw XmlException(QStringLiteral("The document is too large"));
    qsizetype start = 0;
    const QByteArray encoding = encodingOf(body);
    if (encoding.isEmpty()) {
        m_body = body; // shared, not copied
        // A UTF-8 byte order mark is kept in the body but skipped by the checks and the parser.
        if (body.startsWith("\xEF\xBB\xBF"))
            start = 3;
    } else {
        QStringDecoder decoder(encoding.constData());
        if (!decoder.isValid())
            throw XmlException(QStringLiteral("Encoding %1 is unsupported").arg(QString::fromLatin1(encoding)));
        const QString text = decoder(body);
        if (decoder.hasError())
            throw XmlException(QStringLiteral("Encountered incorrectly encoded content"));
        // Converting may make the body longer, for example two UTF-16 bytes becoming three UTF-8
        // bytes, so the size is checked again.
        m_body = text.toUtf8();
        if (m_body.size() >= qsizetype(INT32_MAX))
            throw XmlException(QStringLiteral("The document is too large"));
    }
    if (const qsizetype bad = firstBadCharacter(QByteArrayView(m_body).sliced(start)); bad >= 0)
        throw XmlException(QStringLiteral("Encountered incorrectly encoded content or a character XML does not allow (byte %1)").arg(start + bad));
    // Runs last, once every byte is known to be a character of XML.
    XmlParser(*this, start).run();
}

XmlDocument::~XmlDocument() = default;
