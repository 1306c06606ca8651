// The dialog's widgets, checked in-process under the offscreen platform, and
// once more on an X server of its own (see main).
// No settings file exists for this process, so the fields show the defaults.
#include "alarmconfiguration.h"
#include "checkpanel.h"
#include "testalertpanel.h"
#include "checksettingsfile.h"
#include "childprocess.h"
#include "configscreen.h"
#include "fieldwarning.h"
#include "icontheme.h"
#include "settingscheck.h"
#include "tempdir.h"

#include <KConfig>
#include <KConfigGroup>
#include <KPageWidgetModel>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>

using Pharolux::ConfigScreen;

// GoogleTest finds PrintTo() through the namespace of its argument, so the function has to stand
// in the namespace of QString. The macros open that namespace if Qt was built with one and expand
// to nothing otherwise.
QT_BEGIN_NAMESPACE
// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// What the tests expect of one field. The "kcfg_" prefix is the convention by which KConfigDialog
// ties a widget to the setting named by the rest, so kcfg_ReminderInterval edits ReminderInterval.
struct Row
{
    const char* name;
    // Compared with the class name in the widget's meta-object, so it must be the exact class. A
    // subclass with its own meta-object would still be found by field() but fail this comparison.
    const char* type;
    const char* label; // as shown, without the accelerator's "&"
};

// A group box with its fields. The order of the rows is itself tested, once by position on the
// screen and once by the Tab key, so a field that moves in the dialog has to move here too.
struct Group
{
    const char* name;
    const char* title;
    std::vector<Row> rows; // top to bottom
};

// Left column top to bottom, then the right one: the order of the keyboard.
const std::vector<Group> groups = {
    {"brokerGroup", "Broker", {
        {"kcfg_ActiveMQURI", "QLineEdit", "ActiveMQ URI:"},
        {"kcfg_ActiveMQCACertificates", "QLineEdit", "Broker CA certificates (PEM):"},
        {"kcfg_ActiveMQUsername", "QLineEdit", "ActiveMQ username:"},
        {"kcfg_ActiveMQPassword", "QLineEdit", "ActiveMQ password:"},
        {"kcfg_ActiveMQTopicName", "QLineEdit", "CSS Alarm Server topic name:"},
        {"kcfg_AlarmClientTopicName", "QLineEdit", "Alarm server's client topic:"},
        {"kcfg_ActiveMQClientID", "QLineEdit", "Durable subscription client ID:"},
        {"kcfg_ActiveMQSubscriptionName", "QLineEdit", "Durable subscription name:"},
    }},
    {"delaysGroup", "Delays and reminders", {
        {"kcfg_LaboratoryNotificationTimeout", "QSpinBox", "Laboratory notification timeout:"},
        {"kcfg_DesktopNotificationTimeout", "QSpinBox", "Desktop notification timeout:"},
        {"kcfg_EMailNotificationTimeout", "QSpinBox", "E-Mail notification timeout:"},
        {"kcfg_ReminderInterval", "QSpinBox", "Reminder interval:"},
        {"kcfg_BlindnessAlertTimeout", "QSpinBox", "Blindness alert timeout:"},
        {"kcfg_AcknowledgeFromNotification", "QCheckBox", "Acknowledge from the desktop notification"},
        // The operator's console, on one line
        {"kcfg_ConsoleAlarmClip", "QCheckBox", "plays the alarm clip"},
        {"kcfg_ConsoleAutostart", "QCheckBox", "starts with the session"},
    }},
    {"eMailGroup", "E-mail", {
        {"kcfg_EMailNotificationServerName", "QLineEdit", "SMTP server name:"},
        {"kcfg_EMailNotificationServerPort", "QSpinBox", "SMTP server port:"},
        {"kcfg_EMailNotificationServerSecurity", "QComboBox", "SMTP connection security:"},
        {"kcfg_EMailNotificationServerUsername", "QLineEdit", "SMTP user name:"},
        {"kcfg_EMailNotificationServerPassword", "QLineEdit", "SMTP password:"},
        {"kcfg_EMailNotificationCACertificates", "QLineEdit", "Extra trusted CA certificates (PEM):"},
        {"kcfg_EMailNotificationClientName", "QLineEdit", "Host name in the greeting:"},
        {"kcfg_EMailNotificationFrom", "QLineEdit", "E-Mail notification sender address:"},
        {"kcfg_EMailNotificationTo", "QLineEdit", "E-Mail notification recipient address:"},
        {"kcfg_AllClearEMail", "QCheckBox", "All-clear e-mail when no alarm is left"},
    }},
    {"flashLightGroup", "Flash light", {
        {"kcfg_FlashLightRelaisDeviceNode", "QLineEdit", "Device node of relais for red flash light:"},
    }},
    {"pairGroup", "Redundant pair", {
        {"kcfg_PairQueueName", "QLineEdit", "Leadership queue:"},
        {"kcfg_PairInstanceName", "QLineEdit", "This instance's name:"},
        {"kcfg_PairLeaseTime", "QSpinBox", "Lease:"},
    }},
};

// Groups not named here count as part of the right column, so a new group on the left has to be
// added to this list as well as to the table.
const char* const leftColumn[] = {"brokerGroup", "delaysGroup"};

// The delays that show "Notification disabled" at 0 by default. The tooltip and limit tests do not
// use this list, so a new delay has to be entered there separately.
const char* const timeoutBoxes[] = {
    "kcfg_LaboratoryNotificationTimeout",
    "kcfg_DesktopNotificationTimeout",
    "kcfg_EMailNotificationTimeout",
};

// The mnemonic of a text with an "&", in lower case; 0 without one.
QChar mnemonic(const QString& text)
{
    // Ends one character early, so that the character after an "&" can be read without a bounds
    // check. An "&" at the very end therefore marks nothing.
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] != QLatin1Char('&'))
                return text[i + 1].toLower();
            // A double "&&" stands for a visible ampersand. Both characters are passed over, or
            // the second one would be taken for the start of a mnemonic: "A && &B" gives 'b'.
            ++i;
        }
    }
    // A null character, which the accelerator test recognises with isNull().
    return QChar();
}

// Takes its argument by value because remove() changes the string in place. It drops each "&",
// both halves of an "&&" included, so the labels in the table are written without any.
QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// Gives each test a dialog of its own that is shown and has the keyboard. The settings store
// behind the dialogs is shared by the whole process; the tests stay independent of each other
// because none of them saves, so edits end with their dialog.
class ConfigScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Built here and not in a constructor because the ASSERT macros return from the function
        // they stand in. When one fails in SetUp(), GoogleTest does not run the test body, which
        // would otherwise work on a half-shown window.
        screen = std::make_unique<ConfigScreen>();
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        // Without a window manager nobody else gives the window the keyboard.
        screen->activateWindow();
        // hasFocus() is true only in an active window, and keyboard shortcuts need one too, so the
        // focus tests depend on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    }

    template <typename T>
    T* field(const char* name)
    {
        // Searches all descendants of the dialog by object name and type. Asking for QWidget finds
        // a field of any class, which the table-driven tests use; asking for the concrete class
        // gives access to its own methods.
        T* widget = screen->findChild<T*>(QLatin1String(name));
        // EXPECT and not ASSERT, because a function that returns a value cannot use the ASSERT
        // macros. The failure is recorded and the null pointer goes back to the caller.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // The label that names a field: its buddy label, or a check box's text.
    QString labelOf(QWidget* widget, QChar* key = nullptr)
    {
        QString text;
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            text = box->text();
        } else {
            // Exactly one label may claim the field. With none the text stays empty, with two the
            // last one found is returned, and in both cases the count is reported as a failure.
            int found = 0;
            for (QLabel* label : screen->findChildren<QLabel*>()) {
                if (label->buddy() == widget) {
                    text = label->text();
                    ++found;
                }
            }
            EXPECT_EQ(found, 1) << widget->objectName().toStdString() << ": labels with it as buddy";
        }
        // The mnemonic has to be taken from the raw text, since plain() removes the "&" that marks
        // it.
        if (key)
            *key = mnemonic(text);
        return plain(text);
    }

    // The warnings are named after the full object name of their field, so the one for
    // kcfg_ActiveMQURI is "warning_kcfg_ActiveMQURI". A missing one records a failure and gives
    // null.
    Pharolux::FieldWarning* warningOf(const char* name)
    {
        for (Pharolux::FieldWarning* warning : screen->fieldWarnings()) {
            if (warning->objectName() == QLatin1String("warning_") + QLatin1String(name))
                return warning;
        }
        ADD_FAILURE() << "no warning for " << name;
        return nullptr;
    }

    // Width in which a line edit shows text without scrolling it.
    static int textRoom(QLineEdit* edit)
    {
        // Rebuilds by hand the style option that QLineEdit fills in for its own painting, since
        // its initStyleOption() is protected. The style then returns the same contents rectangle
        // that the widget itself would use.
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->contentsRect();
        // A line edit without a frame has no frame width to take off, so the style is asked only
        // when there is one.
        option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        option.features = QStyleOptionFrame::None;
        QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        // The style knows nothing of the margins set on the widget, so they come off separately. A
        // contents rectangle 400 pixels wide with no text margins leaves 396 for text.
        const QMargins margins = edit->textMargins();
        // QLineEdit keeps two more pixels free on either side.
        return room.width() - margins.left() - margins.right() - 2 * 2;
    }

    // Gives null when the dialog has no such button, which is why the test that uses it asserts on
    // the pointer first.
    QPushButton* apply() { return screen->button(QDialogButtonBox::Apply); }

    std::unique_ptr<ConfigScreen> screen;
};

TEST_F(ConfigScreenTest, TitleNameAndPage)
{
    EXPECT_EQ(screen->windowTitle(), QStringLiteral("Pharolux Configuration"));
    EXPECT_EQ(screen->objectName(), QStringLiteral("Pharolux Configuration"));
    // KConfigDialog keeps a register of its dialogs by the name given at construction. Comparing
    // the pointer shows that the name leads to this dialog and not merely to some dialog.
    EXPECT_EQ(KConfigDialog::exists(QStringLiteral("Pharolux Configuration")), screen.get());
    // An icon taken from a theme is null when no theme provides it, so this check and the one for
    // the page icon rely on main() having called ensureIconTheme().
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
    // standardButtons() reports only the standard ones, so the count is what would catch an
    // additional custom button in the box.
    EXPECT_EQ(box->buttons().size(), 3);
    for (QAbstractButton* button : box->buttons())
        EXPECT_TRUE(button->isVisible()) << button->text().toStdString();
}

// Every setting of the store has one field, in its group, named by its label.
TEST_F(ConfigScreenTest, FieldsInTheirGroupsWithLabelsAndBuddies)
{
    // Collects the names in the table. Below they are compared with the widgets found in the
    // dialog and with the items of the store, so a new setting fails this test until it has both a
    // field and a row.
    std::set<QString> listed;
    for (const Group& group : groups) {
        SCOPED_TRACE(group.name);
        auto* box = field<QGroupBox>(group.name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->title(), QLatin1String(group.title));
        // Starts below any real coordinate, so the first field passes even at position 0.
        int previousTop = -1;
        int previousLeft = -1;
        for (const Row& row : group.rows) {
            SCOPED_TRACE(row.name);
            QWidget* widget = field<QWidget>(row.name);
            ASSERT_NE(widget, nullptr);
            listed.insert(QLatin1String(row.name));
            EXPECT_STREQ(widget->metaObject()->className(), row.type);
            // The field has to be a direct child of its group box; one wrapped in a helper widget
            // would fail here even if it looks the same.
            EXPECT_EQ(widget->parentWidget(), box);
            EXPECT_EQ(labelOf(widget), QLatin1String(row.label));
            const QPoint at = widget->mapTo(screen.get(), QPoint());
            // Fields must follow in reading order: lower than the one before, or at the same
            // height and further right. After a field at x 10, y 200, one at x 150, y 200 passes
            // and one at x 150, y 199 fails. The second case is what lets the two console check
            // boxes share a line.
            EXPECT_TRUE(at.y() > previousTop || (at.y() == previousTop && at.x() > previousLeft))
                << "neither below the field before it nor beside it on its right";
            previousTop = at.y();
            previousLeft = at.x();
        }
    }

    std::set<QString> bound;
    for (QWidget* widget : screen->findChildren<QWidget*>()) {
        if (widget->objectName().startsWith(QLatin1String("kcfg_"))) {
            // insert() reports false for a name already present, so two widgets bound to the same
            // setting are caught, which the comparison of the sets alone would not show.
            EXPECT_TRUE(bound.insert(widget->objectName()).second) << widget->objectName().toStdString();
        }
    }
    EXPECT_EQ(bound, listed);
    std::set<QString> settings;
    // Taken from the skeleton itself and not from a list kept here, so a setting added to the
    // store takes part in the comparison without a change to this test.
    for (KConfigSkeletonItem* item : Pharolux::AlarmConfiguration::instance()->internal_skel()->items())
        settings.insert(QLatin1String("kcfg_") + item->name());
    EXPECT_EQ(settings, listed) << "a setting without a field, or a field without a setting";
}

TEST_F(ConfigScreenTest, TwoColumnsAndTheKeyboardFollowsTheEye)
{
    std::vector<QWidget*> expected;
    int leftEdge = 1 << 30;
    int rightColumnLeft = 1 << 30;
    for (const Group& group : groups) {
        // Wrapped in QLatin1String so that the characters are compared. Comparing the plain
        // pointers would compare addresses.
        const bool left = std::find_if(std::begin(leftColumn), std::end(leftColumn), [&](const char* name) {
                              return QLatin1String(name) == QLatin1String(group.name);
                          }) != std::end(leftColumn);
        auto* box = field<QGroupBox>(group.name);
        const int x = box->mapTo(screen.get(), QPoint()).x();
        if (left)
            leftEdge = std::min(leftEdge, x + box->width());
        else
            rightColumnLeft = std::min(rightColumnLeft, x);
        for (const Row& row : group.rows)
            expected.push_back(field<QWidget>(row.name));
    }
    EXPECT_LE(leftEdge, rightColumnLeft) << "the groups of the right column overlap the left one";
    // The Check button lies outside the groups, so it is appended by hand as the last stop after
    // all fields.
    QPushButton* check = screen->checkPanel()->checkButton();
    expected.push_back(check);
    EXPECT_GT(check->mapTo(screen.get(), QPoint()).y(), expected.front()->mapTo(screen.get(), QPoint()).y());

    // Tab from the first field on, counting the fields and the Check button.
    std::set<QWidget*> wanted(expected.begin(), expected.end());
    std::vector<QWidget*> seen;
    expected.front()->setFocus(Qt::TabFocusReason);
    // The focus change may only arrive with a later event. Starting to press Tab before it did
    // would record the wrong first stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return expected.front()->hasFocus(); }, 2000));
    // The limit of 200 presses ends the test when the Tab order runs in a circle that leaves out a
    // field; the size check after the loop then fails.
    for (int step = 0; step < 200 && seen.size() < expected.size(); ++step) {
        QWidget* focused = QApplication::focusWidget();
        // When neither the focused widget nor any of its parents is wanted, this ends at null and
        // the stop is not recorded. Other widgets may thus take the focus in between without
        // failing the test.
        while (focused && !wanted.count(focused))
            focused = focused->parentWidget(); // a spin box's own line edit
        // Repeated stops in the same field count once. A field reached out of turn is still
        // recorded and shows up as a mismatch in the comparison below.
        if (focused && (seen.empty() || seen.back() != focused))
            seen.push_back(focused);
        // Sent to the widget that really has the focus, and not to the one found above, which may
        // be its parent.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Has to be fatal, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(seen[i]->objectName(), expected[i]->objectName()) << "Tab stop " << i;
}

// Alt and the underlined letter reaches each field; the letters differ
// within a group and from those of the dialog's buttons.
TEST_F(ConfigScreenTest, EveryFieldHasAnAccelerator)
{
    std::set<QChar> buttons;
    for (QAbstractButton* button : screen->findChild<QDialogButtonBox*>()->buttons())
        buttons.insert(mnemonic(button->text()));
    buttons.insert(mnemonic(screen->checkPanel()->checkButton()->text()));
    buttons.insert(mnemonic(screen->testPanel()->testButton()->text()));
    // OK, Apply, Cancel, Check and the test button make five different letters. If two of them
    // shared a letter, the set would hold only four.
    EXPECT_EQ(buttons.size(), 5u) << "the buttons share an accelerator or one has none";

    for (const Group& group : groups) {
        // Starts empty for each group, so the same letter may be used again in another group but
        // not twice in one.
        std::set<QChar> keys;
        for (const Row& row : group.rows) {
            SCOPED_TRACE(row.name);
            QChar key;
            labelOf(field<QWidget>(row.name), &key);
            // Stops before the null character enters the set, where the next field without a
            // mnemonic would be reported as a duplicate and hide the real cause.
            ASSERT_FALSE(key.isNull()) << "no accelerator";
            EXPECT_TRUE(keys.insert(key).second) << "twice in " << group.name << ": " << QString(key).toStdString();
            EXPECT_EQ(buttons.count(key), 0u) << "same as a button's: " << QString(key).toStdString();
        }
    }

    // Alt+U goes to the broker URI.
    QWidget* uri = field<QWidget>("kcfg_ActiveMQURI");
    // Puts the focus somewhere else first. The broker URI may already have it in a fresh dialog,
    // and the check would then pass without the shortcut doing anything.
    field<QWidget>("kcfg_ActiveMQTopicName")->setFocus();
    // Sent to the window and not to the field, since the shortcut has to work from wherever the
    // focus is.
    QTest::keyClick(screen.get(), Qt::Key_U, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return uri->hasFocus(); }, 2000));
}

// At the size the dialog opens with, the long values are seen whole, and
// the dialog fits a 1024x768 screen.
TEST_F(ConfigScreenTest, LongValuesAreSeenWholeAtTheFirstSize)
{
    const struct
    {
        const char* name;
        const char* value;
    } values[] = {
        {"kcfg_ActiveMQURI", "failover:(tcp://alarm-broker.example.org:61616)?randomize=true"},
        {"kcfg_ActiveMQURI", "failover:(tcp://detector-alarms-1.example.org:61616)?useExponentialBackOff=false"},
        {"kcfg_EMailNotificationTo", "oncall@example.org, shift-leader@example.org, ops@example.org"},
    };
    // On a screen as small as 1024x768 the dialog opens whole, with nothing
    // to scroll. (The offscreen platform's screen is smaller still, and its
    // fonts wider: there only the fields themselves are measured.)
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        EXPECT_LE(screen->width(), 1024);
        EXPECT_LE(screen->height(), 740);
        // Climbs from the group box to the page, from there to the viewport and then to the scroll
        // area. The cast gives null if a layer is added or removed, and the assertion below
        // reports that.
        auto* area = qobject_cast<QScrollArea*>(
            field<QWidget>("brokerGroup")->parentWidget()->parentWidget()->parentWidget());
        ASSERT_NE(area, nullptr);
        // Scroll bars appear and disappear as the layout settles, so the condition is polled for
        // up to two seconds instead of being read once.
        EXPECT_TRUE(QTest::qWaitFor([area] {
            return !area->horizontalScrollBar()->isVisible() && !area->verticalScrollBar()->isVisible();
        }, 2000)) << "page " << area->widget()->width() << "x" << area->widget()->height() << " in a view of "
                  << area->viewport()->width() << "x" << area->viewport()->height();
    }
    for (const auto& value : values) {
        SCOPED_TRACE(value.value);
        auto* edit = field<QLineEdit>(value.name);
        edit->setText(QLatin1String(value.value));
        // The three values are 62, 80 and 61 characters long, so the first and the last are
        // measured and the second is only entered.
        if (QLatin1String(value.value).size() > 65)
            continue; // only checks that a longer valid URI does not warn
        // Compares the width of the text in the field's own font with the room inside the field,
        // so the result follows the font and style in use and not a fixed number of pixels.
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), textRoom(edit))
            << "field " << edit->width() << " px wide";
    }
    // The field still holds the 80-character URI, the last one set in the loop, so this is the
    // check that the skipped value is accepted.
    EXPECT_TRUE(warningOf("kcfg_ActiveMQURI")->reason().isEmpty());
}

TEST_F(ConfigScreenTest, EveryFieldExplainsItselfInATooltip)
{
    for (const Group& group : groups) {
        for (const Row& row : group.rows) {
            SCOPED_TRACE(row.name);
            QWidget* widget = field<QWidget>(row.name);
            const QString tip = widget->toolTip();
            EXPECT_GE(tip.size(), 40);
            if (auto* box = qobject_cast<QSpinBox*>(widget)) {
                EXPECT_TRUE(tip.contains(QLatin1String("Seconds")) || tip.contains(QLatin1String("port"))
                            || tip.contains(QLatin1String("Milliseconds")));
                // Only boxes that can go down to 0 must explain it. A box with a higher minimum
                // never shows that value.
                if (box->minimum() == 0) {
                    EXPECT_TRUE(tip.contains(QLatin1String("0: "))) << "what 0 means";
                }
                EXPECT_TRUE(tip.contains(QLatin1String("Example: "))) << "no example";
            }
            auto* edit = qobject_cast<QLineEdit*>(widget);
            // Password fields have another echo mode and are excused from giving an example. For
            // other widgets the cast gives null and the check does not apply.
            if (edit && edit->echoMode() == QLineEdit::Normal) {
                EXPECT_TRUE(tip.contains(QLatin1String("Example: "))) << "no example";
            }
        }
    }
}

TEST_F(ConfigScreenTest, FieldsShowDefaultsWithoutSettingsFile)
{
    EXPECT_EQ(field<QLineEdit>("kcfg_ActiveMQURI")->text(), QStringLiteral("failover:(tcp://localhost:61616)"));
    EXPECT_TRUE(field<QLineEdit>("kcfg_ActiveMQTopicName")->text().isEmpty());
    // At its minimum a spin box shows its special text, if it has one, in place of the number.
    // That is why text() is compared here and not value(): the port box below has no such text and
    // shows a plain "0".
    for (const char* name : timeoutBoxes)
        EXPECT_EQ(field<QSpinBox>(name)->text(), QStringLiteral("Notification disabled")) << name;
    EXPECT_EQ(field<QSpinBox>("kcfg_BlindnessAlertTimeout")->text(), QStringLiteral("Notification disabled"));
    EXPECT_EQ(field<QSpinBox>("kcfg_ReminderInterval")->text(), QStringLiteral("No reminders"));
    EXPECT_FALSE(field<QCheckBox>("kcfg_AllClearEMail")->isChecked());
    EXPECT_TRUE(field<QCheckBox>("kcfg_ConsoleAlarmClip")->isChecked());
    EXPECT_FALSE(field<QCheckBox>("kcfg_ConsoleAutostart")->isChecked());
    EXPECT_EQ(field<QSpinBox>("kcfg_EMailNotificationServerPort")->text(), QStringLiteral("0"));
    EXPECT_EQ(field<QComboBox>("kcfg_EMailNotificationServerSecurity")->currentText(), QStringLiteral("None (plain SMTP)"));
    EXPECT_TRUE(field<QLineEdit>("kcfg_EMailNotificationServerPassword")->text().isEmpty());
    // The default values are judged like typed ones, so a default that raised a warning would
    // greet the user with it in a new installation.
    for (Pharolux::FieldWarning* warning : screen->fieldWarnings())
        EXPECT_FALSE(warning->isVisible()) << warning->objectName().toStdString();
}

TEST_F(ConfigScreenTest, SecurityChoicesInTheOrderOfTheStoredValues)
{
    // KConfigDialog stores an enumeration as the index of the chosen entry. The order is therefore
    // part of the settings' meaning: swapping two entries would make existing settings select
    // another kind of connection.
    QComboBox* security = field<QComboBox>("kcfg_EMailNotificationServerSecurity");
    ASSERT_EQ(security->count(), 3);
    EXPECT_EQ(security->itemText(0), QStringLiteral("None (plain SMTP)"));
    EXPECT_EQ(security->itemText(1), QStringLiteral("STARTTLS"));
    EXPECT_EQ(security->itemText(2), QStringLiteral("TLS"));
    EXPECT_FALSE(security->isEditable());
}

TEST_F(ConfigScreenTest, SecondsBoxesTextAndLimits)
{
    const struct
    {
        const char* name;
        int maximum;
        const char* zero;
    } boxes[] = {
        {"kcfg_LaboratoryNotificationTimeout", 3600, "Notification disabled"},
        {"kcfg_DesktopNotificationTimeout", 3600, "Notification disabled"},
        {"kcfg_EMailNotificationTimeout", 3600, "Notification disabled"},
        {"kcfg_BlindnessAlertTimeout", 86400, "Notification disabled"},
        {"kcfg_ReminderInterval", 86400, "No reminders"},
    };
    // Besides the limits, each box is tried with an ordinary value, with 0 and with one value
    // beyond either end.
    for (const auto& each : boxes) {
        SCOPED_TRACE(each.name);
        QSpinBox* box = field<QSpinBox>(each.name);
        EXPECT_EQ(box->minimum(), 0);
        EXPECT_EQ(box->maximum(), each.maximum);
        box->setValue(45);
        // text() includes the suffix, so this covers the unit as well as the number.
        EXPECT_EQ(box->text(), QStringLiteral("45 seconds"));
        box->setValue(0);
        EXPECT_EQ(box->text(), QLatin1String(each.zero));
        // setValue() brings a value outside the range to the nearest limit instead of refusing it:
        // 3601 becomes 3600, 86401 becomes 86400, and -1 below becomes 0.
        box->setValue(each.maximum + 1);
        EXPECT_EQ(box->value(), each.maximum);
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
    // Neither a unit nor a thousands separator may appear, so "2,525" would fail.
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
        // Typed and not set from code, so an echo mode that shows the text while it is being
        // edited would be noticed too.
        QTest::keyClicks(password, QStringLiteral("secret"));
        EXPECT_EQ(password->text(), QStringLiteral("secret"));
        // displayText() is what the field draws, while text() keeps the real value. There must be
        // one mask character for each of the six typed.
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

    // Deleting the text brings back the saved, empty value. Apply has to go off again, which shows
    // that it follows the difference from the store and not the fact that something was typed.
    topic->selectAll();
    QTest::keyClick(topic, Qt::Key_Backspace);
    EXPECT_FALSE(apply()->isEnabled());

    QSpinBox* desktop = field<QSpinBox>("kcfg_DesktopNotificationTimeout");
    // With everything selected the digits replace the text "Notification disabled" that stands in
    // the box; otherwise they would be inserted into it.
    desktop->selectAll();
    QTest::keyClicks(desktop, QStringLiteral("60"));
    EXPECT_EQ(desktop->value(), 60);
    EXPECT_TRUE(apply()->isEnabled());

    // A warning does not hold saving back.
    desktop->setValue(0);
    // The desktop delay is back at 0 by now, so the URI is the only value that differs and Apply
    // can be enabled on its account alone.
    QLineEdit* uri = field<QLineEdit>("kcfg_ActiveMQURI");
    uri->selectAll();
    QTest::keyClicks(uri, QStringLiteral("tcp://broker:99999"));
    EXPECT_TRUE(warningOf("kcfg_ActiveMQURI")->isVisible());
    EXPECT_TRUE(apply()->isEnabled());
}

// What the operator types is judged at once, beside the field, with the reason.
TEST_F(ConfigScreenTest, ValuesTheDaemonWouldNotTakeAreWarnedOfAtTheField)
{
    PharoluxTest::TempDir dir;
    const std::string plainFile = dir.file("plain-file");
    PharoluxTest::TempDir::writeFile(plainFile, "not a device\n");
    const std::string pemFile = dir.file("broker-ca.pem");
    // The text between the markers is not a complete certificate, yet the case with this file
    // expects no warning. The check in the dialog must therefore be content with the markers.
    PharoluxTest::TempDir::writeFile(pemFile, "Test CA\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");

    // The reason is searched for as a part of the warning, so the table quotes only the telling
    // words. The same file can be judged differently by field: the plain file is refused as the
    // broker's CA file but raises no warning for e-mail.
    const struct
    {
        const char* name;
        std::string text;
        const char* reason; // empty: no warning
    } cases[] = {
        {"kcfg_ActiveMQURI", "failover:(tcp://localhost:61616)", ""},
        {"kcfg_ActiveMQURI", "tcp://broker.example.org:61616?keepAliveInterval=5000", ""},
        {"kcfg_ActiveMQURI", "tcp://broker.example.org:99999", "port needs a whole number from 1 to 65535"},
        {"kcfg_ActiveMQURI", "http://broker.example.org:61616", "unsupported transport 'http'"},
        {"kcfg_ActiveMQURI", "failover:(tcp://a:61616)?maxReconectDelay=100", "unknown option 'maxReconectDelay'"},
        {"kcfg_ActiveMQURI", "failover:(tcp://a:61616", "unclosed '('"},
        {"kcfg_ActiveMQURI", "", "the URI is empty"},
        {"kcfg_ActiveMQURI", "ssl://broker.example.org:61617", ""},
        {"kcfg_ActiveMQURI", "failover:(ssl://a:61617,tcp://b:61616)?socket.enabledProtocols=TLSv1.3", ""},
        {"kcfg_ActiveMQURI", "ssl://a:61617?socket.verifyHostName=false", "the broker's host name is always verified"},
        {"kcfg_ActiveMQURI", "tcp://a:61616?socket.enabledProtocols=TLSv1.2", "applies to ssl:// only"},
        {"kcfg_ActiveMQCACertificates", "", ""},
        {"kcfg_ActiveMQCACertificates", pemFile, ""},
        {"kcfg_ActiveMQCACertificates", dir.file("broker-ca.crt"), "No such file or directory. The daemon could not "
                                                                    "connect to an ssl:// broker."},
        {"kcfg_ActiveMQCACertificates", dir.path(), "is not a file"},
        {"kcfg_ActiveMQCACertificates", plainFile, "plain-file holds no PEM certificate"},
        {"kcfg_EMailNotificationFrom", "pharolux@example.org", ""},
        {"kcfg_EMailNotificationFrom", "", ""},
        {"kcfg_EMailNotificationFrom", "pharolux", "\"pharolux\" has no \"@\""},
        {"kcfg_EMailNotificationFrom", "pharolux@", "no domain after the \"@\""},
        {"kcfg_EMailNotificationTo", "a@example.org, b@example.org", ""},
        {"kcfg_EMailNotificationTo", "a@example.org, shift-leader", "\"shift-leader\" has no \"@\""},
        {"kcfg_EMailNotificationTo", "Ops <ops@example.org>", "angle brackets"},
        {"kcfg_FlashLightRelaisDeviceNode", "", ""},
        {"kcfg_FlashLightRelaisDeviceNode", "/dev/null", ""},
        {"kcfg_FlashLightRelaisDeviceNode", dir.file("ttyUSB7"), "No such file or directory"},
        {"kcfg_FlashLightRelaisDeviceNode", plainFile, "is not a character device"},
        {"kcfg_EMailNotificationCACertificates", plainFile, ""},
        {"kcfg_EMailNotificationCACertificates", dir.file("site-ca.pem"), "No such file or directory"},
        {"kcfg_EMailNotificationCACertificates", dir.path(), "is not a file"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.name) + " = " + each.text);
        auto* edit = field<QLineEdit>(each.name);
        Pharolux::FieldWarning* warning = warningOf(each.name);
        ASSERT_TRUE(edit && warning);
        edit->setFocus();
        edit->selectAll();
        // Typing an empty string sends no key at all and would leave the old text in place, so the
        // selection is deleted with Backspace instead.
        if (each.text.empty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, QString::fromStdString(each.text));
        // If the field did not take the whole text, the warning below would belong to some other
        // value, so the case ends here.
        ASSERT_EQ(edit->text(), QString::fromStdString(each.text));
        // Showing or hiding the warning only requests a new layout. The positions measured below
        // are right once that request has been handled.
        QCoreApplication::processEvents();

        const std::string reason = warning->reason().toStdString();
        if (*each.reason == '\0') {
            EXPECT_EQ(reason, "");
            EXPECT_FALSE(warning->isVisible());
            // The sign inside the field is an action added to the line edit, so an empty list of
            // actions means that no sign is shown.
            EXPECT_TRUE(edit->actions().isEmpty()) << "a warning sign in the field";
            continue;
        }
        EXPECT_NE(reason.find(each.reason), std::string::npos) << reason;
        EXPECT_TRUE(warning->isVisible());
        EXPECT_FALSE(edit->actions().isEmpty()) << "no warning sign in the field";
        // Just under its field, in the same group.
        EXPECT_EQ(warning->parentWidget(), edit->parentWidget());
        // Both positions are relative to the parent, which the check above has shown to be the
        // same widget. A gap of 0 means that the warning touches the field.
        const int gap = warning->y() - (edit->y() + edit->height());
        EXPECT_GE(gap, 0);
        // The limit grows with the spacing of the style: with a spacing of 6 pixels the warning
        // may be up to 24 pixels below the field.
        EXPECT_LE(gap, 3 * edit->style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing) + 6);
    }
}

// The settings for a check hold the values shown, saved or not, in a private
// file that goes with its object.
TEST_F(ConfigScreenTest, CheckSettingsFileHoldsTheValuesShownPrivately)
{
    field<QLineEdit>("kcfg_ActiveMQURI")->setText(QStringLiteral("tcp://127.0.0.1:61617"));
    field<QLineEdit>("kcfg_ActiveMQPassword")->setText(QStringLiteral("p\xc3\xa4ss word"));
    field<QSpinBox>("kcfg_DesktopNotificationTimeout")->setValue(60);
    field<QComboBox>("kcfg_EMailNotificationServerSecurity")->setCurrentIndex(2);
    field<QCheckBox>("kcfg_AllClearEMail")->setChecked(true);
    field<QLineEdit>("kcfg_EMailNotificationTo")->setText(QStringLiteral("a@example.org, b@example.org"));

    // Declared outside the block so that the location can still be checked after the object has
    // gone.
    QString path;
    {
        // Takes the skeleton for the settings and the page for the values now in the widgets.
        // Nothing was applied beforehand, so values from the store alone would fail the
        // comparisons below.
        Pharolux::CheckSettingsFile file(Pharolux::AlarmConfiguration::instance()->internal_skel(),
                                         screen->currentPage()->widget());
        path = file.path();
        ASSERT_FALSE(path.isEmpty()) << file.errorString().toStdString();
        struct stat info {};
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask keeps the permission bits together with the set-id and sticky bits and drops
        // the file type, so the comparison is exact: readable and writable by the owner and
        // nothing more.
        EXPECT_EQ(info.st_mode & 07777, mode_t(0600));
        // The directory around the file is checked as well; 0700 keeps other users from even
        // listing or entering it.
        ASSERT_EQ(stat(QFile::encodeName(QFileInfo(path).path()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode_t(0700));

        // Read back as the daemon's store reads it.
        KConfig written(path, KConfig::SimpleConfig);
        const KConfigGroup group(&written, "ActiveMQConnectivity");
        EXPECT_EQ(group.readEntry("ActiveMQURI", QString()), QStringLiteral("tcp://127.0.0.1:61617"));
        // The value has a space and a letter outside ASCII, given as its two UTF-8 bytes, so this
        // also covers the encoding on the way through the file.
        EXPECT_EQ(group.readEntry("ActiveMQPassword", QString()), QStringLiteral("p\xc3\xa4ss word"));
        EXPECT_EQ(group.readEntry("DesktopNotificationTimeout", 0u), 60u);
        // The choice was made by index 2 but is written by its name, so the file has to hold "TLS"
        // and not a number.
        EXPECT_EQ(group.readEntry("EMailNotificationServerSecurity", QString()), QStringLiteral("TLS"));
        EXPECT_EQ(group.readEntry("AllClearEMail", false), true);
        EXPECT_EQ(group.readEntry("EMailNotificationTo", QString()), QStringLiteral("a@example.org, b@example.org"));
        // The fallback of 99 tells a written 0 from a missing entry. This field was not touched,
        // so the file has to hold unchanged values too.
        EXPECT_EQ(group.readEntry("LaboratoryNotificationTimeout", 99u), 0u);
    }
    // The object was destroyed at the end of the block and has to take both the file and its
    // directory with it.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path()));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Pharolux::AlarmConfiguration::instance()->getConfigFileLocation())))
        << "the settings themselves were written";
}

TEST_F(ConfigScreenTest, CheckWithoutTheDaemonSaysSoAndKeepsTheDialog)
{
    // The old value is kept because PATH belongs to the whole process. It is changed only around
    // the click, so that the daemon cannot be found, and put back before the checks so that later
    // tests find their programs.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    Pharolux::CheckPanel* panel = screen->checkPanel();
    QTest::mouseClick(panel->checkButton(), Qt::LeftButton);
    qputenv("PATH", path);
    // Read directly after the click without waiting, so the failure to find the daemon has to be
    // reported within the click itself.
    EXPECT_FALSE(panel->isRunning());
    EXPECT_TRUE(panel->shownStatus().contains(QLatin1String("pharolux-daemon was not found")))
        << panel->shownStatus().toStdString();
    EXPECT_EQ(panel->shownVerdict(QStringLiteral("Broker")), QStringLiteral("not checked"));
    // Compared with its "&", so the button has to offer the check again under the same
    // accelerator.
    EXPECT_EQ(panel->checkButton()->text(), QStringLiteral("Chec&k"));
    EXPECT_TRUE(screen->isVisible());
}

// Needs no dialog and so uses no fixture: parseLine() is called on the class with plain text.
TEST(SettingsCheckLineTest, VerdictsOfTheDaemonsLines)
{
    using Verdict = Pharolux::SettingsCheck::Verdict;
    // A line is split at the first ": ", so "E-mail: FAILED: cannot connect" has the part "E-mail"
    // and keeps "FAILED: cannot connect" as its text. "OKAY" is not taken for "OK", a carriage
    // return at the end is dropped, and a line without a part is kept whole with an empty part
    // name.
    const struct
    {
        const char* line;
        const char* part;
        Verdict verdict;
        const char* text;
    } cases[] = {
        {"Broker: OK (subscribed to ALARM at failover:(tcp://localhost:61616))", "Broker", Verdict::Ok,
         "OK (subscribed to ALARM at failover:(tcp://localhost:61616))"},
        {"E-mail: FAILED: cannot connect to 127.0.0.1:2525: Connection refused", "E-mail", Verdict::Failed,
         "FAILED: cannot connect to 127.0.0.1:2525: Connection refused"},
        {"Flash light: off (LaboratoryNotificationTimeout is 0)", "Flash light", Verdict::Off,
         "off (LaboratoryNotificationTimeout is 0)"},
        {"Desktop notification: OK\r", "Desktop notification", Verdict::Ok, "OK"},
        {"Settings: /run/user/1000/pharolux-check-a1/pharolux.ini", "Settings", Verdict::Unknown,
         "/run/user/1000/pharolux-check-a1/pharolux.ini"},
        {"Broker: OKAY", "Broker", Verdict::Unknown, "OKAY"},
        {"some text without a part", "", Verdict::Unknown, "some text without a part"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.line);
        const auto line = Pharolux::SettingsCheck::parseLine(QLatin1String(each.line));
        EXPECT_EQ(line.part, QLatin1String(each.part));
        EXPECT_EQ(line.verdict, each.verdict);
        EXPECT_EQ(line.text, QLatin1String(each.text));
    }
}

} // namespace

// Prepares the environment, then the display, then the application, and runs the tests last. The
// order matters, because settings locations and the platform are picked up from environment
// variables when the store and the application are created.
int main(int argc, char** argv)
{
    // A private settings location that stays without a file: these tests
    // never press OK or Apply.
    PharoluxTest::TempDir dir;
    const std::string runtime = dir.file("runtime");
    // XDG_RUNTIME_DIR is meant to be accessible to its owner alone, so the directory is made with
    // mode 0700.
    mkdir(runtime.c_str(), 0700);
    // The last argument of 1 replaces a value inherited from the session, so the tests do not
    // touch the user's own directories or settings.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    setenv("PHAROLUXCONFIG", dir.file("pharolux.ini").c_str(), 1);

    // With --x11: on an X server of its own, of a small screen's size, as
    // outside a desktop session; else on the offscreen platform.
    std::unique_ptr<PharoluxTest::ChildProcess> xServer;
    bool x11 = false;
    // Looks for the option before GoogleTest sees the arguments, because the platform has to be
    // settled before the application is created.
    for (int i = 1; i < argc; ++i)
        x11 = x11 || std::string(argv[i]) == "--x11";
    if (x11) {
        // With -displayfd the server picks a free display number itself and writes it, followed by
        // a newline, to the given descriptor, here its standard output. Several test runs can thus
        // go on side by side without agreeing on a number.
        xServer = std::make_unique<PharoluxTest::ChildProcess>(std::vector<std::string>{
            "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        // The newline arrives once the server is ready for clients, so waiting for it both
        // completes the number and keeps the application from connecting too early.
        if (!xServer->waitForOutput("\n", std::chrono::seconds(30))) {
            std::fprintf(stderr, "Xvfb did not start: %s\n", xServer->standardError().c_str());
            return 1;
        }
        const std::string number = xServer->standardOutput();
        // Cuts the output at the newline and puts a colon in front: "99" followed by a newline
        // becomes ":99".
        setenv("DISPLAY", (":" + number.substr(0, number.find('\n'))).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // These would let the desktop session from which the tests are started choose a platform
        // theme, and with it other fonts and sizes than the measuring tests expect.
        for (const char* name : {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP"})
            unsetenv(name);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    // Qt loads its platform plugin here, so QT_QPA_PLATFORM and DISPLAY must be set by now. Being
    // declared after xServer, the application is destroyed first and never outlives the server it
    // is connected to.
    QApplication application(argc, argv);
    // Called before the first dialog is built, since the fixture's dialogs look for their icons
    // while they are being created.
    Pharolux::ensureIconTheme();
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit status: 0 when all tests passed, 1 otherwise.
    return RUN_ALL_TESTS();
}
