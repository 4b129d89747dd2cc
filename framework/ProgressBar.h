#pragma once
#include "Control.h"

#include <QProgressBar>

// A progress bar from 0 to Maximum. Value keeps what it was given; the bar shows it limited to its range.
// A Maximum of 0 shows a bar that only says "working".
class ProgressBar : public Control {
    Q_OBJECT
public:
    ProgressBar();
    QWidget* widget() const override { return m_bar; }
    qint32 Value() const { return m_value; }
    void setValue(qint32 value);
    qint32 Maximum() const { return m_maximum; }
    void setMaximum(qint32 maximum);

protected:
    const Table& properties() const override;

private:
    void showValue();
    QProgressBar* m_bar;
    qint32 m_value = 0;
    qint32 m_maximum = 100;
};
