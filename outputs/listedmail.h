#ifndef PHAROLUX_LISTEDMAIL_H
#define PHAROLUX_LISTEDMAIL_H

#include "alarmstatusentry.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

namespace Pharolux {

// The text of a mail that lists PVs, cut to a size that its server takes:
// every PV in the order given when the mail fits, else as many as fit, the
// most pressing first (AlarmRanking), and a line that says how many more
// stand. A power cut puts thousands of PVs in alarm at once; a mail of all
// of them would be refused for its size and the alert lost.
class ListedMail
{
public:
    // Writes the text that lists these entries, in this order, and, when
    // `more` is not 0, the line that says that many more stand.
    using Render = std::function<QString(const std::vector<const AlarmStatusEntry*>& listed, std::size_t more)>;
    // The size in bytes of the whole mail that carries the text.
    using Measure = std::function<std::size_t(const QString& text)>;

    struct Fitted
    {
        QString text;
        // Which of the entries the text names; empty when it names them all.
        std::vector<bool> listed;
    };

    // The text whose mail stays within the limit. When not even the mail
    // without a single PV fits, that one is returned: the server's refusal
    // then says why.
    static Fitted fit(const std::vector<AlarmStatusEntry>& entries, const Render& render, const Measure& measure,
                      std::size_t limit);

    // The line about the PVs left out, for a Render.
    static QString moreLine(std::size_t more);
};

} // namespace Pharolux

#endif
