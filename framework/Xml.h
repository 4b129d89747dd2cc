#pragma once
#include "Exceptions.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

// A parsed XML document as a small tree of nodes, owned by the document.
// Elements are known by their local name (prefix dropped); attributes are asked for by their qualified name
// exactly as written ("sparkle:version", "xml:lang"). Only plain character data is an XmlTextNode: CDATA
// sections, comments and processing instructions are nodes of their own classes. Text that holds only
// whitespace is kept, so an element's first text child can be the blanks of the feed's indentation.
class XmlNode {
public:
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;
    virtual ~XmlNode();

    int ChildCount() const { return int(m_children.size()); }
    XmlNode* Child(int index) const; // nil outside 0 .. ChildCount - 1
    XmlNode* Parent() const { return m_parent; }

    virtual QString Name() const { return {}; }      // qualified name of an element, as written
    virtual QString LocalName() const { return {}; } // element name without its prefix
    virtual QString GetAttribute(const QString& qualifiedName) const; // empty when there is none
    virtual QString Value() const { return {}; }     // text of a text, CDATA, comment or PI node

protected:
    XmlNode() = default;

private:
    friend class XmlDocument;
    XmlNode* m_parent = nullptr;
    std::vector<std::unique_ptr<XmlNode>> m_children;
};

class XmlElement : public XmlNode {
public:
    XmlElement(QString qualifiedName, QString localName, QList<QPair<QString, QString>> attributes);
    QString Name() const override { return m_name; }
    QString LocalName() const override { return m_localName; }
    QString GetAttribute(const QString& qualifiedName) const override;

private:
    QString m_name, m_localName;
    QList<QPair<QString, QString>> m_attributes;
};

// A node that carries text of its own.
class XmlCharacterData : public XmlNode {
public:
    explicit XmlCharacterData(QString value) : m_value(std::move(value)) {}
    QString Value() const override { return m_value; }

private:
    friend class XmlDocument;
    QString m_value;
};

// Plain text only; the classes below are deliberately not derived from it.
class XmlTextNode : public XmlCharacterData {
    using XmlCharacterData::XmlCharacterData;
};
class XmlCDATASection : public XmlCharacterData {
    using XmlCharacterData::XmlCharacterData;
};
class XmlComment : public XmlCharacterData {
    using XmlCharacterData::XmlCharacterData;
};
class XmlProcessingInstruction : public XmlCharacterData {
public:
    XmlProcessingInstruction(QString target, QString data) : XmlCharacterData(std::move(data)), m_target(std::move(target)) {}
    QString Name() const override { return m_target; }

private:
    QString m_target;
};

// The document node: its children are the top-level comments, processing instructions and the root element.
// Building it from a body that is not well-formed XML raises XmlException. So does a document type
// declaration (no entity of the body's own making is ever expanded) and nesting deeper than kMaxDepth,
// which keeps a hostile body from exhausting the stack when the tree is taken down.
class XmlDocument : public XmlNode {
public:
    explicit XmlDocument(const QByteArray& body);
    static constexpr int kMaxDepth = 256;
};

// Using a missing node raises NilObjectException, as using any nil object does.
inline const XmlNode& NotNil(const XmlNode* node)
{
    if (!node)
        throw NilObjectException(QStringLiteral("This XML node is nil"));
    return *node;
}
