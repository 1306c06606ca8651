/*
 * Keeps a message line and a sign inside a text field in step with what the field holds. The
 * constructor builds the row and connects the field's textChanged signal to recheck, which puts
 * the text through the check function given by the creator and shows the returned reason, or hides
 * row and sign when it is empty.
 */
#include "fieldwarning.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

namespace Pharolux {

FieldWarning::FieldWarning(QLineEdit* field, Check check, QWidget* parent)
    : QWidget(parent)
    , field(field)
    , check(std::move(check))
    , message(new QLabel(this))
    , sign(new QAction(this))
{
    // Not "kcfg_" first: the dialog framework would take it for a setting.
    setObjectName(QStringLiteral("warning_") + field->objectName());
    const QIcon warningIcon = QIcon::fromTheme(QStringLiteral("dialog-warning"),
                                               style()->standardIcon(QStyle::SP_MessageBoxWarning));
    sign->setIcon(warningIcon);

    auto* icon = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    icon->setPixmap(warningIcon.pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A dark orange that reads on light and dark backgrounds alike.
    message->setStyleSheet(QStringLiteral("color: #c45e00;"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(message, 1);

    connect(field, &QLineEdit::textChanged, this, [this] { recheck(); });
    setVisible(false);
    // Judges the text the field already holds, as textChanged reports later changes only.
    recheck();
}

void FieldWarning::recheck()
{
    const QString reason = check(field->text());
    shownReason = reason;
    message->setText(reason);
    sign->setToolTip(reason);
    // Removing the sign is harmless when it is not there, and the branch below then decides alone
    // whether the field carries it.
    field->removeAction(sign);
    if (!reason.isEmpty())
        field->addAction(sign, QLineEdit::TrailingPosition);
    field->setAccessibleDescription(reason);
    setVisible(!reason.isEmpty());
}

} // namespace Pharolux
