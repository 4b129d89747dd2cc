#include "AppFixture.h"
#include "PropertyStream.h"

TEST(PropertyStream, MainWindowStreamBeginsWithPlacementAndWidth)
{
    const QByteArray stream = parlora::Parlora::WindowStream();
    const QByteArray expected = QByteArray("Placement ") + QByteArray::fromHex("00000002") + QByteArray("Width ")
                              + QByteArray::fromHex("000001F4");
    EXPECT_EQ(stream.left(expected.size()).toHex(), expected.toHex());
}

TEST(PropertyStream, ValuesHaveTheirExactByteForms)
{
    const QByteArray stream = PropertyStream()
                                  .integer("Index", std::numeric_limits<qint32>::min())
                                  .boolean("Visible", true)
                                  .color("BackColor", 0x0000FF)
                                  .text("Title", QStringLiteral("Parlorä"))
                                  .bytes();
    EXPECT_EQ(stream.toHex(),
              (QByteArray("Index ") + QByteArray::fromHex("80000000") + "Visible " + QByteArray::fromHex("01")
               + "BackColor " + QByteArray::fromHex("0000FF") + "Title " + QByteArray::fromHex("00000008")
               + QByteArray("Parlor\xC3\xA4"))
                  .toHex());
}

TEST(PropertyStream, BadStreamsAreRefusedWhole)
{
    const QByteArray good = PropertyStream().integer("Left", 5).text("Text", "abc").bytes();
    const struct {
        const char* what;
        QByteArray stream;
    } cases[] = {
        {"unknown name", PropertyStream().integer("Lefty", 5).bytes()},
        {"truncated integer", good.left(7)},
        {"truncated text", good.left(good.size() - 1)},
        {"trailing bytes", good + "Le"},
        {"negative text length", QByteArray("Text ") + QByteArray::fromHex("FFFFFFFF")},
        {"Boolean out of range", QByteArray("Visible ") + QByteArray::fromHex("07")},
    };
    const auto typeOf = [](const QString& name) -> const PropertyType* {
        static const PropertyType integer = PropertyType::Integer, text = PropertyType::Text,
                                  boolean = PropertyType::Boolean;
        if (name == "Left")
            return &integer;
        if (name == "Text")
            return &text;
        if (name == "Visible")
            return &boolean;
        return nullptr;
    };
    EXPECT_EQ(DecodePropertyStream(good, typeOf).size(), 2);
    for (const auto& c : cases)
        EXPECT_THROW(DecodePropertyStream(c.stream, typeOf), PropertyStreamException) << c.what;
}

class CorruptStream : public AppFixture {};

TEST_F(CorruptStream, ControlKeepsItsValuesWhenItsStreamIsRefused)
{
    auto* window = Parlora();
    const auto percent = window->Percent();
    const QString textBefore = percent->Text();
    const QByteArray stream = PropertyStream().integer("Left", 1).text("Text", "changed").integer("Bogus", 1).bytes();
    EXPECT_THROW(percent->_SetProperties(stream), PropertyStreamException);
    EXPECT_EQ(percent->Left(), 444);
    EXPECT_EQ(percent->Text(), textBefore);
}
