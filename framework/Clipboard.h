#pragma once
#include <QString>
#include <optional>

// The clipboard, opened for the span of one piece of work. While one is open, every paste takes the text
// it read when opened: the clipboard is read once, and all pastes of that span see the same text.
class Clipboard {
public:
    Clipboard();
    ~Clipboard(); // releases without Close when Close was not reached
    void Close();
    QString Text() const { return m_text; }
    // False when the clipboard's owner did not answer in time: the clipboard counts as unchanged.
    bool Answered() const { return m_answered; }

    // What a paste inserts now: the open clipboard's text, or the clipboard read afresh; nothing when the
    // clipboard's owner did not answer, so that a paste then leaves the text (and its selection) as it is.
    static std::optional<QString> TextForPaste();

    // A read made ahead (the activation's, made before its handler runs): the next Clipboard opened while
    // `prepared` lives takes it instead of asking the owner again.
    class Prepared {
    public:
        explicit Prepared(std::optional<QString> read);
        ~Prepared();
    };

private:
    QString m_text;
    bool m_answered = true;
    bool m_open = true;
};
