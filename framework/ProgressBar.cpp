/*
 * Keeps a progress value and maximum and mirrors them onto a QProgressBar, which is never focused
 * and shows no text. Each setter stores its number unchanged and then calls showValue(), so the
 * widget always reflects the latest pair of values.
 */
#include "ProgressBar.h"

namespace {
using T = PropertyType;
using Table = PropertyTable<Control>;
ProgressBar& as(Control& c) { return static_cast<ProgressBar&>(c); }
} // namespace

ProgressBar::ProgressBar() : m_bar(new QProgressBar)
{
    m_bar->setTextVisible(false);
    m_bar->setFocusPolicy(Qt::NoFocus);
    showValue();
}

void ProgressBar::setValue(qint32 value)
{
    m_value = value;
    showValue();
}

void ProgressBar::setMaximum(qint32 maximum)
{
    m_maximum = maximum;
    showValue();
}

// A maximum of 0 or less sets the range to 0..0, which QProgressBar draws as a busy indicator.
// Otherwise the shown value is clamped into range: with maximum 100, a value of 150 shows as 100
// and -5 shows as 0, while Value() still returns 150 or -5.
void ProgressBar::showValue()
{
    if (m_maximum <= 0) {
        m_bar->setRange(0, 0);
        return;
    }
    m_bar->setRange(0, m_maximum);
    m_bar->setValue(std::clamp(m_value, 0, m_maximum));
}

const Control::Table& ProgressBar::properties() const
{
    // Built once and shared by every ProgressBar: the rectangle properties plus Maximum and Value,
    // each applied through the matching setter.
    static const Table table = [] {
        Table t = rectProperties();
        t.add("Maximum", T::Integer, [](Control& c, const PropertyValue& v) { as(c).setMaximum(asInt(v)); })
            .add("Value", T::Integer, [](Control& c, const PropertyValue& v) { as(c).setValue(asInt(v)); });
        return t;
    }();
    return table;
}
