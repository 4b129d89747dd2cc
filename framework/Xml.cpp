#include "Xml.h"

#include <QXmlStreamReader>

#include <unordered_set>

XmlNode::~XmlNode() = default;

XmlNode* XmlNode::Child(int index) const
{
    if (index < 0 || index >= ChildCount())
        return nullptr;
    return m_children[size_t(index)].get();
}

QString XmlNode::GetAttribute(const QString&) const { return {}; }

XmlElement::XmlElement(QString qualifiedName, QString localName, QList<QPair<QString, QString>> attributes)
    : m_name(std::move(qualifiedName)), m_localName(std::move(localName)), m_attributes(std::move(attributes))
{
}

QString XmlElement::GetAttribute(const QString& qualifiedName) const
{
    for (const auto& attribute : m_attributes)
        if (attribute.first == qualifiedName)
            return attribute.second;
    return {};
}

namespace {

// The names of a document repeat (every item has its title, its enclosure, the same attributes): each is kept
// once and shared, which spares a feed of thousands of items most of its allocations.
class NamePool {
public:
    QString operator()(QStringView name)
    {
        const auto found = m_names.find(name);
        return found != m_names.end() ? *found : *m_names.insert(name.toString()).first;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(QStringView v) const noexcept { return qHash(v); }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
    };
    std::unordered_set<QString, Hash, Equal> m_names;
};

[[noreturn]] void fail(const QXmlStreamReader& reader, const QString& what)
{
    throw XmlException(QStringLiteral("%1 (line %2, column %3)").arg(what).arg(reader.lineNumber()).arg(reader.columnNumber()));
}
} // namespace

XmlDocument::XmlDocument(const QByteArray& body)
{
    // Built without recursion: the reader hands out tokens and `current` follows the open elements.
    QXmlStreamReader reader(body);
    XmlNode* current = this;
    int depth = 0;
    NamePool name;
    const auto append = [&current](std::unique_ptr<XmlNode> node) {
        node->m_parent = current;
        current->m_children.push_back(std::move(node));
        return current->m_children.back().get();
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            fail(reader, QStringLiteral("Document type declarations are not accepted"));
        case QXmlStreamReader::EntityReference:
            fail(reader, QStringLiteral("Entity references are not accepted"));
        case QXmlStreamReader::StartElement: {
            if (++depth > kMaxDepth)
                fail(reader, QStringLiteral("Elements are nested deeper than %1 levels").arg(kMaxDepth));
            const QXmlStreamAttributes readerAttributes = reader.attributes();
            QList<QPair<QString, QString>> attributes;
            attributes.reserve(readerAttributes.size());
            for (const QXmlStreamAttribute& attribute : readerAttributes)
                attributes.append({name(attribute.qualifiedName()), attribute.value().toString()});
            current = append(std::make_unique<XmlElement>(name(reader.qualifiedName()), name(reader.name()),
                                                          std::move(attributes)));
            break;
        }
        case QXmlStreamReader::EndElement:
            current = current->m_parent;
            --depth;
            break;
        case QXmlStreamReader::Characters: {
            if (current == this)
                break; // blanks around the root element belong to no element
            if (reader.isCDATA()) {
                append(std::make_unique<XmlCDATASection>(reader.text().toString()));
                break;
            }
            // One run of character data is one text node, however the reader splits it.
            if (!current->m_children.empty())
                if (auto* text = dynamic_cast<XmlTextNode*>(current->m_children.back().get())) {
                    text->m_value += reader.text();
                    break;
                }
            append(std::make_unique<XmlTextNode>(reader.text().toString()));
            break;
        }
        case QXmlStreamReader::Comment:
            append(std::make_unique<XmlComment>(reader.text().toString()));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            append(std::make_unique<XmlProcessingInstruction>(reader.processingInstructionTarget().toString(),
                                                              reader.processingInstructionData().toString()));
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        fail(reader, reader.errorString());
}
