#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

// The platform calls the program makes, under the names it uses for them.
void Speak(const QString& text, bool interrupt);
void Beep();
double GetSoundVolumeMBS();
void SetSoundVolumeMBS(double fraction);
bool GetSoundMuteMBS();
void SetSoundMuteMBS(bool muted);
// Runs the handler, as a program event, each time the system volume or mute changes outside the program.
void SetSoundChangeHandler(std::function<void()> handler);
void MsgBox(const QString& text);
void ShowURL(const QString& url);
qint32 Ticks(); // sixtieths of a second, signed 32-bit, wrapping
QString DNSNameToAddressMBS(const QString& hostName);
QString MD5StringMBS(const QByteArray& data);
