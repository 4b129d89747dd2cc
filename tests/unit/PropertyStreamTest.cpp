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

TEST_F(CorruptStream, AValueTheControlRefusesRefusesTheWholeStream)
{
    auto* window = Parlora();
    const struct {
        const char* what;
        const char* control;
        QByteArray stream;
    } cases[] = {
        {"another control's name", "ClipboardText",
         PropertyStream().integer("Left", 1).text("Text", "changed").text("Name", "Percent").bytes()},
        {"a negative text limit", "ClipboardText",
         PropertyStream().integer("Left", 1).text("Text", "changed").integer("LimitText", -1).bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto area = window->ClipboardText();
        const int leftBefore = area->Left();
        const QString textBefore = area->Text();
        EXPECT_THROW(window->RuntimeWindowControlByName(c.control)->_SetProperties(c.stream), PropertyStreamException);
        EXPECT_EQ(area->Left(), leftBefore);
        EXPECT_EQ(area->Text(), textBefore);
    }
}

// Sizes and positions at the ends of the 32-bit range: a control keeps what it was given, a locked control
// stops at the end of the range instead of wrapping round to the other end, and the widgets get what Qt
// can hold.
TEST(ExtremeGeometry, StopsAtTheEndsOfTheRangeInsteadOfWrapping)
{
    constexpr qint32 kMax = std::numeric_limits<qint32>::max(), kMin = std::numeric_limits<qint32>::min();
    Window window(QStringLiteral("Test.Extremes")); // 100 by 100
    auto* follower = new Canvas; // locked to the right edge: moves with it
    window._AddControl(QStringLiteral("Follower"), follower);
    follower->LockRight = true;
    auto* stretcher = new TextArea; // locked to the top and bottom: grows with the height
    window._AddControl(QStringLiteral("Stretcher"), stretcher);
    stretcher->LockTop = stretcher->LockBottom = true;

    follower->_SetProperties(PropertyStream().integer("Left", kMax - 5).integer("Width", kMax).bytes());
    EXPECT_EQ(follower->Left(), kMax - 5);
    EXPECT_EQ(follower->widget()->geometry(), QRect(QWIDGETSIZE_MAX, 0, QWIDGETSIZE_MAX, 0));
    stretcher->_SetProperties(PropertyStream().integer("Top", kMin).integer("Height", 10).bytes());
    EXPECT_EQ(stretcher->widget()->geometry(), QRect(0, -QWIDGETSIZE_MAX, 0, 10));

    window._SetProperties(PropertyStream().integer("MaxWidth", kMax).integer("Width", kMax - 1000).bytes());
    EXPECT_EQ(window.Width(), kMax - 1000);
    EXPECT_EQ(follower->Left(), kMax) << "moved right past the end of the range, it stops there";

    window._SetProperties(PropertyStream().integer("MinHeight", kMin).integer("Height", kMin).bytes());
    EXPECT_EQ(window.Height(), kMin);
    EXPECT_EQ(stretcher->Height(), 0) << "shrunk below the range, it stops at its end, and shows as empty";
    EXPECT_EQ(stretcher->widget()->geometry().height(), 0);
}
