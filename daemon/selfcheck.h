#ifndef PHAROLUX_SELFCHECK_H
#define PHAROLUX_SELFCHECK_H

#include <ostream>
#include <string>

namespace Pharolux {

// pharolux-daemon --check: tries every configured part against its real peer
// without alerting anyone. One line per part, "<part>: OK (...)", "<part>: off
// (...)" or "<part>: FAILED: <reason>".
class SelfCheck
{
public:
    // Writes the lines; returns the exit status: 0 when no part failed, else 1.
    static int run(std::ostream& out);

private:
    static bool broker(std::ostream& out);
    static bool eMail(std::ostream& out);
    static bool flashLight(std::ostream& out);
    static bool desktopNotification(std::ostream& out);
    static bool pair(std::ostream& out);
    static void line(std::ostream& out, const std::string& part, const std::string& verdict);
};

} // namespace Pharolux

#endif
