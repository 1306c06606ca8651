#ifndef PHAROLUX_CONFIGSCREEN_H
#define PHAROLUX_CONFIGSCREEN_H

#include <KConfigDialog>

class KConfigSkeleton;
class QFormLayout;
class QWidget;

namespace Pharolux {

// The settings window: one page whose fields the dialog framework binds to
// the settings store by their "kcfg_" object names.
class ConfigScreen : public KConfigDialog
{
    Q_OBJECT

public:
    ConfigScreen();
    ~ConfigScreen() override;

    void CreateActiveMQConnectivityWidgets();
    void CreateDurableSubscriptionWidgets();

private:
    KConfigSkeleton* skeleton;
    QWidget* page;
    QFormLayout* layout;
};

} // namespace Pharolux

#endif
