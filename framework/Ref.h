#pragma once
#include "Exceptions.h"
#include <QPointer>

// A handle to a framework object that may be missing (a control that is not there, a closed window).
// Looking something up never fails; using an empty handle throws NilObjectException.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(T* object) : m_object(object) {}
    T* operator->() const { return &get(); }
    T& operator*() const { return get(); }
    T& get() const
    {
        if (!m_object)
            throw NilObjectException(QStringLiteral("This object is nil"));
        return *m_object;
    }
    T* data() const { return m_object.data(); }
    bool isNil() const { return m_object.isNull(); }
    explicit operator bool() const { return !m_object.isNull(); }

private:
    QPointer<T> m_object;
};
