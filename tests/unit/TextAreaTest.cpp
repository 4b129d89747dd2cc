// The text area keeps its whole text beside its document, and a hidden, disabled area keeps only that text
// until it is shown or enabled. Whatever path a text takes, Text() must be what the document shows.
#include "AppFixture.h"
#include "Clipboard.h"
#include "Controls.h"

#include <QPlainTextEdit>
#include <QTest>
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
