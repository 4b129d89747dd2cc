// What the speech back end hands the speech service: every character the window shows, in the service's
// line protocol, and a long text in pieces of bounded length.
#include "Services.h"
#include <QStringList>
#include <gtest/gtest.h>

using Platform::speechMessage;
using Platform::speechPieceEnd;

TEST(SpeechText, MessageCarriesTheWholeTextInTheServicesLineForm)
{
    const struct { QString text; QByteArray message; } cases[] = {
        {"Hello", "Hello\r\n.\r\n"},
        {QString::fromUtf8("Gr\xc3\xbc\xc3\x9f dich"), "Gr\xc3\xbc\xc3\x9f dich\r\n.\r\n"},
        // A NUL would end the text early: it and the other control characters become blanks.
        {QString("A") + QChar(0) + "B C", "A B C\r\n.\r\n"},
        {QString("a") + QChar(7) + "b" + QChar(0x1b) + "c" + QChar(0x7f) + "d" + QChar(0x85) + "e\tf",
         "a b c d e\tf\r\n.\r\n"},
        // Every kind of line break ends a line the service's way.
        {"one\ntwo\r\nthree\rfour", "one\r\ntwo\r\nthree\r\nfour\r\n.\r\n"},
        {"end\n", "end\r\n.\r\n"},
        // A line holding a single "." would end the message: a leading dot is doubled.
        {"before\n.\nafter", "before\r\n..\r\nafter\r\n.\r\n"},
        {".hidden\n...", "..hidden\r\n....\r\n.\r\n"},
        {"a.b. c.", "a.b. c.\r\n.\r\n"},
        // Half of a character has no encoding of its own.
        {QString("x") + QChar(0xd800) + "y", "x y\r\n.\r\n"},
        {QString::fromUtf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80\r\n.\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(speechMessage(c.text), c.message) << c.text.toStdString();
}

// The pieces of `text`, cut as the back end cuts them.
static QStringList pieces(const QString& text)
{
    QStringList out;
    for (qsizetype from = 0; from < text.size();) {
        const qsizetype end = speechPieceEnd(text, from);
        EXPECT_GT(end, from);
        out.append(text.mid(from, end - from));
        from = end;
    }
    return out;
}

TEST(SpeechText, LongTextsGoInBoundedPiecesCutBetweenSentencesAndWords)
{
    const QString sentence = "This is one sentence of a long text. ";
    const struct { const char* name; QString text; QString pieceEndsWith; } cases[] = {
        {"lines", QString("A line of a long text, read aloud\n").repeated(2000), "\n"},
        {"sentences", sentence.repeated(2000), ". "},
        {"words", QString("word ").repeated(5000), " "},
        {"one endless word", QString("x").repeated(9000), "x"},
        {"characters of two halves", "a" + QString::fromUtf8("\xf0\x9f\x98\x80").repeated(3000), ""},
    };
    for (const auto& c : cases) {
        const QStringList cut = pieces(c.text);
        EXPECT_EQ(cut.join(QString()), c.text) << c.name;
        EXPECT_GT(cut.size(), 2) << c.name;
        for (qsizetype i = 0; i < cut.size(); ++i) {
            EXPECT_LE(cut[i].size(), 2000) << c.name;
            EXPECT_FALSE(cut[i].back().isHighSurrogate()) << c.name;
            if (i + 1 < cut.size()) {
                EXPECT_TRUE(cut[i].endsWith(c.pieceEndsWith)) << c.name << " piece " << i;
                EXPECT_GE(cut[i].size(), 500) << c.name << " piece " << i;
            }
        }
    }
    // A short text is one piece, however it ends.
    EXPECT_EQ(pieces("Short. Text"), QStringList{"Short. Text"});
}
