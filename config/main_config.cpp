#include "configscreen.h"
#include "icontheme.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Pharolux::ensureIconTheme();
    Pharolux::ConfigScreen screen;
    screen.show();
    return application.exec();
}
