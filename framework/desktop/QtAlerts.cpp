#include "Services.h"

#include <QApplication>
#include <QMessageBox>

namespace Platform {
namespace {

// The bell and the message box as Qt gives them on this desktop.
class QtAlert : public AlertService {
public:
    void beep() override { QApplication::beep(); }
};

class QtMessageBox : public MessageBoxService {
public:
    void show(const QString& text) override
    {
        QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
        box.exec();
    }
};

} // namespace

AlertService* createQtAlertService() { return new QtAlert; }
MessageBoxService* createQtMessageBoxService() { return new QtMessageBox; }

} // namespace Platform
