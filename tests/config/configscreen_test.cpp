// The dialog's widgets, checked in-process under the offscreen platform.
// No settings file exists for this process, so the fields show the defaults.
#include "configscreen.h"
#include "icontheme.h"
#include "tempdir.h"

#include <KPageWidgetModel>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

using Pharolux::ConfigScreen;

namespace {

struct Row
{
    const char* name;
    const char* type;
    const char* label;
};

const Row rows[] = {
    {"kcfg_ActiveMQURI", "QLineEdit", "ActiveMQ URI:"},
    {"kcfg_ActiveMQUsername", "QLineEdit", "ActiveMQ username:"},
    {"kcfg_ActiveMQPassword", "QLineEdit", "ActiveMQ password:"},
    {"kcfg_ActiveMQTopicName", "QLineEdit", "CSS Alarm Server topic name:"},
    {"kcfg_LaboratoryNotificationTimeout", "QSpinBox", "Laboratory notification timeout:"},
    {"kcfg_DesktopNotificationTimeout", "QSpinBox", "Desktop notification timeout:"},
    {"kcfg_EMailNotificationTimeout", "QSpinBox", "E-Mail notification timeout:"},
    {"kcfg_EMailNotificationFrom", "QLineEdit", "E-Mail notification sender address:"},
    {"kcfg_EMailNotificationTo", "QLineEdit", "E-Mail notification recipient address:"},
    {"kcfg_EMailNotificationServerName", "QLineEdit", "SMTP server name:"},
    {"kcfg_EMailNotificationServerPort", "QSpinBox", "SMTP server port:"},
    {"kcfg_EMailNotificationServerSecurity", "QComboBox", "SMTP connection security:"},
    {"kcfg_EMailNotificationServerUsername", "QLineEdit", "SMTP user name:"},
    {"kcfg_EMailNotificationServerPassword", "QLineEdit", "SMTP password:"},
    {"kcfg_EMailNotificationCACertificates", "QLineEdit", "Additional trusted CA certificates (PEM file):"},
    {"kcfg_EMailNotificationClientName", "QLineEdit", "Host name announced to the SMTP server:"},
    {"kcfg_FlashLightRelaisDeviceNode", "QLineEdit", "Device node of relais for red flash light:"},
    {"kcfg_ActiveMQClientID", "QLineEdit", "Durable subscription client ID:"},
    {"kcfg_ActiveMQSubscriptionName", "QLineEdit", "Durable subscription name:"},
};

const char* const timeoutBoxes[] = {
    "kcfg_LaboratoryNotificationTimeout",
    "kcfg_DesktopNotificationTimeout",
    "kcfg_EMailNotificationTimeout",
};

class ConfigScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        screen = std::make_unique<ConfigScreen>();
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }

    template <typename T>
    T* field(const char* name)
    {
        T* widget = screen->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QPushButton* apply() { return screen->button(QDialogButtonBox::Apply); }

    std::unique_ptr<ConfigScreen> screen;
};

TEST_F(ConfigScreenTest, TitleNameAndPage)
{
    EXPECT_EQ(screen->windowTitle(), QStringLiteral("Pharolux Configuration"));
    EXPECT_EQ(screen->objectName(), QStringLiteral("Pharolux Configuration"));
    EXPECT_EQ(KConfigDialog::exists(QStringLiteral("Pharolux Configuration")), screen.get());
    EXPECT_FALSE(screen->windowIcon().isNull()) << "no icon theme with preferences-system";

    KPageWidgetItem* page = screen->currentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->name(), QStringLiteral("Alarm notifications"));
    EXPECT_EQ(page->header(), QStringLiteral("Alarm notification settings"));
    EXPECT_FALSE(page->icon().isNull()) << "no icon theme with mail-forwarded";
}

TEST_F(ConfigScreenTest, ExactlyOkApplyAndCancel)
{
    auto* box = screen->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel);
    EXPECT_EQ(box->buttons().size(), 3);
    for (QAbstractButton* button : box->buttons())
        EXPECT_TRUE(button->isVisible()) << button->text().toStdString();
}

TEST_F(ConfigScreenTest, RowsInOrderWithLabelsAndNames)
{
    auto* first = field<QWidget>(rows[0].name);
    ASSERT_NE(first, nullptr);
    auto* form = qobject_cast<QFormLayout*>(first->parentWidget()->layout());
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->rowCount(), int(std::size(rows)));

    for (int i = 0; i < form->rowCount(); ++i) {
        SCOPED_TRACE(rows[i].name);
        QLayoutItem* fieldItem = form->itemAt(i, QFormLayout::FieldRole);
        QLayoutItem* labelItem = form->itemAt(i, QFormLayout::LabelRole);
        ASSERT_TRUE(fieldItem && fieldItem->widget());
        ASSERT_TRUE(labelItem && labelItem->widget());
        QWidget* widget = fieldItem->widget();
        EXPECT_EQ(widget->objectName(), QLatin1String(rows[i].name));
        EXPECT_STREQ(widget->metaObject()->className(), rows[i].type);
        auto* label = qobject_cast<QLabel*>(labelItem->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QLatin1String(rows[i].label));
        EXPECT_EQ(label->buddy(), widget);
    }

    // Every field the framework binds is one of the rows.
    int bound = 0;
    for (QWidget* widget : screen->findChildren<QWidget*>())
        bound += widget->objectName().startsWith(QLatin1String("kcfg_"));
    EXPECT_EQ(bound, int(std::size(rows)));
}

TEST_F(ConfigScreenTest, FieldsShowDefaultsWithoutSettingsFile)
{
    EXPECT_EQ(field<QLineEdit>("kcfg_ActiveMQURI")->text(), QStringLiteral("failover:(tcp://localhost:61616)"));
    EXPECT_TRUE(field<QLineEdit>("kcfg_ActiveMQTopicName")->text().isEmpty());
    for (const char* name : timeoutBoxes)
        EXPECT_EQ(field<QSpinBox>(name)->text(), QStringLiteral("Notification disabled")) << name;
    EXPECT_EQ(field<QSpinBox>("kcfg_EMailNotificationServerPort")->text(), QStringLiteral("0"));
    EXPECT_EQ(field<QComboBox>("kcfg_EMailNotificationServerSecurity")->currentText(), QStringLiteral("None (plain SMTP)"));
    EXPECT_TRUE(field<QLineEdit>("kcfg_EMailNotificationServerPassword")->text().isEmpty());
}

TEST_F(ConfigScreenTest, SecurityChoicesInTheOrderOfTheStoredValues)
{
    QComboBox* security = field<QComboBox>("kcfg_EMailNotificationServerSecurity");
    ASSERT_EQ(security->count(), 3);
    EXPECT_EQ(security->itemText(0), QStringLiteral("None (plain SMTP)"));
    EXPECT_EQ(security->itemText(1), QStringLiteral("STARTTLS"));
    EXPECT_EQ(security->itemText(2), QStringLiteral("TLS"));
    EXPECT_FALSE(security->isEditable());
}

TEST_F(ConfigScreenTest, TimeoutBoxesTextAndLimits)
{
    for (const char* name : timeoutBoxes) {
        SCOPED_TRACE(name);
        QSpinBox* box = field<QSpinBox>(name);
        EXPECT_EQ(box->minimum(), 0);
        EXPECT_EQ(box->maximum(), 3600);
        box->setValue(45);
        EXPECT_EQ(box->text(), QStringLiteral("45 seconds"));
        box->setValue(0);
        EXPECT_EQ(box->text(), QStringLiteral("Notification disabled"));
        box->setValue(3601);
        EXPECT_EQ(box->value(), 3600);
        box->setValue(-1);
        EXPECT_EQ(box->value(), 0);
    }
}

TEST_F(ConfigScreenTest, PortBoxPlainNumbersUpTo65535)
{
    QSpinBox* port = field<QSpinBox>("kcfg_EMailNotificationServerPort");
    EXPECT_EQ(port->minimum(), 0);
    EXPECT_EQ(port->maximum(), 65535);
    port->setValue(2525);
    EXPECT_EQ(port->text(), QStringLiteral("2525"));
    port->setValue(70000);
    EXPECT_EQ(port->value(), 65535);
}

TEST_F(ConfigScreenTest, PasswordIsMasked)
{
    for (const char* name : {"kcfg_ActiveMQPassword", "kcfg_EMailNotificationServerPassword"}) {
        SCOPED_TRACE(name);
        QLineEdit* password = field<QLineEdit>(name);
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        QTest::keyClicks(password, QStringLiteral("secret"));
        EXPECT_EQ(password->text(), QStringLiteral("secret"));
        EXPECT_FALSE(password->displayText().contains(QStringLiteral("secret")));
        EXPECT_EQ(password->displayText().size(), 6);
    }
}

TEST_F(ConfigScreenTest, ApplyEnabledOnlyWhileSomethingDiffers)
{
    ASSERT_NE(apply(), nullptr);
    EXPECT_FALSE(apply()->isEnabled());

    QLineEdit* topic = field<QLineEdit>("kcfg_ActiveMQTopicName");
    QTest::keyClicks(topic, QStringLiteral("ALARM"));
    EXPECT_TRUE(apply()->isEnabled());

    topic->selectAll();
    QTest::keyClick(topic, Qt::Key_Backspace);
    EXPECT_FALSE(apply()->isEnabled());

    QSpinBox* desktop = field<QSpinBox>("kcfg_DesktopNotificationTimeout");
    desktop->selectAll();
    QTest::keyClicks(desktop, QStringLiteral("60"));
    EXPECT_EQ(desktop->value(), 60);
    EXPECT_TRUE(apply()->isEnabled());
}

} // namespace

int main(int argc, char** argv)
{
    // A private settings location that stays without a file: these tests
    // never press OK or Apply.
    PharoluxTest::TempDir dir;
    const std::string runtime = dir.file("runtime");
    mkdir(runtime.c_str(), 0700);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    setenv("PHAROLUXCONFIG", dir.file("pharolux.ini").c_str(), 1);

    QApplication application(argc, argv);
    Pharolux::ensureIconTheme();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
