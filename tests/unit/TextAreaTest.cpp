// The text area keeps its whole text beside its document, and a hidden, disabled area keeps only that text
// until it is shown or enabled. Whatever path a text takes, Text() must be what the document shows.
#include "AppFixture.h"
#include "Clipboard.h"
#include "Controls.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {

class TextAreaTest : public ServicesFixture {
protected:
    // An area on a shown window, as the user sees it; hidden and disabled, as the scratch area is.
    TextArea* placed(bool visibleAndEnabled)
    {
        auto* area = new TextArea;
        area->setParent(&host);
        area->widget()->setParent(&host);
        area->setVisible(visibleAndEnabled);
        area->setEnabled(visibleAndEnabled);
        host.show();
        return area;
    }
    static QString documentText(TextArea* area) { return area->edit()->toPlainText(); }

    QWidget host;
};

// Texts that the document stores or gives back in another form, next to plain ones.
const QString kTexts[] = {
    QStringLiteral("plain text"),
    QStringLiteral("two\nlines"),
    QStringLiteral("windows\r\nline ends\r"),
    QStringLiteral("no-break\u00A0space"),
    QStringLiteral("line\u2028and paragraph\u2029separators"),
    QString(QChar(0xFDD0)) + QStringLiteral("frame marks") + QChar(0xFDD1),
    QString(),
};

} // namespace

TEST_F(TextAreaTest, TextIsWhatTheDocumentShowsAfterSetTextAndPaste)
{
    for (const bool shown : {true, false}) {
        TextArea* area = placed(shown);
        for (const QString& text : kTexts) {
            SCOPED_TRACE(testing::Message() << (shown ? "shown: " : "hidden: ") << text.toStdString());
            area->setText(text);
            const QString afterSet = area->Text();
            EXPECT_EQ(afterSet, documentText(area));

            area->setText(QString());
            clipboard->content = text;
            area->Paste();
            const QString afterPaste = area->Text();
            EXPECT_EQ(afterPaste, documentText(area));
            EXPECT_EQ(afterPaste, afterSet);
        }
        delete area;
    }
}

// Text() trusts a text without the six characters above to read back as given; every other code unit must.
TEST_F(TextAreaTest, EveryOtherCodeUnitReadsBackUnchanged)
{
    const QList<char16_t> changed = {u'\r', 0x00A0, 0x2028, 0x2029, 0xFDD0, 0xFDD1};
    QString all;
    for (int u = 1; u < 0x10000; ++u)
        if (!changed.contains(char16_t(u)))
            all += QChar(char16_t(u));
    QPlainTextEdit edit;
    edit.setPlainText(all);
    EXPECT_EQ(edit.toPlainText(), all);
}

TEST_F(TextAreaTest, TheUsersTypingAndEditCommandsShowInText)
{
    TextArea* area = placed(true);
    area->setText(QStringLiteral("spoken"));
    area->edit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(area->edit(), QStringLiteral(" and edited"));
    EXPECT_EQ(area->Text(), QStringLiteral("spoken and edited"));
    area->edit()->undo();
    EXPECT_EQ(area->Text(), QStringLiteral("spoken"));
    area->edit()->selectAll();
    area->edit()->cut();
    EXPECT_EQ(area->Text(), QString());
}

TEST_F(TextAreaTest, HiddenDisabledAreaFillsItsDocumentWhenShownOrEnabled)
{
    for (const bool show : {true, false}) {
        SCOPED_TRACE(show ? "shown" : "enabled");
        TextArea* area = placed(false);
        area->setText(QStringLiteral("tail"));
        clipboard->content = QStringLiteral("head ");
        area->Paste(); // at the insertion point, the start
        EXPECT_EQ(area->Text(), QStringLiteral("head tail"));
        EXPECT_EQ(area->SelStart(), 5);
        EXPECT_EQ(area->SelLength(), 0);

        if (show)
            area->setVisible(true);
        else
            area->setEnabled(true);
        auto* edit = qobject_cast<QPlainTextEdit*>(area->widget());
        EXPECT_EQ(edit->toPlainText(), QStringLiteral("head tail"));
        EXPECT_EQ(edit->textCursor().position(), 5);
        EXPECT_FALSE(edit->textCursor().hasSelection());
        delete area;
    }
}

namespace {
class ActivationAfterEdits : public AppFixture {};
} // namespace

// The window's text is the only memory of the last clipboard: an edit typed by the user counts.
TEST_F(ActivationAfterEdits, TypedEditIsReplacedAndSpokenAgainAtTheNextActivation)
{
    clipboard->content = QStringLiteral("the clipboard");
    App()->Event_Activate();
    QPlainTextEdit* edit = Parlora()->ClipboardText()->edit();
    edit->moveCursor(QTextCursor::End);
    QTest::keyClicks(edit, QStringLiteral("!"));
    ASSERT_EQ(Parlora()->ClipboardText()->Text(), QStringLiteral("the clipboard!"));
    speech->spoken.clear();

    App()->Event_Activate();
    EXPECT_EQ(Parlora()->ClipboardText()->Text(), QStringLiteral("the clipboard"));
    EXPECT_EQ(speech->spoken, (QList<SpokenText>{{QStringLiteral("the clipboard"), true}}));
}

// A large text goes into a shown area without holding the event loop: the paste returns at once, the area
// answers for the whole text and its selection from the start, and the document holds it all in the end.
TEST_F(TextAreaTest, ALargeTextGoesInWithoutHoldingTheWindow)
{
    TextArea* area = placed(true);
    QString text;
    while (text.size() < (30 << 20))
        text += QStringLiteral("Ordinary words of a large text, one line after another.\n");
    clipboard->content = text;
    QElapsedTimer sinceLastTurn;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceLastTurn.restart()); });
    ticker.start(10);
    QTest::qWait(50);
    sinceLastTurn.start();

    QElapsedTimer call;
    call.start();
    area->setText(QString());
    area->Paste();
    area->SelectAll();
    EXPECT_EQ(area->SelStart(), 0);
    EXPECT_EQ(area->SelLength(), text.size());
    EXPECT_EQ(area->Text(), text);
    EXPECT_LT(call.elapsed(), 1000) << "the paste returns within a second";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !area->ReadOnly(); }, 30000)) << "the text is all in";
    EXPECT_LT(longestGap, 1000) << "the event loop turns while the text goes in";
    EXPECT_EQ(area->SelLength(), text.size());
    EXPECT_EQ(documentText(area), text);

    // Windows line ends, no-break spaces and separators, which the document gives back in another form.
    QString windows;
    while (windows.size() < (30 << 20))
        windows += QStringLiteral("Windows\u00A0line ends\u2028and separators.\r\nA line of its own\r");
    clipboard->content = windows;
    call.restart();
    area->setText(QString());
    area->Paste();
    area->SelectAll();
    const QString read = area->Text();
    const int length = area->SelLength();
    EXPECT_LT(call.elapsed(), 1000) << "the paste returns within a second";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !area->ReadOnly(); }, 30000));
    EXPECT_EQ(read, documentText(area)) << "the text reads as the document gives it back, from the start";
    EXPECT_EQ(length, read.size());
    EXPECT_EQ(area->SelLength(), read.size());

    // Replacing a text that is still going in stops it; the new text is all there is.
    area->setText(text);
    area->setText(QStringLiteral("short"));
    QTest::qWait(50);
    EXPECT_EQ(documentText(area), QStringLiteral("short"));
    EXPECT_FALSE(area->ReadOnly());
    delete area;
}

// A long paragraph (one 5 MB line of words, one 1 MB word) is shown without laying all of it out at once, and
// reads, selects, copies and takes edits as the one paragraph it is.
TEST_F(TextAreaTest, ALongParagraphReadsSelectsAndCopiesAsOne)
{
    QString words;
    while (words.size() < (5 << 20))
        words += QStringLiteral("Ordinary words in one long paragraph. ");
    const QString cases[] = {words, QString(1 << 20, u'a'), QStringLiteral("Short line\r\n") + QString(5000, u'b') + QStringLiteral("\r\nend"),
                             QStringLiteral("e\u0301").repeated(3000)};
    for (const QString& text : cases) {
        SCOPED_TRACE(text.size());
        TextArea* area = placed(true);
        const QString expected = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        clipboard->content = text;
        QElapsedTimer call;
        call.start();
        area->setText(QString());
        area->Paste();
        area->SelectAll();
        EXPECT_EQ(area->SelStart(), 0);
        EXPECT_EQ(area->SelLength(), expected.size());
        QTest::qWait(1);
        EXPECT_LT(call.elapsed(), 1000) << "shown within a second";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !area->ReadOnly(); }, 30000));
        EXPECT_EQ(area->Text(), expected);
        call.restart();
        host.resize(host.width() + 50, host.height());
        area->widget()->resize(area->widget()->width() + 50, area->widget()->height());
        QTest::qWait(1);
        EXPECT_LT(call.elapsed(), 1000) << "resized within a second";

        area->setSelection(2100, 2000); // across a break between blocks
        EXPECT_EQ(area->SelStart(), 2100);
        EXPECT_EQ(area->SelLength(), 2000);
        area->edit()->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected.mid(2100, 2000)) << "a copy takes the text as it reads";

        // The user's edit in the middle of the paragraph.
        area->setSelection(4000, 0);
        QTest::keyClicks(area->edit(), QStringLiteral("XY"));
        EXPECT_EQ(area->Text(), expected.left(4000) + QStringLiteral("XY") + expected.mid(4000));
        area->setText(QStringLiteral("plain"));
        EXPECT_EQ(area->Text(), QStringLiteral("plain"));
        EXPECT_EQ(documentText(area), QStringLiteral("plain"));
        delete area;
    }
}
