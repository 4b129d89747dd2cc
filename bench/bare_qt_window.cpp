// The start-up baseline: a bare Qt 6 main window of about Parlora's size, with a menu bar and a few widgets,
// built the plain way and shown before the event loop starts.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

// Builds a plain Qt main window and runs its event loop until Quit, so the program ends only
// through that action or from outside. The menu bar holds File, Edit and Help menus; only Quit is
// connected, to QApplication::quit, and the other actions have no handlers. The editor, two
// buttons, check box, slider and label sit at fixed positions on a central widget, which owns
// them. The height adds the menu bar's size hint to 278, so the area below the menu is 500 by 278.
// The window is shown before exec, so it maps as soon as the loop starts.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("Volume Up"), QKeySequence(QStringLiteral("Ctrl+Shift+=")));
    file->addAction(QStringLiteral("Volume Down"), QKeySequence(QStringLiteral("Ctrl+Shift+-")));
    file->addAction(QStringLiteral("Quit"), QKeySequence::Quit, &application, &QApplication::quit);
    QMenu* edit = window.menuBar()->addMenu(QStringLiteral("Edit"));
    for (const char* item : {"Undo", "Cut", "Copy", "Paste", "Delete", "Select All"})
        edit->addAction(QString::fromLatin1(item));
    window.menuBar()->addMenu(QStringLiteral("Help"))->addAction(QStringLiteral("About..."));

    auto* central = new QWidget;
    window.setCentralWidget(central);
    auto* text = new QPlainTextEdit(central);
    text->setGeometry(20, 14, 348, 225);
    auto* play = new QPushButton(QStringLiteral("Play"), central);
    play->setGeometry(380, 139, 100, 100);
    auto* stop = new QPushButton(QStringLiteral("Stop"), central);
    stop->setGeometry(380, 14, 100, 100);
    auto* mute = new QCheckBox(QStringLiteral("Mute"), central);
    mute->setGeometry(20, 247, 58, 20);
    auto* slider = new QSlider(Qt::Horizontal, central);
    slider->setGeometry(90, 251, 353, 16);
    auto* percent = new QLabel(QStringLiteral("100%"), central);
    percent->setGeometry(444, 247, 36, 20);
    window.resize(500, 278 + window.menuBar()->sizeHint().height());
    window.show();
    return application.exec();
}
