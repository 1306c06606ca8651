#include "configscreen.h"

#include "alarmconfiguration.h"

#include <KConfigSkeleton>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

namespace Pharolux {

namespace {

const char* const dialogName = "Pharolux Configuration";

QLineEdit* lineEdit(QWidget* page, const char* key)
{
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QLatin1String("kcfg_") + QLatin1String(key));
    return edit;
}

QSpinBox* timeoutBox(QWidget* page, const char* key)
{
    auto* box = new QSpinBox(page);
    box->setMinimum(0);
    box->setMaximum(3600);
    box->setSuffix(QStringLiteral(" seconds"));
    box->setSpecialValueText(QStringLiteral("Notification disabled"));
    box->setObjectName(QLatin1String("kcfg_") + QLatin1String(key));
    return box;
}

} // namespace

ConfigScreen::ConfigScreen()
    : KConfigDialog(nullptr, QLatin1String(dialogName), AlarmConfiguration::instance()->internal_skel())
    , skeleton(AlarmConfiguration::instance()->internal_skel())
    , page(new QWidget)
    , layout(new QFormLayout(page))
{
    CreateActiveMQConnectivityWidgets();
    CreateDurableSubscriptionWidgets();

    // Replacing the buttons drops the connections the base class made to its
    // own ones. The page is added afterwards, so that the page's settings
    // manager connects to these buttons and OK and Apply save. That manager
    // also connects to a Defaults button and warns if there is none, so one
    // is there for that moment only.
    setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel
                       | QDialogButtonBox::RestoreDefaults);

    addPage(page, skeleton, QStringLiteral("Alarm notifications"), QStringLiteral("mail-forwarded"),
            QStringLiteral("Alarm notification settings"));

    delete button(QDialogButtonBox::RestoreDefaults);

    setWindowTitle(QLatin1String(dialogName));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("preferences-system")));
}

ConfigScreen::~ConfigScreen() = default;

void ConfigScreen::CreateActiveMQConnectivityWidgets()
{
    layout->addRow(QStringLiteral("ActiveMQ URI:"), lineEdit(page, "ActiveMQURI"));
    layout->addRow(QStringLiteral("ActiveMQ username:"), lineEdit(page, "ActiveMQUsername"));

    QLineEdit* password = lineEdit(page, "ActiveMQPassword");
    password->setEchoMode(QLineEdit::Password);
    layout->addRow(QStringLiteral("ActiveMQ password:"), password);

    layout->addRow(QStringLiteral("CSS Alarm Server topic name:"), lineEdit(page, "ActiveMQTopicName"));
    layout->addRow(QStringLiteral("Laboratory notification timeout:"), timeoutBox(page, "LaboratoryNotificationTimeout"));
    layout->addRow(QStringLiteral("Desktop notification timeout:"), timeoutBox(page, "DesktopNotificationTimeout"));
    layout->addRow(QStringLiteral("E-Mail notification timeout:"), timeoutBox(page, "EMailNotificationTimeout"));
    layout->addRow(QStringLiteral("E-Mail notification sender address:"), lineEdit(page, "EMailNotificationFrom"));
    layout->addRow(QStringLiteral("E-Mail notification recipient address:"), lineEdit(page, "EMailNotificationTo"));
    layout->addRow(QStringLiteral("SMTP server name:"), lineEdit(page, "EMailNotificationServerName"));

    auto* port = new QSpinBox(page);
    port->setMinimum(0);
    port->setMaximum(65535);
    port->setObjectName(QStringLiteral("kcfg_EMailNotificationServerPort"));
    layout->addRow(QStringLiteral("SMTP server port:"), port);

    // E-mail transport: the choices in the order of the stored values.
    auto* security = new QComboBox(page);
    security->addItems({QStringLiteral("None (plain SMTP)"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")});
    security->setObjectName(QStringLiteral("kcfg_EMailNotificationServerSecurity"));
    layout->addRow(QStringLiteral("SMTP connection security:"), security);
    layout->addRow(QStringLiteral("SMTP user name:"), lineEdit(page, "EMailNotificationServerUsername"));
    QLineEdit* smtpPassword = lineEdit(page, "EMailNotificationServerPassword");
    smtpPassword->setEchoMode(QLineEdit::Password);
    layout->addRow(QStringLiteral("SMTP password:"), smtpPassword);
    QLineEdit* caFile = lineEdit(page, "EMailNotificationCACertificates");
    caFile->setPlaceholderText(QStringLiteral("the system's certificate authorities only"));
    layout->addRow(QStringLiteral("Additional trusted CA certificates (PEM file):"), caFile);
    QLineEdit* clientName = lineEdit(page, "EMailNotificationClientName");
    clientName->setPlaceholderText(QStringLiteral("this machine's fully qualified name"));
    layout->addRow(QStringLiteral("Host name announced to the SMTP server:"), clientName);

    layout->addRow(QStringLiteral("Device node of relais for red flash light:"), lineEdit(page, "FlashLightRelaisDeviceNode"));
}

void ConfigScreen::CreateDurableSubscriptionWidgets()
{
    // Both set: the broker keeps alarm changes for the daemon while it is away.
    QLineEdit* clientId = lineEdit(page, "ActiveMQClientID");
    clientId->setPlaceholderText(QStringLiteral("empty: no durable subscription"));
    layout->addRow(QStringLiteral("Durable subscription client ID:"), clientId);
    QLineEdit* name = lineEdit(page, "ActiveMQSubscriptionName");
    name->setPlaceholderText(QStringLiteral("empty: no durable subscription"));
    layout->addRow(QStringLiteral("Durable subscription name:"), name);
}

} // namespace Pharolux
