// Writes the property-stream fuzz target's seeds: the program's own window and control streams, each
// behind the byte that picks its receiver (PropertyReceivers.h), and one stream for the bare decoder.
//   fuzz_property_stream_seeds <folder>
#include "ParloraWindow.h"
#include "PropertyReceivers.h"
#include "UpdateWindow.h"
#include "WinAbout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cstdio>
#include <cstring>

namespace {
unsigned char pickOf(const char* className)
{
    for (unsigned char i = 0; i < fuzz::kControlCount; ++i)
        if (std::strcmp(fuzz::kControlClasses[i].name, className) == 0)
            return i + 1;
    std::fprintf(stderr, "no receiver for %s\n", className);
    std::exit(1);
}

// The fuzz target names its control "Probe": a stream naming another control is refused before anything
// else in it is read, so the seeds name the probe.
QByteArray renamed(const QByteArray& stream)
{
    const QByteArray prefix("Name ");
    if (!stream.startsWith(prefix))
        return stream;
    const qint32 length = qFromBigEndian<qint32>(stream.constData() + prefix.size());
    return PropertyStream().text("Name", QStringLiteral("Probe")).bytes() + stream.mid(prefix.size() + 4 + length);
}

void write(const QDir& folder, const QString& name, unsigned char pick, const QByteArray& stream)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1, char(pick)) + stream) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    write(folder, "window-Parlora", fuzz::kWindowPick, parlora::Parlora::WindowStream());
    write(folder, "window-WinAbout", fuzz::kWindowPick, parlora::WinAbout::WindowStream());
    write(folder, "window-UpdateWindow", fuzz::kWindowPick, parlora::UpdateWindow::WindowStream());
    const struct {
        const char* name;
        const char* className;
    } parloraControls[] = {{"ClipboardText", "TextArea"}, {"SpeakThread", "Thread"},     {"tempClipArea", "TextArea"},
                           {"BigPlayCanvas", "Canvas"},   {"VolumeSlider", "Slider"},    {"Mute", "CheckBox"},
                           {"Toggle", "DisclosureTriangle"}, {"Percent", "StaticText"}},
      aboutControls[] = {{"Canvas1", "Canvas"}, {"StatAppName", "StaticText"}, {"StaticText2", "StaticText"}};
    for (const auto& c : parloraControls)
        write(folder, QStringLiteral("Parlora-%1").arg(c.name), pickOf(c.className),
              renamed(parlora::Parlora::ControlStream(QString::fromLatin1(c.name))));
    for (const auto& c : aboutControls)
        write(folder, QStringLiteral("WinAbout-%1").arg(c.name), pickOf(c.className),
              renamed(parlora::WinAbout::ControlStream(QString::fromLatin1(c.name))));
    write(folder, "bare", fuzz::kBarePick,
          PropertyStream().integer("Left", -1).boolean("Visible", true).color("BackColor", 0xFFFFFF)
              .text("Title", QStringLiteral("Parlor\u00e4")).bytes());
    return 0;
}
