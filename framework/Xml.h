#pragma once
#include "Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>

class XmlDocument;

// A parsed XML document as a tree of nodes, owned by the document.
// Elements are known by their local name (prefix dropped); attributes are asked for by their qualified name
// exactly as written ("sparkle:version", "xml:lang"). Only plain character data is an XmlTextNode: CDATA
// sections, comments and processing instructions are nodes of their own classes. Text that holds only
// whitespace is kept, so an element's first text child can be the blanks of the feed's indentation.
//
// The nodes are small records side by side in one block of the document's: a node knows where its name or
// text stands in the document's copy of the body and reads it from there only when asked, so building the
// tree copies no text and taking it down frees two blocks, whatever the number of nodes.
class XmlNode {
public:
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    int ChildCount() const { return int(m_childCount); }
    XmlNode* Child(int index) const; // nil outside 0 .. ChildCount - 1
    XmlNode* Parent() const;

    virtual QString Name() const { return {}; }      // qualified name of an element, as written
    virtual QString LocalName() const { return {}; } // element name without its prefix
    virtual QString GetAttribute(const QString& qualifiedName) const; // empty when there is none
    virtual QString Value() const { return {}; }     // text of a text, CDATA, comment or PI node
    // LocalName() == name, without making the text.
    virtual bool HasLocalName(QStringView name) const { return name.isEmpty(); }

protected:
    XmlNode() = default;
    ~XmlNode() = default; // never run one by one: the document frees its nodes' block as a whole

    const XmlDocument& Document() const;
    const QByteArray& Body() const; // the document's body, as UTF-8
    QByteArrayView Span() const; // the node's name or text as written in the body

private:
    friend class XmlDocument;
    friend class XmlParser;
    std::uint32_t m_index = 0;  // the node's place in its document's block; 0 is the document itself
    std::uint32_t m_parent = 0; // the parent's place
    std::uint32_t m_start = 0, m_length = 0;
    std::uint32_t m_childBase = 0, m_childCount = 0; // where its children's places are listed
};

class XmlElement : public XmlNode {
public:
    QString Name() const override;
    QString LocalName() const override;
    QString GetAttribute(const QString& qualifiedName) const override;
    bool HasLocalName(QStringView name) const override;

private:
    friend class XmlParser;
    XmlElement() = default;
};

// A node that carries text of its own.
class XmlCharacterData : public XmlNode {
public:
    QString Value() const override;

protected:
    XmlCharacterData() = default;
};

// Plain text only; the classes below are deliberately not derived from it.
class XmlTextNode : public XmlCharacterData {
public:
    QString Value() const override;

private:
    friend class XmlParser;
    XmlTextNode() = default;
};
class XmlCDATASection : public XmlCharacterData {
    friend class XmlParser;
    XmlCDATASection() = default;
};
class XmlComment : public XmlCharacterData {
    friend class XmlParser;
    XmlComment() = default;
};
class XmlProcessingInstruction : public XmlCharacterData {
public:
    QString Name() const override; // the target
    QString Value() const override;

private:
    friend class XmlParser;
    XmlProcessingInstruction() = default;
};

// Room for one node of any class.
struct alignas(XmlNode) XmlNodeSlot {
    unsigned char bytes[sizeof(XmlNode)];
};

// The document node: its children are the top-level comments, processing instructions and the root element.
// Building it from a body that is not well-formed XML raises XmlException. So does a document type
// declaration (no entity of the body's own making is ever expanded, and no entity reference but the five of
// XML itself is accepted) and nesting deeper than kMaxDepth. The body is read without recursion.
class XmlDocument : public XmlNode {
public:
    explicit XmlDocument(const QByteArray& body);
    ~XmlDocument();
    static constexpr int kMaxDepth = 256;

private:
    friend class XmlNode;
    friend class XmlParser;
    XmlNode* Node(std::uint32_t index) const;

    QByteArray m_body;                              // the body as UTF-8
    std::unique_ptr<XmlNodeSlot[]> m_nodes;         // slot 0 holds the document's address
    std::unique_ptr<std::uint32_t[]> m_children;    // every node's children's places, node after node
};

// Using a missing node raises NilObjectException, as using any nil object does.
inline const XmlNode& NotNil(const XmlNode* node)
{
    if (!node)
        throw NilObjectException(QStringLiteral("This XML node is nil"));
    return *node;
}
