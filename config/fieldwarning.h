#ifndef PHAROLUX_FIELDWARNING_H
#define PHAROLUX_FIELDWARNING_H

#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;

namespace Pharolux {

// A warning line under a text field that says, as the operator types, why
// the daemon would not take the value; the field shows a warning sign too.
// It warns only: the value can still be saved.
class FieldWarning : public QWidget
{
    Q_OBJECT

public:
    // Returns the reason for a value, or an empty text when it is fine.
    using Check = std::function<QString(const QString&)>;

    FieldWarning(QLineEdit* field, Check check, QWidget* parent);

    // The reason shown, empty while the value is fine.
    QString reason() const { return shownReason; }
    // Looks at the field's value again (a device may have appeared).
    void recheck();

private:
    QLineEdit* field;
    Check check;
    QLabel* message;
    QAction* sign;
    QString shownReason;
};

} // namespace Pharolux

#endif
