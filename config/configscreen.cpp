/*
 * Builds a one-page settings dialog whose fields are tied to the settings store by object name
 * alone, so no code here copies a value in or out. The constructor creates the page with its
 * fields, then the buttons, and only then gives the page to the framework, which binds what it
 * finds at that moment. Each group method appends rows to one of two columns, and warnAt() hangs a
 * check on a text field that reports a bad value under it. Showing the dialog, a change in a
 * checked field and a click on the check or test button lead to fitPage(), which sizes the window
 * to the page within the screen.
 */
#include "configscreen.h"

#include "alarmconfiguration.h"
#include "checkpanel.h"
#include "checksettingsfile.h"
#include "fieldwarning.h"
#include "settingsvalidator.h"
#include "testalertpanel.h"

#include <KCoreConfigSkeleton>
#include <KGuiItem>
#include <KStandardGuiItem>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <QScrollArea>
#include <QGuiApplication>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

namespace Pharolux {

namespace {

// Used twice: as the window title and as the name under which KConfigDialog registers the dialog,
// by which KConfigDialog::exists() and showDialog() find it. Changing the title text here changes
// that name as well.
const char* const dialogName = "Pharolux Configuration";

// What the widest fields must show whole at the dialog's first size.
const char* const sampleURI = "failover:(tcp://alarm-broker.example.org:61616)?randomize=true";
// Only the width of the samples counts: wideLineEdit() measures them and neither shows nor stores
// them. A longer sample widens its column and with it the smallest width of the page.
const char* const sampleRecipients = "oncall@example.org, shift-leader@example.org, ops@example.org";

// "ActiveMQURI" becomes "kcfg_ActiveMQURI". The framework cuts the prefix off again and looks for
// a setting of the remaining name, so the key must match a name in the skeleton exactly; a
// misspelt one leaves the field unbound, neither filled nor saved.
QString fieldName(const char* key)
{
    return QLatin1String("kcfg_") + QLatin1String(key);
}

// The field starts as a child of the page, and the form that takes it later moves it into its
// group box. It stays a descendant of the page either way, which is where the framework and
// CheckSettingsFile look for it by name.
QLineEdit* lineEdit(QWidget* page, const char* key, const QString& toolTip)
{
    auto* edit = new QLineEdit(page);
    edit->setObjectName(fieldName(key));
    edit->setToolTip(toolTip);
    return edit;
}

QLineEdit* passwordEdit(QWidget* page, const char* key, const QString& toolTip)
{
    QLineEdit* edit = lineEdit(page, key, toolTip);
    // This hides the characters on the screen only: text() still returns the password itself, and
    // that is what gets saved.
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// Seconds with 0 for "off", which the box shows in words.
QSpinBox* secondsBox(QWidget* page, const char* key, int maximum, const QString& zeroText, const QString& toolTip)
{
    auto* box = new QSpinBox(page);
    box->setMinimum(0);
    box->setMaximum(maximum);
    box->setSuffix(QStringLiteral(" seconds"));
    // QSpinBox shows this text in place of number and suffix only while the value equals the
    // minimum, so the minimum must stay 0 for it to mean "off". In the reminder box, 0 reads "No
    // reminders" and 3600 reads "3600 seconds"; value() is still 0 in the first case, and 0 is
    // what gets stored.
    box->setSpecialValueText(zeroText);
    box->setObjectName(fieldName(key));
    box->setToolTip(toolTip);
    return box;
}

QSpinBox* timeoutBox(QWidget* page, const char* key, const QString& toolTip)
{
    // 3600 seconds limits these delays to one hour. A field that needs a longer range or another
    // text for 0 calls secondsBox() directly.
    return secondsBox(page, key, 3600, QStringLiteral("Notification disabled"), toolTip);
}

// The text is taken as markup, so a literal "<" or "&" in it has to be written as an entity, and
// as Latin-1, so other characters do not survive. Each call makes a paragraph of its own, which
// lets callers join two results with "+".
QString tip(const char* text)
{
    // Rich text, so that the tool tip wraps.
    return QStringLiteral("<p>") + QLatin1String(text) + QStringLiteral("</p>");
}

const char* const passwordTip =
    "The password of that login. It is kept in the settings file, which only its owner may read.";

} // namespace

// The skeleton is fetched twice because the base class is constructed before any member is set.
// The members follow their order in the header, where page must stay ahead of layout, since layout
// is built on it.
ConfigScreen::ConfigScreen()
    : KConfigDialog(nullptr, QLatin1String(dialogName), AlarmConfiguration::instance()->internal_skel())
    , skeleton(AlarmConfiguration::instance()->internal_skel())
    , page(new QWidget)
    , layout(new QVBoxLayout(page))
    , check(nullptr)
{
    // This must come before addPage(): the framework searches the page for "kcfg_" fields when the
    // page is added, and one created later would not be bound. It also sets check, which the
    // connection to finished() below needs.
    CreateActiveMQConnectivityWidgets();

    // Replacing the buttons drops the connections the base class made to its
    // own ones. The page is added afterwards, so that the page's settings
    // manager connects to these buttons and OK and Apply save. That manager
    // also connects to a Defaults button and warns if there is none, so one
    // is there for that moment only.
    setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel
                       | QDialogButtonBox::RestoreDefaults);

    // The page had no parent until now; here it becomes part of the dialog, which deletes it along
    // with its fields.
    addPage(page, skeleton, QStringLiteral("Alarm notifications"), QStringLiteral("mail-forwarded"),
            QStringLiteral("Alarm notification settings"));

    delete button(QDialogButtonBox::RestoreDefaults);
    // The desktop's own texts, icons and accelerators (Alt+O, Alt+A, Alt+C).
    KGuiItem::assign(button(QDialogButtonBox::Ok), KStandardGuiItem::ok());
    KGuiItem::assign(button(QDialogButtonBox::Apply), KStandardGuiItem::apply());
    KGuiItem::assign(button(QDialogButtonBox::Cancel), KStandardGuiItem::cancel());

    // One page needs no list of pages beside it; its header stays.
    setFaceType(KPageDialog::Plain);

    // A check under way ends with the dialog.
    connect(this, &QDialog::finished, check, &CheckPanel::cancelCheck);

    setWindowTitle(QLatin1String(dialogName));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("preferences-system")));
}

// Nothing needs releasing by hand: the widgets go with their Qt parents, warnings holds plain
// pointers to such widgets, and the skeleton is borrowed from AlarmConfiguration.
ConfigScreen::~ConfigScreen() = default;

void ConfigScreen::showEvent(QShowEvent* event)
{
    // The framework fills the fields when the dialog is first shown; the
    // warnings of the values are there only then.
    KConfigDialog::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. Going on then would undo a size the user has chosen and take the focus from the
    // field being edited.
    if (event->spontaneous())
        return;
    // With false the dialog takes exactly the size the page needs, so showing it again after
    // hiding can also make it smaller.
    fitPage(false);
    // Typing starts in the first field, not in the frames around the page.
    if (QWidget* first = page->findChild<QWidget*>(QStringLiteral("kcfg_ActiveMQURI")))
        first->setFocus(Qt::OtherFocusReason);
}

// Takes the dialog's size hint, adds what the scroll area's hint hides of the page, limits the
// result to the screen and keeps the window's middle in place. For example, a dialog hint of
// 500x400, an area hint of 400x300 with a frame of 1 and a page hint of 900x700 give 398x298
// shown, 502x402 missing and 1002x802 wanted. A screen with 1024x768 available cuts that to
// 1002x768, and the page then scrolls vertically.
void ConfigScreen::fitPage(bool growOnly)
{
    // The framework puts the page into a scroll area, which asks for a
    // small size; open the dialog large enough for the whole page, within
    // the screen.
    // Sizes count once the style has polished every widget.
    ensurePolished();
    for (QWidget* widget : findChildren<QWidget*>())
        widget->ensurePolished();
    // A layout normally recalculates when the event loop gets to it. Doing it at once makes the
    // page's hint include a warning that has appeared in the same event.
    page->layout()->activate();
    QScrollArea* area = nullptr;
    // Climbs from the page to the nearest scroll area, passing the viewport between them. If there
    // is none, area stays null and the dialog's own size hint is used unchanged.
    for (QWidget* parent = page->parentWidget(); parent && !area; parent = parent->parentWidget())
        area = qobject_cast<QScrollArea*>(parent);
    QSize size = sizeHint();
    if (area) {
        // The frame takes its width on both sides, so the area shows less of the page than its own
        // hint says.
        const int border = 2 * area->frameWidth();
        const QSize shown = area->sizeHint() - QSize(border, border);
        // Width and height are treated separately, and a negative difference counts as 0: a page
        // narrower than the area adds nothing to the width but can still add height.
        size += (page->sizeHint() - shown).expandedTo(QSize(0, 0));
    }
    // Takes the larger value in each direction: with a window of 1200x700 and a wanted size of
    // 1002x760 the result is 1200x760. The limit to the screen comes afterwards and so has the
    // last word.
    if (growOnly)
        size = size.expandedTo(this->size());
    // There is no window handle before the native window exists, hence the primary screen as a
    // substitute. That may be null too, and then neither size nor position is limited.
    const QScreen* screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (screen)
        size = size.boundedTo(screen->availableGeometry().size());
    // Returning here also leaves the position alone, so typing that changes no warning's height
    // does not move the window.
    if (size == this->size())
        return;
    // Keep the middle where it was, on the screen.
    QRect frame(QPoint(), size);
    // geometry() still holds the old rectangle here, so its centre is the place the window has had
    // so far.
    frame.moveCenter(geometry().center());
    if (screen) {
        const QRect room = screen->availableGeometry();
        // QRect::right() is left + width - 1, hence the + 1. With 1024 pixels from 0 and a frame
        // 900 wide, the left edge may lie from 0 to 124, so 200 becomes 124. qBound() needs its
        // lower limit not to exceed the upper one, which holds because the size was cut to this
        // same area above.
        frame.moveLeft(qBound(room.left(), frame.left(), room.right() + 1 - frame.width()));
        frame.moveTop(qBound(room.top(), frame.top(), room.bottom() + 1 - frame.height()));
    }
    setGeometry(frame);
}

// Adds a titled box to the column and returns the form inside it, which the box owns. The object
// name carries no "kcfg_" prefix, so the framework does not take the box for a setting.
QFormLayout* ConfigScreen::group(QVBoxLayout* column, const QString& title, const QString& name)
{
    auto* box = new QGroupBox(title, page);
    box->setObjectName(name);
    auto* form = new QFormLayout(box);
    // The same look on every platform: labels right-aligned beside fields
    // that take the width of the group.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // A label is never moved above its field for lack of space, which is why wideLineEdit() puts
    // label and field into two rows itself.
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(box);
    return form;
}

// A field whose value is long: its label stands above it and it is wide
// enough to show the sample whole.
QLineEdit* ConfigScreen::wideLineEdit(QFormLayout* form, const QString& label, const char* key, const char* sample)
{
    auto* edit = new QLineEdit(page);
    edit->setObjectName(fieldName(key));
    // With a sample 420 pixels wide and a frame of 2, the minimum is 420 + 4 + 4 + 6 = 434 pixels.
    // The edit's own font is measured, so the width follows the desktop's font size.
    const int textWidth = edit->fontMetrics().horizontalAdvance(QLatin1String(sample));
    // Its frame, the two pixels a line edit keeps free on either side, and a little air.
    edit->setMinimumWidth(textWidth + 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 4 + 6);
    auto* title = new QLabel(label, page);
    // A label added as a row of its own has no field attached, and without a buddy the "&" in its
    // text would give no working shortcut. Where addRow() gets a string and a field, it makes this
    // link itself.
    title->setBuddy(edit);
    form->addRow(title);
    form->addRow(edit);
    return edit;
}

// The check gets the field's text and returns the reason against it, or an empty string when there
// is none. Qt calls slots in the order they were connected, so the resize connected here follows
// any slot that the warning connected to the same signal in its constructor.
void ConfigScreen::warnAt(QFormLayout* form, QLineEdit* field, std::function<QString(const QString&)> check)
{
    // Across the whole group, so that the reason takes few lines.
    auto* warning = new FieldWarning(field, std::move(check), page);
    form->addRow(warning);
    // A reason that appears makes room for itself while the screen allows.
    connect(field, &QLineEdit::textChanged, this, [this] {
        // Text set while the dialog is hidden needs no resize, since showEvent() fits the page
        // when it is shown. Growing only means that the window keeps its size when a reason
        // vanishes, instead of jumping during typing.
        if (isVisible())
            fitPage(true);
    });
    warnings.append(warning);
}

// Meant to run once, from the constructor: a second call would add another set of fields with the
// same object names and replace check and test.
void ConfigScreen::CreateActiveMQConnectivityWidgets()
{
    // Equal stretch factors share the width evenly between the columns, as far as the wide fields'
    // minimum widths allow.
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(columns);

    // Created in the order they are seen, which the keyboard follows.
    createBrokerGroup(left);
    createDelaysGroup(left);
    // Takes up the spare height below the groups, so that the shorter column stays at the top
    // instead of being spread out.
    left->addStretch(1);
    createEMailGroup(right);
    createFlashLightGroup(right);
    createPairGroup(right);
    right->addStretch(1);

    // The panel gets a function instead of a finished file, so each call writes the fields as they
    // stand at that moment, with edits not yet applied.
    check = new CheckPanel(
        [this] { return std::make_unique<CheckSettingsFile>(skeleton, page); }, page);
    test = new TestAlertPanel(page);
    auto* actions = new QHBoxLayout;
    // Room by what each says while idle, so that both fit on one line.
    actions->addWidget(check, 3);
    actions->addWidget(test, 2);
    layout->addLayout(actions);
    // The results take room once a check or a test starts.
    connect(check->checkButton(), &QPushButton::clicked, this, [this] { fitPage(true); });
    // Connected after the panels are constructed, so slots they connected to their own buttons by
    // then run before the page is measured.
    connect(test->testButton(), &QPushButton::clicked, this, [this] { fitPage(true); });
}

void ConfigScreen::createBrokerGroup(QVBoxLayout* column)
{
    QFormLayout* form = group(column, QStringLiteral("Broker"), QStringLiteral("brokerGroup"));

    QLineEdit* uri = wideLineEdit(form, QStringLiteral("ActiveMQ &URI:"), "ActiveMQURI", sampleURI);
    uri->setToolTip(QStringLiteral(
        "<p>The ActiveMQ broker that carries the alarm topic: <tt>tcp://host:port</tt>, "
        "<tt>ssl://host:port</tt> for TLS (the broker's certificate and name are checked), or "
        "<tt>failover:(tcp://host:port,ssl://host:port,...)</tt> to reconnect after a lost link, with options "
        "after a \"?\" (such as <tt>maxReconnectDelay</tt>, <tt>keepAliveInterval</tt>, "
        "<tt>wireFormat.maxMessageSize</tt>, <tt>socket.enabledProtocols</tt>); times in milliseconds. Without a "
        "port: 61616, for ssl:// 61617.</p>"
        "<p>Example: <tt>failover:(ssl://alarm-broker.example.org:61617)?maxReconnectDelay=10000</tt></p>"));
    // An empty reason must pass through unchanged, since wrapping it in the sentence would make a
    // warning for a good URI. The reason is inserted before a full stop, so it should not end with
    // one.
    warnAt(form, uri, [](const QString& text) {
        const QString reason = SettingsValidator::brokerUri(text);
        return reason.isEmpty() ? reason : QStringLiteral("The daemon would refuse this URI: %1.").arg(reason);
    });

    QLineEdit* caFile = lineEdit(page, "ActiveMQCACertificates",
                                 tip("For <tt>ssl://</tt> brokers: a PEM file with the certificates of the "
                                     "authorities that may sign the broker's certificate; only these are trusted "
                                     "then. Empty: the system's. Example: <tt>/etc/pharolux/broker-ca.pem</tt>"));
    // Placeholder text appears only while the field is empty and is not part of its text, so the
    // stored value remains an empty string. The same holds for the other placeholders on this
    // page.
    caFile->setPlaceholderText(QStringLiteral("empty: the system's CAs"));
    form->addRow(QStringLiteral("Broker CA certi&ficates (PEM):"), caFile);
    warnAt(form, caFile, &SettingsValidator::brokerCertificateFile);

    form->addRow(QStringLiteral("ActiveMQ user&name:"),
                 lineEdit(page, "ActiveMQUsername",
                          tip("The login at the broker; empty: none. Example: <tt>pharolux</tt>")));
    form->addRow(QStringLiteral("ActiveMQ pass&word:"), passwordEdit(page, "ActiveMQPassword", tip(passwordTip)));
    form->addRow(QStringLiteral("CSS Alar&m Server topic name:"),
                 lineEdit(page, "ActiveMQTopicName",
                          tip("The topic on which the alarm server publishes the alarm states. "
                              "Example: <tt>ALARM_SERVER</tt>")));
    QLineEdit* clientTopic = lineEdit(page, "AlarmClientTopicName",
                                      tip("The alarm server's topic for what its consoles send, where an "
                                          "acknowledgement from the desktop notification goes. Empty: the alarm "
                                          "topic's name with <tt>_SERVER</tt> made <tt>_CLIENT</tt>. Example: "
                                          "<tt>DETECTOR_CLIENT</tt>"));
    clientTopic->setPlaceholderText(QStringLiteral("empty: from the alarm topic's name"));
    form->addRow(QStringLiteral("A&larm server's client topic:"), clientTopic);

    // Both set: the broker keeps alarm changes for the daemon while it is away.
    const char* const durableTip =
        "With both the client ID and the subscription name set, the broker keeps the alarm changes for the "
        "daemon while it is away (a durable subscription). The client ID must be unique among the broker's "
        "clients. Empty: no durable subscription.";
    // The two tips are joined as two paragraphs: the explanation shared with the subscription
    // name, then this field's own example.
    QLineEdit* clientId = lineEdit(page, "ActiveMQClientID",
                                   tip(durableTip) + tip("Example: <tt>pharolux-lab1</tt>"));
    clientId->setPlaceholderText(QStringLiteral("empty: no durable subscription"));
    form->addRow(QStringLiteral("Durable subscription client &ID:"), clientId);
    QLineEdit* name = lineEdit(page, "ActiveMQSubscriptionName",
                               tip(durableTip) + tip("Example: <tt>pharolux-alarms</tt>"));
    name->setPlaceholderText(QStringLiteral("empty: no durable subscription"));
    form->addRow(QStringLiteral("Durable su&bscription name:"), name);
}

void ConfigScreen::createDelaysGroup(QVBoxLayout* column)
{
    QFormLayout* form = group(column, QStringLiteral("Delays and reminders"), QStringLiteral("delaysGroup"));
    form->addRow(QStringLiteral("&Laboratory notification timeout:"),
                 timeoutBox(page, "LaboratoryNotificationTimeout",
                            tip("Seconds an alarm episode must last before the red flash light goes on. "
                                "0: the light is never switched. Example: 120")));
    form->addRow(QStringLiteral("Desktop noti&fication timeout:"),
                 timeoutBox(page, "DesktopNotificationTimeout",
                            tip("Seconds an alarm must stand before a desktop notification lists it. "
                                "0: no desktop notifications. Example: 30")));
    form->addRow(QStringLiteral("E-&Mail notification timeout:"),
                 timeoutBox(page, "EMailNotificationTimeout",
                            tip("Seconds an alarm episode must last before an e-mail lists its alarms. "
                                "0: no e-mail. Example: 300")));
    // This box and the next one go up to 86400 seconds, 24 hours of 3600 each, beyond the hour
    // that timeoutBox() allows.
    form->addRow(QStringLiteral("&Reminder interval:"),
                 secondsBox(page, "ReminderInterval", 86400, QStringLiteral("No reminders"),
                            tip("Seconds after which alarms that still stand are notified again, on each channel "
                                "that told of them. 0: no reminders. Example: 3600 (hourly)")));
    form->addRow(QStringLiteral("&Blindness alert timeout:"),
                 secondsBox(page, "BlindnessAlertTimeout", 86400, QStringLiteral("Notification disabled"),
                            tip("Seconds the link to the broker may stay down, or the alarm topic silent, before "
                                "people are told by e-mail and desktop notification that alarms cannot be seen. "
                                "0: never. Example: 600")));
    // The text belongs to the check box itself, so it is added without a label and spans both
    // columns of the form.
    auto* acknowledge = new QCheckBox(QStringLiteral("Acknowled&ge from the desktop notification"), page);
    acknowledge->setObjectName(fieldName("AcknowledgeFromNotification"));
    acknowledge->setToolTip(tip("The alarm notification offers \"Acknowledge\" where the desktop shows actions: it "
                                "sends the alarm server an acknowledgement of each PV it lists, as any alarm console "
                                "does, in the name of the daemon's user and host. The PVs leave the list once the "
                                "alarm server has answered. Off by default."));
    form->addRow(acknowledge);
    // Goes into this same form, so the console's settings stand at the end of this group and not
    // in one of their own.
    createConsoleRow(form);
}

void ConfigScreen::createEMailGroup(QVBoxLayout* column)
{
    QFormLayout* form = group(column, QStringLiteral("E-mail"), QStringLiteral("eMailGroup"));
    form->addRow(QStringLiteral("SMTP &server name:"),
                 lineEdit(page, "EMailNotificationServerName",
                          tip("The SMTP server that takes the alarm e-mail. Example: <tt>smtp.example.org</tt>")));

    auto* port = new QSpinBox(page);
    // 0 to 65535 covers the TCP port numbers, with 0 kept as "the usual port". No special text is
    // set here, so the box shows a plain 0.
    port->setMinimum(0);
    port->setMaximum(65535);
    port->setObjectName(fieldName("EMailNotificationServerPort"));
    port->setToolTip(tip("The SMTP server's TCP port. 0: the usual port of the connection security: 25 without, "
                         "587 with STARTTLS, 465 with TLS. Example: 587"));
    form->addRow(QStringLiteral("SMTP server &port:"), port);

    // The choices in the order of the stored values.
    auto* security = new QComboBox(page);
    // The framework stores the index of the choice, not its text: None is 0, STARTTLS is 1 and TLS
    // is 2. A new choice must go at the end, since inserting one earlier would change the meaning
    // of values already saved.
    security->addItems({QStringLiteral("None (plain SMTP)"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")});
    security->setObjectName(fieldName("EMailNotificationServerSecurity"));
    security->setToolTip(tip("None: plain SMTP to a relay that takes mail from this host (usually port 25). "
                             "STARTTLS: TLS after the greeting (usually port 587). TLS: TLS from the first byte "
                             "(usually port 465). With TLS the server's certificate and name are checked."));
    form->addRow(QStringLiteral("SMTP connection securit&y:"), security);

    form->addRow(QStringLiteral("SMTP us&er name:"),
                 lineEdit(page, "EMailNotificationServerUsername",
                          tip("The login at the SMTP server; empty: none. The password goes only over STARTTLS "
                              "or TLS, or to a server on this machine. Example: <tt>pharolux</tt>")));
    form->addRow(QStringLiteral("SMTP passwor&d:"),
                 passwordEdit(page, "EMailNotificationServerPassword", tip(passwordTip)));

    QLineEdit* caFile = lineEdit(page, "EMailNotificationCACertificates",
                                 tip("A PEM file with the certificates of your site's own certificate authorities, "
                                     "trusted besides the system's. Empty: the system's only. "
                                     "Example: <tt>/etc/pharolux/site-ca.pem</tt>"));
    caFile->setPlaceholderText(QStringLiteral("none: the system's only"));
    form->addRow(QStringLiteral("Extra trusted CA certi&ficates (PEM):"), caFile);
    // Uses a different check from the broker's CA field: as the tool tips say, this file is
    // trusted besides the system's authorities, while the broker's takes their place.
    warnAt(form, caFile, &SettingsValidator::certificateFile);

    QLineEdit* clientName = lineEdit(page, "EMailNotificationClientName",
                                     tip("The name this machine gives in its greeting to the SMTP server (EHLO). "
                                         "Empty: its fully qualified host name. "
                                         "Example: <tt>alarms.example.org</tt>"));
    clientName->setPlaceholderText(QStringLiteral("this machine's full name"));
    form->addRow(QStringLiteral("&Host name in the greeting:"), clientName);

    QLineEdit* from = lineEdit(page, "EMailNotificationFrom",
                               tip("The sender address of the alarm e-mail. Example: <tt>pharolux@example.org</tt>"));
    form->addRow(QStringLiteral("E-Mail notification se&nder address:"), from);
    // The sender has a check of its own, apart from the recipients' below, because only that field
    // takes several addresses separated by commas.
    warnAt(form, from, &SettingsValidator::senderAddress);

    QLineEdit* to = wideLineEdit(form, QStringLiteral("E-Mail notification &recipient address:"),
                                 "EMailNotificationTo", sampleRecipients);
    to->setToolTip(tip("Who gets the alarm e-mail: one address or several, separated by commas. "
                       "Example: <tt>detector-oncall@example.org, shift-leader@example.org</tt>"));
    warnAt(form, to, &SettingsValidator::recipientAddresses);

    auto* allClear = new QCheckBox(QStringLiteral("All-clear e-mail &when no alarm is left"), page);
    allClear->setObjectName(fieldName("AllClearEMail"));
    allClear->setToolTip(tip("When an alarm episode that an e-mail told of ends, a further e-mail says that no "
                             "alarm is left. Off by default."));
    form->addRow(allClear);
}

void ConfigScreen::createFlashLightGroup(QVBoxLayout* column)
{
    QFormLayout* form = group(column, QStringLiteral("Flash light"), QStringLiteral("flashLightGroup"));
    QLineEdit* device = lineEdit(page, "FlashLightRelaisDeviceNode",
                                 tip("The serial device of the relay board that switches the red flash light "
                                     "(9600 baud). Empty: no light. The daemon's user needs write access to it "
                                     "(on Debian, the group dialout). Example: <tt>/dev/ttyUSB0</tt>"));
    form->addRow(QStringLiteral("Device node of relais for red flash li&ght:"), device);
    warnAt(form, device, &SettingsValidator::relayDevice);
}

void ConfigScreen::createPairGroup(QVBoxLayout* column)
{
    QFormLayout* form = group(column, QStringLiteral("Redundant pair"), QStringLiteral("pairGroup"));
    QLineEdit* queue = lineEdit(page, "PairQueueName",
                                tip("Two daemons on two hosts that name the same queue form a pair: the broker "
                                    "elects one of them to send the e-mail, and the other takes over within "
                                    "seconds when that one dies. Each host keeps its own desktop notification and "
                                    "flash light. The pair also uses the topic of this name with <tt>.PAIR</tt> "
                                    "appended. Empty: no pair. Example: <tt>PHAROLUX.LEADER</tt>"));
    queue->setPlaceholderText(QStringLiteral("empty: no pair"));
    form->addRow(QStringLiteral("Leadership &queue:"), queue);
    QLineEdit* instance = lineEdit(page, "PairInstanceName",
                                   tip("This daemon's name in the pair, as announcements name it. Empty: the "
                                       "host's name. Example: <tt>detector-pc2</tt>"));
    instance->setPlaceholderText(QStringLiteral("empty: the host's name"));
    form->addRow(QStringLiteral("This &instance's name:"), instance);
    auto* lease = new QSpinBox(page);
    // From 2 seconds to 10 minutes, with the arrows moving by one second. The range reaches beyond
    // the 30000 ms that the tool tip names as the broker's usual inactivity duration, so the box
    // itself does not keep the lease below it.
    lease->setRange(2000, 600000);
    lease->setSingleStep(1000);
    lease->setSuffix(QStringLiteral(" ms"));
    lease->setObjectName(fieldName("PairLeaseTime"));
    lease->setToolTip(tip("Milliseconds that the leader goes on leading after it last heard from the broker. It must be "
                          "shorter than the broker's inactivity duration (<tt>wireFormat.maxInactivityDuration</tt>, "
                          "30000 ms unless set), else the daemon refuses to start. Example: 10000"));
    form->addRow(QStringLiteral("Lea&se:"), lease);
}

void ConfigScreen::createConsoleRow(QFormLayout* form)
{
    // One line beside each other: the dialog must fit a 1024x768 screen.
    auto* clip = new QCheckBox(QStringLiteral("plays the alarm cli&p"), page);
    clip->setObjectName(fieldName("ConsoleAlarmClip"));
    clip->setToolTip(tip("The operator's console (pharolux-console) shows a small window with a sound in the "
                         "top-left corner of the screen once an alarm has stood for the desktop notification "
                         "timeout, until no alarm is left or someone chooses Silence. The daemon never plays it. "
                         "On by default; a change counts from the console's next start."));
    auto* autostart = new QCheckBox(QStringLiteral("starts with the &session"), page);
    autostart->setObjectName(fieldName("ConsoleAutostart"));
    autostart->setToolTip(tip("The console starts by itself when this user logs in to the desktop, with its icon in "
                              "the system tray. Off by default: the console then starts only from the menu."));
    // Across the group, as the check box above.
    auto* row = new QHBoxLayout;
    // A plain caption for both check boxes: it has no buddy and no shortcut, as each box carries
    // its own.
    row->addWidget(new QLabel(QStringLiteral("Console:"), page));
    row->addWidget(clip);
    row->addWidget(autostart);
    row->addStretch(1);
    // Added as a layout without a label, the row spans the form; the form takes it over, and its
    // widgets move into the group box.
    form->addRow(row);
}

} // namespace Pharolux
