/*
 * Exception types share RuntimeException as their base, which keeps the message as a QString and
 * as a UTF-8 copy that what() returns. A macro stamps out subclasses that differ only in the name
 * ClassName reports.
 */
#pragma once
#include <QString>
#include <exception>
#include <string>

// The exception classes the program catches by kind. Every one is a RuntimeException.
class RuntimeException : public std::exception {
public:
    // Message is declared before m_utf8, so it is set first and the copy reads it; assigning
    // Message later leaves what() unchanged.
    explicit RuntimeException(QString message = {}) : Message(std::move(message)), m_utf8(Message.toStdString()) {}
    virtual const char* ClassName() const { return "RuntimeException"; }
    const char* what() const noexcept override { return m_utf8.c_str(); }
    QString Message;

private:
    std::string m_utf8;
};

// #Name makes ClassName return the class's own name, e.g. "IOException".
#define PARLORA_EXCEPTION(Name, Base)                                   \
    class Name : public Base {                                          \
    public:                                                             \
        explicit Name(QString message = {}) : Base(std::move(message)) {} \
        const char* ClassName() const override { return #Name; }       \
    };

PARLORA_EXCEPTION(NilObjectException, RuntimeException)
PARLORA_EXCEPTION(XmlException, RuntimeException)
PARLORA_EXCEPTION(NSExceptionMBS, RuntimeException)
PARLORA_EXCEPTION(IOException, RuntimeException)
PARLORA_EXCEPTION(PropertyStreamException, RuntimeException)
PARLORA_EXCEPTION(UnsupportedOperationException, RuntimeException)
