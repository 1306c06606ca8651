#ifndef PHAROLUX_CONFIGSCREEN_H
#define PHAROLUX_CONFIGSCREEN_H

#include <KConfigDialog>

#include <QList>
#include <QString>

#include <functional>

class KCoreConfigSkeleton;
class QFormLayout;
class QGroupBox;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace Pharolux {

class CheckPanel;
class FieldWarning;
class TestAlertPanel;

// The settings window: one page whose fields the dialog framework binds to
// the settings store by their "kcfg_" object names. The fields stand in
// groups (broker, delays on the left; e-mail, flash light
// and the redundant pair on the right); text fields warn as the operator types when the daemon
// would not take the value, "Check" has the daemon try the values shown, and
// "Send test" has the daemon that runs send a test alert.
class ConfigScreen : public KConfigDialog
{
    Q_OBJECT

public:
    ConfigScreen();
    ~ConfigScreen() override;

    // Creates the groups with their fields, in the order of the keyboard.
    void CreateActiveMQConnectivityWidgets();

    CheckPanel* checkPanel() const { return check; }
    TestAlertPanel* testPanel() const { return test; }
    // The warnings of the fields that have one, by field name ("kcfg_...").
    QList<FieldWarning*> fieldWarnings() const { return warnings; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QFormLayout* group(QVBoxLayout* column, const QString& title, const QString& name);
    QLineEdit* wideLineEdit(QFormLayout* form, const QString& label, const char* key, const char* sample);
    void warnAt(QFormLayout* form, QLineEdit* field, std::function<QString(const QString&)> check);
    // Sizes the dialog to show the whole page, within the screen; with
    // `growOnly` it never gets smaller.
    void fitPage(bool growOnly);
    void createBrokerGroup(QVBoxLayout* column);
    void createDelaysGroup(QVBoxLayout* column);
    void createEMailGroup(QVBoxLayout* column);
    void createFlashLightGroup(QVBoxLayout* column);
    void createPairGroup(QVBoxLayout* column);
    void createConsoleRow(QFormLayout* form);

    KCoreConfigSkeleton* skeleton;
    QWidget* page;
    QVBoxLayout* layout;
    CheckPanel* check;
    TestAlertPanel* test;
    QList<FieldWarning*> warnings;
};

} // namespace Pharolux

#endif
